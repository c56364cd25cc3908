// dravik edit: the key editor in the browser.
#pragma once

#include <cstdint>
#include <string>

#include "tools/runner/streams/frame_source.h"

struct EditRequest {
    std::string input;
    std::string keysPath;
    bool sizeGiven = false;  // --size; without it the output has the input's size
    int32_t outWidth = 0, outHeight = 0;
    int port = 0;
    bool open = false;
    bool quiet = false;
    FfmpegOptions ffmpeg{"ffmpeg"};  // for video files
};

// Opens the input and serves the editor until interrupted.  Throws RunError.
void RunEdit(const EditRequest& request);
