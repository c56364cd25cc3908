// The column pass with AVX-512 (F, BW and VL): 32 components per vector.
//
// Output line i is a weighted sum of whole source lines, so every component
// of a line is computed alike: the same 32 components of two neighbouring
// source lines are interleaved and multiplied by the pair's low weight
// halves with pmaddwd, summed in 32 bits; the high halves (column_layout.h)
// are added after rounding, in 16 bits.  The end of a line, and a line
// shorter than a vector, go through masked loads and stores: a masked-off
// component is neither read nor written, so no block is recomputed and
// nothing past the line is touched.
//
// The weights are broadcast from memory into the multiply-adds, so a 32-bit
// build's 8 registers hold 4 accumulators and 4 data vectors.
#include "resize/x86/kernels.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "resize/x86/column_layout.h"

namespace {

constexpr size_t kLanes = 32;  // int16 components per vector

// Output frames at least this large are stored past the cache: they would
// only push out what the passes still read, while a smaller one is better
// left in the cache for whoever reads the frame next.
constexpr uint64_t kStreamBytes = 2u << 20;

bool StreamOutput(const AxisPlan& plan) {
    return static_cast<uint64_t>(plan.lines) * static_cast<uint64_t>(plan.columns) * sizeof(Pixel) >=
           kStreamBytes;
}

// How a block's vectors are read and written: whole vectors stored as usual,
// whole vectors stored past the cache (64-byte aligned), or only the
// components of each vector's mask.
enum Access { kWhole, kStream, kMasked };

// The first `count` lanes, count at most 32.
inline __mmask32 FirstLanes(size_t count) {
    return count >= kLanes ? static_cast<__mmask32>(0xFFFFFFFFu)
                           : static_cast<__mmask32>((1u << count) - 1u);
}

template <Access A>
inline __m512i Load(const int16_t* p, __mmask32 mask) {
    if (A == kMasked) return _mm512_maskz_loadu_epi16(mask, p);
    return _mm512_loadu_si512(p);
}

template <Access A>
inline void Store(int16_t* p, __m512i v, __mmask32 mask) {
    if (A == kMasked)
        _mm512_mask_storeu_epi16(p, mask, v);
    else if (A == kStream)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
    else
        _mm512_storeu_si512(p, v);
}

// An arithmetic shift of 32-bit lanes by 16, written with the vector
// extension: GCC 12 warns about the undefined pass-through operand inside
// _mm512_srai_epi32, and this is the same vpsrad.
typedef int32_t Int32x16 __attribute__((vector_size(64)));
inline __m512i ShiftDown16(__m512i v) { return reinterpret_cast<__m512i>(reinterpret_cast<Int32x16>(v) >> 16); }

// acc += the pair (a, b) interleaved, times the packed low halves w.
// unpacklo/unpackhi work within each 128-bit quarter, and packs_epi32 in
// FinishLine undoes that order again.
inline void AddPair(__m512i* acc, __m512i a, __m512i b, __m512i w) {
    acc[0] = _mm512_add_epi32(acc[0], _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), w));
    acc[1] = _mm512_add_epi32(acc[1], _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), w));
}

// Rounds the low sums of R vectors, adds the high halves of the line's taps
// (read from its run's first source line `in`) and stores the results.
template <int R, Access A>
inline void FinishLine(const __m512i* acc, const int16_t* in, size_t lineStep, const ColumnLine& line,
                       int16_t* out, const __mmask32* mask) {
    // (L + 32768) >> 16 lies in -32768..32767: packs does not saturate.
    __m512i result[R];
    for (int r = 0; r < R; ++r)
        result[r] = _mm512_packs_epi32(ShiftDown16(acc[2 * r]), ShiftDown16(acc[2 * r + 1]));
    for (int32_t h = 0; h < line.highCount; ++h) {
        const __m512i w = _mm512_set1_epi16(static_cast<int16_t>(line.high[h].weight));
        const int16_t* q = in + static_cast<size_t>(line.high[h].tap) * lineStep;
        for (int r = 0; r < R; ++r)
            result[r] = _mm512_add_epi16(result[r], _mm512_mullo_epi16(Load<A>(q + kLanes * r, mask[r]), w));
    }
    for (int r = 0; r < R; ++r) Store<A>(out + kLanes * r, result[r], mask[r]);
}

