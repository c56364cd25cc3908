// Helpers for the resizer's tests: frame buffers with guard zones, a raw
// pseudo-random generator, a plain reading of the resampling formula to hold
// the passes against, and output hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_abi.h"
#include "keys/key_block.h"
#include "resize/tap_table.h"
#include "support/module_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define DRAVIK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAVIK_TEST_ASAN 1
#endif
#endif

namespace resize_test {

// xorshift32: the same sequence on every compiler and C library.
struct XorShift {
    uint32_t state;
    explicit XorShift(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uniform enough for test geometry: lo .. hi inclusive.
    int32_t In(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1));
    }
};

// A pixel buffer of exactly `count` pixels.  Under AddressSanitizer the
// allocation is exact, so any access outside is reported; elsewhere (the
// Wine build) guard pixels on both sides hold a pattern that Intact() checks.
class PixelBuffer {
public:
#ifdef DRAVIK_TEST_ASAN
    static constexpr size_t kGuard = 0;
#else
    static constexpr size_t kGuard = 256;
#endif
    explicit PixelBuffer(size_t count) : count_(count), storage_(count + 2 * kGuard) {
        for (size_t i = 0; i < kGuard; ++i) {
            storage_[i] = GuardPixel(i);
            storage_[kGuard + count + i] = GuardPixel(i);
        }
    }
    Pixel* data() { return storage_.data() + kGuard; }
    const Pixel* data() const { return storage_.data() + kGuard; }
    size_t size() const { return count_; }
    Pixel& operator[](size_t i) { return data()[i]; }
    const Pixel& operator[](size_t i) const { return data()[i]; }

    bool Intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (!Same(storage_[i], GuardPixel(i)) || !Same(storage_[kGuard + count_ + i], GuardPixel(i)))
                return false;
        return true;
    }
    void Fill(XorShift& rng, uint32_t mask = 0xFFFF) {
        for (size_t i = 0; i < count_; ++i)
            for (int16_t& c : data()[i].c) c = static_cast<int16_t>(rng.Next() & mask);
    }
    bool SameAs(const PixelBuffer& other) const {
        return count_ == other.count_ && std::memcmp(data(), other.data(), count_ * sizeof(Pixel)) == 0;
    }

    static bool Same(const Pixel& a, const Pixel& b) {
        return a.c[0] == b.c[0] && a.c[1] == b.c[1] && a.c[2] == b.c[2];
    }

private:
    static Pixel GuardPixel(size_t i) {
        const int16_t v = static_cast<int16_t>(0x5A5A ^ static_cast<int>(i * 97));
        return Pixel{{v, static_cast<int16_t>(v + 1), static_cast<int16_t>(v + 2)}};
    }
    size_t count_;
    std::vector<Pixel> storage_;
};

// The host's two buffers of one frame: `capacity` pixels per row, `rows`
// rows each, the edit buffer filled with noise and the scratch with other
// noise, and a copy of both to tell what changed.
struct TestFrame {
    int32_t width;
    int32_t height;
    int32_t capacity;
    int32_t rows;
    PixelBuffer edit;
    PixelBuffer scratch;
    PixelBuffer editBefore;
    PixelBuffer scratchBefore;
    FrameContext ctx;

    TestFrame(int32_t w, int32_t h, int32_t cap, int32_t rowCount, uint32_t seed, uint32_t mask = 0x0FFF)
        : width(w), height(h), capacity(cap), rows(rowCount),
          edit(Count(cap, rowCount)), scratch(Count(cap, rowCount)),
          editBefore(Count(cap, rowCount)), scratchBefore(Count(cap, rowCount)) {
        XorShift rng(seed);
        edit.Fill(rng, mask);
        scratch.Fill(rng);
        std::memcpy(editBefore.data(), edit.data(), edit.size() * sizeof(Pixel));
        std::memcpy(scratchBefore.data(), scratch.data(), scratch.size() * sizeof(Pixel));
        ctx = FrameContext{};
        ctx.hostFlags = 0x1234;
        ctx.edit = edit.data();
        ctx.scratch = scratch.data();
        ctx.width = w;
        ctx.height = h;
        ctx.rowCapacity = cap;
        ctx.hostField24 = 0x5678;
        ctx.frame = 0;
    }
    const Pixel& At(const PixelBuffer& b, int32_t x, int32_t y) const {
        return b[static_cast<size_t>(y) * static_cast<size_t>(capacity) + static_cast<size_t>(x)];
    }
    // Nothing written and the record as handed in.
    bool Untouched(const FrameContext& original) const {
        const FrameContext& c = ctx;
        const bool sameRecord = c.hostFlags == original.hostFlags && c.edit == original.edit &&
                                c.scratch == original.scratch && c.width == original.width &&
                                c.height == original.height && c.rowCapacity == original.rowCapacity &&
                                c.hostField24 == original.hostField24 && c.frame == original.frame;
        return sameRecord && edit.SameAs(editBefore) && scratch.SameAs(scratchBefore) &&
               edit.Intact() && scratch.Intact();
    }

private:
    static size_t Count(int32_t cap, int32_t rowCount) {
        return static_cast<size_t>(cap) * static_cast<size_t>(rowCount);
    }
};

