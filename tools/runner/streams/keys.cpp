/*
 * Turns the user's key text into crop edges, counting in integer hundredths of a pixel so that no
 * rounding occurs. ReadKeyStream cuts a key file into KeyText entries without judging the values.
 * ParseAll checks syntax, then count, then frame order; CheckKeyText runs just that, while
 * ResolveKeys runs it again and goes on to the input's size, so neither needs the other called
 * first. A fault ends in FailUsage with a message naming the key or the line.
 */
#include "tools/runner/streams/keys.h"

#include <cstdio>
#include <fstream>
#include <istream>

#include "tools/runner/errors.h"

namespace {

// The messages in ParseAll spell out this limit as text, so a change here must be made there too.
constexpr int kMaxKeys = 10;

// The meaning of `value` depends on `rect`: top, bottom, left, right when it is false, x, y,
// width, height when it is true.
struct ParsedKey {
    std::string label;
    bool rect = false;
    int64_t frame = 0;
    int64_t value[4] = {0, 0, 0, 0};  // hundredths of a pixel
};

std::string Label(const KeyText& k) {
    return Quoted(k.text) + " (" + k.origin + ")";
}

// Parse calls this in the middle of its checks and relies on it not coming back: the code after
// each call assumes the text was good.
[[noreturn]] void BadKey(const KeyText& k) {
    if (k.rect)
        FailUsage("bad rect " + Label(k) +
                  ": expected FRAME:X,Y,W,H, the kept box in pixels with up to two decimals, "
                  "for example 25:100,50.5,640,360");
    FailUsage("bad key " + Label(k) +
              ": expected FRAME:TOP,BOTTOM,LEFT,RIGHT, crop edges in pixels with up to two "
              "decimals, for example 25:0,0,12.5,12.25");
}

// Whole digits, then optionally '.' and one or two digits, into hundredths.
// At most 7 whole digits: far beyond any image, well inside int64.
bool ParseHundredths(const std::string& s, int64_t* out) {
    // "12.5" gives whole 12 and fraction 5, scaled to 50, so 1250; "12.05" gives 12 and 5, so
    // 1205.
    size_t i = 0;
    int64_t whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits beyond the seventh are only counted: the number is refused,
        // and summing them could overflow.
        if (i < 7) whole = whole * 10 + (s[i] - '0');
        ++i;
    }
    // Refuses an empty field, a sign and ".5", which have no leading digit. Leading zeros count
    // towards the seven.
    if (i == 0 || i > 7) return false;
    int64_t fraction = 0;
    if (i < s.size()) {
        if (s[i] != '.') return false;
        // "12." has no decimals and is refused, as is "12.345": a third decimal is an error, not
        // rounded away.
        const size_t decimals = s.size() - i - 1;
        if (decimals < 1 || decimals > 2) return false;
        for (size_t j = i + 1; j < s.size(); ++j) {
            if (s[j] < '0' || s[j] > '9') return false;
            fraction = fraction * 10 + (s[j] - '0');
        }
        // A single decimal means tenths, so ".5" must become 50, not 5.
        if (decimals == 1) fraction *= 10;
    }
    *out = whole * 100 + fraction;
    return true;
}

ParsedKey Parse(const KeyText& k) {
    ParsedKey p;
    p.label = Label(k);
    p.rect = k.rect;
    const size_t colon = k.text.find(':');
    // The colon's index is the number of frame digits. Ten at most keeps std::stoll in range, as
    // 9999999999 fits in 64 bits.
    if (colon == std::string::npos || colon == 0 || colon > 10) BadKey(k);
    for (size_t i = 0; i < colon; ++i)
        if (k.text[i] < '0' || k.text[i] > '9') BadKey(k);
    p.frame = std::stoll(k.text.substr(0, colon));
    // ResolveKeys narrows the frame to int32_t and relies on this bound.
    if (p.frame > kLargestKeyFrame)
        FailUsage("key " + p.label + " names frame " + std::to_string(p.frame) +
                  ": frames are numbered from 0 up to " + std::to_string(kLargestKeyFrame));
    std::string rest = k.text.substr(colon + 1);
    for (int e = 0; e < 4; ++e) {
        const size_t comma = rest.find(',');
        const bool last = e == 3;
        // The first three fields must be followed by a comma and the fourth must not: "1,2,3"
        // fails at the third field, "1,2,3,4,5" at the fourth.
        if (last != (comma == std::string::npos)) BadKey(k);
        const std::string field = last ? rest : rest.substr(0, comma);
        if (!ParseHundredths(field, &p.value[e])) BadKey(k);
        if (!last) rest = rest.substr(comma + 1);
    }
    return p;
}

