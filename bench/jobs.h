// The frames every timing program measures, and how each is keyed and
// filled, so that the peers benchmark and the plug-in timing program run
// exactly the same work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host_abi.h"
#include "keys/key_block.h"

struct BenchJob {
    int number;
    int32_t inWidth;
    int32_t inHeight;
    int32_t outWidth;
    int32_t outHeight;
    bool crop;  // the sub-pixel crop of BenchKey below, or none
};

constexpr BenchJob kBenchJobs[] = {
    {1, 1920, 1080, 1280, 720, true},   // downscale with a crop on every edge
    {2, 640, 480, 320, 240, false},     // halve a small frame
    {3, 720, 480, 1920, 1080, false},   // enlarge
    {4, 3840, 2160, 1920, 1080, false}, // halve a large frame
};
constexpr int kBenchJobCount = static_cast<int>(sizeof kBenchJobs / sizeof kBenchJobs[0]);

// The frame every job asks for, half-way between the two keys, and the clip's
// last frame as the host's limits report it.
constexpr int32_t kBenchFrame = 100;
constexpr int32_t kBenchMaxFrame = 999;

// The host's limits the timing programs report at set-up: large enough for
// every job's frame and output.
constexpr int32_t kBenchMinImage = 32;
constexpr int32_t kBenchMaxWidth = 3840;
constexpr int32_t kBenchMaxHeight = 2160;

// Buffers of the host's kind for a job: rows wide enough for both widths,
// enough of them for both heights.
inline int32_t BenchCapacity(const BenchJob& job) {
    return job.inWidth > job.outWidth ? job.inWidth : job.outWidth;
}
inline size_t BenchPixels(const BenchJob& job) {
    const int32_t rows = job.inHeight > job.outHeight ? job.inHeight : job.outHeight;
    return static_cast<size_t>(BenchCapacity(job)) * static_cast<size_t>(rows);
}
// Bytes of the input frame in such a buffer.
inline size_t BenchFrameBytes(const BenchJob& job) {
    return static_cast<size_t>(BenchCapacity(job)) * static_cast<size_t>(job.inHeight) * sizeof(Pixel);
}

// The record the host hands over with the job's frame.
inline FrameContext BenchFrameContext(const BenchJob& job, Pixel* edit, Pixel* scratch) {
    FrameContext ctx = {};
    ctx.edit = edit;
    ctx.scratch = scratch;
    ctx.width = job.inWidth;
    ctx.height = job.inHeight;
    ctx.rowCapacity = BenchCapacity(job);
    ctx.frame = kBenchFrame;
    return ctx;
}

// Writes the job's key list into the persisted block's bytes (the host's
// storage of a project's keys): key 1 at frame 0 uncropped, key 2 at frame
// 200 cropped by top 60.37, bottom 40.13, left 90.51, right 110.77 (all
// zero for a job without crop).  Frame 100 is then cut by half of key 2 on
// every edge: top 30.185, bottom 20.065, left 45.255, right 55.385, none of
// them a whole pixel.
inline void WriteBenchKeys(void* block, const BenchJob& job) {
    KeyBlock keys = {};
    keys.count = 2;
    keys.slot[0].frame = -1;
    keys.slot[1].frame = 0;
    keys.slot[2].frame = 200;
    keys.slot[3].frame = kBenchMaxFrame + 1;
    if (job.crop) {
        CropKey& k = keys.slot[2];
        k.top = 60;
        k.topHundredths = 37;
        k.bottom = 40;
        k.bottomHundredths = 13;
        k.left = 90;
        k.leftHundredths = 51;
        k.right = 110;
        k.rightHundredths = 77;
    }
    std::memcpy(block, &keys, sizeof keys);
}

// Noise of a video's range: 14-bit values from a xorshift generator, the
// same sequence for every program and every run.
class BenchNoise {
public:
    uint16_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<uint16_t>(state_ & 0x3FFF);
    }

private:
    uint32_t state_ = 2463534242u;
};

// Fills `count` 16-bit components with the noise.
inline void FillBenchNoise(int16_t* components, size_t count) {
    BenchNoise noise;
    for (size_t i = 0; i < count; ++i) components[i] = static_cast<int16_t>(noise.Next());
}
