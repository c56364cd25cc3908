/*
 * Reads a JSON text into a tree of JsonValue by recursive descent, and quotes strings for JSON
 * output. ParseJson starts Value at the first byte; Value looks at one character, hands over to
 * String, Number or Word, and calls itself for fields and items. The methods share the position
 * `at`, which moves only forward, and return false on failure, which callers pass straight up with
 * the first error kept. Find then looks fields up in the finished tree.
 */
#include "tools/runner/editor/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Deeper nesting than any request needs is refused before it can exhaust
// the stack.
constexpr int kMaxDepth = 16;

// Holds the text by reference, so the text has to outlive the parser. `at` never passes s.size(),
// which the compare calls need so as not to throw.
struct Parser {
    const std::string& s;
    size_t at = 0;
    std::string error;

    // Returns false so that callers can fail and leave in one statement.
    bool Fail(const std::string& what) {
        if (error.empty()) error = what + " at byte " + std::to_string(at);
        return false;
    }
    void Blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    bool Word(const char* w) {
        size_t n = 0;
        while (w[n] != '\0') ++n;
        // compare stops at the end of s, so a cut-off "tru" is a plain mismatch. What follows the
        // word is left to the caller: "truex" fails on the x.
        if (s.compare(at, n, w) != 0) return Fail("unexpected text");
        at += n;
        return true;
    }
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // The lead byte carries the high bits, each later byte six more: 0x20AC becomes E2 82 AC.
    void Utf8(uint32_t cp, std::string* out) {
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    bool Hex4(uint32_t* v) {
        if (at + 4 > s.size()) return Fail("truncated \\u escape");
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = Hex(s[at++]);
            if (h < 0) return Fail("bad \\u escape");
            *v = *v * 16 + static_cast<uint32_t>(h);
        }
        return true;
    }
    // Entered with `at` on the opening quote, left with it after the closing one.
    bool String(std::string* out) {
        ++at;  // the opening quote
        while (true) {
            if (at >= s.size()) return Fail("unterminated string");
            const char c = s[at++];
            if (c == '"') return true;
            // Compared as unsigned char, so that UTF-8 bytes from 0x80 up do not count as negative
            // and get refused; they are copied as they are.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (at >= s.size()) return Fail("unterminated string");
            const char e = s[at++];
            switch (e) {
                case '"': out->push_back('"'); break;
                case '\\': out->push_back('\\'); break;
                case '/': out->push_back('/'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!Hex4(&cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        uint32_t low = 0;
                        if (s.compare(at, 2, "\\u") != 0) return Fail("lone surrogate");
                        at += 2;
                        if (!Hex4(&low)) return false;
                        if (low < 0xDC00 || low >= 0xE000) return Fail("bad surrogate pair");
                        // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return Fail("lone surrogate");
                    }
                    Utf8(cp, out);
                    break;
                }
                default: return Fail("bad escape in a string");
            }
        }
    }
    bool Number(double* out) {
        const size_t start = at;
        if (at < s.size() && s[at] == '-') ++at;
        auto digits = [&] {
            const size_t b = at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            return at > b;
        };
        // A leading 0 stands alone: of 012 just the 0 is read, and the caller then refuses the 1.
        if (at < s.size() && s[at] == '0') ++at;
        else if (!digits()) return Fail("bad number");
        if (at < s.size() && s[at] == '.') {
            ++at;
            if (!digits()) return Fail("bad number");
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            if (!digits()) return Fail("bad number");
        }
        *out = std::strtod(s.substr(start, at - start).c_str(), nullptr);
        // An overflow such as 1e999 comes back from strtod as infinity.
        if (!std::isfinite(*out)) return Fail("number out of range");
        return true;
    }
    bool Value(JsonValue* v, int depth) {
        // The outermost value has depth 0, so 17 nested arrays pass and an item inside the 17th
        // fails.
        if (depth > kMaxDepth) return Fail("nesting too deep");
        Blanks();
        if (at >= s.size()) return Fail("unexpected end");
        const char c = s[at];
        if (c == '{') {
            v->type = JsonValue::kObject;
            ++at;
            Blanks();
            // The empty object is handled here so that the loop can demand a name after each
            // comma: {"a":1,} is refused.
            if (at < s.size() && s[at] == '}') {
                ++at;
                return true;
            }
            while (true) {
                Blanks();
                if (at >= s.size() || s[at] != '"') return Fail("expected a field name");
                std::string name;
                if (!String(&name)) return false;
                Blanks();
                if (at >= s.size() || s[at] != ':') return Fail("expected ':'");
                ++at;
                JsonValue field;
                if (!Value(&field, depth + 1)) return false;
                // Added as a pair, and only once the value has parsed, so that names[i] belongs to
                // items[i]. A repeated name is kept twice.
                v->names.push_back(std::move(name));
                v->items.push_back(std::move(field));
                Blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == '}') {
                    ++at;
                    return true;
                }
                return Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v->type = JsonValue::kArray;
            ++at;
            Blanks();
            if (at < s.size() && s[at] == ']') {
                ++at;
                return true;
            }
            while (true) {
                // [1,] is refused here: Value finds no number at the closing bracket.
                JsonValue item;
                if (!Value(&item, depth + 1)) return false;
                v->items.push_back(std::move(item));
                Blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == ']') {
                    ++at;
                    return true;
                }
                return Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v->type = JsonValue::kString;
            return String(&v->text);
        }
        if (c == 't') {
            v->type = JsonValue::kBool;
            v->boolean = true;
            return Word("true");
        }
        if (c == 'f') {
            v->type = JsonValue::kBool;
            return Word("false");
        }
        // null leaves v as it was constructed, without setting a type.
        if (c == 'n') return Word("null");
        // Whatever starts no other value is tried as a number, so a stray character reports "bad
        // number".
        v->type = JsonValue::kNumber;
        return Number(&v->number);
    }
};

}  // namespace

// Gives null for a value that is not an object as well as for a missing field; a repeated name
// finds the first one. The pointer leads into items, so it lasts only while this value is left
// unchanged.
const JsonValue* JsonValue::Find(const std::string& name) const {
    if (type != kObject) return nullptr;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return &items[i];
    return nullptr;
}

// After a failure *out may hold the part that was read before the error.
bool ParseJson(const std::string& text, JsonValue* out, std::string* error) {
    Parser p{text, 0, std::string()};
    *out = JsonValue();
    if (!p.Value(out, 0)) {
        *error = p.error;
        return false;
    }
    p.Blanks();
    if (p.at != text.size()) {
        p.Fail("text after the value");
        *error = p.error;
        return false;
    }
    return true;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}
