/*
 * Takes a Y4M stream through the filter host frame by frame and writes the results as a second Y4M
 * stream. The free function Render checks the request, resolves the keys against the input's size
 * and builds a FrameRenderer, which holds both formats and the host. Its loop reads planes, has
 * them converted to pixels, processed and converted back, and writes them out. Frames are numbered
 * from 0 in reading order.
 */
#include "tools/runner/render.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "tools/runner/errors.h"
#include "tools/runner/files.h"
#include "tools/runner/filter_loader.h"
#include "tools/runner/progress.h"

namespace {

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

// The nothrow form gives null when memory runs out, so the failure is reported with the size asked
// for and not as std::bad_alloc.
std::unique_ptr<uint8_t[]> Buffer(uint64_t bytes) {
    std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!b) FailRuntime("not enough memory for a frame of " + std::to_string(bytes) + " bytes");
    return b;
}

}  // namespace

void CheckOutputSize(int32_t width, int32_t height) {
    if (width < kHostMinImage || height < kHostMinImage || width > kHostMaxImage ||
        height > kHostMaxImage)
        FailUsage("output size " + std::to_string(width) + "x" + std::to_string(height) +
                  " is outside the host's limits: give --size between 1x1 and 8192x8192");
}

// Relies on ascending frame order, since only the last key is looked at. With a last key at 120
// and 300 known frames the result is 299; an unknown length, passed as -1, changes nothing.
int32_t MaxFrameFor(const std::vector<KeyRequest>& keys, int64_t knownFrames) {
    int64_t m = 1;  // the set-up's two keys need two distinct frames
    if (!keys.empty() && keys.back().frame > m) m = keys.back().frame;
    if (knownFrames - 1 > m) m = knownFrames - 1;
    return m > kLargestKeyFrame ? kLargestKeyFrame : static_cast<int32_t>(m);
}

FrameRenderer::FrameRenderer(const Y4mFormat& input, int32_t outWidth, int32_t outHeight,
                             const std::vector<KeyRequest>& keys, int32_t maxFrame)
    : input_(input), output_(OutputFormatFor(input, outWidth, outHeight)),
      host_(LoadFilterTable(), GeometryFor(input, outWidth, outHeight, maxFrame)) {
    host_.EnterSettings(keys);
}

void FrameRenderer::Render(const uint8_t* inputPlanes, int32_t frameNumber, uint8_t* outputPlanes) {
    // The same edit buffer holds the input before Process and the result after it. Both
    // conversions go by its RowCapacity, not by an image width, because the two sizes can differ.
    PlanesToPixels(inputPlanes, input_, host_.Edit(), host_.RowCapacity());
    host_.Process(frameNumber);
    PixelsToPlanes(host_.Edit(), host_.RowCapacity(), output_.width, output_.height, output_.depth,
                   outputPlanes);
}

void Render(const RenderRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    // Everything the command line alone can tell is checked before any input
    // is read.
    CheckKeyText(request.keys);
    CheckOutputSize(request.outWidth, request.outHeight);

    InputFile in(request.input);
    Y4mReader reader(in.file, in.name);
    const Y4mFormat& format = reader.Format();
    if (format.width > kHostMaxImage || format.height > kHostMaxImage)
        FailRuntime("the input is " + std::to_string(format.width) + "x" +
                    std::to_string(format.height) +
                    ", larger than the host's 8192x8192: scale it down first (ffmpeg -vf scale)");
    const std::vector<KeyRequest> keys = ResolveKeys(request.keys, format.width, format.height);

    // A regular file's length gives the frame count (FRAME lines without
    // parameters assumed).
    int64_t knownFrames = -1;
    // Each frame takes its planes plus 6 bytes for the FRAME line. With a 60-byte header and
    // 345600-byte frames, 3456120 bytes make 10 frames; the division drops an incomplete last one.
    if (in.size >= 0)
        knownFrames = (in.size - static_cast<int64_t>(reader.HeaderBytes())) /
                      static_cast<int64_t>(format.FrameBytes() + 6);

    FrameRenderer renderer(format, request.outWidth, request.outHeight, keys,
                           MaxFrameFor(keys, knownFrames));
    const std::string header = FormatY4mHeader(renderer.OutputFormat());

    std::unique_ptr<uint8_t[]> inPlanes = Buffer(format.FrameBytes());
    std::unique_ptr<uint8_t[]> outPlanes = Buffer(renderer.OutputFormat().FrameBytes());
    const size_t outBytes = static_cast<size_t>(renderer.OutputFormat().FrameBytes());

    // Opened only now, so that a bad request or a failed set-up throws before the output is
    // opened.
    OutputFile out(request.output);
    out.Write(header.data(), header.size());
    Progress progress(request.quiet, knownFrames);
    int64_t n = 0;
    while (reader.ReadFrame(inPlanes.get())) {
        // Keeps the cast to int32_t below in range: 2147483647 is the last number that fits.
        if (n > 2147483647)
            FailRuntime("the input has more than 2147483648 frames, the most the host numbers");
        if (!keys.empty() && n == 0 && keys.front().frame > 0)
            progress.Note("frames 0 to " + std::to_string(keys.front().frame - 1) +
                          " come before the first key and are only scaled");
        // With a last key at 50 the note comes just before frame 51 is rendered, and not at all if
        // the stream ends at 50.
        if (!keys.empty() && n == static_cast<int64_t>(keys.back().frame) + 1)
            progress.Note("frames from " + std::to_string(n) + " on come after the last key (frame " +
                          std::to_string(keys.back().frame) + ") and are only scaled");
        renderer.Render(inPlanes.get(), static_cast<int32_t>(n), outPlanes.get());
        out.Write("FRAME\n", 6);
        out.Write(outPlanes.get(), outBytes);
        ++n;
        progress.FrameDone(n);
    }
    // Reached only when every frame was written; an exception in the loop skips it.
    out.Commit();
    progress.Finish(n);
    // The total starts before the checks, so set-up, reading and writing all count as time around
    // the filter.
    if (request.stats) {
        const double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double inside = renderer.SecondsInFilter();
        std::fprintf(stderr,
                     "dravik: %lld frames in %.3f s, %.3f s of it inside ProcessFrame (%.1f %%), "
                     "%.2f ms a frame in the filter, %.2f ms around it\n",
                     static_cast<long long>(n), total, inside,
                     total > 0.0 ? 100.0 * inside / total : 0.0,
                     n > 0 ? 1000.0 * inside / static_cast<double>(n) : 0.0,
                     n > 0 ? 1000.0 * (total - inside) / static_cast<double>(n) : 0.0);
    }
}
