// Frame sources read in order and set to any frame: a Y4M file by offsets, a
// video file by restarting the decoder (the stand-in ffmpeg in every build,
// the real one natively where it is installed); and the child process under
// them: exit codes, the messages kept, the option splitting.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/runner/errors.h"
#include "tools/runner/streams/child_process.h"
#include "tools/runner/streams/ffmpeg.h"
#include "tools/runner/streams/frame_source.h"
#include "tools/runner/tests/scratch_path.h"

namespace {

constexpr int kW = 8, kH = 6;

// A clip whose every frame differs: frame n's bytes are (n * 7 + i) & 255.
void WriteClip(const std::string& path, int frames, const char* prefix) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty prefix leaves a plain Y4M file; any other text stands before the signature, so the
    // file no longer starts as a Y4M stream.
    std::fputs(prefix, f);
    std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 C444\n", kW, kH);
    for (int n = 0; n < frames; ++n) {
        std::fputs("FRAME\n", f);
        // A frame has 8 * 6 * 3 = 144 bytes. As 7 is odd, n * 7 & 255 repeats only after 256
        // frames, so 120 frames all start with a different byte.
        for (int i = 0; i < kW * kH * 3; ++i) std::fputc((n * 7 + i) & 255, f);
    }
    std::fclose(f);
}

// Leaves the source at its end, so a seek that follows has to go back from there.
std::vector<std::vector<uint8_t>> ReadAll(FrameSource& s) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> planes(static_cast<size_t>(s.Format().FrameBytes()));
    while (s.ReadFrame(planes.data())) frames.push_back(planes);
    return frames;
}

// Seeks `source` to each frame in turn, forwards and back, near and far,
// and past the end, and checks each frame read against `inOrder`.
void CheckSeeks(FrameSource& source, const std::vector<std::vector<uint8_t>>& inOrder) {
    const int64_t n = static_cast<int64_t>(inOrder.size());
    ASSERT_GT(n, 100);
    std::vector<uint8_t> planes(inOrder[0].size());
    // With 120 frames this visits 100, 3, 4, 119, 120, 60, 0, 110 and 55. Frame 4 is where the
    // source already stands after reading 3, and 60 has to work after the end was hit at 120.
    for (const int64_t frame : {int64_t{100}, int64_t{3}, int64_t{4}, n - 1, n, int64_t{60},
                                int64_t{0}, int64_t{110}, int64_t{55}}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        source.Seek(frame);
        EXPECT_EQ(source.NextFrame(), frame);
        // Seeking to the frame count itself is accepted and NextFrame reports it; only the read
        // answers false.
        if (frame >= n) {
            EXPECT_FALSE(source.ReadFrame(planes.data()));
            continue;
        }
        ASSERT_TRUE(source.ReadFrame(planes.data()));
        EXPECT_EQ(planes, inOrder[static_cast<size_t>(frame)]);
        EXPECT_EQ(source.NextFrame(), frame + 1);
    }
}

FfmpegOptions StandIn() {
    FfmpegOptions o;
    o.ffmpeg = STAND_IN_FFMPEG;
    return o;
}

TEST(FrameSource, Y4mFileSeeksByOffsets) {
    const std::string path = ScratchPath("source_seek.y4m");
    WriteClip(path, 120, "");
    FrameSource s(path, FfmpegOptions());
    EXPECT_FALSE(s.IsVideoFile());
    EXPECT_TRUE(s.CanSeek());
    EXPECT_EQ(s.FrameCount(), 120);
    const auto frames = ReadAll(s);
    ASSERT_EQ(frames.size(), 120u);
    // CheckSeeks compares the source only with its own first reading, so this ties that reading to
    // the clip as written: (5 * 7 + 0) & 255 = 35.
    EXPECT_EQ(frames[5][0], 35);
    CheckSeeks(s, frames);
    std::remove(path.c_str());
}

TEST(FrameSource, VideoFileSeeksThroughTheDecoder) {
    // The space in the name checks that the path reaches the decoder as one argument.
    const std::string path = ScratchPath("source seek.vid");
    WriteClip(path, 120, "STANDIN\n");
    FrameSource s(path, StandIn());
    EXPECT_TRUE(s.IsVideoFile());
    EXPECT_EQ(s.FrameCount(), 120);
    EXPECT_EQ(s.Format().width, kW);
    const auto frames = ReadAll(s);
    ASSERT_EQ(frames.size(), 120u);
    EXPECT_EQ(frames[5][0], 35);
    CheckSeeks(s, frames);
    std::remove(path.c_str());
}

