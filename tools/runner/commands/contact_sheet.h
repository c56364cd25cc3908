// Contact sheets: an RGB canvas, a small pixel font for labels, frames pasted
// in reduced, crop boxes drawn over them, and the PNG file.  Used by demo and
// preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/runner/streams/keys.h"

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The colours of a sheet.
constexpr Rgb kSheetBackground = {32, 32, 36};
constexpr Rgb kSheetLabel = {220, 220, 220};
constexpr Rgb kCropBox = {255, 210, 0};

struct Image {
    int width, height;
    std::vector<Rgb> px;
    Image(int w, int h, Rgb fill) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
    void Set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < width && y < height) px[static_cast<size_t>(y) * width + x] = c;
    }
    Rgb& At(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
};

// Writes `s` at (x, y) in a 3x5 pixel font, each font pixel scale x scale;
// letters are upper case (lower case is drawn as upper case), a character
// the font lacks is left blank.  A character takes 4 * scale pixels.
void Text(Image& im, int x, int y, const std::string& s, int scale, Rgb colour);
int TextWidth(const std::string& s, int scale);

void Line(Image& im, int x0, int y0, int x1, int y1, Rgb c);

// BT.709 limited-range Y'CbCr to RGB.
Rgb FromYuv(uint8_t y, uint8_t cb, uint8_t cr);

// Draws a frame's planes (w x h, 4:4:4, `depth` 8 or 16 bits) onto the sheet
// at (x0, y0), reduced by `step` (a box average of step x step samples).
void Paste(Image& sheet, const uint8_t* planes, int w, int h, int depth, int step, int x0, int y0);

// The crop edges of a frame, interpolated linearly between the keys
// (outside the keys: no crop), in pixels, in Edge order.
void CropOf(const std::vector<KeyRequest>& keys, int64_t frame, double edge[4]);

// Draws the crop box of a w x h frame pasted at (x0, y0) reduced by `step`:
// the outline of its outermost kept pixels.
void DrawCropBox(Image& sheet, const double edge[4], int w, int h, int step, int x0, int y0);

// The sheet as a PNG file.  Throws RunError.
std::vector<uint8_t> SheetPng(const Image& sheet);
