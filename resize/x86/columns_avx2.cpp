// The column pass with AVX2: 16 components per vector.
//
// Output line i is a weighted sum of whole source lines, so every component
// of a line is computed alike: the same 16 components of two neighbouring
// source lines are interleaved and multiplied by the pair's low weight
// halves with pmaddwd, summed in 32 bits; the high halves (column_layout.h)
// are added after rounding, in 16 bits.
#include "resize/x86/kernels.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "resize/x86/column_layout.h"

namespace {

constexpr size_t kLanes = 16;  // int16 components per vector

// Output frames at least this large are stored past the cache: they would
// only push out what the passes still read, while a smaller one is better
// left in the cache for whoever reads the frame next.
constexpr uint64_t kStreamBytes = 2u << 20;

bool StreamOutput(const AxisPlan& plan) {
    return static_cast<uint64_t>(plan.lines) * static_cast<uint64_t>(plan.columns) * sizeof(Pixel) >=
           kStreamBytes;
}

inline __m256i Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// R vectors (16 * R components) of one output line, from `in`, the run's
// first source line at the block's first component.  Two accumulators per
// vector: unpacklo/unpackhi work within each 128-bit half, and packs_epi32
// undoes that order again.  With R = 2 the loop needs 4 accumulators, the
// weights and 2 or 3 data registers: it fits the 8 of a 32-bit build.
template <int R, bool Stream>
inline void FinishLine(const __m256i* acc, const int16_t* in, size_t lineStep, const ColumnLine& line,
                       int16_t* out);

template <int R, bool Stream = false>
inline void ColumnBlock(const int16_t* in, size_t lineStep, const ColumnLine& line, int16_t* out) {
    // The accumulators start at the rounding term, 32768.
    __m256i acc[2 * R];
    for (int r = 0; r < 2 * R; ++r) acc[r] = _mm256_set1_epi32(32768);
    const int16_t* p = in;
    const size_t pairStep = 2 * lineStep;
    for (int32_t k = 0; k < line.pairs; ++k, p += pairStep) {
        const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(line.lowPairs[k]));
        for (int r = 0; r < R; ++r) {
            const __m256i a = Load(p + kLanes * r);
            const __m256i b = Load(p + lineStep + kLanes * r);
            acc[2 * r] = _mm256_add_epi32(acc[2 * r], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
            acc[2 * r + 1] =
                _mm256_add_epi32(acc[2 * r + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
        }
    }
    if (line.odd != 0) {
        // The last tap alone: its partner is 0 in both the data and the
        // weights, so no line beyond the run is read.
        const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(line.lowPairs[line.pairs]));
        const __m256i zero = _mm256_setzero_si256();
        for (int r = 0; r < R; ++r) {
            const __m256i a = Load(p + kLanes * r);
            acc[2 * r] = _mm256_add_epi32(acc[2 * r], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, zero), w));
            acc[2 * r + 1] =
                _mm256_add_epi32(acc[2 * r + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, zero), w));
        }
    }
    FinishLine<R, Stream>(acc, in, lineStep, line, out);
}

// Rounds the low sums of R vectors, adds the high halves of the line's taps
// (read from its run's first source line `in`) and stores the results.
template <int R, bool Stream>
inline void FinishLine(const __m256i* acc, const int16_t* in, size_t lineStep, const ColumnLine& line,
                       int16_t* out) {
    // (L + 32768) >> 16 lies in -32768..32767: packs does not saturate.
    __m256i result[R];
    for (int r = 0; r < R; ++r) {
        const __m256i lo = _mm256_srai_epi32(acc[2 * r], 16);
        const __m256i hi = _mm256_srai_epi32(acc[2 * r + 1], 16);
        result[r] = _mm256_packs_epi32(lo, hi);
    }
    for (int32_t h = 0; h < line.highCount; ++h) {
        const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(line.high[h].weight));
        const int16_t* q = in + static_cast<size_t>(line.high[h].tap) * lineStep;
        for (int r = 0; r < R; ++r)
            result[r] = _mm256_add_epi16(result[r], _mm256_mullo_epi16(Load(q + kLanes * r), w));
    }
    for (int r = 0; r < R; ++r) {
        if (Stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + kLanes * r), result[r]);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kLanes * r), result[r]);
    }
}

