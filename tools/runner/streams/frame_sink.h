// Where the output frames go: a YUV4MPEG2 stream (a file, or standard
// output) or any video file ffmpeg can write, encoded by an ffmpeg child
// process from the same stream on a pipe.  Either way the output appears
// under its name only when it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/runner/streams/ffmpeg.h"
#include "tools/runner/streams/frame_source.h"
#include "tools/runner/streams/y4m.h"

struct FrameSinkOptions {
    FfmpegOptions ffmpeg;
    // The user's ffmpeg options for the video, in place of the defaults: one
    // string, split as a shell would.  Empty: the defaults.
    std::string encode;
    // A video file input whose audio and subtitle streams are copied into a
    // video file output (and its colour tags kept), with what its probe said.
    // Empty: none.
    std::string copyStreamsFrom;
    VideoProbe copyProbe;
};

class FrameSink {
public:
    // Opens an output ("-", a .y4m file, a device, or a video file through
    // ffmpeg) and writes the stream header for `format`.  Throws RunError.
    FrameSink(const std::string& path, const Y4mFormat& format, const FrameSinkOptions& options);
    ~FrameSink();
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    // Writes one frame's planes (format.FrameBytes() bytes).  Throws RunError,
    // with the encoder's own messages when it has failed.
    void Write(const uint8_t* planes);
    // Finishes the output (the encoder's too) and puts it in place.  Throws
    // RunError; without a Commit nothing is left behind.
    void Commit();
    const std::string& Name() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// True when `path` is written as a Y4M stream: "-", a .y4m name, or an
// existing file that is not a regular file (a device, a pipe) or a folder.
bool WritesY4m(const std::string& path);