// Keys 1 and 2 between the two sentinels; the end sentinel one frame after
// key 2.
inline void SetTwoKeys(const CropKey& first, const CropKey& second) {
    g_keyBlock = KeyBlock{};
    g_keyBlock.count = 2;
    g_keyBlock.slot[0].frame = -1;
    g_keyBlock.slot[1] = first;
    g_keyBlock.slot[2] = second;
    g_keyBlock.slot[3].frame = second.frame + 1;
}

inline CropKey Key(int32_t frame, int32_t top = 0, int32_t bottom = 0, int32_t left = 0,
                   int32_t right = 0) {
    CropKey k = {};
    k.frame = frame;
    k.top = top;
    k.bottom = bottom;
    k.left = left;
    k.right = right;
    return k;
}

// The resampling sum read straight off its definition: every tap of the row,
// skipping those at or beyond the source length, in 32-bit wrapping
// arithmetic.  `rows` picks the row pass (along lines) or the column pass.
inline void ReferencePass(const AxisPlan& plan, bool rows, const Pixel* source, Pixel* destination) {
    const size_t stride = static_cast<size_t>(plan.stride);
    for (int32_t line = 0; line < plan.lines; ++line)
        for (int32_t col = 0; col < plan.columns; ++col) {
            const int32_t sample = rows ? col : line;
            const int32_t* w = plan.table.weights + static_cast<size_t>(sample) * plan.taps;
            const int32_t first = plan.table.firsts[sample];
            Pixel& out = destination[line * stride + col];
            for (int k = 0; k < 3; ++k) {
                uint32_t acc = 0;
                for (int32_t t = 0; t < plan.taps; ++t) {
                    const int64_t n = static_cast<int64_t>(first) + t;  // the tap's source position
                    if (n >= plan.sourceLength) continue;
                    const Pixel& p = rows ? source[line * stride + static_cast<size_t>(n)]
                                          : source[static_cast<size_t>(n) * stride + col];
                    acc += static_cast<uint32_t>(w[t]) * static_cast<uint32_t>(static_cast<int32_t>(p.c[k]));
                }
                const int32_t rounded = static_cast<int32_t>(acc + 32768u) >> 16;
                out.c[k] = static_cast<int16_t>(rounded);
            }
        }
}

// FNV-1a over the components of a width x height area, row by row.
inline uint64_t HashArea(const Pixel* pixels, int32_t width, int32_t height, int32_t stride) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int16_t c : pixels[static_cast<size_t>(y) * stride + x].c) {
                const uint16_t u = static_cast<uint16_t>(c);
                h = (h ^ (u & 0xFF)) * 1099511628211ull;
                h = (h ^ (u >> 8)) * 1099511628211ull;
            }
    return h;
}

// Counts the tables' allocations and releases, and fails allocation number
// `failAt` (counted from 1; 0 never fails); the blocks come from the module's
// default heap, so a table taken before the log was switched on goes back
// the same way.
struct AllocationLog {
    int allocations = 0;
    int releases = 0;
    int failAt = 0;
    size_t bytesAsked = 0;  // over every allocation, failed ones included
};
inline AllocationLog g_allocationLog;

inline void* LoggedAllocate(size_t bytes) {
    ++g_allocationLog.allocations;
    g_allocationLog.bytesAsked += bytes;
    if (g_allocationLog.allocations == g_allocationLog.failAt) return nullptr;
    return TableHeapAllocate(bytes);
}
inline void LoggedRelease(void* block) {
    ++g_allocationLog.releases;
    TableHeapRelease(block);
}

// Module state as loaded, plus the tables' heap put back after each case.
class ResizeTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        savedAllocate_ = g_tableAllocate;
        savedRelease_ = g_tableRelease;
        g_allocationLog = AllocationLog{};
    }
    void TearDown() override {
        g_tableAllocate = savedAllocate_;
        g_tableRelease = savedRelease_;
    }
    void LogAllocations(int failAt = 0) {
        g_allocationLog = AllocationLog{};
        g_allocationLog.failAt = failAt;
        g_tableAllocate = LoggedAllocate;
        g_tableRelease = LoggedRelease;
    }

private:
    void* (*savedAllocate_)(size_t) = nullptr;
    void (*savedRelease_)(void*) = nullptr;
};

// A plan with its table allocated for the duration of a test.  The table
// starts out filled with a pattern no builder writes, so that a cell or run
// left unwritten shows instead of keeping an earlier table's value.
struct ScopedTable {
    AxisPlan& plan;
    bool ok;
    explicit ScopedTable(AxisPlan& p) : plan(p), ok(AllocateTapTable(p)) {
        if (!ok) return;
        const size_t rows = static_cast<size_t>(p.targetLength);
        std::memset(p.table.weights, 0xA5, rows * static_cast<size_t>(p.taps) * sizeof(int32_t));
        std::memset(p.table.firsts, 0xA5, rows * sizeof(int32_t));
        std::memset(p.table.runs, 0xA5, rows * sizeof(TapRun));
    }
    ~ScopedTable() { FreeTapTable(plan); }
    int32_t Weight(int32_t row, int32_t tap) const { return plan.table.weights[static_cast<size_t>(row) * plan.taps + tap]; }
    int32_t Index(int32_t row, int32_t tap) const { return plan.table.firsts[row] + tap; }
};

}  // namespace resize_test
