// Where the input frames come from: a YUV4MPEG2 stream (a file, or standard
// input) or any video file ffmpeg can read, decoded by an ffmpeg child
// process into the same stream.  Frames are read in order and, where the
// input allows, the source can be set to any frame first: a Y4M file by the
// fixed size of its frames, a video file by restarting the decoder at the
// frame's time.  Standard input only moves forward.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/runner/streams/y4m.h"

struct VideoProbe;  // ffmpeg.h

// How to reach ffmpeg, for inputs and outputs that are not Y4M.
struct FfmpegOptions {
    std::string ffmpeg;  // the program: a path, or a name found on PATH ("ffmpeg")
};

// True when `path` is read and written as a Y4M stream ("-" or a name ending
// in .y4m, in any case); any other name goes through ffmpeg.
bool IsY4mPath(const std::string& path);

class FrameSource {
public:
    // Opens an input: "-", a .y4m file, or a video file (through ffmpeg, at
    // 8 bits for an 8-bit source and 16 bits for a deeper one).  Throws
    // RunError naming the problem and the fix (ffmpeg missing, an input it
    // cannot read, a stream that is not 4:4:4).
    FrameSource(const std::string& path, const FfmpegOptions& ffmpeg);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // The frames' format, as the Y4M stream's header gives it.
    const Y4mFormat& Format() const;
    // The number of frames, or -1 when it is not known (standard input; a
    // video file whose container does not say, in which case the count is
    // estimated from the duration and is only good for progress).
    int64_t FrameCount() const;
    bool FrameCountIsExact() const;
    // How messages name the input: "'a.mp4'", "standard input".
    const std::string& Name() const;
    // True for a video file read through ffmpeg, false for a Y4M stream.
    bool IsVideoFile() const;
    // What ffprobe said about a video file (defaults for a Y4M stream).
    const VideoProbe& Probe() const;

    // Reads the next frame's planes (Format().FrameBytes() bytes) and answers
    // true, or false at the end of the input.  Throws RunError on a truncated
    // or malformed stream and when the decoder fails (its last messages and
    // exit status).
    bool ReadFrame(uint8_t* planes);
    // The number of the frame the next ReadFrame returns, from 0.
    int64_t NextFrame() const;

    // True when Seek can go backwards (a file, not standard input).
    bool CanSeek() const;
    // Makes `frame` the next frame read: forwards by reading and dropping
    // frames when that is cheaper, otherwise by jumping.  A jump in a video
    // file lands on the frame reading in order gives, except in a video of
    // variable frame rate, where it can land on a neighbour.  Going back on
    // standard input throws RunError.  Seeking past the end is not an error:
    // the next ReadFrame answers false.
    void Seek(int64_t frame);

    struct State;

private:
    std::unique_ptr<State> state_;
};
