/*
 * Turns a YUV4MPEG2 4:4:4 stream into pixels with signed 16-bit components, and turns such pixels
 * back into sample planes and a stream header. Constructing a Y4mReader consumes and checks the
 * header line, so the format is known before ReadFrame is first called; each later ReadFrame takes
 * one FRAME line and its raw planes from the same file position. PlanesToPixels and PixelsToPlanes
 * do no I/O and meet at a 14-bit scale shifted down by kComponentBias, whatever the sample depth.
 * Errors go through FailRuntime, and the code after those calls relies on it not returning.
 */
#include "tools/runner/y4m.h"

#include <cerrno>
#include <cstring>

#include "tools/runner/errors.h"

namespace {

constexpr const char* kConvertHint =
    "convert with ffmpeg -pix_fmt yuv444p (8-bit) or -pix_fmt yuv444p16le -strict -1 (16-bit)";

// The header's sizes are capped far above any video so that sizes in bytes
// stay well inside 64 bits; the host's own limits are checked later.
constexpr int32_t kLargestDimension = 1 << 20;

// An empty string is refused, so a bare "W" or a ratio such as "25:" fails here.
bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes the whole token, letter included, so that the message can quote it. The order of the tests
// matters: std::stol runs only on one to seven digits, so it can neither throw nor overflow. Seven
// digits are enough for the cap of 1048576; "W1048577" passes the length test and fails the range
// test.
int32_t ParseDimension(const std::string& token) {
    const std::string digits = token.substr(1);
    if (!AllDigits(digits) || digits.size() > 7 || std::stol(digits) < 1 ||
        std::stol(digits) > kLargestDimension)
        FailRuntime("malformed YUV4MPEG2 header: bad size field '" + token +
                    "' (expected W<width> and H<height>, positive whole numbers)");
    return static_cast<int32_t>(std::stol(digits));
}

// "num:den", both whole numbers.
bool IsRatio(const std::string& s) {
    // The split is at the first colon, so "1:2:3" fails because "2:3" is not all digits. The
    // numbers themselves are not examined: "0:0" passes.
    const size_t colon = s.find(':');
    return colon != std::string::npos && AllDigits(s.substr(0, colon)) &&
           AllDigits(s.substr(colon + 1));
}

}  // namespace

// Expects the line without its newline. When a field is repeated the last one wins, except that
// kept X fields accumulate in order.
Y4mFormat ParseY4mHeader(const std::string& line) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at <= line.size()) {
        size_t space = line.find(' ', at);
        if (space == std::string::npos) space = line.size();
        // Runs of spaces yield no empty token, which is what makes t[0] and t.substr(1) valid in
        // the loop below.
        if (space > at) tokens.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    if (tokens.empty() || tokens[0] != "YUV4MPEG2")
        FailRuntime("input is not a YUV4MPEG2 stream (it does not start with 'YUV4MPEG2 '): "
                    "decode it with ffmpeg -f yuv4mpegpipe");

    Y4mFormat f;
    std::string colourspace;
    bool haveWidth = false, haveHeight = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        const std::string value = t.substr(1);
        switch (t[0]) {
            case 'W': f.width = ParseDimension(t); haveWidth = true; break;
            case 'H': f.height = ParseDimension(t); haveHeight = true; break;
            case 'F':
                if (!IsRatio(value))
                    FailRuntime("malformed YUV4MPEG2 header: bad frame rate '" + t +
                                "' (expected F<num>:<den>)");
                f.rate = value;
                break;
            case 'A':
                if (!IsRatio(value))
                    FailRuntime("malformed YUV4MPEG2 header: bad pixel aspect '" + t +
                                "' (expected A<num>:<den>)");
                f.aspect = value;
                break;
            case 'I':
                if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr)
                    FailRuntime("malformed YUV4MPEG2 header: bad interlacing '" + t +
                                "' (expected Ip, It, Ib, Im or I?)");
                f.interlacing = value;
                break;
            case 'C': colourspace = value; break;
            case 'X':
                // Only these two X fields are kept, as whole tokens with their letter, so they can
                // be written back unchanged.
                if (value.rfind("YSCSS=", 0) == 0 || value.rfind("COLORRANGE=", 0) == 0)
                    f.extras.push_back(t);
                break;
            default: break;  // fields of other writers: not carried over
        }
    }
    if (!haveWidth || !haveHeight)
        FailRuntime("malformed YUV4MPEG2 header: it has no W<width> or no H<height> field");
    // Decided after the loop because C may stand anywhere among the fields or be absent, and
    // absence has its own wording in the error.
    if (colourspace == "444") {
        f.depth = 8;
    } else if (colourspace == "444p16") {
        f.depth = 16;
    } else {
        const std::string shown =
            colourspace.empty() ? "4:2:0 (the header has no C field)" : "C" + colourspace;
        FailRuntime("unsupported colourspace " + shown +
                    ": dravik reads 4:4:4 only (C444 or C444p16); " + kConvertHint);
    }
    return f;
}

