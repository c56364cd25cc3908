// Timings of one frame through the filter and of each pass on its own.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/jobs.h"
#include "host/filter_table.h"
#include "keys/key_block.h"
#include "resize/process_frame.h"
#include "resize/resample.h"
#include "resize/tap_table.h"
#include "simhost/sim_host.h"

namespace {

// A frame with noisy content of a video's range, from a xorshift generator.
struct Frame {
    int32_t width;
    int32_t height;
    int32_t capacity;
    std::vector<Pixel> edit;
    std::vector<Pixel> scratch;

    Frame(int32_t w, int32_t h, int32_t rows)
        : width(w), height(h), capacity(w),
          edit(static_cast<size_t>(w) * rows), scratch(static_cast<size_t>(w) * rows) {
        uint32_t x = 2463534242u;
        for (Pixel& p : edit)
            for (int16_t& c : p.c) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<int16_t>(x & 0x3FFF);
            }
    }

    FrameContext Context() {
        FrameContext ctx = {};
        ctx.edit = edit.data();
        ctx.scratch = scratch.data();
        ctx.width = width;
        ctx.height = height;
        ctx.rowCapacity = capacity;
        ctx.frame = 100;
        return ctx;
    }
};

// Key 1 at frame 0 uncropped, key 2 at frame 200 with a sub-pixel crop on
// every edge: frame 100 is cut by half of it.
void SetCropKeys(bool crop) {
    BenchJob job = {};
    job.crop = crop;
    WriteBenchKeys(&g_keyBlock, job);
}

void BenchProcessFrame(benchmark::State& state) {
    const int32_t inW = static_cast<int32_t>(state.range(0));
    const int32_t inH = static_cast<int32_t>(state.range(1));
    const int32_t outW = static_cast<int32_t>(state.range(2));
    const int32_t outH = static_cast<int32_t>(state.range(3));
    SetCropKeys(state.range(4) != 0);
    SimHost host;
    SimHostInit(host);
    host.tracks[OutWidth] = outW;
    host.tracks[OutHeight] = outH;
    const int32_t rows = inH > outH ? inH : outH;
    g_trackMaximum[OutHeight] = rows;
    Frame frame(inW > outW ? inW : outW, inH, rows);
    frame.width = inW;

    for (auto _ : state) {
        FrameContext ctx = frame.Context();
        const int ok = host.record.processFrame(&host.record, &ctx);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// One pass on its own, with its table built once outside the timing.
void BenchPass(benchmark::State& state, bool rows) {
    const int32_t inW = static_cast<int32_t>(state.range(0));
    const int32_t inH = static_cast<int32_t>(state.range(1));
    const int32_t outW = static_cast<int32_t>(state.range(2));
    const int32_t outH = static_cast<int32_t>(state.range(3));
    SetCropKeys(false);
    SimHost host;
    SimHostInit(host);
    host.tracks[OutWidth] = outW;
    host.tracks[OutHeight] = outH;
    const int32_t rowCount = inH > outH ? inH : outH;
    Frame frame(inW > outW ? inW : outW, inH, rowCount);
    frame.width = inW;
    FrameContext ctx = frame.Context();
    PlanAxes(ctx.frame, &host.record, &ctx);
    AxisPlan& plan = rows ? g_horizontalPlan : g_verticalPlan;
    if (!AllocateTapTable(plan)) {
        state.SkipWithError("no memory for the table");
        return;
    }
    BuildTapTable(plan);
    for (auto _ : state) {
        if (rows)
            ResampleRows(frame.edit.data(), frame.scratch.data());
        else
            ResampleColumns(frame.edit.data(), frame.scratch.data());
        benchmark::ClobberMemory();
    }
    FreeTapTable(plan);
}

// Building one axis's table, its memory taken once outside the timing.
// Arguments: source length, target length, near and far crop in hundredths
// of a pixel.
void BenchBuildTapTable(benchmark::State& state) {
    const int32_t source = static_cast<int32_t>(state.range(0));
    const int32_t target = static_cast<int32_t>(state.range(1));
    const double nearEdge = static_cast<double>(state.range(2)) / 100.0;
    const double farEdge = static_cast<double>(state.range(3)) / 100.0;
    AxisPlan plan = {};
    PlanAxis(plan, source, target, nearEdge, farEdge, target, 1, source);
    if (!AllocateTapTable(plan)) {
        state.SkipWithError("no memory for the table");
        return;
    }
    for (auto _ : state) {
        BuildTapTable(plan);
        benchmark::DoNotOptimize(plan.table.weights);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(target) * plan.taps);
    FreeTapTable(plan);
}

void BenchRowPass(benchmark::State& state) { BenchPass(state, true); }
void BenchColumnPass(benchmark::State& state) { BenchPass(state, false); }

// Arguments: input width, height, output width, height, cropped (0/1).
BENCHMARK(BenchProcessFrame)
    ->Args({1920, 1080, 1280, 720, 0})
    ->Args({1920, 1080, 1280, 720, 1})
    ->Args({1280, 720, 1920, 1080, 0})
    ->Args({1920, 1080, 1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);
// The frame jobs' axes: shrinking with and without a sub-pixel crop (the
// crop of BenchProcessFrame's frame 100), exact 2:1, enlarging, 4K to 1080p.
BENCHMARK(BenchBuildTapTable)
    ->Args({1920, 1280, 4525, 5500})
    ->Args({1080, 720, 0, 0})
    ->Args({640, 320, 0, 0})
    ->Args({480, 240, 0, 0})
    ->Args({640, 320, 1025, 0})
    ->Args({720, 1920, 0, 0})
    ->Args({480, 1080, 0, 0})
    ->Args({3840, 1920, 0, 0})
    ->Args({2160, 1080, 0, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BenchRowPass)->Args({1920, 1080, 1280, 720})->Args({1280, 720, 1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BenchColumnPass)->Args({1280, 1080, 1280, 720})->Args({1920, 720, 1920, 1080})->Args({1920, 480, 1920, 1080})
    ->Args({320, 480, 320, 240})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