// An empty list passes and comes back empty. Every key is parsed before the count is looked at, so
// a syntax error is reported ahead of a wrong number of keys.
std::vector<ParsedKey> ParseAll(const std::vector<KeyText>& keys) {
    std::vector<ParsedKey> parsed;
    for (const KeyText& k : keys) parsed.push_back(Parse(k));
    if (parsed.size() == 1)
        FailUsage("only one key given, " + parsed[0].label +
                  ": the filter moves the crop between 2 to 10 keys; give at least two (or "
                  "none to only scale)");
    if (parsed.size() > static_cast<size_t>(kMaxKeys))
        FailUsage(std::to_string(parsed.size()) +
                  " keys given: the filter holds at most 10; drop some or split the render");
    // Comparing neighbours is enough for the whole list to increase; two keys on the same frame
    // are refused.
    for (size_t i = 1; i < parsed.size(); ++i)
        if (parsed[i].frame <= parsed[i - 1].frame)
            FailUsage("key " + parsed[i].label + " is at frame " +
                      std::to_string(parsed[i].frame) + ", not after the key before it (frame " +
                      std::to_string(parsed[i - 1].frame) +
                      "): give the keys in strictly increasing frame order");
    return parsed;
}

// For values of 0 or more: 1205 prints as "12.05", the padding keeping the zero.
std::string Pixels(int64_t hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                  static_cast<long long>(hundredths % 100));
    return text;
}

}  // namespace

void CheckKeyText(const std::vector<KeyText>& keys) { ParseAll(keys); }

std::vector<KeyRequest> ResolveKeys(const std::vector<KeyText>& keys, int32_t width,
                                    int32_t height) {
    std::vector<KeyRequest> out;
    // Widened before multiplying, since 100 times a large int32_t would not fit in 32 bits.
    const int64_t w = static_cast<int64_t>(width) * 100;
    const int64_t h = static_cast<int64_t>(height) * 100;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (const ParsedKey& p : ParseAll(keys)) {
        int64_t edge[4];
        if (p.rect) {
            const int64_t x = p.value[0], y = p.value[1], bw = p.value[2], bh = p.value[3];
            if (bw == 0 || bh == 0)
                FailUsage("rect " + p.label + " keeps an empty box: give a width and height above 0");
            // Passing this also guarantees that the bottom and right edges computed below are not
            // negative.
            if (x + bw > w || y + bh > h)
                FailUsage("rect " + p.label + " reaches beyond the " + size +
                          " input (it ends at x " + Pixels(x + bw) + ", y " + Pixels(y + bh) +
                          "): keep the box inside the frame");
            // For a 1280x720 input, the rect 100,50.5,640,360 gives bottom 72000 - 5050 - 36000 =
            // 30950 (309.50 pixels) and right 128000 - 10000 - 64000 = 54000 (540 pixels).
            edge[kTop] = y;
            edge[kBottom] = h - y - bh;
            edge[kLeft] = x;
            edge[kRight] = w - x - bw;
        } else {
            for (int e = 0; e < 4; ++e) edge[e] = p.value[e];
        }
        // The host's crop sliders take whole pixels up to the image size less
        // 3 per axis, edges of an axis together; the hundredths come on top.
        const struct {
            // `near` and `far` are Edge indices into `edge`.
            int near, far;
            int32_t length;
            const char* axis;
        } axes[2] = {{kTop, kBottom, height, "top + bottom"}, {kLeft, kRight, width, "left + right"}};
        for (const auto& a : axes) {
            // Each edge is cut to whole pixels before adding: 12.5 and 12.5 count as 24, not 25,
            // because the fractions are entered separately.
            const int64_t wholeSum = edge[a.near] / 100 + edge[a.far] / 100;
            // Below 3 pixels the sliders allow no crop at all.
            if (a.length < 3 && edge[a.near] + edge[a.far] > 0)
                FailUsage("key " + p.label + " crops the " + size + " input, which is too small "
                          "to crop (" + a.axis + " must be 0 below 3 pixels)");
            // Without the test for 0, an uncropped axis of 2 pixels would be refused, as 0 is
            // above 2 - 3. At 720 pixels the limit is 717.
            if (wholeSum > 0 && wholeSum > static_cast<int64_t>(a.length) - 3)
                FailUsage("key " + p.label + " crops too much of the " + size + " input: " +
                          a.axis + " is " + std::to_string(wholeSum) +
                          " whole pixels, at most " + std::to_string(a.length - 3 > 0 ? a.length - 3 : 0) +
                          " (the size less 3) can be cropped");
        }
        KeyRequest r;
        r.label = p.label;
        r.frame = static_cast<int32_t>(p.frame);
        for (int e = 0; e < 4; ++e) {
            // Edges are never negative here, so the two parts add up again: 1250 becomes 12 and
            // 50.
            r.whole[e] = static_cast<int32_t>(edge[e] / 100);
            r.hundredths[e] = static_cast<int32_t>(edge[e] % 100);
        }
        out.push_back(r);
    }
    return out;
}