// R vectors (32 * R components) of one output line, from `in`, the run's
// first source line at the block's first component.  Two accumulators per
// vector; with R = 2 the loop needs 4 of them and 2 to 4 data registers.
template <int R, Access A>
inline void ColumnBlock(const int16_t* in, size_t lineStep, const ColumnLine& line, int16_t* out,
                        const __mmask32* mask) {
    // The accumulators start at the rounding term, 32768.
    __m512i acc[2 * R];
    for (int r = 0; r < 2 * R; ++r) acc[r] = _mm512_set1_epi32(32768);
    const int16_t* p = in;
    const size_t pairStep = 2 * lineStep;
    for (int32_t k = 0; k < line.pairs; ++k, p += pairStep) {
        const __m512i w = _mm512_set1_epi32(static_cast<int32_t>(line.lowPairs[k]));
        for (int r = 0; r < R; ++r)
            AddPair(acc + 2 * r, Load<A>(p + kLanes * r, mask[r]), Load<A>(p + lineStep + kLanes * r, mask[r]), w);
    }
    if (line.odd != 0) {
        // The last tap alone: its partner is 0 in both the data and the
        // weights, so no line beyond the run is read.
        const __m512i w = _mm512_set1_epi32(static_cast<int32_t>(line.lowPairs[line.pairs]));
        for (int r = 0; r < R; ++r) AddPair(acc + 2 * r, Load<A>(p + kLanes * r, mask[r]), _mm512_setzero_si512(), w);
    }
    FinishLine<R, A>(acc, in, lineStep, line, out, mask);
}

// R vectors of two output lines at once (a twin, column_layout.h): every
// pair of interleaved source lines of the window is multiplied by both
// lines' weights.  in is the window's first line, in0 and in1 the lines'
// own first source lines (for the high halves), all at the block's first
// component.  A 32-bit build has registers for R = 1 only.
template <int R, Access A>
inline void TwinBlock(const int16_t* in, const int16_t* in0, const int16_t* in1, size_t lineStep,
                      const ColumnTwin& twin, const ColumnLine& line0, const ColumnLine& line1, int16_t* out0,
                      int16_t* out1, const __mmask32* mask) {
    __m512i acc0[2 * R], acc1[2 * R];
    for (int r = 0; r < 2 * R; ++r) acc0[r] = acc1[r] = _mm512_set1_epi32(32768);
    const int16_t* p = in;
    const size_t pairStep = 2 * lineStep;
    const uint32_t* weights = twin.lowPairs;
    for (int32_t k = 0; k < twin.pairs; ++k, p += pairStep, weights += 2) {
        const __m512i w0 = _mm512_set1_epi32(static_cast<int32_t>(weights[0]));
        const __m512i w1 = _mm512_set1_epi32(static_cast<int32_t>(weights[1]));
        for (int r = 0; r < R; ++r) {
            const __m512i a = Load<A>(p + kLanes * r, mask[r]);
            const __m512i b = Load<A>(p + lineStep + kLanes * r, mask[r]);
            AddPair(acc0 + 2 * r, a, b, w0);
            AddPair(acc1 + 2 * r, a, b, w1);
        }
    }
    if (twin.odd != 0) {
        const __m512i w0 = _mm512_set1_epi32(static_cast<int32_t>(weights[0]));
        const __m512i w1 = _mm512_set1_epi32(static_cast<int32_t>(weights[1]));
        for (int r = 0; r < R; ++r) {
            const __m512i a = Load<A>(p + kLanes * r, mask[r]);
            AddPair(acc0 + 2 * r, a, _mm512_setzero_si512(), w0);
            AddPair(acc1 + 2 * r, a, _mm512_setzero_si512(), w1);
        }
    }
    FinishLine<R, A>(acc0, in0, lineStep, line0, out0, mask);
    FinishLine<R, A>(acc1, in1, lineStep, line1, out1, mask);
}

// The masks of R vectors covering `count` components, count <= 32 * R.
template <int R>
inline void TailMasks(size_t count, __mmask32* mask) {
    for (int r = 0; r < R; ++r) {
        const size_t at = kLanes * static_cast<size_t>(r);
        mask[r] = FirstLanes(count > at ? count - at : 0);
    }
}

