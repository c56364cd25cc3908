/*
 * Builds a still test picture, runs it through the renderer with a moving crop, and writes the
 * resulting video and a contact sheet. Scene paints the picture once and ToYuv turns it into
 * planes; RunDemo then copies those planes for each frame, stamps a frame number on the copy,
 * renders it and appends the output to the video. On the frames listed in kSheetFrames it also
 * adds a row to the sheet, which is encoded after the video is committed.
 */
#include "tools/runner/commands/demo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/runner/commands/contact_sheet.h"
#include "tools/runner/commands/progress.h"
#include "tools/runner/commands/render_core.h"
#include "tools/runner/errors.h"
#include "tools/runner/streams/files.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The last key in kRects and the last entry of kSheetFrames are both frame 99, that is kFrames -
// 1. With fewer frames the sheet would keep blank rows, as its height is fixed by the size of
// kSheetFrames.
constexpr int kFrames = 100;  // four seconds at 25 frames a second
// Half the input each way, so the reduced input and the full-size output both fill 640x360 on the
// sheet. The sheet's row height is taken from kHeight / 2 alone, so a taller output would run into
// the next row.
constexpr int kOutWidth = 640;
constexpr int kOutHeight = 360;

// The pan and zoom, as kept boxes: under a pixel a frame, sideways and down,
// while the box narrows a little.
const char* const kRects[] = {"0:200,112.5,880,495", "60:236.4,121.35,832,468",
                              "99:262.75,150.25,768,432"};

// The frames shown on the contact sheet.
const int kSheetFrames[] = {0, 33, 66, 99};

