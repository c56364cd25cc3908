// dravik render: every frame of a Y4M stream or a video file through the
// filter, into a Y4M stream or a video file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/runner/streams/frame_source.h"
#include "tools/runner/streams/keys.h"

struct RenderRequest {
    std::string input;   // path or "-"
    std::string output;  // path or "-"
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    std::vector<KeyText> keys;
    bool quiet = false;
    bool stats = false;  // report the time spent inside the filter
    FfmpegOptions ffmpeg;  // for inputs and outputs that are video files
    std::string encode;    // ffmpeg's video options for a video file output
};

// Runs a render.  Throws RunError.
void Render(const RenderRequest& request);
