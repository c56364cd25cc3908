// What the runner asks of ffmpeg: finding it, probing an input, and the
// command lines that decode a video file into a Y4M stream on a pipe and
// encode one from a pipe into a video file.  The processes themselves are
// ChildProcess's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/runner/streams/child_process.h"
#include "tools/runner/streams/frame_source.h"

// The programs, as paths.
struct FfmpegTools {
    std::string ffmpeg;
    std::string ffprobe;
};

// Finds ffmpeg (options.ffmpeg, a path or a name on PATH) and ffprobe (beside
// an ffmpeg given with a folder, otherwise on PATH).  `forWhat` names the
// file that needs them, for the message.  Throws RunError saying how to
// install ffmpeg or point --ffmpeg at it.
FfmpegTools FindFfmpeg(const FfmpegOptions& options, const std::string& forWhat);

// What ffprobe tells about an input's first video stream.
struct VideoProbe {
    int depth = 8;            // 8, or 16 for a source deeper than 8 bits
    std::string pixelFormat;  // ffmpeg's name of the source's format
    int64_t frames = -1;      // -1: not known
    bool framesExact = false; // false: estimated from the duration
    bool hasAudio = false;
    bool hasSubtitles = false;
    // The video's colour tags as ffmpeg names them; empty when not tagged.
    std::string colorSpace, colorPrimaries, colorTransfer;
    // Frames are numbered at the stream's constant rate from the file's
    // start (ffmpeg repeats or drops frames of a variable-rate video to keep
    // its time, and repeats the first to fill a late start), except that a
    // start later by under a tenth of a second, the containers' bookkeeping
    // of audio priming and decoding delay, is not filled: the video is
    // decoded from its first frame, shifted by startShift seconds.
    double startShift = 0.0;
};

// Probes `path` (named `name` in messages).  Throws RunError when ffmpeg
// cannot read it or it has no video stream.
VideoProbe ProbeVideo(const FfmpegTools& tools, const std::string& path, const std::string& name);

// ffmpeg's arguments (argv[0] included) to decode `path` into a 4:4:4 Y4M
// stream of probe.depth bits on standard output, from frame `frame` of a
// stream of `framesPerSecond` (0: from the start).
std::vector<std::string> DecodeCommand(const FfmpegTools& tools, const std::string& path,
                                       const VideoProbe& probe, int64_t frame,
                                       double framesPerSecond);

// ffmpeg's arguments to encode a Y4M stream from standard input into
// `outputPath`, whose container follows `targetName`'s extension.  With
// `audioFrom` not null, the audio and subtitle streams of that file (at
// `audioPath`) are copied into the output untouched, and its video's colour
// tags are kept.  `encode`: the user's video options, in place of
// the defaults (H.264 at CRF 18 in 4:2:0 for .mp4, .mov and .mkv; ffmpeg's
// own choice for other containers).
std::vector<std::string> EncodeCommand(const FfmpegTools& tools, const std::string& outputPath,
                                       const std::string& targetName, const VideoProbe* audioFrom,
                                       const std::string& audioPath,
                                       const std::vector<std::string>& encode);

// Splits a string of options as a shell would: blanks separate, single and
// double quotes group, a backslash escapes the next character.  Throws
// RunError (usage) for an unclosed quote; `what` names the option.
std::vector<std::string> SplitOptions(const std::string& text, const std::string& what);

// Throws RunError for a child that failed: `headline` ("ffmpeg cannot read
// input 'a.mp4'"), the child and its exit, and the last lines of its
// messages, each on a line of its own under the first, with `hiddenPath` (a
// temporary file's) shown as `shownPath`.  `hint`, when given, ends the
// first line.
[[noreturn]] void FailChild(ChildProcess& child, int exitCode, const std::string& headline,
                            const std::string& hint = "", const std::string& hiddenPath = "",
                            const std::string& shownPath = "");