TEST(FrameSource, RealVideoFileSeeksToTheFrameReadInOrder) {
    const std::string ffmpeg = DRAVIK_TEST_FFMPEG;
    if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg in this build";
    const std::string path = ScratchPath("source_seek.mp4");
    // Keyframes every 10 frames: seeks land between them.
    const std::string make = "'" + ffmpeg + "' -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                             "-frames:v 120 -c:v libx264 -g 10 -pix_fmt yuv420p '" + path + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    FfmpegOptions o;
    o.ffmpeg = ffmpeg;
    FrameSource s(path, o);
    EXPECT_EQ(s.FrameCount(), 120);
    EXPECT_TRUE(s.FrameCountIsExact());
    // The pixels of a lossy encode are not known beforehand, so only the in-order reading can say
    // what a seek should find.
    const auto frames = ReadAll(s);
    ASSERT_EQ(frames.size(), 120u);
    CheckSeeks(s, frames);
    std::remove(path.c_str());
}

TEST(FrameSource, VideoFileErrorsNameTheFix) {
    const std::string junk = ScratchPath("junk.vid");
    WriteClip(junk, 0, "not a stand-in video\n");
    FfmpegOptions missing;
    missing.ffmpeg = ScratchPath("no-such-ffmpeg");
    struct Case {
        FfmpegOptions options;
        std::string pattern;
    } cases[] = {
        {missing, "--ffmpeg '.*no-such-ffmpeg': no such program"},
        {StandIn(), "ffmpeg cannot read input '.*junk.vid' \\(ffprobe, exit code 1\\); its last "
                    "messages:\n  stand-in: .*junk.vid: Invalid data found"},
    };
    for (const Case& c : cases) {
        try {
            FrameSource s(junk, c.options);
            ADD_FAILURE() << "opened " << junk;
        } catch (const RunError& e) {
            EXPECT_EQ(e.exitCode, kExitRuntime);
            // A partial match: the pattern may occur anywhere in the message, and each .* takes up
            // the scratch directory, which differs between machines.
            EXPECT_TRUE(::testing::internal::RE::PartialMatch(e.what(), c.pattern.c_str()))
                << e.what();
        }
    }
    std::remove(junk.c_str());
}

TEST(ChildProcess, ReportsTheExitCodeAndTheLastLinesOfItsMessages) {
    const std::string program = FindProgram(STAND_IN_FFMPEG);
    ASSERT_FALSE(program.empty());
    ChildProcess child({program, "-i", "pipe:0", "-c:v", "bogus", "out.vid"}, ChildPipe::kToStdin,
                       "stand-in");
    std::fputs("ignored", child.Stream());
    EXPECT_EQ(child.Finish(), 1);
    // A second call has to give the same exit code again, not wait for a child that is already
    // gone.
    EXPECT_EQ(child.Finish(), 1);
    EXPECT_EQ(child.ErrorTail(),
              "[stand-in] Unknown encoder 'bogus'\n[stand-in] a second line\n"
              "stand-in: Error selecting an encoder");
    EXPECT_EQ(FindProgram("dravik-no-such-program"), "");
}

TEST(ChildProcess, StopChildrenForExitEndsEveryChildAtOnce) {
    // Two stand-in encoders waiting for frames that never come.
    const std::string program = FindProgram(STAND_IN_FFMPEG);
    const std::string out = ScratchPath("stopped.vid");
    ChildProcess a({program, "-i", "pipe:0", "-y", out + "1"}, ChildPipe::kToStdin, "a");
    ChildProcess b({program, "-i", "pipe:0", "-y", out + "2"}, ChildPipe::kToStdin, "b");
    // The call names no child, so it has to reach both of them by itself.
    StopChildrenForExit();
    // Ended before our ends of the pipes are closed (which would let them
    // finish on their own, with exit code 0).
    EXPECT_NE(a.Finish(), 0);
    EXPECT_NE(b.Finish(), 0);
    std::remove((out + "1").c_str());
    std::remove((out + "2").c_str());
}

// Runs of spaces separate words, and a quoted piece joins the text it touches: title="a \"b\"" is
// the single word title=a "b". Empty quotes still make a word, and a backslash keeps the space
// after it inside one.
TEST(FfmpegOptionsText, SplitsAsAShellWould) {
    const struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  -c:v libx264   -crf 20 ", {"-c:v", "libx264", "-crf", "20"}},
        {"-vf 'scale=1:2, fps=25' -metadata title=\"a \\\"b\\\"\"",
         {"-vf", "scale=1:2, fps=25", "-metadata", "title=a \"b\""}},
        {"-x '' a\\ b", {"-x", "", "a b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitOptions(c.text, "--encode"), c.words) << c.text;
    // A quote left open is an error, not a word that runs to the end of the text.
    EXPECT_THROW(SplitOptions("-vf 'scale", "--encode"), RunError);
}

}  // namespace
