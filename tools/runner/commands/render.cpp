#include "tools/runner/commands/render.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <thread>

#include "tools/runner/commands/progress.h"
#include "tools/runner/commands/render_core.h"
#include "tools/runner/commands/worker_pool.h"
#include "tools/runner/errors.h"
#include "tools/runner/streams/ffmpeg.h"
#include "tools/runner/streams/frame_sink.h"
#include "tools/runner/streams/frame_source.h"
#include "tools/runner/streams/y4m.h"

void Render(const RenderRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    // Everything the command line alone can tell is checked before any input
    // is read.
    CheckKeyText(request.keys);
    CheckOutputSize(request.outWidth, request.outHeight);

    SplitOptions(request.encode, "--encode");
    if (!request.encode.empty() && WritesY4m(request.output))
        FailUsage("--encode gives ffmpeg's options for a video file output, and " +
                  std::string(request.output == "-" ? "standard output" : Quoted(request.output)) +
                  " is written as a Y4M stream");
    FrameSource source(request.input, request.ffmpeg);
    const Y4mFormat& format = source.Format();
    if (format.width > kHostMaxImage || format.height > kHostMaxImage)
        FailRuntime("the input is " + std::to_string(format.width) + "x" +
                    std::to_string(format.height) +
                    ", larger than the host's 8192x8192: scale it down first (ffmpeg -vf scale)");
    const std::vector<KeyRequest> keys = ResolveKeys(request.keys, format.width, format.height);

    const int64_t knownFrames = source.FrameCount();

    // Frames move through a pipeline, one step per frame: while the filter
    // works on frame s (on this thread, as the host calls it), worker threads
    // read frame s + 2, load frame s + 1 into the next edit buffer, store
    // frame s - 1 back into samples and write frame s - 2.  Three edit
    // buffers, two input and two output frames: constant memory.
    constexpr int kEditBuffers = 3;
    // Each conversion is split into bands of rows, as many as the machine has
    // spare cores for (up to 3): a 1080p conversion is memory bound and
    // takes about as long as a fast filter's frame.
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    const int kBands = std::max(1, std::min(3, (hardware - 2) / 2));
    FrameRenderer renderer(format, request.outWidth, request.outHeight, keys,
                           MaxFrameFor(keys, knownFrames), kEditBuffers);
    const Y4mFormat& outFormat = renderer.OutputFormat();

    std::unique_ptr<uint8_t[]> inPlanes[2] = {FrameBuffer(format.FrameBytes()), FrameBuffer(format.FrameBytes())};
    std::unique_ptr<uint8_t[]> outPlanes[2] = {FrameBuffer(outFormat.FrameBytes()),
                                               FrameBuffer(outFormat.FrameBytes())};

    FrameSinkOptions sinkOptions;
    sinkOptions.ffmpeg = request.ffmpeg;
    sinkOptions.encode = request.encode;
    if (source.IsVideoFile()) {
        sinkOptions.copyStreamsFrom = request.input;
        sinkOptions.copyProbe = source.Probe();
    }
    FrameSink out(request.output, outFormat, sinkOptions);
    Progress progress(request.quiet, knownFrames);

    // Frames known to exist: those read so far.  The frame numbers the host
    // hands over are int32.
    int64_t framesRead = 0;
    bool ended = false;
    auto readNext = [&] {
        if (ended) return;
        if (framesRead > 2147483647)
            FailRuntime("the input has more than 2147483648 frames, the most the host numbers");
        if (source.ReadFrame(inPlanes[framesRead % 2].get())) ++framesRead;
        else ended = true;
    };
    auto bandOf = [kBands](int32_t rows, int band, int32_t* first, int32_t* end) {
        *first = static_cast<int32_t>(static_cast<int64_t>(rows) * band / kBands);
        *end = static_cast<int32_t>(static_cast<int64_t>(rows) * (band + 1) / kBands);
    };

    readNext();
    if (framesRead > 0) renderer.Load(inPlanes[0].get(), 0, 0, format.height);
    readNext();

    WorkerPool pool(2 + 2 * kBands);
    double slowestTask = 0.0, slowestTaskSum = 0.0;
    int64_t steps = 0;
    for (int64_t s = 0; s < framesRead + 2; ++s) {
        // The reader task changes framesRead and ended during the step: the
        // step is planned from what they were before it.
        const int64_t known = framesRead;
        std::vector<std::function<void()>> tasks;
        // Read s + 2 (frame s + 1 was read in the step before; its input
        // frame buffer, that of frame s, was loaded then).
        if (!ended) tasks.push_back(readNext);
        if (s + 1 < known)
            for (int b = 0; b < kBands; ++b)
                tasks.push_back([&, s, b] {
                    int32_t first, end;
                    bandOf(format.height, b, &first, &end);
                    renderer.Load(inPlanes[(s + 1) % 2].get(), static_cast<int>((s + 1) % kEditBuffers),
                                  first, end);
                });
        if (s >= 1 && s - 1 < known)
            for (int b = 0; b < kBands; ++b)
                tasks.push_back([&, s, b] {
                    int32_t first, end;
                    bandOf(outFormat.height, b, &first, &end);
                    renderer.Store(static_cast<int>((s - 1) % kEditBuffers), outPlanes[(s - 1) % 2].get(),
                                   first, end);
                });
        if (s >= 2 && s - 2 < known)
            tasks.push_back([&, s] {
                out.Write(outPlanes[(s - 2) % 2].get());
            });

        // Each helper task is timed, for --stats: the slowest one of a step
        // is what the filter's frame must outlast for I/O to stay hidden.
        std::vector<double> taskSeconds(tasks.size(), 0.0);
        for (size_t i = 0; i < tasks.size(); ++i)
            tasks[i] = [task = std::move(tasks[i]), seconds = &taskSeconds[i]] {
                const auto begin = std::chrono::steady_clock::now();
                task();
                *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            };
        pool.Start(std::move(tasks));
        try {
            if (s < known) {
                if (!keys.empty() && s == 0 && keys.front().frame > 0)
                    progress.Note("frames 0 to " + std::to_string(keys.front().frame - 1) +
                                  " come before the first key and are only scaled");
                if (!keys.empty() && s == static_cast<int64_t>(keys.back().frame) + 1)
                    progress.Note("frames from " + std::to_string(s) +
                                  " on come after the last key (frame " +
                                  std::to_string(keys.back().frame) + ") and are only scaled");
                renderer.Process(static_cast<int32_t>(s), static_cast<int>(s % kEditBuffers));
            }
        } catch (...) {
            try {
                pool.Wait();
            } catch (...) {
            }
            throw;
        }
        pool.Wait();
        if (!taskSeconds.empty()) {
            const double slowest = *std::max_element(taskSeconds.begin(), taskSeconds.end());
            slowestTask = std::max(slowestTask, slowest);
            slowestTaskSum += slowest;
            ++steps;
        }
        if (s >= 2) progress.FrameDone(s - 1);
    }
    const int64_t n = framesRead;
    out.Commit();
    progress.Finish(n);
    const std::string endNote = EndOfInputNote(keys, n);
    if (!endNote.empty()) progress.Note(endNote);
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
        std::fprintf(stderr,
                     "dravik: I/O and sample conversion run beside the filter, the slowest "
                     "helper task taking %.2f ms a frame on average (%.2f ms at most)\n",
                     steps > 0 ? 1000.0 * slowestTaskSum / static_cast<double>(steps) : 0.0,
                     1000.0 * slowestTask);
    }
}
