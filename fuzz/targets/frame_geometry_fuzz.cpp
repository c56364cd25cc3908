// Fuzz target: frame geometry, a crop, output sizes and row capacities ->
// ProcessFrame through the filter table, at every vector level.
//
// Input (little-endian, zero past the end):
//   1 byte   flags: bit 0 the geometry is six raw int32 (below) instead of
//            bytes; bit 1 no keys at all (the frame is only scaled); bit 2
//            key 1's edges are raw int32 pairs, bit 3 key 2's; bit 4 the
//            pixels take the whole int16 range (sums wrap), otherwise 12 bits;
//            bits 5..7 the tables' heap: how much one allocation may take
//            (0: 1 MiB, then 64 KiB down to 64 bytes, 7: nothing)
//   geometry, six fields, each a byte or, with flag bit 0, a raw int32:
//            width, height, capacity, out width, out height, and the top of
//            the out height's range (the host's maximum image height).  A
//            size byte gives 1 + b % 64.  The capacity byte gives b % 8 more
//            than the larger of the width and the out width, or with bit 7
//            than the width alone; the range byte gives the larger of the
//            out height and 1 + b % 64, or with bit 7 that number alone.
//   1 byte   host modes: MXCSR rounding (bits 0-1), flush-to-zero (bit 2),
//            denormals-are-zero (bit 3), sticky flags set (bit 4); x87
//            rounding (bits 5-6) and precision (bit 7: 24 bits) on 32-bit x86
//   1 byte   key 2's frame D (key 1 is at frame 0)
//   int32    the frame processed (any value: before, between, after the keys)
//   2 keys   four edges each (top, bottom, left, right): an int16 in
//            hundredths of a pixel, or with the key's flag two raw int32
//            (whole pixels, hundredths)
//   uint32   seed of the pixels of both buffers
//
// Buffers are what the host hands over: rows = max(height, top of the out
// height's range), capacity pixels a row, edit and scratch alike, allocated
// exactly (AddressSanitizer reports any access outside; without it, guard
// pixels around both are checked).  A geometry the module must refuse
// (a size below 1, a capacity below the width, an output larger than the
// buffers) gets one-pixel buffers.  A valid geometry too large to allocate
// here is skipped.
//
// Invariants:
// - 0 returned: the frame record (pointers, width, height, every field) and
//   both buffers are exactly as handed in;
// - 1 returned: width and height are the output size, the pointers and the
//   other fields as handed in, and nothing written outside the output area
//   of the edit buffer and the row pass's area of the scratch buffer;
// - the answer and every byte of both buffers are the same at every level
//   the processor has: the plain level runs in the process's own
//   floating-point modes, the vector levels in the input's host modes (the
//   plain one again where there is no vector level), and the host's MXCSR
//   and x87 control word come back as they were;
// - what one call asks of the tables' heap, in all (refused requests
//   included), stays within HeapBound: a bound from the frame's and the
//   output's sizes alone, whatever the crop.  A table has at most as many
//   taps as its axis has source pixels, so the tables and the layouts built
//   from them grow with out width x width and out height x height;
// - each pass ran the kernel of the best level at or below the one asked
//   for that has one of its own (g_lastRowPassLevel and
//   g_lastColumnPassLevel), unless the heap refused memory during the call,
//   when the plain pass may have run instead.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#define FUZZ_X86 1
#else
#define FUZZ_X86 0
#endif

#include "host/filter_table.h"
#include "host/host_abi.h"
#include "keys/key_block.h"
#include "resize/simd_level.h"
#include "resize/tap_table.h"
#include "resize/x86/kernels.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/fuzz_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ASAN 1
#endif
#endif

