// The column pass with SSE2: 8 components per vector.
//
// Output line i is a weighted sum of whole source lines, so every component
// of a line is computed alike: the same 8 components of two neighbouring
// source lines are interleaved and multiplied by the pair's low weight
// halves with pmaddwd, summed in 32 bits; the high halves (column_layout.h)
// are added after rounding, in 16 bits.
#include "resize/x86/kernels.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "resize/x86/column_layout.h"

namespace {

constexpr size_t kLanes = 8;  // int16 components per vector

// Output frames at least this large are stored past the cache: they would
// only push out what the passes still read, while a smaller one is better
// left in the cache for whoever reads the frame next.
constexpr uint64_t kStreamBytes = 2u << 20;

bool StreamOutput(const AxisPlan& plan) {
    return static_cast<uint64_t>(plan.lines) * static_cast<uint64_t>(plan.columns) * sizeof(Pixel) >=
           kStreamBytes;
}

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// R vectors (8 * R components) of one output line, from `in`, the run's
// first source line at the block's first component.  Two accumulators per
// vector, for the interleaved lower and upper halves; packs_epi32 puts the
// results back in order.  With R = 2 the loop needs 4 accumulators, the
// weights and 2 or 3 data registers: it fits the 8 of a 32-bit build.
template <int R, bool Stream = false>
inline void ColumnBlock(const int16_t* in, size_t lineStep, const ColumnLine& line, int16_t* out) {
    // The accumulators start at the rounding term, 32768.
    __m128i acc[2 * R];
    for (int r = 0; r < 2 * R; ++r) acc[r] = _mm_set1_epi32(32768);
    const int16_t* p = in;
    const size_t pairStep = 2 * lineStep;
    for (int32_t k = 0; k < line.pairs; ++k, p += pairStep) {
        const __m128i w = _mm_set1_epi32(static_cast<int32_t>(line.lowPairs[k]));
        for (int r = 0; r < R; ++r) {
            const __m128i a = Load(p + kLanes * r);
            const __m128i b = Load(p + lineStep + kLanes * r);
            acc[2 * r] = _mm_add_epi32(acc[2 * r], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
            acc[2 * r + 1] =
                _mm_add_epi32(acc[2 * r + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
        }
    }
    if (line.odd != 0) {
        // The last tap alone: its partner is 0 in both the data and the
        // weights, so no line beyond the run is read.
        const __m128i w = _mm_set1_epi32(static_cast<int32_t>(line.lowPairs[line.pairs]));
        const __m128i zero = _mm_setzero_si128();
        for (int r = 0; r < R; ++r) {
            const __m128i a = Load(p + kLanes * r);
            acc[2 * r] = _mm_add_epi32(acc[2 * r], _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), w));
            acc[2 * r + 1] =
                _mm_add_epi32(acc[2 * r + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), w));
        }
    }
    // (L + 32768) >> 16 lies in -32768..32767: packs does not saturate.
    __m128i result[R];
    for (int r = 0; r < R; ++r) {
        const __m128i lo = _mm_srai_epi32(acc[2 * r], 16);
        const __m128i hi = _mm_srai_epi32(acc[2 * r + 1], 16);
        result[r] = _mm_packs_epi32(lo, hi);
    }
    for (int32_t h = 0; h < line.highCount; ++h) {
        const __m128i w = _mm_set1_epi16(static_cast<int16_t>(line.high[h].weight));
        const int16_t* q = in + static_cast<size_t>(line.high[h].tap) * lineStep;
        for (int r = 0; r < R; ++r)
            result[r] = _mm_add_epi16(result[r], _mm_mullo_epi16(Load(q + kLanes * r), w));
    }
    for (int r = 0; r < R; ++r) {
        if (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + kLanes * r), result[r]);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kLanes * r), result[r]);
    }
}

// Blocks of `width` components across a line of n >= width, the last one
// moved back to end at n: it recomputes a few components, which is harmless
// as source and destination do not overlap.
template <int R>
inline void ColumnLineBlocks(const int16_t* in, size_t lineStep, const ColumnLine& line, int16_t* out,
                             size_t n, bool stream) {
    constexpr size_t width = kLanes * R;
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(out) % sizeof(__m128i);
    if (stream && n >= 3 * width && misalignment % sizeof(int16_t) == 0) {
        // Straight to memory past the cache: nothing in this frame reads the
        // output again, and the cache keeps the row pass's lines.  The
        // aligned body is streamed; the head before the first boundary and
        // the tail are stored as usual, by blocks overlapping the body.
        const size_t head = (sizeof(__m128i) - misalignment) % sizeof(__m128i) / sizeof(int16_t);
        if (head != 0) ColumnBlock<R>(in, lineStep, line, out);
        size_t b = head;
        for (; b + width <= n; b += width) ColumnBlock<R, true>(in + b, lineStep, line, out + b);
        if (b < n) ColumnBlock<R>(in + n - width, lineStep, line, out + n - width);
        return;
    }
    size_t b = 0;
    for (; b + width <= n; b += width) ColumnBlock<R>(in + b, lineStep, line, out + b);
    if (b < n) ColumnBlock<R>(in + n - width, lineStep, line, out + n - width);
}

}  // namespace

void RunColumnsSse2(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                     Pixel* destination, int32_t begin, int32_t end) {

    const size_t stride = static_cast<size_t>(plan.stride);
    const size_t lineStep = 3 * stride;
    const size_t n = 3 * static_cast<size_t>(plan.columns);
    const int16_t* base = reinterpret_cast<const int16_t*>(source);
    const bool stream = StreamOutput(plan);
    for (int32_t i = begin; i < end; ++i) {
        const ColumnLine& line = layout.lines[i];
        const int16_t* in = base + static_cast<size_t>(line.first) * lineStep;
        int16_t* out = reinterpret_cast<int16_t*>(destination + static_cast<size_t>(i) * stride);
        if (n >= 2 * kLanes)
            ColumnLineBlocks<2>(in, lineStep, line, out, n, stream);
        else if (n >= kLanes)
            ColumnLineBlocks<1>(in, lineStep, line, out, n, false);
        else
            ResampleColumnSpan(plan, source, destination, i, 0, n);
    }
    // The streamed stores are ordered before whatever the caller does next.
    _mm_sfence();
}

bool ResampleColumnsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.table.block == nullptr || plan.lines < 1) return true;
    ColumnLayout layout;
    if (!BuildColumnLayout(plan, layout)) return false;
    RunColumnsSse2(plan, layout, source, destination, 0, plan.lines);
    FreeColumnLayout(layout);
    return true;
}
