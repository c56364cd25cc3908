#include "resize/resample.h"

#include <cstddef>
#include <cstdint>

#include "resize/process_frame.h"
#include "resize/simd_level.h"
#include "resize/x86/kernels.h"

namespace {

// The three components of a pixel are treated alike, so a line of pixels is
// read and written as one run of int16 values.
const int16_t* Components(const Pixel* p) { return reinterpret_cast<const int16_t*>(p); }
int16_t* Components(Pixel* p) { return reinterpret_cast<int16_t*>(p); }

// Products and sums wrap modulo 2^32: they are done unsigned, and the
// component is sign-extended first.
inline uint32_t Product(uint32_t weight, int16_t component) {
    return weight * static_cast<uint32_t>(static_cast<int32_t>(component));
}

// acc / 65536 rounded half up, keeping the low 16 bits.  The conversions to
// the signed types are modular, and >> of a negative value is arithmetic.
inline int16_t Round(uint32_t acc) {
    return static_cast<int16_t>(static_cast<int32_t>(acc + 32768u) >> 16);
}

// Components per block of the column pass: 64 pixels.
constexpr size_t kColumnBlock = 3 * 64;

// One block of an output line of the column pass: the sum over the run's
// source lines, one line at a time across the block, so that every inner
// loop is a contiguous multiply-add.  N is the block's length when it is
// known at compile time (the loops then have a fixed count, which the
// compiler vectorises even at -O2), or 0 for a length n given at run time.
template <size_t N>
inline void ColumnBlock(const int16_t* in, size_t lineStep, const int32_t* weights, int32_t count,
                        int16_t* __restrict out, size_t n) {
    const size_t length = N != 0 ? N : n;
    uint32_t acc[N != 0 ? N : kColumnBlock];
    if (count == 0) {
        for (size_t k = 0; k < length; ++k) acc[k] = 0;
    } else {
        const uint32_t w0 = static_cast<uint32_t>(weights[0]);
        for (size_t k = 0; k < length; ++k) acc[k] = Product(w0, in[k]);
        for (int32_t t = 1; t < count; ++t) {
            in += lineStep;
            const uint32_t w = static_cast<uint32_t>(weights[t]);
            for (size_t k = 0; k < length; ++k) acc[k] += Product(w, in[k]);
        }
    }
    for (size_t k = 0; k < length; ++k) out[k] = Round(acc[k]);
}

}  // namespace

void ResampleRowsPlain(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.table.block == nullptr) return;
    const size_t stride = static_cast<size_t>(plan.stride);
    const size_t taps = static_cast<size_t>(plan.taps);
    const TapRun* runs = plan.table.runs;
    const int32_t* weightRows = plan.table.weights;

    for (int32_t r = 0; r < plan.lines; ++r) {
        const int16_t* __restrict line = Components(source + static_cast<size_t>(r) * stride);
        int16_t* __restrict out = Components(destination + static_cast<size_t>(r) * stride);
        for (int32_t j = 0; j < plan.columns; ++j) {
            const TapRun run = runs[j];
            const int32_t* weights = weightRows + static_cast<size_t>(j) * taps + run.tap;
            const int16_t* p = line + 3 * static_cast<size_t>(run.first);
            uint32_t a0 = 0, a1 = 0, a2 = 0;
            for (int32_t t = 0; t < run.count; ++t, p += 3) {
                const uint32_t w = static_cast<uint32_t>(weights[t]);
                a0 += Product(w, p[0]);
                a1 += Product(w, p[1]);
                a2 += Product(w, p[2]);
            }
            out[3 * j + 0] = Round(a0);
            out[3 * j + 1] = Round(a1);
            out[3 * j + 2] = Round(a2);
        }
    }
}

void ResampleColumnsPlain(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.table.block == nullptr) return;
    const size_t stride = static_cast<size_t>(plan.stride);
    const size_t lineStep = 3 * stride;
    const size_t taps = static_cast<size_t>(plan.taps);
    const size_t components = 3 * static_cast<size_t>(plan.columns);
    const int16_t* base = Components(source);

    for (int32_t i = 0; i < plan.lines; ++i) {
        const TapRun run = plan.table.runs[i];
        const int32_t* weights = plan.table.weights + static_cast<size_t>(i) * taps + run.tap;
        const int16_t* in = base + static_cast<size_t>(run.first) * lineStep;
        int16_t* out = Components(destination + static_cast<size_t>(i) * stride);
        if (components < kColumnBlock) {
            ColumnBlock<0>(in, lineStep, weights, run.count, out, components);
            continue;
        }
        // Whole blocks only, the last one overlapping the one before when the
        // line is not a multiple of the block: recomputing a few components
        // is cheaper than a loop of unknown length.
        size_t b = 0;
        for (; b + kColumnBlock <= components; b += kColumnBlock)
            ColumnBlock<kColumnBlock>(in + b, lineStep, weights, run.count, out + b, kColumnBlock);
        if (b < components) {
            b = components - kColumnBlock;
            ColumnBlock<kColumnBlock>(in + b, lineStep, weights, run.count, out + b, kColumnBlock);
        }
    }
}