// Absent optional fields stay absent in the output. The size check counts the closing newline too.
std::string FormatY4mHeader(const Y4mFormat& f) {
    std::string h = "YUV4MPEG2 W" + std::to_string(f.width) + " H" + std::to_string(f.height);
    if (!f.rate.empty()) h += " F" + f.rate;
    if (!f.interlacing.empty()) h += " I" + f.interlacing;
    if (!f.aspect.empty()) h += " A" + f.aspect;
    h += f.depth == 16 ? " C444p16" : " C444";
    for (const std::string& x : f.extras) h += " " + x;
    h += "\n";
    if (h.size() > kY4mMaxHeaderBytes)
        FailRuntime("the output's YUV4MPEG2 header would be " + std::to_string(h.size()) +
                    " bytes, more than the 96 that ffmpeg reads: shorten the input's F or A "
                    "fields (for example F30000:1001)");
    return h;
}

Y4mReader::Y4mReader(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {
    // A header is a short line; anything much longer is not one.
    std::string line;
    const LineEnd end = ReadLine(4096, &line);
    if (end == LineEnd::Nothing) FailRuntime(name_ + " is empty: expected a YUV4MPEG2 stream");
    // Tested before the end-of-line cases, so that a file of another kind, which may hold no
    // newline for a long way, is reported as not being YUV4MPEG2 rather than as truncated or
    // malformed.
    if (line.rfind("YUV4MPEG2", 0) != 0) ParseY4mHeader(line);  // says what it is not
    if (end == LineEnd::Eof)
        FailRuntime(name_ + " ends inside its YUV4MPEG2 header: the stream is truncated");
    if (end == LineEnd::TooLong)
        FailRuntime("malformed YUV4MPEG2 header in " + name_ + ": no end of line within 4096 bytes");
    // ReadLine drops the newline; the 1 counts it again.
    headerBytes_ = line.size() + 1;
    format_ = ParseY4mHeader(line);
}

// Nothing means the file ended before any byte, Eof that it ended partway through a line. An empty
// line that has its newline is Newline with an empty string.
Y4mReader::LineEnd Y4mReader::ReadLine(size_t limit, std::string* line) {
    line->clear();
    for (;;) {
        const int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_))
                FailRuntime("cannot read " + name_ + ": " + std::strerror(errno));
            return line->empty() ? LineEnd::Nothing : LineEnd::Eof;
        }
        if (c == '\n') return LineEnd::Newline;
        // Tested after the newline, so a line of exactly limit characters is still accepted. On
        // TooLong the character just read is lost, so reading cannot resume from there.
        if (line->size() == limit) return LineEnd::TooLong;
        line->push_back(static_cast<char>(c));
    }
}

// The planes buffer must hold format_.FrameBytes() bytes. False means the stream ended cleanly
// between frames; an end anywhere inside a frame is an error, and planes may then be partly
// overwritten.
bool Y4mReader::ReadFrame(uint8_t* planes) {
    std::string line;
    const LineEnd end = ReadLine(1024, &line);
    if (end == LineEnd::Nothing) return false;
    const std::string frame = "frame " + std::to_string(framesRead_);
    // Parameters after "FRAME " are accepted and ignored, while "FRAMES" is refused. This comes
    // before the Eof and TooLong tests because a wrong frame size lands in the middle of sample
    // data, where the hint about size and colourspace helps more.
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
        FailRuntime("malformed YUV4MPEG2 stream in " + name_ + ": " + frame +
                    " does not start with 'FRAME' (found '" + line.substr(0, 16) +
                    "'); do the header's size and colourspace match the data?");
    if (end == LineEnd::Eof)
        FailRuntime(name_ + " ends inside the FRAME line of " + frame + ": the stream is truncated");
    if (end == LineEnd::TooLong)
        FailRuntime("malformed YUV4MPEG2 stream in " + name_ + ": the FRAME line of " + frame +
                    " has no end of line within 1024 bytes");
    const size_t want = static_cast<size_t>(format_.FrameBytes());
    const size_t got = std::fread(planes, 1, want, file_);
    if (got != want) {
        if (std::ferror(file_)) FailRuntime("cannot read " + name_ + ": " + std::strerror(errno));
        FailRuntime(name_ + " ends inside " + frame + " (" + std::to_string(got) + " of " +
                    std::to_string(want) + " bytes): the stream is truncated");
    }
    ++framesRead_;
    return true;
}

