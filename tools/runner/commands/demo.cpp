#include "tools/runner/commands/demo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/runner/commands/progress.h"
#include "tools/runner/commands/render_core.h"
#include "tools/runner/errors.h"
#include "tools/runner/streams/files.h"
#include "tools/runner/streams/png_writer.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 100;  // four seconds at 25 frames a second
constexpr int kOutWidth = 640;
constexpr int kOutHeight = 360;

// The pan and zoom, as kept boxes: under a pixel a frame, sideways and down,
// while the box narrows a little.
const char* const kRects[] = {"0:200,112.5,880,495", "60:236.4,121.35,832,468",
                              "99:262.75,150.25,768,432"};

// The frames shown on the contact sheet.
const int kSheetFrames[] = {0, 33, 66, 99};

struct Rgb {
    uint8_t r, g, b;
};

// An RGB canvas.
struct Image {
    int width, height;
    std::vector<Rgb> px;
    Image(int w, int h, Rgb fill) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
    void Set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < width && y < height) px[static_cast<size_t>(y) * width + x] = c;
    }
    Rgb& At(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
};

// A 3x5 pixel font, rows top to bottom, three bits each (left bit first).
int Glyph(char c, int row) {
    static const struct {
        char c;
        unsigned char rows[5];
    } font[] = {
        {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
        {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
        {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 2, 2, 2}}, {'8', {7, 5, 7, 5, 7}},
        {'9', {7, 5, 7, 1, 7}}, {',', {0, 0, 0, 2, 4}}, {'.', {0, 0, 0, 0, 2}},
        {'A', {2, 5, 7, 5, 5}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
        {'I', {7, 2, 2, 2, 7}}, {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
        {'O', {7, 5, 5, 5, 7}}, {'P', {6, 5, 6, 4, 4}}, {'R', {6, 5, 6, 5, 5}},
        {'T', {7, 2, 2, 2, 2}}, {'U', {5, 5, 5, 5, 7}}, {'X', {5, 5, 2, 5, 5}},
    };
    for (const auto& g : font)
        if (g.c == c) return g.rows[row];
    return 0;
}

void Text(Image& im, int x, int y, const std::string& s, int scale, Rgb colour) {
    for (char c : s) {
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (Glyph(c, row) & (4 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            im.Set(x + col * scale + dx, y + row * scale + dy, colour);
        x += 4 * scale;
    }
}

void Line(Image& im, int x0, int y0, int x1, int y1, Rgb c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        im.Set(x0, y0, c);
        if (x0 == x1 && y0 == y1) return;
        const int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

// The still scene: a gradient, a grid of one-pixel lines with coordinates at
// its major crossings, a zone plate, a fan of thin lines, stripes down to the
// pixel, lines of small text-like marks and colour bars.
Image Scene() {
    Image im(kWidth, kHeight, {0, 0, 0});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            im.At(x, y) = {static_cast<uint8_t>(24 + x * 40 / kWidth),
                           static_cast<uint8_t>(40 + y * 50 / kHeight),
                           static_cast<uint8_t>(70 + (x + y) * 40 / (kWidth + kHeight))};
    const Rgb minor = {120, 130, 140}, major = {230, 230, 230};
    for (int x = 0; x < kWidth; x += 40)
        for (int y = 0; y < kHeight; ++y) im.At(x, y) = x % 200 == 0 ? major : minor;
    for (int y = 0; y < kHeight; y += 40)
        for (int x = 0; x < kWidth; ++x) im.At(x, y) = y % 200 == 0 ? major : minor;
    for (int y = 0; y < kHeight; y += 200)
        for (int x = 0; x < kWidth; x += 200)
            Text(im, x + 3, y + 3, std::to_string(x) + "," + std::to_string(y), 1, {255, 240, 120});

    // Zone plate: rings whose frequency grows to one cycle in two pixels at
    // the rim.
    const int cx = 640, cy = 330, radius = 120;
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x) {
            const double r2 = double(x - cx) * (x - cx) + double(y - cy) * (y - cy);
            if (r2 > double(radius) * radius) continue;
            const double v = 128.0 + 110.0 * std::cos(3.14159265358979 * r2 / (2.0 * radius));
            const uint8_t g = static_cast<uint8_t>(v);
            im.At(x, y) = {g, g, g};
        }

    // A fan of one-pixel lines.
    for (int i = 0; i < 48; ++i) {
        const double a = 3.14159265358979 * i / 48.0;
        Line(im, 360, 560, 360 + static_cast<int>(150 * std::cos(a)),
             560 - static_cast<int>(150 * std::sin(a)), {250, 250, 250});
    }

    // Stripes with periods of 8 down to 2 pixels, across and down.
    const int periods[] = {8, 6, 4, 3, 2};
    for (int p = 0; p < 5; ++p)
        for (int y = 420; y < 540; ++y)
            for (int x = 0; x < 48; ++x) {
                const int px = 860 + p * 56 + x;
                const bool across = (x % periods[p]) * 2 < periods[p];
                const bool down = ((y - 420) % periods[p]) * 2 < periods[p];
                im.At(px, y) = (y < 480 ? across : down) ? Rgb{240, 240, 240} : Rgb{20, 20, 20};
            }

    // Lines of small text-like marks on a paper-like card.
    for (int y = 86; y < 220; ++y)
        for (int x = 846; x < 1250; ++x) im.At(x, y) = {235, 230, 215};
    uint32_t s = 2463534242u;
    for (int line = 0; line < 14; ++line)
        for (int word = 0; word < 9; ++word) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            Text(im, 850 + word * 44, 90 + line * 9, std::to_string(s % 100000).substr(0, 2 + s % 4),
                 1, {10, 10, 10});
        }

    const Rgb bars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    for (int y = 640; y < 700; ++y)
        for (int x = 40; x < 1240; ++x) im.At(x, y) = bars[(x - 40) * 8 / 1200];
    return im;
}

// BT.709, limited range, both ways.
void ToYuv(const Image& im, uint8_t* planes) {
    const size_t n = static_cast<size_t>(im.width) * im.height;
    for (size_t i = 0; i < n; ++i) {
        const double r = im.px[i].r / 255.0, g = im.px[i].g / 255.0, b = im.px[i].b / 255.0;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        planes[i] = static_cast<uint8_t>(std::lround(16.0 + 219.0 * y));
        planes[n + i] = static_cast<uint8_t>(std::lround(128.0 + 224.0 * (b - y) / 1.8556));
        planes[2 * n + i] = static_cast<uint8_t>(std::lround(128.0 + 224.0 * (r - y) / 1.5748));
    }
}

uint8_t Clamp8(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

Rgb FromYuv(uint8_t y8, uint8_t cb8, uint8_t cr8) {
    const double y = (y8 - 16) / 219.0, cb = (cb8 - 128) / 224.0, cr = (cr8 - 128) / 224.0;
    const double r = y + 1.5748 * cr;
    const double b = y + 1.8556 * cb;
    const double g = (y - 0.2126 * r - 0.0722 * b) / 0.7152;
    return {Clamp8(255 * r), Clamp8(255 * g), Clamp8(255 * b)};
}

// Draws planes (w x h, 8-bit 4:4:4) onto the sheet at (x0, y0), reduced by
// `step` (a box average).
void Paste(Image& sheet, const uint8_t* planes, int w, int h, int step, int x0, int y0) {
    const size_t n = static_cast<size_t>(w) * h;
    for (int y = 0; y + step <= h; y += step)
        for (int x = 0; x + step <= w; x += step) {
            int sum[3] = {0, 0, 0};
            for (int dy = 0; dy < step; ++dy)
                for (int dx = 0; dx < step; ++dx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += planes[c * n + static_cast<size_t>(y + dy) * w + (x + dx)];
            const int k = step * step;
            sheet.Set(x0 + x / step, y0 + y / step,
                      FromYuv(static_cast<uint8_t>((sum[0] + k / 2) / k),
                              static_cast<uint8_t>((sum[1] + k / 2) / k),
                              static_cast<uint8_t>((sum[2] + k / 2) / k)));
        }
}

// The crop of a frame, interpolated from the keys as the filter does it
// (for drawing only).
void CropOf(const std::vector<KeyRequest>& keys, int frame, double edge[4]) {
    for (int e = 0; e < 4; ++e) edge[e] = 0.0;  // outside the keys: no crop
    if (keys.empty() || frame < keys.front().frame) return;
    for (size_t i = 1; i < keys.size(); ++i)
        if (frame <= keys[i].frame) {
            const KeyRequest& a = keys[i - 1];
            const KeyRequest& b = keys[i];
            const double dA = frame - a.frame, dB = b.frame - frame;
            for (int e = 0; e < 4; ++e)
                edge[e] = (a.EdgePixels(e) * dB + b.EdgePixels(e) * dA) / (dA + dB);
            return;
        }
}

void WriteFile(const std::string& path, const void* data, size_t bytes) {
    OutputFile out(path);
    out.Write(data, bytes);
    out.Commit();
}

}  // namespace

void RunDemo(const std::string& dir, bool quiet) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) FailRuntime("cannot make the folder " + Quoted(dir) + ": " + ec.message());

    Y4mFormat in;
    in.width = kWidth;
    in.height = kHeight;
    in.depth = 8;
    in.rate = "25:1";
    in.interlacing = "p";
    in.aspect = "1:1";
    in.extras = {"XCOLORRANGE=LIMITED"};

    std::vector<KeyText> texts;
    for (const char* r : kRects) texts.push_back({r, true, "demo"});
    const std::vector<KeyRequest> keys = ResolveKeys(texts, kWidth, kHeight);
    FrameRenderer renderer(in, kOutWidth, kOutHeight, keys, kFrames - 1);

    const Image scene = Scene();
    std::vector<uint8_t> still(static_cast<size_t>(in.FrameBytes()));
    ToYuv(scene, still.data());
    std::vector<uint8_t> frame(still.size());
    std::vector<uint8_t> out(static_cast<size_t>(renderer.OutputFormat().FrameBytes()));

    // The sheet: for each chosen frame, the input at half size with the crop
    // drawn, and the output beside it.
    const int margin = 12, label = 16;
    const int rowHeight = label + kHeight / 2 + margin;
    Image sheet(margin * 3 + kWidth / 2 + kOutWidth,
                margin + rowHeight * static_cast<int>(std::size(kSheetFrames)), {32, 32, 36});

    const std::string y4mPath = (std::filesystem::path(dir) / "demo.y4m").string();
    const std::string pngPath = (std::filesystem::path(dir) / "demo.png").string();
    OutputFile video(y4mPath);
    const std::string header = FormatY4mHeader(renderer.OutputFormat());
    video.Write(header.data(), header.size());
    Progress progress(quiet, kFrames);
    int sheetRow = 0;
    for (int n = 0; n < kFrames; ++n) {
        // A frame counter in the middle of the picture shows the clip playing.
        frame = still;
        Image counter(40, 14, {250, 250, 250});
        Text(counter, 2, 2, std::to_string(n), 2, {200, 20, 20});
        std::vector<uint8_t> tag(static_cast<size_t>(40 * 14 * 3));
        ToYuv(counter, tag.data());
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c)
                    frame[static_cast<size_t>(c) * kWidth * kHeight +
                          static_cast<size_t>(470 + y) * kWidth + (620 + x)] =
                        tag[static_cast<size_t>(c) * 40 * 14 + static_cast<size_t>(y) * 40 + x];

        renderer.Render(frame.data(), n, out.data());
        video.Write("FRAME\n", 6);
        video.Write(out.data(), out.size());

        if (sheetRow < static_cast<int>(std::size(kSheetFrames)) && kSheetFrames[sheetRow] == n) {
            const int y0 = margin + sheetRow * rowHeight;
            Text(sheet, margin, y0, "INPUT FRAME " + std::to_string(n), 2, {220, 220, 220});
            Text(sheet, margin * 2 + kWidth / 2, y0, "OUTPUT FRAME " + std::to_string(n), 2,
                 {220, 220, 220});
            Paste(sheet, frame.data(), kWidth, kHeight, 2, margin, y0 + label);
            Paste(sheet, out.data(), kOutWidth, kOutHeight, 1, margin * 2 + kWidth / 2, y0 + label);
            double e[4];
            CropOf(keys, n, e);
            const int left = margin + static_cast<int>(std::lround(e[kLeft] / 2));
            const int right = margin + static_cast<int>(std::lround((kWidth - e[kRight]) / 2)) - 1;
            const int top = y0 + label + static_cast<int>(std::lround(e[kTop] / 2));
            const int bottom = y0 + label + static_cast<int>(std::lround((kHeight - e[kBottom]) / 2)) - 1;
            const Rgb yellow = {255, 210, 0};
            Line(sheet, left, top, right, top, yellow);
            Line(sheet, left, bottom, right, bottom, yellow);
            Line(sheet, left, top, left, bottom, yellow);
            Line(sheet, right, top, right, bottom, yellow);
            ++sheetRow;
        }
        progress.FrameDone(n + 1);
    }
    video.Commit();
    progress.Finish(kFrames);

    std::vector<uint8_t> rgb;
    rgb.reserve(sheet.px.size() * 3);
    for (const Rgb& p : sheet.px) {
        rgb.push_back(p.r);
        rgb.push_back(p.g);
        rgb.push_back(p.b);
    }
    const std::vector<uint8_t> png = EncodePng(rgb.data(), sheet.width, sheet.height);
    WriteFile(pngPath, png.data(), png.size());

    if (!quiet)
        std::printf("dravik demo: wrote %s (%d frames, %dx%d, a sub-pixel pan and zoom of a "
                    "%dx%d test clip) and %s (input frames with the crop beside the output)\n",
                    y4mPath.c_str(), kFrames, kOutWidth, kOutHeight, kWidth, kHeight,
                    pngPath.c_str());
}
