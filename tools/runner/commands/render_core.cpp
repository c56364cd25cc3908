/*
 * Moves frames between planar samples and the edit buffers of a filter host that is set up once
 * per stream. The constructor fixes both formats, builds the host and enters the keys; from then
 * on a frame is loaded into an edit buffer, processed there and stored from the same buffer, in
 * that order. Render does the three steps on the default buffer, while Load and Store let callers
 * split and overlap them. The free functions check sizes and frame numbers before a run and word
 * the note after it.
 */
#include "tools/runner/commands/render_core.h"

#include <new>
#include <string>

#include "tools/runner/errors.h"
#include "tools/runner/host/filter_loader.h"

namespace {

// Depth and extras carry over from the input; only the size differs.
Y4mFormat OutputFormatFor(const Y4mFormat& input, int32_t width, int32_t height) {
    Y4mFormat f = input;
    f.width = width;
    f.height = height;
    return f;
}

HostGeometry GeometryFor(const Y4mFormat& input, int32_t outWidth, int32_t outHeight,
                         int32_t maxFrame) {
    HostGeometry g;
    g.inWidth = input.width;
    g.inHeight = input.height;
    g.outWidth = outWidth;
    g.outHeight = outHeight;
    g.maxFrame = maxFrame;
    return g;
}

}  // namespace

void CheckOutputSize(int32_t width, int32_t height) {
    if (width < kHostMinImage || height < kHostMinImage || width > kHostMaxImage ||
        height > kHostMaxImage)
        FailUsage("output size " + std::to_string(width) + "x" + std::to_string(height) +
                  " is outside the host's limits: give --size between 1x1 and 8192x8192");
}

// Takes the keys as sorted by frame, so that the last one is the largest. A last key at 120 with
// 300 known frames gives 299; no keys and an unknown length (negative) leave 1.
int32_t MaxFrameFor(const std::vector<KeyRequest>& keys, int64_t knownFrames) {
    int64_t m = 1;  // the set-up's two keys need two distinct frames
    if (!keys.empty() && keys.back().frame > m) m = keys.back().frame;
    if (knownFrames - 1 > m) m = knownFrames - 1;
    // Clamped while still 64-bit, so that a very long stream cannot wrap when narrowed.
    return m > kLargestKeyFrame ? kLargestKeyFrame : static_cast<int32_t>(m);
}

FrameRenderer::FrameRenderer(const Y4mFormat& input, int32_t outWidth, int32_t outHeight,
                             const std::vector<KeyRequest>& keys, int32_t maxFrame, int buffers)
    : input_(input), output_(OutputFormatFor(input, outWidth, outHeight)),
      host_(LoadFilterTable(), GeometryFor(input, outWidth, outHeight, maxFrame), buffers) {
    host_.EnterSettings(keys);
}

void FrameRenderer::Load(const uint8_t* inputPlanes, int buffer, int32_t firstRow, int32_t endRow) {
    PlanesToPixels(inputPlanes, input_, host_.Edit(buffer), host_.RowCapacity(), firstRow, endRow);
}

void FrameRenderer::Store(int buffer, uint8_t* outputPlanes, int32_t firstRow, int32_t endRow) {
    PixelsToPlanes(host_.Edit(buffer), host_.RowCapacity(), output_.width, output_.height,
                   output_.depth, outputPlanes, firstRow, endRow);
}

void FrameRenderer::Render(const uint8_t* inputPlanes, int32_t frameNumber, uint8_t* outputPlanes) {
    PlanesToPixels(inputPlanes, input_, host_.Edit(), host_.RowCapacity());
    host_.Process(frameNumber);
    PixelsToPlanes(host_.Edit(), host_.RowCapacity(), output_.width, output_.height, output_.depth,
                   outputPlanes);
}

std::string EndOfInputNote(const std::vector<KeyRequest>& keys, int64_t frames) {
    if (frames == 0) return "the input has no frames: the output holds the stream header only";
    const int64_t last = frames - 1;
    if (keys.empty() || last >= keys.back().frame) return "";
    const std::string ended = "the input ended at frame " + std::to_string(last);
    const std::string fix = "; key frames count from 0 in the input's order, so place the keys "
                            "within frames 0 to " + std::to_string(last);
    if (last < keys.front().frame)
        return ended + ", before the first key (frame " + std::to_string(keys.front().frame) +
               "): no frame was cropped, every frame was only scaled" + fix;
    // The first key is at or before `last` and the final key after it, so there are at least two
    // keys and the search stops inside the list, with keys[next - 1] the last key reached.
    size_t next = 1;
    while (keys[next].frame <= last) ++next;
    // Keys that only hold the crop where it was (the same edges repeated at
    // a later frame, so that the crop stays to the end of any clip) leave
    // nothing unfinished.
    bool moves = false;
    for (size_t k = next; k < keys.size(); ++k)
        for (int e = 0; e < 4; ++e)
            moves = moves || keys[k].whole[e] != keys[next - 1].whole[e] ||
                    keys[k].hundredths[e] != keys[next - 1].hundredths[e];
    if (!moves) return "";
    // With keys at 10 and 40 and the input ending at 20: (200 * 10 + 30) / 60 = 33.
    const int64_t from = keys[next - 1].frame, to = keys[next].frame;
    // Rounded, but never to 100: the move did not finish.
    const int64_t rounded = (200 * (last - from) + (to - from)) / (2 * (to - from));
    // Ending at 299 between keys at 0 and 300 rounds to 100 and is shown as 99.
    const int64_t percent = rounded > 99 ? 99 : rounded;
    std::string note = ended + ", before the last key (frame " + std::to_string(keys.back().frame) +
                       "): the crop moved " + std::to_string(percent) + " % of the way from the key at frame " +
                       std::to_string(from) + " to the key at frame " + std::to_string(to);
    if (next + 1 < keys.size()) note += ", and the keys after that were not reached";
    return note + fix;
}

std::unique_ptr<uint8_t[]> FrameBuffer(uint64_t bytes) {
    // nothrow gives null instead of std::bad_alloc, so that a shortage is reported as a RunError.
    // The samples start uninitialised.
    std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!b) FailRuntime("not enough memory for a frame of " + std::to_string(bytes) + " bytes");
    return b;
}