// Blocks of `width` components across a line of n >= width, the last one
// moved back to end at n: it recomputes a few components, which is harmless
// as source and destination do not overlap.
template <int R>
inline void ColumnLineBlocks(const int16_t* in, size_t lineStep, const ColumnLine& line, int16_t* out,
                             size_t n, bool stream) {
    constexpr size_t width = kLanes * R;
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(out) % sizeof(__m256i);
    if (stream && n >= 3 * width && misalignment % sizeof(int16_t) == 0) {
        // Straight to memory past the cache: nothing in this frame reads the
        // output again, and the cache keeps the row pass's lines.  The
        // aligned body is streamed; the head before the first boundary and
        // the tail are stored as usual, by blocks overlapping the body.
        const size_t head = (sizeof(__m256i) - misalignment) % sizeof(__m256i) / sizeof(int16_t);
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

// R vectors of two output lines at once (a twin, column_layout.h): every
// pair of interleaved source lines of the window is multiplied by both
// lines' weights.  in is the window's first line, in0 and in1 the lines'
// own first source lines (for the high halves), all at the block's first
// component.  A 32-bit build has registers for R = 1 only.
template <int R, bool Stream = false>
inline void TwinBlock(const int16_t* in, const int16_t* in0, const int16_t* in1, size_t lineStep,
                      const ColumnTwin& twin, const ColumnLine& line0, const ColumnLine& line1,
                      int16_t* out0, int16_t* out1) {
    __m256i acc0[2 * R], acc1[2 * R];
    for (int r = 0; r < 2 * R; ++r) acc0[r] = acc1[r] = _mm256_set1_epi32(32768);
    const int16_t* p = in;
    const size_t pairStep = 2 * lineStep;
    const uint32_t* weights = twin.lowPairs;
    for (int32_t k = 0; k < twin.pairs; ++k, p += pairStep, weights += 2) {
        const __m256i w0 = _mm256_set1_epi32(static_cast<int32_t>(weights[0]));
        const __m256i w1 = _mm256_set1_epi32(static_cast<int32_t>(weights[1]));
        for (int r = 0; r < R; ++r) {
            const __m256i a = Load(p + kLanes * r);
            const __m256i b = Load(p + lineStep + kLanes * r);
            const __m256i lo = _mm256_unpacklo_epi16(a, b);
            const __m256i hi = _mm256_unpackhi_epi16(a, b);
            acc0[2 * r] = _mm256_add_epi32(acc0[2 * r], _mm256_madd_epi16(lo, w0));
            acc0[2 * r + 1] = _mm256_add_epi32(acc0[2 * r + 1], _mm256_madd_epi16(hi, w0));
            acc1[2 * r] = _mm256_add_epi32(acc1[2 * r], _mm256_madd_epi16(lo, w1));
            acc1[2 * r + 1] = _mm256_add_epi32(acc1[2 * r + 1], _mm256_madd_epi16(hi, w1));
        }
    }
    if (twin.odd != 0) {
        const __m256i w0 = _mm256_set1_epi32(static_cast<int32_t>(weights[0]));
        const __m256i w1 = _mm256_set1_epi32(static_cast<int32_t>(weights[1]));
        const __m256i zero = _mm256_setzero_si256();
        for (int r = 0; r < R; ++r) {
            const __m256i a = Load(p + kLanes * r);
            const __m256i lo = _mm256_unpacklo_epi16(a, zero);
            const __m256i hi = _mm256_unpackhi_epi16(a, zero);
            acc0[2 * r] = _mm256_add_epi32(acc0[2 * r], _mm256_madd_epi16(lo, w0));
            acc0[2 * r + 1] = _mm256_add_epi32(acc0[2 * r + 1], _mm256_madd_epi16(hi, w0));
            acc1[2 * r] = _mm256_add_epi32(acc1[2 * r], _mm256_madd_epi16(lo, w1));
            acc1[2 * r + 1] = _mm256_add_epi32(acc1[2 * r + 1], _mm256_madd_epi16(hi, w1));
        }
    }
    FinishLine<R, Stream>(acc0, in0, lineStep, line0, out0);
    FinishLine<R, Stream>(acc1, in1, lineStep, line1, out1);
}

// Blocks of two lines, as ColumnLineBlocks does for one; streamed only when
// both lines have the same offset from a vector boundary.
template <int R>
inline void TwinLineBlocks(const int16_t* in, const int16_t* in0, const int16_t* in1, size_t lineStep,
                           const ColumnTwin& twin, const ColumnLine& line0, const ColumnLine& line1,
                           int16_t* out0, int16_t* out1, size_t n, bool stream) {
    constexpr size_t width = kLanes * R;
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(out0) % sizeof(__m256i);
    if (stream && n >= 3 * width && misalignment % sizeof(int16_t) == 0 &&
        reinterpret_cast<uintptr_t>(out1) % sizeof(__m256i) == misalignment) {
        const size_t head = (sizeof(__m256i) - misalignment) % sizeof(__m256i) / sizeof(int16_t);
        if (head != 0) TwinBlock<R>(in, in0, in1, lineStep, twin, line0, line1, out0, out1);
        size_t b = head;
        for (; b + width <= n; b += width)
            TwinBlock<R, true>(in + b, in0 + b, in1 + b, lineStep, twin, line0, line1, out0 + b, out1 + b);
        if (b < n) {
            b = n - width;
            TwinBlock<R>(in + b, in0 + b, in1 + b, lineStep, twin, line0, line1, out0 + b, out1 + b);
        }
        return;
    }
    size_t b = 0;
    for (; b + width <= n; b += width)
        TwinBlock<R>(in + b, in0 + b, in1 + b, lineStep, twin, line0, line1, out0 + b, out1 + b);
    if (b < n) {
        b = n - width;
        TwinBlock<R>(in + b, in0 + b, in1 + b, lineStep, twin, line0, line1, out0 + b, out1 + b);
    }
}

#if defined(__x86_64__)
constexpr int kTwinVectors = 2;
#else
constexpr int kTwinVectors = 1;
#endif

}  // namespace

void RunColumnsAvx2(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                     Pixel* destination, int32_t begin, int32_t end) {

    const size_t stride = static_cast<size_t>(plan.stride);
    const size_t lineStep = 3 * stride;
    const size_t n = 3 * static_cast<size_t>(plan.columns);
    const int16_t* base = reinterpret_cast<const int16_t*>(source);
    const bool stream = StreamOutput(plan);
    constexpr size_t twinWidth = kLanes * kTwinVectors;
    for (int32_t i = begin; i < end; ++i) {
        const ColumnLine& line = layout.lines[i];
        if ((i & 1) == 0 && i + 1 < end && n >= twinWidth && layout.twins[i / 2].pairs >= 0) {
            const ColumnTwin& twin = layout.twins[i / 2];
            const ColumnLine& next = layout.lines[i + 1];
            int16_t* out = reinterpret_cast<int16_t*>(destination + static_cast<size_t>(i) * stride);
            TwinLineBlocks<kTwinVectors>(base + static_cast<size_t>(twin.first) * lineStep,
                                         base + static_cast<size_t>(line.first) * lineStep,
                                         base + static_cast<size_t>(next.first) * lineStep, lineStep,
                                         twin, line, next, out, out + 3 * stride, n, stream);
            ++i;
            continue;
        }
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

bool ResampleColumnsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.table.block == nullptr || plan.lines < 1) return true;
    ColumnLayout layout;
    if (!BuildColumnLayout(plan, layout)) return false;
    RunColumnsAvx2(plan, layout, source, destination, 0, plan.lines);
    FreeColumnLayout(layout);
    return true;
}
