// The runner's own pieces: the stream header, the sample mapping, the key
// spellings, and the headroom of the mapping under the filter's worst
// overshoot (a render through the filter, linked in natively, the DLL under
// Wine).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/runner/commands/render.h"
#include "tools/runner/commands/render_core.h"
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

TEST(KeySpellings, KeyFileSavedWithAByteOrderMark) {
    // As Windows editors save UTF-8, with CR LF line ends.
    std::istringstream bom("\xEF\xBB\xBFkey 0:0,0,0,0\r\nrect 9:1,2,3,4\r\n");
    const std::vector<KeyText> keys = ReadKeyStream(bom, "bom.keys");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].text, "0:0,0,0,0");
    EXPECT_FALSE(keys[0].rect);
    EXPECT_EQ(keys[1].text, "9:1,2,3,4");
    // A mark is only skipped at the start of the file.
    std::istringstream later("key 0:0,0,0,0\n\xEF\xBB\xBFkey 9:1,2,3,4\n");
    EXPECT_THROW(ReadKeyStream(later, "later.keys"), RunError);
    // UTF-16 is refused with a message that says how to save it.
    std::istringstream utf16(std::string("\xFF\xFEk\0e\0y\0", 8));
    try {
        ReadKeyStream(utf16, "utf16.keys");
        ADD_FAILURE() << "a UTF-16 key file was read";
    } catch (const RunError& e) {
        EXPECT_NE(std::string(e.what()).find("UTF-16: save it as UTF-8"), std::string::npos) << e.what();
    }
}

// What messages echo: control characters, NUL, C1 controls and bytes that
// are not UTF-8 escaped; printable text, UTF-8 letters and backslashes kept.
TEST(Messages, EchoedTextIsQuotedWithNonPrintablesEscaped) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a.y4m", "'a.y4m'"},
        {"", "''"},
        {std::string("W4\0H4", 5), "'W4\\x00H4'"},
        {"\x1b[31mred", "'\\x1b[31mred'"},
        {"tab\there\r\n", "'tab\\there\\r\\n'"},
        {"\x7f", "'\\x7f'"},
        {"C:\\videos\\\xc3\xa9t\xc3\xa9.y4m", "'C:\\videos\\\xc3\xa9t\xc3\xa9.y4m'"},  // été
        {"\xe2\x82\xac \xf0\x9f\x8e\xac", "'\xe2\x82\xac \xf0\x9f\x8e\xac'"},  // euro sign, clapper board
        {"\xc2\x9b" "2J", "'\\xc2\\x9b2J'"},             // C1 CSI in UTF-8
        {"\xff\xfe", "'\\xff\\xfe'"},                    // not UTF-8
        {"\xc3", "'\\xc3'"},                               // cut short
        {"\xc0\xaf", "'\\xc0\\xaf'"},                    // overlong
        {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},          // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.out);

    // Where input bytes reach a message: a stream header and a key.
    auto messageOf = [](auto&& f) {
        try {
            f();
        } catch (const RunError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string header = messageOf([] { ParseY4mHeader(std::string("YUV4MPEG2 W4\0\x1b[2J H4 C444", 25)); });
    EXPECT_NE(header.find("bad size field 'W4\\x00\\x1b[2J'"), std::string::npos) << header;
    const std::string key = messageOf([] { CheckKeyText({{"0:0,0,0,0", false, "--key"}, {"5:1\x9b,0,0,0", false, "--key"}}); });
    EXPECT_NE(key.find("bad key '5:1\\x9b,0,0,0' (--key)"), std::string::npos) << key;
    for (const std::string& m : {header, key})
        for (char ch : m) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) << m;
}

TEST(Notes, InputEndingBeforeTheLastKeyOrWithoutFrames) {
    const std::vector<KeyText> texts = {{"0:0,0,0,0", false, "t"}, {"250:10,10,10,10", false, "t"}};
    const std::vector<KeyRequest> two = ResolveKeys(texts, 64, 48);
    const std::vector<KeyRequest> held = ResolveKeys(
        {texts[0], texts[1], {"999999:10,10,10,10", false, "t"}}, 64, 48);
    const std::vector<KeyRequest> late = ResolveKeys({{"200:0,0,0,0", false, "t"}, texts[1]}, 64, 48);
    const std::vector<KeyRequest> three = ResolveKeys(
        {texts[0], {"50:1,1,1,1", false, "t"}, texts[1]}, 64, 48);
    const struct {
        const std::vector<KeyRequest>* keys;
        int64_t frames;
        const char* note;  // "" for none
    } cases[] = {
        {&two, 100, "the input ended at frame 99, before the last key (frame 250): the crop moved "
                    "40 % of the way from the key at frame 0 to the key at frame 250; key frames "
                    "count from 0 in the input's order, so place the keys within frames 0 to 99"},
        {&two, 250, "the input ended at frame 249, before the last key (frame 250): the crop moved "
                    "99 % of the way"},
        {&two, 251, ""},
        {&two, 5000, ""},
        {&held, 300, ""},  // the last key only holds the box
        {&held, 100, "40 % of the way from the key at frame 0 to the key at frame 250"},
        {&late, 100, "the input ended at frame 99, before the first key (frame 200): no frame was cropped"},
        {&three, 21, "40 % of the way from the key at frame 0 to the key at frame 50, and the keys "
                     "after that were not reached"},
        {&two, 0, "the input has no frames"},
        {nullptr, 0, "the input has no frames"},
        {nullptr, 7, ""},
    };
    const std::vector<KeyRequest> none;
    for (const auto& c : cases) {
        const std::string note = EndOfInputNote(c.keys != nullptr ? *c.keys : none, c.frames);
        if (*c.note == '\0')
            EXPECT_EQ(note, "") << c.frames << " frames";
        else
            EXPECT_NE(note.find(c.note), std::string::npos) << c.frames << " frames: " << note;
    }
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