// One line's or one twin's components [0, n), blocks of R vectors: `block`
// is called as block.template Run<R', A>(offset, masks).  With `stream`, a
// line long enough has its body stored past the cache, from its first
// 64-byte boundary (out is the first line's output; a twin streams only
// when both lines have the same offset from a boundary, `aligned`).
template <int R, typename Block>
inline void Blocks(const Block& block, const int16_t* out, size_t n, bool stream) {
    constexpr size_t width = kLanes * R;
    __mmask32 mask[R];
    for (int r = 0; r < R; ++r) mask[r] = FirstLanes(kLanes);
    size_t b = 0;
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(out) % sizeof(__m512i);
    if (stream && n >= 3 * width && misalignment % sizeof(int16_t) == 0) {
        // The head before the first boundary, fewer than 32 components.
        const size_t head = (sizeof(__m512i) - misalignment) % sizeof(__m512i) / sizeof(int16_t);
        if (head != 0) {
            mask[0] = FirstLanes(head);
            block.template Run<1, kMasked>(0, mask);
        }
        for (b = head; b + width <= n; b += width) block.template Run<R, kStream>(b, mask);
    } else {
        for (; b + width <= n; b += width) block.template Run<R, kWhole>(b, mask);
    }
    // The rest, fewer than R vectors, masked.
    if (b < n) {
        if (R > 1 && n - b > kLanes) {
            TailMasks<R>(n - b, mask);
            block.template Run<R, kMasked>(b, mask);
        } else {
            mask[0] = FirstLanes(n - b);
            block.template Run<1, kMasked>(b, mask);
        }
    }
}

struct LineBlock {
    const int16_t* in;
    size_t lineStep;
    const ColumnLine& line;
    int16_t* out;
    template <int R, Access A>
    void Run(size_t b, const __mmask32* mask) const {
        ColumnBlock<R, A>(in + b, lineStep, line, out + b, mask);
    }
};

struct TwinLineBlock {
    const int16_t* in;
    const int16_t* in0;
    const int16_t* in1;
    size_t lineStep;
    const ColumnTwin& twin;
    const ColumnLine& line0;
    const ColumnLine& line1;
    int16_t* out0;
    int16_t* out1;
    template <int R, Access A>
    void Run(size_t b, const __mmask32* mask) const {
        TwinBlock<R, A>(in + b, in0 + b, in1 + b, lineStep, twin, line0, line1, out0 + b, out1 + b, mask);
    }
};

// Vectors per block: a twin takes one (4 accumulators, and the 64-bit build
// gains nothing from two or four: the pass waits on memory, not on the
// multiply-adds), a single line two.  Both fit the 8 registers of a 32-bit
// build, so the native tests run the same blocks as the plug-in.
constexpr int kTwinVectors = 1;
constexpr int kLineVectors = 2;

}  // namespace

void RunColumnsAvx512(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                      Pixel* destination, int32_t begin, int32_t end) {
    const size_t stride = static_cast<size_t>(plan.stride);
    const size_t lineStep = 3 * stride;
    const size_t n = 3 * static_cast<size_t>(plan.columns);
    const int16_t* base = reinterpret_cast<const int16_t*>(source);
    const bool stream = StreamOutput(plan);
    for (int32_t i = begin; i < end; ++i) {
        const ColumnLine& line = layout.lines[i];
        int16_t* out = reinterpret_cast<int16_t*>(destination + static_cast<size_t>(i) * stride);
        if ((i & 1) == 0 && i + 1 < end && layout.twins[i / 2].pairs >= 0) {
            const ColumnTwin& twin = layout.twins[i / 2];
            const ColumnLine& next = layout.lines[i + 1];
            int16_t* out1 = out + lineStep;
            const TwinLineBlock block{base + static_cast<size_t>(twin.first) * lineStep,
                                      base + static_cast<size_t>(line.first) * lineStep,
                                      base + static_cast<size_t>(next.first) * lineStep,
                                      lineStep,
                                      twin,
                                      line,
                                      next,
                                      out,
                                      out1};
            // Streamed only when both lines sit alike against the 64-byte
            // boundaries (lineStep components apart).
            const bool alike = lineStep * sizeof(int16_t) % sizeof(__m512i) == 0;
            Blocks<kTwinVectors>(block, out, n, stream && alike);
            ++i;
            continue;
        }
        const LineBlock block{base + static_cast<size_t>(line.first) * lineStep, lineStep, line, out};
        Blocks<kLineVectors>(block, out, n, stream);
    }
    // The streamed stores are ordered before whatever the caller does next.
    _mm_sfence();
}

bool ResampleColumnsAvx512(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.table.block == nullptr || plan.lines < 1) return true;
    ColumnLayout layout;
    if (!BuildColumnLayout(plan, layout)) return false;
    RunColumnsAvx512(plan, layout, source, destination, 0, plan.lines);
    FreeColumnLayout(layout);
    return true;
}