namespace {

// The vector passes by level; null where a level has none of its own (the
// next lower one then runs).
const PassKernel kRowKernels[kSimdLevelCount] = DRAVIK_ROW_KERNELS;
const PassKernel kColumnKernels[kSimdLevelCount] = DRAVIK_COLUMN_KERNELS;

// The best level at or below the active one whose entry in `byLevel` is
// set (`has` tells), or the plain level.
template <typename Entry, typename Has>
int32_t BestLevel(const Entry* byLevel, Has has) {
    int32_t level = ActiveSimdLevel();
    while (level > kSimdPlain && !has(byLevel[level])) --level;
    return level;
}

bool HasKernel(PassKernel kernel) { return kernel != nullptr; }

// Runs the best kernel at or below the active level, or the plain pass when
// there is none or it could not get its working memory.  Returns the level
// that ran.
SimdLevel RunPass(const PassKernel* kernels, void (*plain)(const AxisPlan&, const Pixel*, Pixel*),
                  const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    const int32_t level = BestLevel(kernels, HasKernel);
    if (level > kSimdPlain && kernels[level](plan, source, destination))
        return static_cast<SimdLevel>(level);
    plain(plan, source, destination);
    return kSimdPlain;
}

}  // namespace

void ResampleRows(const Pixel* source, Pixel* destination) {
    if (g_horizontalPlan.table.block == nullptr) return;
    g_lastRowPassLevel = RunPass(kRowKernels, ResampleRowsPlain, g_horizontalPlan, source, destination);
}

void ResampleColumns(const Pixel* source, Pixel* destination) {
    if (g_verticalPlan.table.block == nullptr) return;
    g_lastColumnPassLevel =
        RunPass(kColumnKernels, ResampleColumnsPlain, g_verticalPlan, source, destination);
}

namespace {

// The passes by bands, by level, null where a level has none of its own.
struct RowBands {
    RowPrepare prepare;
    RowRange run;
};
const RowBands kRowBands[kSimdLevelCount] = {{nullptr, nullptr}, DRAVIK_ROW_BANDS_SSE2, DRAVIK_ROW_BANDS_AVX2,
                                             DRAVIK_ROW_BANDS_AVX512, DRAVIK_ROW_BANDS_AVX512VNNI};
const ColumnRange kColumnBands[kSimdLevelCount] = {nullptr, DRAVIK_COLUMN_BANDS_SSE2, DRAVIK_COLUMN_BANDS_AVX2,
                                                   DRAVIK_COLUMN_BANDS_AVX512, DRAVIK_COLUMN_BANDS_AVX512VNNI};

// Lines of the row pass per band: a whole number of the kernels' blocks, few
// enough that the band and the source lines of the column pass's next output
// lines stay in the second-level cache.
constexpr int32_t kBandLines = 16;

// True when output line i of the column pass can be written once the row
// pass has finished its first `done` lines: the lines its run reads are
// done, and the frame line it replaces is either read already or below the
// frame (rowLines of them).
bool ColumnLineReady(const AxisPlan& columns, int32_t i, int32_t done, int32_t rowLines) {
    const TapRun& run = columns.table.runs[i];
    if (run.count > 0 && run.first + run.count > done) return false;
    return i < done || i >= rowLines;
}

}  // namespace

void ResampleFrame(Pixel* frame, Pixel* scratch) {
    const AxisPlan& rows = g_horizontalPlan;
    const AxisPlan& columns = g_verticalPlan;
    // Each pass at the best level at or below the active one that has it.
    const int32_t rowLevel = BestLevel(kRowBands, [](const RowBands& b) { return b.prepare != nullptr; });
    const int32_t columnLevel = BestLevel(kColumnBands, [](ColumnRange r) { return r != nullptr; });
    RowLayout rowLayout;
    ColumnLayout columnLayout;
    const bool banded = rowLevel > kSimdPlain && columnLevel > kSimdPlain &&
                        rows.table.block != nullptr &&
                        columns.table.block != nullptr && rows.lines >= 1 && rows.columns >= 1 &&
                        columns.lines >= 1 && columns.sourceLength == rows.lines;
    if (!banded || !kRowBands[rowLevel].prepare(rows, rowLayout)) {
        ResampleRows(frame, scratch);
        ResampleColumns(scratch, frame);
        return;
    }
    // The SSE2 and AVX2 kernels' interleaved path needs its working memory.
    const bool interleaved = columnLevel == kSimdSse2 || columnLevel == kSimdAvx2;
    if (!BuildColumnLayout(columns, columnLayout, interleaved)) {
        ReleaseRowLayout(rowLayout);
        ResampleRows(frame, scratch);
        ResampleColumns(scratch, frame);
        return;
    }

    const RowRange runRows = kRowBands[rowLevel].run;
    const ColumnRange runColumns = kColumnBands[columnLevel];
    int32_t next = 0;  // the column pass's next output line
    for (int32_t done = 0; done < rows.lines;) {
        const int32_t end = rows.lines - done > kBandLines ? done + kBandLines : rows.lines;
        runRows(rows, rowLayout, frame, scratch, done, end);
        done = end;
        int32_t stop = next;
        while (stop < columns.lines && ColumnLineReady(columns, stop, done, rows.lines)) ++stop;
        // Ranges end on an even line: the kernels compute lines 2m and
        // 2m + 1 together (a twin, column_layout.h) only within one range.
        // The line left over goes with the next band.
        if (stop < columns.lines) stop &= ~int32_t{1};
        runColumns(columns, columnLayout, scratch, frame, next, stop);
        next = stop;
    }
    runColumns(columns, columnLayout, scratch, frame, next, columns.lines);
    ReleaseRowLayout(rowLayout);
    FreeColumnLayout(columnLayout);
    g_lastRowPassLevel = static_cast<SimdLevel>(rowLevel);
    g_lastColumnPassLevel = static_cast<SimdLevel>(columnLevel);
}
