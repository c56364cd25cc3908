// The runner's own pieces: the stream header, the sample mapping, the key
// spellings, and the headroom of the mapping under the filter's worst
// overshoot (a render through the filter, linked in natively, the DLL under
// Wine).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/runner/commands/render.h"
#include "tools/runner/errors.h"
#include "tools/runner/streams/keys.h"
#include "tools/runner/streams/y4m.h"

namespace {

TEST(Y4mHeader, KeepsRateInterlacingAspectAndColourRange) {
    struct Case {
        const char* in;
        int depth;
        const char* out;  // the header for a 32x24 output
    } cases[] = {
        {"YUV4MPEG2 W64 H48 F30000:1001 It A128:117 C444p16 XYSCSS=444P16 XCOLORRANGE=FULL Xother=1",
         16, "YUV4MPEG2 W32 H24 F30000:1001 It A128:117 C444p16 XYSCSS=444P16 XCOLORRANGE=FULL\n"},
        {"YUV4MPEG2 C444 H4 W6", 8, "YUV4MPEG2 W32 H24 C444\n"},
        {"YUV4MPEG2  W6  H4 Ip F25:1 C444 ", 8, "YUV4MPEG2 W32 H24 F25:1 Ip C444\n"},
    };
    for (const Case& c : cases) {
        Y4mFormat f = ParseY4mHeader(c.in);
        EXPECT_EQ(f.depth, c.depth) << c.in;
        f.width = 32;
        f.height = 24;
        EXPECT_EQ(FormatY4mHeader(f), c.out) << c.in;
    }
    Y4mFormat f = ParseY4mHeader("YUV4MPEG2 W6 H4 C444");
    EXPECT_EQ(f.width, 6);
    EXPECT_EQ(f.height, 4);
    EXPECT_EQ(f.FrameBytes(), 72u);
}

TEST(Y4mHeader, OutputHeaderFitsFfmpegsLimit) {
    // 96 bytes with the newline is the most ffmpeg reads.
    Y4mFormat f = ParseY4mHeader("YUV4MPEG2 W8192 H8192 F2147483647:1001 It A12800:1170 C444p16 XYSCSS=444P16 XCOLORRANGE=LIMITED");
    EXPECT_EQ(FormatY4mHeader(f).size(), 96u);
    f.aspect = "128000:1170";  // one byte more
    EXPECT_THROW(FormatY4mHeader(f), RunError);
}

// Samples through pixels and back.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& planes, int width, int depth) {
    Y4mFormat f;
    f.width = width;
    f.height = 1;
    f.depth = depth;
    std::vector<Pixel> px(static_cast<size_t>(width) + 3);  // a row wider than the image
    PlanesToPixels(planes.data(), f, px.data(), width + 3);
    std::vector<uint8_t> back(planes.size());
    PixelsToPlanes(px.data(), width + 3, width, 1, depth, back.data());
    return back;
}

TEST(SampleMapping, EightBitSurvivesExactly) {
    std::vector<uint8_t> planes(3 * 256);
    for (int i = 0; i < 3 * 256; ++i) planes[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(RoundTrip(planes, 256, 8), planes);
}

TEST(SampleMapping, SixteenBitKeepsItsTop14Bits) {
    const int n = 65536 / 4;
    std::vector<uint8_t> planes(3 * n * 2);
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < n; ++i) {
            const unsigned s = static_cast<unsigned>(i * 4 + p);  // every top-14-bit value
            planes[(p * n + i) * 2] = static_cast<uint8_t>(s & 0xFF);
            planes[(p * n + i) * 2 + 1] = static_cast<uint8_t>(s >> 8);
        }
    const std::vector<uint8_t> back = RoundTrip(planes, n, 16);
    for (int i = 0; i < 3 * n; ++i) {
        const int s = planes[2 * i] | planes[2 * i + 1] << 8;
        const int t = back[2 * i] | back[2 * i + 1] << 8;
        ASSERT_EQ(t >> 2, s >> 2) << "sample " << s;
    }
    // The ends of the range stay the ends.
    EXPECT_EQ(back[0] | back[1] << 8, 0);
    const size_t last = (static_cast<size_t>(n) - 1) * 2;
    EXPECT_EQ(back[last] | back[last + 1] << 8, 65532 | (65532 >> 14));
}

TEST(SampleMapping, ComponentsBeyondTheRangeClamp) {
    struct Case {
        int16_t c;
        int eight, sixteen;
    } cases[] = {
        // below and at the bottom of the range
        {-32768, 0, 0}, {-8193, 0, 0},
        // 8-bit: halves round up (-32 is 127.5 steps above 0)
        {-33, 127, 32637}, {-32, 128, 32641}, {31, 128, 32894}, {32, 129, 32898},
        // at and beyond the top
        {8191, 255, 65535}, {8192, 255, 65535}, {32767, 255, 65535},
    };
    // A row long enough for the eight-pixel path and the pixel-by-pixel end.
    constexpr int kRow = 19;
    for (const Case& c : cases) {
        std::vector<Pixel> row(kRow, Pixel{{c.c, c.c, c.c}});
        uint8_t eight[3 * kRow], sixteen[6 * kRow];
        PixelsToPlanes(row.data(), kRow, kRow, 1, 8, eight);
        PixelsToPlanes(row.data(), kRow, kRow, 1, 16, sixteen);
        for (int i = 0; i < 3 * kRow; ++i) {
            ASSERT_EQ(eight[i], c.eight) << c.c << " at " << i;
            ASSERT_EQ(sixteen[2 * i] | sixteen[2 * i + 1] << 8, c.sixteen) << c.c << " at " << i;
        }
    }
}

