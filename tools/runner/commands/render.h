// dravik render: every frame of a YUV4MPEG2 stream through the filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/runner/streams/keys.h"

struct RenderRequest {
    std::string input;   // path or "-"
    std::string output;  // path or "-"
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    std::vector<KeyText> keys;
    bool quiet = false;
    bool stats = false;  // report the time spent inside the filter
};

// Runs a render.  Throws RunError.
void Render(const RenderRequest& request);
