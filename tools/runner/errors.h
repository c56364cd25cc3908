// How the runner reports failure: one line on stderr and an exit code.
#pragma once

#include <stdexcept>
#include <string>

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitRuntime = 1;  // the input, the files or the filter failed
constexpr int kExitUsage = 2;    // the command line asks for something impossible

// Thrown by the runner's code and caught in main, which prints the message
// as one line after "dravik: " and exits with the code.  The message names
// the problem and, where there is one, the fix.
struct RunError : std::runtime_error {
    int exitCode;
    RunError(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
};

[[noreturn]] inline void FailUsage(const std::string& message) {
    throw RunError(kExitUsage, message);
}
[[noreturn]] inline void FailRuntime(const std::string& message) {
    throw RunError(kExitRuntime, message);
}

// Text from outside (a path, a word of the command line, bytes of an input)
// as a message shows it: in single quotes, with every byte that would not
// print as itself escaped, so that no NUL cuts the message short and no
// control sequence reaches the terminal.  Control characters (C0, DEL and
// the C1 range) and bytes that are not UTF-8 are written as \n, \r, \t or
// \xHH; well-formed UTF-8 letters stay as they are, and so does a backslash
// (Windows paths are full of them).
inline std::string Quoted(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string q = "'";
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length of a well-formed UTF-8 sequence starting here (overlong
        // forms, surrogates and values above U+10FFFF refused), or 0.
        size_t length = 0;
        if (c >= 0x20 && c < 0x7F) {
            length = 1;
        } else if (c >= 0xC2 && c <= 0xF4) {
            length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            for (size_t k = 1; k < length; ++k)
                if (i + k >= n || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
            if (length > 0) {
                const unsigned char d = static_cast<unsigned char>(text[i + 1]);
                if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
                    (c == 0xF4 && d > 0x8F) || (c == 0xC2 && d < 0xA0))  // C2 80..9F: C1 controls
                    length = 0;
            }
        }
        if (length > 0) {
            q.append(text, i, length);
            i += length;
            continue;
        } else if (c == '\n') {
            q += "\\n";
        } else if (c == '\r') {
            q += "\\r";
        } else if (c == '\t') {
            q += "\\t";
        } else {
            q += "\\x";
            q += kHex[c >> 4];
            q += kHex[c & 15];
        }
        ++i;
    }
    return q + "'";
}
