// The keys asked for on the command line: their two spellings, key files,
// and the checks against the input frame that the host's sliders need.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Edge order everywhere: top, bottom, left, right.
enum Edge { kTop = 0, kBottom = 1, kLeft = 2, kRight = 3 };

// One key as written: FRAME:TOP,BOTTOM,LEFT,RIGHT (edges) or FRAME:X,Y,W,H
// (the kept box, a rect), values in pixels with up to two decimals.
struct KeyText {
    std::string text;    // "10:0,0,12.5,12.5"
    bool rect = false;   // the second spelling
    std::string origin;  // where it came from, for messages: "--key", "keys.txt:3"
};

// A key ready to be entered: a frame and four edges in whole pixels and
// hundredths.
struct KeyRequest {
    std::string label;  // names the key in messages: "'10:0,0,12.5,12.5' (--key)"
    int32_t frame = 0;
    int32_t whole[4] = {0, 0, 0, 0};
    int32_t hundredths[4] = {0, 0, 0, 0};

    double EdgePixels(int e) const { return whole[e] + hundredths[e] * 0.01; }
};

// The largest frame number a key may name: the host's frame slider needs one
// frame more after the last key.
constexpr int32_t kLargestKeyFrame = 2147483646;

// Reads a key file: one key a line, "key FRAME:T,B,L,R" or "rect FRAME:X,Y,W,H"
// (a leading "--" is allowed), '#' starting a comment, blank lines skipped.
// Throws RunError (usage) for a line it cannot read.
std::vector<KeyText> ReadKeyFile(const std::string& path);

// The same from an open stream, the lines named as lines of `path`.
std::vector<KeyText> ReadKeyStream(std::istream& in, const std::string& path);

// Checks the keys' syntax and order and converts them against the input
// frame's size: 0 keys or 2..10, frames strictly increasing, rects inside the
// frame, and on each axis at most (size - 3) whole pixels cropped in all, as
// the host's crop sliders allow.  Throws RunError (usage) naming the key.
std::vector<KeyRequest> ResolveKeys(const std::vector<KeyText>& keys, int32_t width,
                                    int32_t height);

// Checks the keys' text alone (syntax, count and order), before any input is
// read, so that a mistyped command fails at once.
void CheckKeyText(const std::vector<KeyText>& keys);