TEST(KeySpellings, EdgesAndRectsGiveTheSameKey) {
    const std::vector<KeyText> texts = {{"0:0,0,0,0", false, "--key"},
                                        {"7:10,8.5,12.33,0.99", false, "--key"},
                                        {"11:12.33,10,50.68,29.5", true, "--rect"},
                                        {"2147483646:0.05,1.5,0,3", false, "--key"}};
    const std::vector<KeyRequest> keys = ResolveKeys(texts, 64, 48);
    ASSERT_EQ(keys.size(), 4u);
    for (int k : {1, 2}) {
        EXPECT_EQ(keys[k].whole[kTop], 10);
        EXPECT_EQ(keys[k].hundredths[kTop], 0);
        EXPECT_EQ(keys[k].whole[kBottom], 8);
        EXPECT_EQ(keys[k].hundredths[kBottom], 50);
        EXPECT_EQ(keys[k].whole[kLeft], 12);
        EXPECT_EQ(keys[k].hundredths[kLeft], 33);
        EXPECT_EQ(keys[k].whole[kRight], 0);
        EXPECT_EQ(keys[k].hundredths[kRight], 99);
    }
    EXPECT_EQ(keys[1].frame, 7);
    EXPECT_EQ(keys[3].frame, 2147483646);
    EXPECT_EQ(keys[3].hundredths[kTop], 5);
    EXPECT_EQ(keys[3].whole[kBottom], 1);
    EXPECT_EQ(keys[3].hundredths[kBottom], 50);
}

TEST(KeySpellings, KeyFileReadsBothSpellingsAndComments) {
    const std::string path = ::testing::TempDir() + "runner_test.keys";
    {
        std::ofstream f(path, std::ios::binary);
        f << "# pan\r\n\r\n  key 0:0,0,0,0   # start\n--rect\t9:1,2,3,4\nkey 12:1,1,1,1";
    }
    const std::vector<KeyText> keys = ReadKeyFile(path);
    std::remove(path.c_str());
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].text, "0:0,0,0,0");
    EXPECT_FALSE(keys[0].rect);
    EXPECT_EQ(keys[0].origin, path + ":3");
    EXPECT_EQ(keys[1].text, "9:1,2,3,4");
    EXPECT_TRUE(keys[1].rect);
    EXPECT_EQ(keys[2].text, "12:1,1,1,1");
}

// Writes an 8-bit stream of identical frames whose three planes are `plane`.
void WriteClip(const std::string& path, int w, int h, int frames, const std::vector<uint8_t>& plane) {
    std::ofstream f(path, std::ios::binary);
    f << "YUV4MPEG2 W" << w << " H" << h << " F25:1 C444\n";
    for (int n = 0; n < frames; ++n) {
        f << "FRAME\n";
        for (int p = 0; p < 3; ++p) f.write(reinterpret_cast<const char*>(plane.data()), plane.size());
    }
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The filter's largest overshoot: a pattern of period 3 on both axes whose
// signs match the kernel's lobes at a half-pixel phase, at scale 1.  Every
// third output sample on each axis then has every tap pull the same way,
// and the result runs past the sample range by more than the input's whole
// swing (2.38 times the swing about the middle).  With the mapping's headroom it clamps to
// the end of the range; had it wrapped, it would land at the other end.
TEST(SampleMapping, WorstOvershootClampsAndNeverWraps) {
    const int w = 48, h = 36;
    for (const bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "inverted" : "upright");
        std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool positive = (x % 3 == 1) == (y % 3 == 1);
                plane[static_cast<size_t>(y) * w + x] = positive != inverted ? 255 : 0;
            }
        const std::string in = ::testing::TempDir() + "runner_overshoot_in.y4m";
        const std::string out = ::testing::TempDir() + "runner_overshoot_out.y4m";
        WriteClip(in, w, h, 2, plane);
        RenderRequest r;
        r.input = in;
        r.output = out;
        r.outWidth = w - 1;
        r.outHeight = h - 1;
        r.keys = {{"0:0.5,0.5,0.5,0.5", false, "test"}, {"1:0.5,0.5,0.5,0.5", false, "test"}};
        r.quiet = true;
        Render(r);
        const std::vector<uint8_t> bytes = ReadAll(out);
        std::remove(in.c_str());
        std::remove(out.c_str());
        const size_t header = std::string("YUV4MPEG2 W47 H35 F25:1 C444\n").size();
        ASSERT_EQ(bytes.size(), header + 2 * (6 + 3 * 47 * 35));
        // Output sample i is centred between source pixels i and i + 1; its
        // taps i-2 .. i+3 have the signs + - + + - + exactly when i % 3 == 2.
        int checked = 0;
        for (int y = 2; y + 3 < h; ++y)
            for (int x = 2; x + 3 < w; ++x)
                if (x % 3 == 2 && y % 3 == 2) {
                    const uint8_t v = bytes[header + 6 + static_cast<size_t>(y) * (w - 1) + x];
                    ASSERT_EQ(v, inverted ? 0 : 255) << "at " << x << "," << y;
                    ++checked;
                }
        EXPECT_GT(checked, 100);
    }
}

}  // namespace
