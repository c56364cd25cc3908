// dravik render: every frame of a YUV4MPEG2 stream through the filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/runner/filter_host.h"
#include "tools/runner/keys.h"
#include "tools/runner/y4m.h"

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

// One frame at a time through a host set up for a stream: samples to pixels,
// ProcessFrame, pixels back to samples.  Shared by render and demo.
class FrameRenderer {
public:
    // Sets the host up (limits from the sizes, the output size and the keys
    // entered through the sliders and read back), with `buffers` edit
    // buffers.  Throws RunError.
    FrameRenderer(const Y4mFormat& input, int32_t outWidth, int32_t outHeight,
                  const std::vector<KeyRequest>& keys, int32_t maxFrame, int buffers = 1);
    const Y4mFormat& OutputFormat() const { return output_; }
    // Input planes of frame `frameNumber` in, output planes out (buffer 0).
    void Render(const uint8_t* inputPlanes, int32_t frameNumber, uint8_t* outputPlanes);

    // The same in three steps, on any of the edit buffers, the conversions
    // by bands of rows [firstRow, endRow), so that different frames and bands
    // can be worked on at once.  Process is called from one thread only.
    void Load(const uint8_t* inputPlanes, int buffer, int32_t firstRow, int32_t endRow);
    void Process(int32_t frameNumber, int buffer) { host_.Process(frameNumber, buffer); }
    void Store(int buffer, uint8_t* outputPlanes, int32_t firstRow, int32_t endRow);
    double SecondsInFilter() const { return host_.SecondsInFilter(); }

private:
    Y4mFormat input_;
    Y4mFormat output_;
    FilterHost host_;
};

// Checks an output size against the host's limits.  Throws RunError (usage).
void CheckOutputSize(int32_t width, int32_t height);

// The largest frame number the host reports at set-up: at or after every key
// and, when the stream's length is known, its last frame.
int32_t MaxFrameFor(const std::vector<KeyRequest>& keys, int64_t knownFrames);
