// Timings of one frame through the filter and of each pass on its own.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/filter_table.h"
#include "keys/key_block.h"
#include "resize/process_frame.h"
#include "resize/resample.h"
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
    g_keyBlock = KeyBlock{};
    g_keyBlock.count = 2;
    g_keyBlock.slot[0].frame = -1;
    g_keyBlock.slot[1].frame = 0;
    g_keyBlock.slot[2].frame = 200;
    g_keyBlock.slot[3].frame = 201;
    if (crop) {
        CropKey& k = g_keyBlock.slot[2];
        k.top = 60;
        k.bottom = 40;
        k.left = 90;
        k.right = 110;
        k.topHundredths = 37;
        k.leftHundredths = 51;
    }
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

void BenchRowPass(benchmark::State& state) { BenchPass(state, true); }
void BenchColumnPass(benchmark::State& state) { BenchPass(state, false); }

// Arguments: input width, height, output width, height, cropped (0/1).
BENCHMARK(BenchProcessFrame)
    ->Args({1920, 1080, 1280, 720, 0})
    ->Args({1920, 1080, 1280, 720, 1})
    ->Args({1280, 720, 1920, 1080, 0})
    ->Args({1920, 1080, 1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BenchRowPass)->Args({1920, 1080, 1280, 720})->Args({1280, 720, 1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BenchColumnPass)->Args({1280, 1080, 1280, 720})->Args({1920, 720, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