std::vector<KeyText> ReadKeyFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) FailUsage("cannot open key file " + Quoted(path) + ": check the --keys path");
    return ReadKeyStream(in, path);
}

std::vector<KeyText> ReadKeyStream(std::istream& in, const std::string& path) {
    std::vector<KeyText> keys;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counts blank and comment lines too, so that messages give the line number an editor
        // shows.
        ++number;
        if (number == 1) {
            // Windows editors start a UTF-8 file with a byte-order mark.
            if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            if (line.rfind("\xFF\xFE", 0) == 0 || line.rfind("\xFE\xFF", 0) == 0)
                FailUsage("key file " + Quoted(path) + " is saved as UTF-16: save it as UTF-8 "
                          "(or ANSI) text");
        }
        // A '#' cuts the line wherever it stands, even inside a word.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        // Blanks and tabs separate words; a CR of a Windows line end is a blank.
        std::vector<std::string> words;
        std::string word;
        // The added blank ends the last word, which would otherwise not be stored.
        for (char c : line + " ") {
            if (c == ' ' || c == '\t' || c == '\r') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        if (words.empty()) continue;
        // A path that Quoted merely wraps in quotes is shown bare, as in keys.txt:3; one it alters
        // further is shown in its quoted form.
        const std::string shownPath = Quoted(path) == "'" + path + "'" ? path : Quoted(path);
        const std::string origin = shownPath + ":" + std::to_string(number);
        std::string kind = words[0];
        if (kind.rfind("--", 0) == 0) kind = kind.substr(2);
        // Exactly two words, so a blank after a comma inside the key is an error.
        if (words.size() != 2 || (kind != "key" && kind != "rect"))
            FailUsage("cannot read line " + std::to_string(number) + " of key file " + Quoted(path) +
                      ": expected 'key FRAME:TOP,BOTTOM,LEFT,RIGHT' or 'rect FRAME:X,Y,W,H'");
        KeyText k;
        k.text = words[1];
        k.rect = kind == "rect";
        k.origin = origin;
        keys.push_back(k);
    }
    // The loop ends alike at the end of the file and on a read error; only this tells them apart,
    // so that a partial list is not returned.
    if (in.bad()) FailUsage("cannot read key file " + Quoted(path));
    return keys;
}