namespace {

// Buffers above this many pixels are not allocated: every run stays well
// under a few milliseconds.
constexpr int64_t kMaxBufferPixels = 1 << 16;

// --- the tables' heap, with a budget ----------------------------------------

size_t g_allocationBudget = 0;
int g_refusals = 0;
uint64_t g_bytesAsked = 0;

void* BudgetAllocate(size_t bytes) {
    g_bytesAsked += bytes;
    if (bytes > g_allocationBudget) {
        ++g_refusals;
        return nullptr;
    }
    return std::malloc(bytes);
}

void BudgetRelease(void* block) { std::free(block); }

size_t BudgetOf(int code) {
    if (code == 0) return size_t{1} << 20;
    if (code == 7) return 0;
    return size_t{64} << (2 * (6 - code));  // 64 KiB, 16 KiB, ... 64 bytes
}

// --- exactly sized pixel buffers --------------------------------------------

#ifdef FUZZ_ASAN
constexpr size_t kGuard = 0;
#else
constexpr size_t kGuard = 64;
#endif

Pixel GuardPixel(size_t i) {
    const int16_t v = static_cast<int16_t>(0x3C3C ^ static_cast<int>(i * 131));
    return Pixel{{v, static_cast<int16_t>(v - 1), static_cast<int16_t>(v ^ 0x5555)}};
}

bool SamePixel(const Pixel& a, const Pixel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Buffer {
    size_t count = 0;
    Pixel* storage = nullptr;  // count + 2 * kGuard pixels

    explicit Buffer(size_t n) : count(n) {
        storage = static_cast<Pixel*>(std::malloc((n + 2 * kGuard) * sizeof(Pixel)));
        FUZZ_CHECK(storage != nullptr);
        for (size_t i = 0; i < kGuard; ++i) storage[i] = storage[kGuard + n + i] = GuardPixel(i);
    }
    ~Buffer() { std::free(storage); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    Pixel* data() const { return storage + kGuard; }
    bool Intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (!SamePixel(storage[i], GuardPixel(i)) || !SamePixel(storage[kGuard + count + i], GuardPixel(i)))
                return false;
        return true;
    }
    bool Holds(const std::vector<Pixel>& pixels) const {
        return pixels.size() == count && std::memcmp(data(), pixels.data(), count * sizeof(Pixel)) == 0;
    }
    void Load(const std::vector<Pixel>& pixels) { std::memcpy(data(), pixels.data(), count * sizeof(Pixel)); }
    std::vector<Pixel> Contents() const { return std::vector<Pixel>(data(), data() + count); }
};

// xorshift32, for the pixels.
uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

std::vector<Pixel> Noise(size_t count, uint32_t& state, uint32_t mask) {
    std::vector<Pixel> pixels(count);
    for (Pixel& p : pixels)
        for (int16_t& c : p.c) c = static_cast<int16_t>(Next(state) & mask);
    return pixels;
}

// --- host floating-point modes ----------------------------------------------

struct Modes {
    uint32_t mxcsr;
    uint16_t x87;
};

#if FUZZ_X86
Modes CurrentModes() {
    Modes m = {_mm_getcsr(), 0};
#if defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(m.x87));
#endif
    return m;
}
void SetModes(const Modes& m) {
#if defined(__i386__)
    __asm__ volatile("fldcw %0" : : "m"(m.x87));
#endif
    _mm_setcsr(m.mxcsr);
}
#else
Modes CurrentModes() { return Modes{0, 0}; }
void SetModes(const Modes&) {}
#endif

// The process's own modes with the input's changes; exceptions stay masked.
Modes HostModes(const Modes& base, uint8_t code) {
    Modes m = base;
#if FUZZ_X86
    m.mxcsr = (m.mxcsr & ~0xE07Fu) | (static_cast<uint32_t>(code & 3) << 13);
    if (code & 4) m.mxcsr |= 0x8000;  // flush to zero
    if (code & 8) m.mxcsr |= 0x0040;  // denormals are zero
    if (code & 16) m.mxcsr |= 0x003F; // every sticky flag
#if defined(__i386__)
    m.x87 = static_cast<uint16_t>((m.x87 & ~0x0F00u) | static_cast<uint16_t>(((code >> 5) & 3) << 10) |
                                  ((code & 128) ? 0x0000 : 0x0300));
#endif
#else
    (void)code;
#endif
    return m;
}

// --- one frame --------------------------------------------------------------

struct Geometry {
    int32_t width, height, capacity, outWidth, outHeight, maxOutHeight;
};

// The most one call may ask of the tables' heap: 32 bytes per table cell
// (out width x width taps along the rows, out height x height along the
// columns: a table's weights, and the layouts' packed weights and
// high halves drawn from them), 256 bytes per pixel of each length (per-row
// records, the row kernels' working memory, the rows of kernel values being
// estimated) and 64 KiB for the rest (the phase hashes, alignment).  On
// top, the column pass's interleaved working memory where the column
// source is enlarged: a fixed row of kColumnPairRow components
// for each of at most kColumnPairLines source lines, asked for at most
// twice (for the frame in bands, then, refused, for the whole pass).
uint64_t HeapBound(const Geometry& g) {
    const uint64_t w = static_cast<uint64_t>(g.width), h = static_cast<uint64_t>(g.height);
    const uint64_t ow = static_cast<uint64_t>(g.outWidth), oh = static_cast<uint64_t>(g.outHeight);
    const uint64_t most = static_cast<uint64_t>(kColumnPairLines);
    const uint64_t pairLines = h < most ? h : most;
    const uint64_t interleaved = oh > h ? 2 * (pairLines * kColumnPairRow * sizeof(int16_t) + 64) : 0;
    return 32 * (ow * w + oh * h) + 256 * (w + h + ow + oh) + (uint64_t{64} << 10) + interleaved;
}

// What ProcessFrame must refuse whatever the buffers: the header's contract.
bool MustRefuse(const Geometry& g) {
    const int32_t rows = g.height > g.maxOutHeight ? g.height : g.maxOutHeight;
    return g.width < 1 || g.height < 1 || g.capacity < g.width || g.outWidth < 1 ||
           g.outWidth > g.capacity || g.outHeight < 1 || g.outHeight > rows;
}

struct Outcome {
    int result;
    std::vector<Pixel> edit, scratch;
};

bool SameRecord(const FrameContext& a, const FrameContext& b) {
    return a.hostFlags == b.hostFlags && a.edit == b.edit && a.scratch == b.scratch &&
           a.width == b.width && a.height == b.height && a.rowCapacity == b.rowCapacity &&
           a.hostField24 == b.hostField24 && a.frame == b.frame;
}

// Nothing outside columns 0..width-1 of rows 0..height-1 differs.
bool SameOutside(const std::vector<Pixel>& after, const std::vector<Pixel>& before, int32_t capacity,
                 int32_t width, int32_t height) {
    const size_t stride = static_cast<size_t>(capacity), total = before.size();
    size_t at = 0;
    for (int32_t row = 0; row < height && at < total; ++row, at += stride) {
        const size_t rest = stride - static_cast<size_t>(width);
        if (rest > 0 && std::memcmp(&after[at + width], &before[at + width], rest * sizeof(Pixel)) != 0)
            return false;
    }
    return at >= total || std::memcmp(&after[at], &before[at], (total - at) * sizeof(Pixel)) == 0;
}

// The level whose kernel runs for `level`: the best at or below it that has
// one of its own.
SimdLevel KernelLevel(const PassKernel* kernels, SimdLevel level) {
    int32_t l = level;
    while (l > kSimdPlain && kernels[l] == nullptr) --l;
    return static_cast<SimdLevel>(l);
}

Outcome RunLevel(SimdLevel level, const Modes& modes, FilterTable& record, const Geometry& g,
                 size_t pixels, const std::vector<Pixel>& editStart,
                 const std::vector<Pixel>& scratchStart, int32_t frameNumber) {
    FUZZ_CHECK(ForceSimdLevel(level));
    Buffer edit(pixels), scratch(pixels);
    edit.Load(editStart);
    scratch.Load(scratchStart);
    FrameContext frame = {};
    frame.hostFlags = 0x2468;
    frame.edit = edit.data();
    frame.scratch = scratch.data();
    frame.width = g.width;
    frame.height = g.height;
    frame.rowCapacity = g.capacity;
    frame.hostField24 = 0x1357;
    frame.frame = frameNumber;
    const FrameContext before = frame;
    g_lastRowPassLevel = g_lastColumnPassLevel = static_cast<SimdLevel>(-1);
    const int refusalsBefore = g_refusals;
    g_bytesAsked = 0;

    const Modes process = CurrentModes();
    SetModes(modes);
    const int result = record.processFrame(&record, &frame);
    const Modes after = CurrentModes();
    SetModes(process);
    FUZZ_CHECK(after.mxcsr == modes.mxcsr && after.x87 == modes.x87);

    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(MustRefuse(g) || g_bytesAsked <= HeapBound(g));
    FUZZ_CHECK(edit.Intact() && scratch.Intact());
    if (result == 0) {
        FUZZ_CHECK(SameRecord(frame, before));
        FUZZ_CHECK(edit.Holds(editStart) && scratch.Holds(scratchStart));
    } else {
        FUZZ_CHECK(!MustRefuse(g));
        FrameContext expected = before;
        expected.width = g.outWidth;
        expected.height = g.outHeight;
        FUZZ_CHECK(SameRecord(frame, expected));
        const std::vector<Pixel> editAfter = edit.Contents(), scratchAfter = scratch.Contents();
        FUZZ_CHECK(SameOutside(editAfter, editStart, g.capacity, g.outWidth, g.outHeight));
        FUZZ_CHECK(SameOutside(scratchAfter, scratchStart, g.capacity, g.outWidth, g.height));
        const bool refused = g_refusals != refusalsBefore;
        const PassKernel rowKernels[kSimdLevelCount] = DRAVIK_ROW_KERNELS;
        const PassKernel columnKernels[kSimdLevelCount] = DRAVIK_COLUMN_KERNELS;
        const SimdLevel rowLevel = KernelLevel(rowKernels, level);
        const SimdLevel columnLevel = KernelLevel(columnKernels, level);
        if (!refused) {
            FUZZ_CHECK(g_lastRowPassLevel == rowLevel);
            FUZZ_CHECK(g_lastColumnPassLevel == columnLevel);
        } else {
            FUZZ_CHECK(g_lastRowPassLevel == rowLevel || g_lastRowPassLevel == kSimdPlain);
            FUZZ_CHECK(g_lastColumnPassLevel == columnLevel || g_lastColumnPassLevel == kSimdPlain);
        }
        return Outcome{result, editAfter, scratchAfter};
    }
    return Outcome{result, {}, {}};
}

int32_t GeometryField(FuzzInput& in, bool raw) {
    return raw ? FuzzReadI32(in) : 1 + FuzzReadU8(in) % 64;
}

void ReadKey(FuzzInput& in, bool raw, int32_t frame, CropKey& key) {
    key = CropKey{};
    key.frame = frame;
    int32_t* whole[4] = {&key.top, &key.bottom, &key.left, &key.right};
    int32_t* hundredths[4] = {&key.topHundredths, &key.bottomHundredths, &key.leftHundredths,
                              &key.rightHundredths};
    for (int e = 0; e < 4; ++e) {
        if (raw) {
            *whole[e] = FuzzReadI32(in);
            *hundredths[e] = FuzzReadI32(in);
        } else {
            uint8_t b[2];
            FuzzReadBytes(in, b, 2);
            const int32_t v = static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
            // Whole pixels rounded down, hundredths 0..99, as the sliders hold them.
            const int32_t w = v >= 0 ? v / 100 : -((-v + 99) / 100);
            *whole[e] = w;
            *hundredths[e] = v - 100 * w;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetFuzzModuleState();
    FuzzInput in = MakeFuzzInput(data, size);
    const uint8_t flags = FuzzReadU8(in);
    const bool rawGeometry = (flags & 1) != 0;
    Geometry g;
    g.width = GeometryField(in, rawGeometry);
    g.height = GeometryField(in, rawGeometry);
    const int32_t capacityField = rawGeometry ? FuzzReadI32(in) : FuzzReadU8(in);
    g.outWidth = GeometryField(in, rawGeometry);
    g.outHeight = GeometryField(in, rawGeometry);
    const int32_t maxOutHeightField = rawGeometry ? FuzzReadI32(in) : FuzzReadU8(in);
    if (rawGeometry) {
        g.capacity = capacityField;
        g.maxOutHeight = maxOutHeightField;
    } else {
        // Bit 7 clear: as a host keeps them, the rows wide enough for the
        // output width and the out height within its range.  Set: anything.
        const int32_t wide = (capacityField & 0x80) || g.outWidth < g.width ? g.width : g.outWidth;
        g.capacity = wide + capacityField % 8;
        const int32_t top = 1 + maxOutHeightField % 64;
        g.maxOutHeight = (maxOutHeightField & 0x80) || g.outHeight < top ? top : g.outHeight;
    }
    const uint8_t modeCode = FuzzReadU8(in);
    const int32_t lastKeyFrame = 1 + FuzzReadU8(in);
    const int32_t frameNumber = FuzzReadI32(in);
    CropKey first, second;
    ReadKey(in, (flags & 4) != 0, 0, first);
    ReadKey(in, (flags & 8) != 0, lastKeyFrame, second);
    uint32_t seed = static_cast<uint32_t>(FuzzReadI32(in));
    if (seed == 0) seed = 0x9E3779B9u;

    // Keys 1 and 2 between their sentinels, as the sliders leave them.
    if ((flags & 2) == 0) {
        g_keyBlock.count = 2;
        g_keyBlock.slot[0].frame = -1;
        g_keyBlock.slot[1] = first;
        g_keyBlock.slot[2] = second;
        g_keyBlock.slot[3].frame = lastKeyFrame + 1;
    }
    g_trackMaximum[OutHeight] = g.maxOutHeight;

    // The buffers the host hands over.
    size_t pixels = 1;
    if (!MustRefuse(g)) {
        const int64_t rows = g.height > g.maxOutHeight ? g.height : g.maxOutHeight;
        const int64_t count = rows * static_cast<int64_t>(g.capacity);
        if (count > kMaxBufferPixels) return 0;
        pixels = static_cast<size_t>(count);
    }
    const uint32_t mask = (flags & 16) ? 0xFFFFu : 0x0FFFu;
    const std::vector<Pixel> editStart = Noise(pixels, seed, mask);
    const std::vector<Pixel> scratchStart = Noise(pixels, seed, 0xFFFFu);

    FilterTable record = *GetFilterTable();
    int32_t tracks[kTrackCount];
    std::memcpy(tracks, kLoadedTrackDefaults, sizeof tracks);
    tracks[OutWidth] = g.outWidth;
    tracks[OutHeight] = g.outHeight;
    record.trackValues = tracks;

    void* (*const savedAllocate)(size_t) = g_tableAllocate;
    void (*const savedRelease)(void*) = g_tableRelease;
    g_allocationBudget = BudgetOf(flags >> 5);
    g_tableAllocate = BudgetAllocate;
    g_tableRelease = BudgetRelease;
    const SimdLevel savedLevel = ActiveSimdLevel();
    const KeyBlock blockBefore = g_keyBlock;

    const Modes process = CurrentModes();
    const Outcome reference = RunLevel(kSimdPlain, process, record, g, pixels, editStart, scratchStart,
                                       frameNumber);
    const Modes host = HostModes(process, modeCode);
    // The plain level in the process's modes is the reference; every vector
    // level runs in the host's (the plain one too where there is none).
    const int32_t firstLevel = HighestSimdLevel() > kSimdPlain ? kSimdSse2 : kSimdPlain;
    for (int32_t level = firstLevel; level < kSimdLevelCount; ++level) {
        if (!SimdLevelSupported(static_cast<SimdLevel>(level))) break;
        const Outcome o = RunLevel(static_cast<SimdLevel>(level), host, record, g, pixels, editStart,
                                   scratchStart, frameNumber);
        FUZZ_CHECK(o.result == reference.result);
        FUZZ_CHECK(o.edit.size() == reference.edit.size() && o.scratch.size() == reference.scratch.size());
        if (o.result == 1) {
            FUZZ_CHECK(std::memcmp(o.edit.data(), reference.edit.data(), o.edit.size() * sizeof(Pixel)) == 0);
            FUZZ_CHECK(std::memcmp(o.scratch.data(), reference.scratch.data(),
                                   o.scratch.size() * sizeof(Pixel)) == 0);
        }
    }

    FUZZ_CHECK(std::memcmp(&g_keyBlock, &blockBefore, sizeof blockBefore) == 0);
    ForceSimdLevel(savedLevel);
    g_tableAllocate = savedAllocate;
    g_tableRelease = savedRelease;
    return 0;
}
