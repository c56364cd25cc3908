/*
 * Draws on an RGB canvas and turns it into PNG bytes. Text, Line and Paste set pixels through
 * Image::Set, which ignores points off the canvas, so labels, boxes and frames may run over the
 * edge. Paste averages blocks of samples and sends each mean through FromYuv. CropOf finds a
 * frame's crop edges, and DrawCropBox scales them to the pasted picture, so it needs the same step
 * and origin as Paste and must run after it.
 */
#include "tools/runner/commands/contact_sheet.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "tools/runner/streams/png_writer.h"

namespace {

// Rows top to bottom, three bits each (left bit first).
int Glyph(char c, int row) {
    static const struct {
        char c;
        unsigned char rows[5];
    } font[] = {
        {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
        {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
        {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 2, 2, 2}}, {'8', {7, 5, 7, 5, 7}},
        {'9', {7, 5, 7, 1, 7}}, {',', {0, 0, 0, 2, 4}}, {'.', {0, 0, 0, 0, 2}},
        {':', {0, 2, 0, 2, 0}}, {'-', {0, 0, 7, 0, 0}}, {'/', {1, 1, 2, 4, 4}},
        {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {7, 4, 4, 4, 7}},
        {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
        {'G', {7, 4, 5, 5, 7}}, {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}},
        {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}},
        {'N', {6, 5, 5, 5, 5}}, {'O', {7, 5, 5, 5, 7}}, {'P', {6, 5, 6, 4, 4}},
        {'R', {6, 5, 6, 5, 5}}, {'S', {7, 4, 7, 1, 7}}, {'T', {7, 2, 2, 2, 2}},
        {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}}, {'W', {5, 5, 7, 7, 5}},
        {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}},
    };
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& g : font)
        if (g.c == u) return g.rows[row];
    // Empty rows: Text draws nothing for such a character but still moves on.
    return 0;
}

uint8_t Clamp8(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

}  // namespace

void Text(Image& im, int x, int y, const std::string& s, int scale, Rgb colour) {
    for (char c : s) {
        // 4 >> col tests the left bit first: a row value of 6 (binary 110) fills columns 0 and 1.
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (Glyph(c, row) & (4 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            im.Set(x + col * scale + dx, y + row * scale + dy, colour);
        x += 4 * scale;
    }
}

// Counts the blank column after the last character too: two characters at scale 1 give 8, not 7.
int TextWidth(const std::string& s, int scale) { return static_cast<int>(s.size()) * 4 * scale; }

void Line(Image& im, int x0, int y0, int x1, int y1, Rgb c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham's method, with dy kept negative. From (0,0) to (3,1) it sets (0,0), (1,0), (2,1)
    // and (3,1); both ends are drawn, and equal ends give one pixel.
    int err = dx + dy;
    for (;;) {
        im.Set(x0, y0, c);
        if (x0 == x1 && y0 == y1) return;
        const int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

Rgb FromYuv(uint8_t y8, uint8_t cb8, uint8_t cr8) {
    const double y = (y8 - 16) / 219.0, cb = (cb8 - 128) / 224.0, cr = (cr8 - 128) / 224.0;
    const double r = y + 1.5748 * cr;
    const double b = y + 1.8556 * cb;
    // Solves the luma sum y = 0.2126 r + 0.7152 g + 0.0722 b for g, so it needs r and b before
    // clamping.
    const double g = (y - 0.2126 * r - 0.0722 * b) / 0.7152;
    return {Clamp8(255 * r), Clamp8(255 * g), Clamp8(255 * b)};
}

void Paste(Image& sheet, const uint8_t* planes, int w, int h, int depth, int step, int x0, int y0) {
    const size_t n = static_cast<size_t>(w) * h;
    const int bytes = depth / 8;
    // The sample's top 8 bits (16-bit samples are little-endian).
    auto sample = [&](int c, int x, int y) {
        const size_t i = c * n + static_cast<size_t>(y) * w + x;
        return static_cast<int>(planes[i * bytes + (bytes - 1)]);
    };
    // Blocks that don't fit whole are left out: w = 1281 with step 2 gives 640 columns.
    for (int y = 0; y + step <= h; y += step)
        for (int x = 0; x + step <= w; x += step) {
            int sum[3] = {0, 0, 0};
            for (int dy = 0; dy < step; ++dy)
                for (int dx = 0; dx < step; ++dx)
                    for (int c = 0; c < 3; ++c) sum[c] += sample(c, x + dx, y + dy);
            // Adding k / 2 rounds the mean to nearest: with step 2 a sum of 10 gives 12 / 4 = 3.
            const int k = step * step;
            sheet.Set(x0 + x / step, y0 + y / step,
                      FromYuv(static_cast<uint8_t>((sum[0] + k / 2) / k),
                              static_cast<uint8_t>((sum[1] + k / 2) / k),
                              static_cast<uint8_t>((sum[2] + k / 2) / k)));
        }
}

void CropOf(const std::vector<KeyRequest>& keys, int64_t frame, double edge[4]) {
    for (int e = 0; e < 4; ++e) edge[e] = 0.0;
    if (keys.empty() || frame < keys.front().frame) return;
    // Needs keys in strictly rising frame order, so that dA + dB is never zero. Past the last key
    // the loop finds nothing and the edges stay 0.
    for (size_t i = 1; i < keys.size(); ++i)
        if (frame <= keys[i].frame) {
            const KeyRequest& a = keys[i - 1];
            const KeyRequest& b = keys[i];
            const double dA = static_cast<double>(frame - a.frame);
            const double dB = static_cast<double>(b.frame - frame);
            // Each key is weighted by the distance to the other one: between keys at 0 and 60,
            // frame 15 takes 45/60 of the first and 15/60 of the second.
            for (int e = 0; e < 4; ++e)
                edge[e] = (a.EdgePixels(e) * dB + b.EdgePixels(e) * dA) / (dA + dB);
            return;
        }
}

void DrawCropBox(Image& sheet, const double edge[4], int w, int h, int step, int x0, int y0) {
    const int left = x0 + static_cast<int>(std::lround(edge[kLeft] / step));
    // The - 1 gives the last kept pixel instead of the one after it: w = 1280, a right edge of 200
    // and step 2 give 540 - 1 = 539.
    const int right = x0 + static_cast<int>(std::lround((w - edge[kRight]) / step)) - 1;
    const int top = y0 + static_cast<int>(std::lround(edge[kTop] / step));
    const int bottom = y0 + static_cast<int>(std::lround((h - edge[kBottom]) / step)) - 1;
    Line(sheet, left, top, right, top, kCropBox);
    Line(sheet, left, bottom, right, bottom, kCropBox);
    Line(sheet, left, top, left, bottom, kCropBox);
    Line(sheet, right, top, right, bottom, kCropBox);
}

std::vector<uint8_t> SheetPng(const Image& sheet) {
    std::vector<uint8_t> rgb;
    rgb.reserve(sheet.px.size() * 3);
    for (const Rgb& p : sheet.px) {
        rgb.push_back(p.r);
        rgb.push_back(p.g);
        rgb.push_back(p.b);
    }
    return EncodePng(rgb.data(), sheet.width, sheet.height);
}