// The planes are packed without row padding, while stride counts pixels, not bytes. Pixels of a
// row beyond the width are left untouched.
void PlanesToPixels(const uint8_t* planes, const Y4mFormat& f, Pixel* pixels, int32_t stride) {
    const size_t w = static_cast<size_t>(f.width);
    const size_t h = static_cast<size_t>(f.height);
    const size_t plane = w * h;
    if (f.depth == 8) {
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* p0 = planes + y * w;
            const uint8_t* p1 = p0 + plane;
            const uint8_t* p2 = p1 + plane;
            Pixel* row = pixels + y * static_cast<size_t>(stride);
            for (size_t x = 0; x < w; ++x) {
                // Multiplying by 64 lifts 8 bits to the 14-bit scale: 255 becomes 16320 before the
                // bias is taken off.
                row[x].c[0] = static_cast<int16_t>(p0[x] * 64 - kComponentBias);
                row[x].c[1] = static_cast<int16_t>(p1[x] * 64 - kComponentBias);
                row[x].c[2] = static_cast<int16_t>(p2[x] * 64 - kComponentBias);
            }
        }
    } else {
        const size_t planeBytes = plane * 2;
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* p0 = planes + y * w * 2;
            const uint8_t* p1 = p0 + planeBytes;
            const uint8_t* p2 = p1 + planeBytes;
            Pixel* row = pixels + y * static_cast<size_t>(stride);
            for (size_t x = 0; x < w; ++x) {
                // Little-endian samples; the top 14 bits are kept.
                row[x].c[0] = static_cast<int16_t>((p0[2 * x + 1] << 6 | p0[2 * x] >> 2) - kComponentBias);
                row[x].c[1] = static_cast<int16_t>((p1[2 * x + 1] << 6 | p1[2 * x] >> 2) - kComponentBias);
                row[x].c[2] = static_cast<int16_t>((p2[2 * x + 1] << 6 | p2[2 * x] >> 2) - kComponentBias);
            }
        }
    }
}

namespace {

// Rounds to the nearest 8-bit value. A sample that came from 8 bits returns exactly: 200 * 64 =
// 12800, and (12800 + 32) >> 6 = 200. The clamp is needed even within 14 bits, since 16383 rounds
// to 256.
inline uint8_t To8(int16_t c) {
    const int32_t v = (static_cast<int32_t>(c) + kComponentBias + 32) >> 6;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline void To16(int16_t c, uint8_t* out) {
    int32_t u = static_cast<int32_t>(c) + kComponentBias;
    u = u < 0 ? 0 : u > 16383 ? 16383 : u;
    // The top two bits are repeated at the bottom so that full scale is reached: 16383 gives 65532
    // | 3 = 65535, and 0 stays 0. Dropping the low two bits on reading gives the same 14-bit value
    // back.
    const uint32_t s = static_cast<uint32_t>(u) << 2 | static_cast<uint32_t>(u) >> 12;
    out[0] = static_cast<uint8_t>(s & 0xFF);
    out[1] = static_cast<uint8_t>(s >> 8);
}

}  // namespace

void PixelsToPlanes(const Pixel* pixels, int32_t stride, int32_t width, int32_t height, int depth,
                    uint8_t* planes) {
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    // Counted in bytes here, so both branches can step from plane to plane with it. For 4x2 pixels
    // at depth 16 it is 16, and row 1 of the second plane starts at byte 8 + 16 = 24.
    const size_t plane = w * h * static_cast<size_t>(depth / 8);
    for (size_t y = 0; y < h; ++y) {
        const Pixel* row = pixels + y * static_cast<size_t>(stride);
        if (depth == 8) {
            uint8_t* p0 = planes + y * w;
            uint8_t* p1 = p0 + plane;
            uint8_t* p2 = p1 + plane;
            for (size_t x = 0; x < w; ++x) {
                p0[x] = To8(row[x].c[0]);
                p1[x] = To8(row[x].c[1]);
                p2[x] = To8(row[x].c[2]);
            }
        } else {
            uint8_t* p0 = planes + y * w * 2;
            uint8_t* p1 = p0 + plane;
            uint8_t* p2 = p1 + plane;
            for (size_t x = 0; x < w; ++x) {
                To16(row[x].c[0], p0 + 2 * x);
                To16(row[x].c[1], p1 + 2 * x);
                To16(row[x].c[2], p2 + 2 * x);
            }
        }
    }
}