// The still scene: a gradient, a grid of one-pixel lines with coordinates at
// its major crossings, a zone plate, a fan of thin lines, stripes down to the
// pixel, lines of small text-like marks and colour bars.
Image Scene() {
    // Later parts paint over earlier ones, so the order matters. Image::At has no bounds check, so
    // the coordinates written through it here must stay inside 1280x720.
    Image im(kWidth, kHeight, {0, 0, 0});
    // The integer divisions keep each channel in a byte: red runs from 24 to 63, green from 40 to
    // 89 and blue from 70 to 109.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            im.At(x, y) = {static_cast<uint8_t>(24 + x * 40 / kWidth),
                           static_cast<uint8_t>(40 + y * 50 / kHeight),
                           static_cast<uint8_t>(70 + (x + y) * 40 / (kWidth + kHeight))};
    const Rgb minor = {120, 130, 140}, major = {230, 230, 230};
    for (int x = 0; x < kWidth; x += 40)
        for (int y = 0; y < kHeight; ++y) im.At(x, y) = x % 200 == 0 ? major : minor;
    // Drawn after the vertical lines, so the horizontal line wins at a crossing: (200, 40) ends up
    // minor although x = 200 is a major line.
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
            // The phase grows by pi * r / radius per pixel: at r = 60 a cycle takes 4 pixels, at
            // the rim 2. The value stays within 18 to 238, so the cast to a byte can't overflow.
            const double v = 128.0 + 110.0 * std::cos(3.14159265358979 * r2 / (2.0 * radius));
            const uint8_t g = static_cast<uint8_t>(v);
            im.At(x, y) = {g, g, g};
        }

    // A fan of one-pixel lines.
    for (int i = 0; i < 48; ++i) {
        // Steps of 3.75 degrees over a half circle. The sine is subtracted because y grows
        // downwards, so the fan opens upwards.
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
                // Light while the remainder is under half the period. Period 3 can't split evenly:
                // remainders 0 and 1 are light, 2 is dark. The upper 60 rows use this test, the
                // lower 60 the one on y.
                const bool across = (x % periods[p]) * 2 < periods[p];
                const bool down = ((y - 420) % periods[p]) * 2 < periods[p];
                im.At(px, y) = (y < 480 ? across : down) ? Rgb{240, 240, 240} : Rgb{20, 20, 20};
            }

    // Lines of small text-like marks on a paper-like card.
    for (int y = 86; y < 220; ++y)
        for (int x = 846; x < 1250; ++x) im.At(x, y) = {235, 230, 215};
    // A fixed start makes each run draw the same marks. It must not be 0, because the xorshift
    // steps below would then stay at 0.
    uint32_t s = 2463534242u;
    for (int line = 0; line < 14; ++line)
        for (int word = 0; word < 9; ++word) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            // Asks for two to five digits; substr takes fewer when the number is shorter. Five
            // characters are 20 pixels wide, well inside the 44 from word to word.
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
    // planes must hold 3 * n bytes: all of Y, then Cb, then Cr, the layout Paste reads.
    const size_t n = static_cast<size_t>(im.width) * im.height;
    for (size_t i = 0; i < n; ++i) {
        const double r = im.px[i].r / 255.0, g = im.px[i].g / 255.0, b = im.px[i].b / 255.0;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        planes[i] = static_cast<uint8_t>(std::lround(16.0 + 219.0 * y));
        // The divisor 1.8556 is twice 1 - 0.0722, so the quotient stays within -0.5 to 0.5 and the
        // byte within 16 to 240. No clamp is needed; the next line works the same way with 1.5748.
        planes[n + i] = static_cast<uint8_t>(std::lround(128.0 + 224.0 * (b - y) / 1.8556));
        planes[2 * n + i] = static_cast<uint8_t>(std::lround(128.0 + 224.0 * (r - y) / 1.5748));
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
    // A folder that already exists is no error. The error code keeps the library from throwing its
    // own exception, so a failure is reported through FailRuntime.
    std::filesystem::create_directories(dir, ec);
    if (ec) FailRuntime("cannot make the folder " + Quoted(dir) + ": " + ec.message());

    Y4mFormat in;
    in.width = kWidth;
    in.height = kHeight;
    in.depth = 8;
    in.rate = "25:1";
    in.interlacing = "p";
    in.aspect = "1:1";
    // Agrees with ToYuv, which puts black at 16 and white at 235.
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
    // 16 + 360 + 12 = 388, so four rows and the top margin make a sheet 1564 pixels high.
    const int rowHeight = label + kHeight / 2 + margin;
    Image sheet(margin * 3 + kWidth / 2 + kOutWidth,
                margin + rowHeight * static_cast<int>(std::size(kSheetFrames)), kSheetBackground);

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
        // Digits at scale 2 are 10 pixels high, which leaves 2 above and 2 below. The patch lies
        // inside the crop at each key, so the number also shows in the output.
        Image counter(40, 14, {250, 250, 250});
        Text(counter, 2, 2, std::to_string(n), 2, {200, 20, 20});
        std::vector<uint8_t> tag(static_cast<size_t>(40 * 14 * 3));
        ToYuv(counter, tag.data());
        // Copies the patch plane by plane to (620, 470). Its first luma sample goes to 470 * 1280
        // + 620 = 602220.
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c)
                    frame[static_cast<size_t>(c) * kWidth * kHeight +
                          static_cast<size_t>(470 + y) * kWidth + (620 + x)] =
                        tag[static_cast<size_t>(c) * 40 * 14 + static_cast<size_t>(y) * 40 + x];

        renderer.Render(frame.data(), n, out.data());
        // Each frame's planes follow a FRAME line; the 6 leaves out the string's closing null.
        video.Write("FRAME\n", 6);
        video.Write(out.data(), out.size());

        // Waits for one listed frame at a time, so kSheetFrames must be in rising order; an entry
        // out of order would block those after it.
        if (sheetRow < static_cast<int>(std::size(kSheetFrames)) && kSheetFrames[sheetRow] == n) {
            const int y0 = margin + sheetRow * rowHeight;
            Text(sheet, margin, y0, "INPUT FRAME " + std::to_string(n), 2, {220, 220, 220});
            Text(sheet, margin * 2 + kWidth / 2, y0, "OUTPUT FRAME " + std::to_string(n), 2,
                 {220, 220, 220});
            Paste(sheet, frame.data(), kWidth, kHeight, 8, 2, margin, y0 + label);
            Paste(sheet, out.data(), kOutWidth, kOutHeight, 8, 1, margin * 2 + kWidth / 2, y0 + label);
            double e[4];
            CropOf(keys, n, e);
            // Drawn after Paste, which would cover it, and on the sheet only, so the box never
            // reaches the video.
            DrawCropBox(sheet, e, kWidth, kHeight, 2, margin, y0 + label);
            ++sheetRow;
        }
        progress.FrameDone(n + 1);
    }
    video.Commit();
    progress.Finish(kFrames);

    const std::vector<uint8_t> png = SheetPng(sheet);
    WriteFile(pngPath, png.data(), png.size());

    if (!quiet)
        std::printf("dravik demo: wrote %s (%d frames, %dx%d, a sub-pixel pan and zoom of a "
                    "%dx%d test clip) and %s (input frames with the crop beside the output)\n",
                    y4mPath.c_str(), kFrames, kOutWidth, kOutHeight, kWidth, kHeight,
                    pngPath.c_str());
}
