// The render core shared by the commands: one frame at a time through a
// host set up for a stream, and the checks every command makes on sizes and
// frame numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/runner/host/filter_host.h"
#include "tools/runner/streams/keys.h"
#include "tools/runner/streams/y4m.h"

// One frame at a time through a host set up for a stream: samples to pixels,
// ProcessFrame, pixels back to samples.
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

// What the user should know once the input has ended after `frames` frames:
// that it had none, or that it ended before the last key, so that the move
// stopped part of the way.  Empty when there is nothing to say.
std::string EndOfInputNote(const std::vector<KeyRequest>& keys, int64_t frames);

// A frame buffer of `bytes` bytes.  Throws RunError when memory is short.
std::unique_ptr<uint8_t[]> FrameBuffer(uint64_t bytes);
