// A render through the runner, frame by frame equal to ProcessFrame called
// directly on a key block laid out by hand, with the samples mapped by the
// formulas the runner documents.  This checks that the keys entered through
// the sliders are the ones asked for, that frames are numbered in stream
// order, and the mapping both ways.  Native builds only: it needs the module
// linked in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/filter_table.h"
#include "keys/key_block.h"
#include "resize/process_frame.h"
#include "support/module_state.h"
#include "tools/runner/commands/render.h"

namespace {

// Renders a noise clip with Render, then works out each frame again by calling ProcessFrame on a
// key block filled in by hand, and compares the two sample by sample. One table of keys feeds both
// sides: as text for the runner, as numbers for the block. The key block and track limits are
// global module state, so they are reset and filled only after Render has returned. The sample
// mapping is written out here instead of calling the runner's functions, so an error in those
// shows up as a difference.
struct Key {
    int32_t frame;
    int32_t whole[4];       // top, bottom, left, right
    int32_t hundredths[4];
    // Hundredths are padded to two digits, since 5 has to read as .05 and not .5: the key at frame
    // 8 becomes "8:1.10,2.00,0.75,9.05".
    std::string Text() const {
        char t[96];
        std::snprintf(t, sizeof t, "%d:%d.%02d,%d.%02d,%d.%02d,%d.%02d", frame, whole[0],
                      hundredths[0], whole[1], hundredths[1], whole[2], hundredths[2], whole[3],
                      hundredths[3]);
        return t;
    }
};

// A file that cannot be opened gives an empty vector, which the size check in the test then
// reports.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Case {
    const char* name;
    int depth;
    int width, height, outWidth, outHeight;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RenderMatchesProcessFrame : public ModuleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RenderMatchesProcessFrame, FrameByFrame) {
    const Case c = GetParam();
    const int frames = 10;
    const int bytesPerSample = c.depth / 8;
    const size_t plane = static_cast<size_t>(c.width) * c.height;
    const size_t frameBytes = plane * 3 * bytesPerSample;

    // Noise over the whole sample range, and a different frame each time.
    std::vector<uint8_t> clip(frameBytes * frames);
    // A xorshift generator with a fixed seed, so each run tests the same clip. The seed must not
    // be zero, as zero would only produce zeros.
    uint32_t s = 88172645u;
    for (uint8_t& b : clip) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<uint8_t>(s >> 11);
    }
    const std::string header = "YUV4MPEG2 W" + std::to_string(c.width) + " H" +
                               std::to_string(c.height) + (c.depth == 8 ? " C444" : " C444p16");
    // The case name keeps the files of different cases apart when they run at the same time.
    const std::string in = ::testing::TempDir() + "runner_direct_" + c.name + "_in.y4m";
    const std::string out = ::testing::TempDir() + "runner_direct_" + c.name + "_out.y4m";
    {
        // The inner block closes the stream, so the whole clip is flushed to disk before Render
        // opens it.
        std::ofstream f(in, std::ios::binary);
        f << header << "\n";
        for (int n = 0; n < frames; ++n) {
            f << "FRAME\n";
            f.write(reinterpret_cast<const char*>(clip.data() + frameBytes * n), frameBytes);
        }
    }

    // Keys at frames 2, 5 and 8: frames 0, 1 and 9 are only scaled.
    const std::vector<Key> keys = {{2, {0, 3, 1, 0}, {0, 25, 50, 0}},
                                   {5, {4, 0, 7, 2}, {33, 99, 1, 50}},
                                   {8, {1, 2, 0, 9}, {10, 0, 75, 5}}};
    RenderRequest r;
    r.input = in;
    r.output = out;
    r.outWidth = c.outWidth;
    r.outHeight = c.outHeight;
    for (const Key& k : keys) r.keys.push_back({k.Text(), false, "test"});
    r.quiet = true;
    Render(r);
    const std::vector<uint8_t> rendered = ReadAll(out);
    std::remove(in.c_str());
    std::remove(out.c_str());

    // The same keys laid out by hand.
    ResetModuleState();
    // The count covers the real keys only. They lie in slots 1 to 3, between two end markers: slot
    // 0 at frame -1, before the first frame, and slot 4 at frame 10, just past the last.
    g_keyBlock.count = static_cast<int32_t>(keys.size());
    g_keyBlock.slot[0].frame = -1;
    for (size_t i = 0; i < keys.size(); ++i) {
        CropKey& k = g_keyBlock.slot[i + 1];
        k.frame = keys[i].frame;
        k.top = keys[i].whole[0];
        k.bottom = keys[i].whole[1];
        k.left = keys[i].whole[2];
        k.right = keys[i].whole[3];
        k.topHundredths = keys[i].hundredths[0];
        k.bottomHundredths = keys[i].hundredths[1];
        k.leftHundredths = keys[i].hundredths[2];
        k.rightHundredths = keys[i].hundredths[3];
    }
    g_keyBlock.slot[keys.size() + 1].frame = frames;
    // Source and result share one buffer, so it must hold the larger of the two on each axis:
    // 24x20 scaled to 37x29 needs rows of 37 pixels and 29 of them.
    const int32_t capacity = std::max(c.width, c.outWidth);
    const int32_t rows = std::max(c.height, c.outHeight);
    g_trackMaximum[OutHeight] = rows;
    // Works on a copy, so the module's own table never points at the local tracks array, which is
    // gone when the test ends.
    FilterTable record = *GetFilterTable();
    int32_t tracks[kTrackCount] = {};
    tracks[OutWidth] = c.outWidth;
    tracks[OutHeight] = c.outHeight;
    record.trackValues = tracks;

    const std::string outHeader = "YUV4MPEG2 W" + std::to_string(c.outWidth) + " H" +
                                  std::to_string(c.outHeight) +
                                  (c.depth == 8 ? " C444\n" : " C444p16\n");
    const size_t outPlane = static_cast<size_t>(c.outWidth) * c.outHeight;
    const size_t outFrameBytes = outPlane * 3 * bytesPerSample;
    // Each frame is the 6 bytes of "FRAME\n" and its planes: at 24x18 and 8 bits, 6 + 1296 = 1302
    // bytes. The output header has no rate or aspect because the input header gave none.
    ASSERT_EQ(rendered.size(), outHeader.size() + frames * (6 + outFrameBytes));
    ASSERT_EQ(std::string(rendered.begin(), rendered.begin() + outHeader.size()), outHeader);

    std::vector<Pixel> edit(static_cast<size_t>(capacity) * rows), scratch(edit.size());
    for (int n = 0; n < frames; ++n) {
        const uint8_t* src = clip.data() + frameBytes * n;
        for (size_t p = 0; p < 3; ++p)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const size_t i = p * plane + static_cast<size_t>(y) * c.width + x;
                    // 16-bit samples are stored low byte first, and the division drops the two
                    // lowest bits: 65535 becomes 16383, then 8191 once centred on zero.
                    const int v = c.depth == 8 ? src[i] : (src[2 * i] | src[2 * i + 1] << 8) / 4;
                    edit[static_cast<size_t>(y) * capacity + x].c[p] =
                        static_cast<int16_t>(c.depth == 8 ? v * 64 - 8192 : v - 8192);
                }
        FrameContext ctx = {};
        ctx.edit = edit.data();
        ctx.scratch = scratch.data();
        ctx.width = c.width;
        ctx.height = c.height;
        ctx.rowCapacity = capacity;
        ctx.frame = n;
        // Replaces the source in edit with the result, which is why edit is filled again for every
        // frame. Its rows stay capacity pixels apart, whatever the output width.
        ASSERT_EQ(ProcessFrame(&record, &ctx), 1);

        const uint8_t* got = rendered.data() + outHeader.size() + n * (6 + outFrameBytes);
        ASSERT_EQ(std::string(got, got + 6), "FRAME\n");
        got += 6;
        for (size_t p = 0; p < 3; ++p)
            for (int y = 0; y < c.outHeight; ++y)
                for (int x = 0; x < c.outWidth; ++x) {
                    const int comp = edit[static_cast<size_t>(y) * capacity + x].c[p];
                    const size_t i = p * outPlane + static_cast<size_t>(y) * c.outWidth + x;
                    if (c.depth == 8) {
                        // Rounds halves up, as the runner's shift does: -32 gives 8160 / 64 =
                        // 127.5 and so 128, the same as (8160 + 32) >> 6.
                        const double v = std::floor((comp + 8192) / 64.0 + 0.5);
                        ASSERT_EQ(got[i], std::clamp(v, 0.0, 255.0))
                            << "frame " << n << " plane " << p << " at " << x << "," << y;
                    } else {
                        const int u = std::clamp(comp + 8192, 0, 16383);
                        // The sum equals u << 2 | u >> 12, because u * 4 leaves the two low bits
                        // free and u / 4096 is at most 3: 16383 gives 65532 + 3 = 65535.
                        ASSERT_EQ(got[2 * i] | got[2 * i + 1] << 8, u * 4 + u / 4096)
                            << "frame " << n << " plane " << p << " at " << x << "," << y;
                    }
                }
    }
}

// The cases shrink both axes, enlarge both, and widen one while shrinking the other. Their names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Clips, RenderMatchesProcessFrame,
                         ::testing::Values(Case{"eight_bit_down", 8, 40, 30, 24, 18},
                                           Case{"sixteen_bit_up", 16, 24, 20, 37, 29},
                                           Case{"eight_bit_wider", 8, 30, 40, 45, 16}),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
