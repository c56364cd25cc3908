// dravik preview: the frames a sheet shows, and a sheet of a generated clip
// read back: its size, the crop boxes where the keys put them, the panels'
// pixels; the same sheet from a video file, through the decoder's seeking.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "tools/runner/commands/contact_sheet.h"
#include "tools/runner/commands/preview.h"
#include "tools/runner/streams/keys.h"
#include "tools/runner/tests/scratch_path.h"

namespace {

constexpr int kW = 64, kH = 48, kFrames = 12;
constexpr uint8_t kGreyY = 126;

// A flat grey clip, behind `prefix` (the stand-in's video files).
void WriteGreyClip(const std::string& path, const char* prefix) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(prefix, f);
    std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 C444\n", kW, kH);
    for (int n = 0; n < kFrames; ++n) {
        std::fputs("FRAME\n", f);
        for (int i = 0; i < kW * kH * 3; ++i) std::fputc(i < kW * kH ? kGreyY : 128, f);
    }
    std::fclose(f);
}

struct Png {
    int width = 0, height = 0;
    std::vector<Rgb> px;
    Rgb At(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

Png ReadPng(const std::string& path) {
    Png p;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (data == nullptr) return p;
    for (int i = 0; i < p.width * p.height; ++i)
        p.px.push_back({data[3 * i], data[3 * i + 1], data[3 * i + 2]});
    stbi_image_free(data);
    return p;
}

KeyRequest Key(int32_t frame) {
    KeyRequest k;
    k.frame = frame;
    return k;
}

TEST(Preview, ShowsEveryKeyAndHalfwayBetween) {
    const struct {
        std::vector<int32_t> keys;
        int64_t count;
        std::vector<int64_t> frames;
    } cases[] = {
        {{0, 10}, 12, {0, 5, 10}},
        {{3, 4, 9, 250}, -1, {3, 4, 6, 9, 129, 250}},  // 3 and 4 have no frame between
        {{}, 100, {0, 49, 99}},
        {{}, 2, {0, 1}},
        {{}, -1, {0}},
    };
    for (const auto& c : cases) {
        std::vector<KeyRequest> keys;
        for (int32_t f : c.keys) keys.push_back(Key(f));
        EXPECT_EQ(PreviewFrames(keys, c.count), c.frames);
    }
}

TEST(Preview, SheetShowsTheBoxWhereTheKeysPutIt) {
    const std::string clip = ScratchPath("preview_grey.y4m");
    const std::string video = ScratchPath("preview grey.vid");
    WriteGreyClip(clip, "");
    WriteGreyClip(video, "STANDIN\n");
    PreviewRequest r;
    r.outWidth = 32;
    r.outHeight = 24;
    r.keys = {{"0:0,0,64,48", true, "test"}, {"10:16,12,32,24", true, "test"}};
    r.quiet = true;
    r.input = clip;
    r.output = ScratchPath("preview_y4m.png");
    Preview(r);
    const Png sheet = ReadPng(r.output);

    // Rows: label, the 64x48 input beside the 32x24 output, a margin;
    // columns as wide as their longest label.
    const SheetLayout l = LayoutSheet(kW, kH, 32, 24, 10);
    EXPECT_EQ(l.rowHeight, 16 + 48 + 12);
    ASSERT_EQ(sheet.width, l.width);
    ASSERT_EQ(sheet.height, 12 + 3 * l.rowHeight);
    const Rgb grey = FromYuv(kGreyY, 128, 128);
    // Frame 0 keeps the whole frame, frame 5 is halfway (8 px in on each
    // side, 6 down and up), frame 10 the key's box at 16,12 32x24.
    const struct {
        int row, left, top, right, bottom;
    } boxes[] = {{0, 0, 0, 63, 47}, {1, 8, 6, 55, 41}, {2, 16, 12, 47, 35}};
    for (const auto& b : boxes) {
        SCOPED_TRACE("row " + std::to_string(b.row));
        const int x0 = l.margin, y0 = l.RowTop(b.row) + l.label;
        for (const auto& corner : {std::make_pair(b.left, b.top), std::make_pair(b.right, b.bottom),
                                   std::make_pair(b.left, b.bottom)})
            EXPECT_EQ(sheet.At(x0 + corner.first, y0 + corner.second), kCropBox)
                << corner.first << "," << corner.second;
        EXPECT_EQ(sheet.At(x0 + (b.left + b.right) / 2, y0 + (b.top + b.bottom) / 2), grey);
        if (b.left > 0) {
            EXPECT_EQ(sheet.At(x0 + b.left - 1, y0 + b.top), grey);
        }
        // The output panel: the grey, scaled.
        EXPECT_EQ(sheet.At(l.outX, y0), grey);
        EXPECT_EQ(sheet.At(l.outX + 31, y0 + 23), grey);
        EXPECT_EQ(sheet.At(l.outX + 32, y0 + 24), kSheetBackground);
        // A label's first letter.
        EXPECT_EQ(sheet.At(l.margin, l.RowTop(b.row)), kSheetLabel);
    }

    // A video file's sheet, frames found by seeking, is the same picture.
    r.input = video;
    r.ffmpeg.ffmpeg = STAND_IN_FFMPEG;
    r.output = ScratchPath("preview_video.png");
    Preview(r);
    const Png fromVideo = ReadPng(r.output);
    EXPECT_EQ(fromVideo.width, sheet.width);
    EXPECT_TRUE(fromVideo.px == sheet.px);
    for (const std::string& f : {clip, video, r.output, ScratchPath("preview_y4m.png")})
        std::remove(f.c_str());
}

}  // namespace
