#include "resize/tap_table.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "resize/lanczos.h"
#include "resize/simd_level.h"
#include "resize/tap_estimate.h"

#if defined(__SANITIZE_ADDRESS__)
#define DRAVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAVIK_ASAN 1
#endif
#endif
#if defined(DRAVIK_ASAN)
#include <sanitizer/asan_interface.h>
#define DRAVIK_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define DRAVIK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define DRAVIK_POISON(p, n) ((void)(p), (void)(n))
#define DRAVIK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// The default heap of the tables (and of the kernels' layouts): a frame's
// blocks come from a static arena where they fit, from the C library's heap
// otherwise.  Every block of a frame is given back before the frame returns,
// and once all are back the arena starts again from its beginning, so that
// it holds nothing between calls.  What it spares is the C library's way with
// blocks freed at the end of every frame: both glibc (trimming the top of
// its heap) and Wine's heap (decommitting the free end of a subheap) give
// their pages back to the system and fault them in afresh at the next frame,
// about 50 page faults a 1080p frame, a few microseconds each.  The arena's
// pages, once touched, stay.  1 MiB holds the tables and layouts of frames
// up to 3840x2160 at the scales of the timing jobs (3840x2160 to 1920x1080
// takes about 560 kB).
constexpr size_t kArenaBytes = size_t{1} << 20;
// Blocks start on a cache line; under AddressSanitizer a poisoned gap of
// one line follows each, and everything not handed out is poisoned.
constexpr size_t kArenaAlign = 64;
#if defined(DRAVIK_ASAN)
constexpr size_t kArenaGap = 64;
#else
constexpr size_t kArenaGap = 0;
#endif

alignas(kArenaAlign) unsigned char g_arena[kArenaBytes];
size_t g_arenaUsed = 0;    // bytes handed out since the arena was last empty
int32_t g_arenaBlocks = 0;  // blocks not yet given back

bool InArena(const void* block) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(block);
    const uintptr_t start = reinterpret_cast<uintptr_t>(g_arena);
    return p >= start && p - start < kArenaBytes;
}

}  // namespace

void* TableHeapAllocate(size_t bytes) {
    if (g_arenaUsed == 0 && g_arenaBlocks == 0) DRAVIK_POISON(g_arena, kArenaBytes);
    const size_t room = kArenaBytes - g_arenaUsed;
    if (bytes > 0 && bytes <= room && kArenaGap <= room - bytes) {
        unsigned char* block = g_arena + g_arenaUsed;
        const size_t taken = (bytes + kArenaGap + kArenaAlign - 1) / kArenaAlign * kArenaAlign;
        g_arenaUsed = taken < room ? g_arenaUsed + taken : kArenaBytes;
        ++g_arenaBlocks;
        DRAVIK_UNPOISON(block, bytes);
        return block;
    }
    return std::malloc(bytes);
}

void TableHeapRelease(void* block) {
    if (!InArena(block)) {
        std::free(block);
        return;
    }
    if (--g_arenaBlocks == 0) {
        g_arenaUsed = 0;
        DRAVIK_POISON(g_arena, kArenaBytes);
    }
}

namespace {

// Tables for real frames stay far below this (a 1920-pixel axis shrunk to a
// single sample takes under 300 kB); the cap keeps every size computation
// clear of wrapping on a 32-bit build and makes nonsense plans fail the same
// way on every build.
constexpr uint64_t kMaxTableBytes = 0x7FFFFFFFu;

// raw / sum * 65536 truncated toward zero.  A quotient beyond the int32 range
// (only a plan whose kernel sum nearly cancels could give one) saturates
// instead of being undefined; NaN gives 0.
int32_t ToFixed(double raw, double sum) {
    const double q = raw / sum * 65536.0;
    if (!(q == q)) return 0;
    if (q >= 2147483647.0) return INT32_MAX;
    if (q <= -2147483647.0) return -INT32_MAX;
    return static_cast<int32_t>(q);
}

// The rows that repeat an earlier row are found through a small open hash of
// row phases.  A row is fixed by its first tap's distance d (the kernel's
// arguments are d, d + 1, ... times the filter scale, each step rounded the
// same way) and by how many of its taps lie within the source; two rows that
// agree in both have the same raw values, sum and weights.  Exact scale
// ratios repeat a handful of phases; other ratios rarely repeat one, and
// then the hash stops taking new phases once half full.  Once it has taken
// its fill without a single repeat, the rows left are not looked up at all:
// the scale is then no ratio of small numbers, and a lookup that misses
// costs about as much as the row it would spare.
constexpr int32_t kMaxPhaseSlots = 256;

int32_t PhaseSlots(int32_t rows) {
    int32_t slots = 2;
    while (slots < kMaxPhaseSlots && slots / 2 < rows) slots *= 2;
    return slots;
}

// The taps of a row from source position `first` (never negative) that lie
// within the source: the difference is then within the int32 range, and a
// 32-bit build needs no 64-bit arithmetic for it.
inline int32_t KeptTaps(const AxisPlan& plan, int32_t first) {
    if (plan.sourceLength <= first) return 0;
    const int32_t kept = plan.sourceLength - first;
    return kept > plan.taps ? plan.taps : kept;
}

TapRowStart PlaceRow(const AxisPlan& plan, int32_t i) {
    // The last tap of a row must still be a valid int32 position.
    const double lastFirst = static_cast<double>(INT32_MAX - (plan.taps - 1));
    // Source pixel k covers [k, k+1): the sample's centre in source
    // coordinates, and the first pixel the kernel reaches, never below 0.
    const double centre = plan.offset + (static_cast<double>(i) + 0.5) / plan.scale;
    const double low = centre - plan.support + 0.5;
    double firstReal = low > 0.0 ? std::trunc(low) : 0.0;
    if (firstReal > lastFirst) firstReal = lastFirst;
    TapRowStart start;
    start.first = static_cast<int32_t>(firstReal);
    // d: distance from the centre to the middle of pixel first, stepped by
    // one pixel per tap.
    start.d = static_cast<double>(start.first) - centre + 0.5;
    start.kept = KeptTaps(plan, start.first);
    return start;
}

// Rows i and i + 1 placed as PlaceRow places each, lane by lane: the same
// operations on the centres and distances, and trunc(low) clamped to
// lastFirst taken as trunc(min(low, lastFirst)), which is the same for a
// whole lastFirst (and keeps the conversion within the int32 range).
void PlaceRowPair(const AxisPlan& plan, int32_t i, TapRowStart* starts) {
    const double lastFirst = static_cast<double>(INT32_MAX - (plan.taps - 1));
    const DoublePair index = {static_cast<double>(i), static_cast<double>(i) + 1.0};
    const DoublePair centre = plan.offset + (index + 0.5) / plan.scale;
    const DoublePair low = centre - plan.support + 0.5;
    const DoublePair clamped = low < lastFirst ? low : lastFirst;
    const __m128i whole = _mm_cvttpd_epi32((__m128d)clamped);
    const int32_t firsts[2] = {low[0] > 0.0 ? _mm_cvtsi128_si32(whole) : 0,
                               low[1] > 0.0 ? _mm_cvtsi128_si32(_mm_srli_si128(whole, 4)) : 0};
    const DoublePair firstReal = {static_cast<double>(firsts[0]), static_cast<double>(firsts[1])};
    const DoublePair d = firstReal - centre + 0.5;
    for (int k = 0; k < 2; ++k) {
        starts[k].first = firsts[k];
        starts[k].d = d[k];
        starts[k].kept = KeptTaps(plan, firsts[k]);
    }
}

// Where a row's weight lies: from its first tap of non-zero weight to its
// last, the row's tap 0 reading source position `first`.  (The end taps
// mostly carry weight: a scan tap by tap stops at once, where one four taps
// at a time costs more than it spares.)  Written field by field: a run
// handed back whole goes through the stack as two halves read back as one,
// which the processor cannot forward.
inline void FindRowRun(const int32_t* weights, int32_t taps, int32_t first, TapRun& run) {
    int32_t begin = 0;
    while (begin < taps && weights[begin] == 0) ++begin;
    int32_t end = taps;
    while (end > begin && weights[end - 1] == 0) --end;
    const bool empty = begin == end;
    run.first = empty ? 0 : first + begin;
    run.tap = empty ? 0 : begin;
    run.count = end - begin;
}

// Marks in a run's count while the table is built: the run is still to be
// found from the row's weights, or the row repeats row `tap` and is still
// to take its weights and run.
constexpr int32_t kRunToFind = -1;
constexpr int32_t kRunOfRow = -2;

// A row's weights copied from an earlier row's: rows are short, and a call
// to the library's copy costs more than the copy.  Four taps at a time, the
// last four overlapping the block before them where the taps are not a
// multiple of four (the rows do not overlap: `from` is an earlier row).
void CopyRow(int32_t* to, const int32_t* from, int32_t taps) {
    if (taps < 4) {
        for (int32_t j = 0; j < taps; ++j) to[j] = from[j];
        return;
    }
    int32_t j = 0;
    for (; j + 4 < taps; j += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j)));
    j = taps - 4;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j)));
}

// One row's weights with the library's kernel, tap by tap.
void BuildRowDirect(const AxisPlan& plan, TapRowStart start, double pi, double* raw, int32_t* weights) {
    double d = start.d;
    double sum = 0.0;
    for (int32_t j = 0; j < plan.taps; ++j) {
        raw[j] = start.first + j < plan.sourceLength ? Lanczos3(d * plan.filterScale, pi) : 0.0;
        sum += raw[j];
        d += 1.0;
    }
    // A row with every tap beyond the source has nothing to normalise.
    for (int32_t j = 0; j < plan.taps; ++j) weights[j] = sum == 0.0 ? 0 : ToFixed(raw[j], sum);
}

// The two-lane truncation of the baseline: SSE2 (a quotient out of the
// int32 range gives 0x80000000 there, and such a lane is in doubt anyway).
struct TruncatePair {
    static uint32_t Doubt(DoublePair lo, DoublePair hi, int32_t (&out)[2]) {
        const __m128d l = (__m128d)lo;
        const __m128d h = (__m128d)hi;
        const __m128d inRange =
            _mm_and_pd(_mm_cmpgt_pd(l, _mm_set1_pd(-2e9)), _mm_cmplt_pd(h, _mm_set1_pd(2e9)));
        const __m128i low = _mm_cvttpd_epi32(l);
        const __m128i high = _mm_cvttpd_epi32(h);
        const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, high)));
        out[0] = _mm_cvtsi128_si32(low);
        out[1] = _mm_cvtsi128_si32(_mm_srli_si128(low, 4));
        return ~static_cast<uint32_t>(same & _mm_movemask_pd(inRange)) & 3u;
    }
};

// Two rows at once with SSE2, the baseline's estimator.
uint32_t EstimateTapRowsPair(const AxisPlan& plan, const TapRowStart* starts, double pi, double* raw,
                             int32_t* const* weights) {
    return tap_estimate::EstimateRows<DoublePair, IntPair, 2, TruncatePair>(plan, starts, pi, raw,
                                                                            weights);
}

// The estimator of the active level and the rows it takes at once.
struct Estimator {
    TapRowEstimator estimate;
    int32_t lanes;
};

Estimator ActiveEstimator() {
#if defined(__i386__) || defined(__x86_64__)
    if (ActiveSimdLevel() >= kSimdAvx512) return Estimator{EstimateTapRowsAvx512, 8};
    if (ActiveSimdLevel() >= kSimdAvx2) return Estimator{EstimateTapRowsAvx2, 4};
#endif
    return Estimator{EstimateTapRowsPair, 2};
}

}  // namespace

void* (*g_tableAllocate)(size_t bytes) = TableHeapAllocate;
void (*g_tableRelease)(void* block) = TableHeapRelease;

size_t TableArenaBytesInUse() { return g_arenaBlocks > 0 ? g_arenaUsed : 0; }

// One phase seen while building: the first tap's distance as bits, the taps
// within the source, the row (counted from 1; 0 marks a free slot), and the
// slot of the phase the row after one of this phase had last (counted from
// 1; 0: none yet).
struct TapPhase {
    uint64_t start;
    int32_t kept;
    int32_t row;
    int32_t next;
};

bool AllocateTapTable(AxisPlan& plan) {
    plan.table = TapTable{};
    if (plan.targetLength < 1 || plan.taps < 1) return false;
    const uint64_t rows = static_cast<uint64_t>(plan.targetLength);
    const uint64_t taps = static_cast<uint64_t>(plan.taps);
    const uint64_t cells = rows * taps;  // both below 2^31: no wrap
    if (cells > kMaxTableBytes / sizeof(int32_t)) return false;
    // Doubles and phases first, so that every array is aligned as malloc
    // aligns.
    const int32_t slots = PhaseSlots(plan.targetLength);
    const uint64_t rawBytes = static_cast<uint64_t>(kMaxEstimateLanes) * taps * sizeof(double);
    const uint64_t phaseBytes = static_cast<uint64_t>(slots) * sizeof(TapPhase);
    const uint64_t cellBytes = cells * sizeof(int32_t);
    const uint64_t bytes = rawBytes + phaseBytes + cellBytes + rows * (sizeof(int32_t) + sizeof(TapRun));
    if (bytes > kMaxTableBytes || bytes > SIZE_MAX) return false;

    unsigned char* block = static_cast<unsigned char*>(g_tableAllocate(static_cast<size_t>(bytes)));
    if (block == nullptr) return false;
    plan.table.block = block;
    plan.table.raw = reinterpret_cast<double*>(block);
    plan.table.phases = reinterpret_cast<TapPhase*>(block + rawBytes);
    plan.table.phaseSlots = slots;
    unsigned char* cellStart = block + rawBytes + phaseBytes;
    plan.table.weights = reinterpret_cast<int32_t*>(cellStart);
    plan.table.firsts = reinterpret_cast<int32_t*>(cellStart + cellBytes);
    plan.table.runs = reinterpret_cast<TapRun*>(cellStart + cellBytes + rows * sizeof(int32_t));
    return true;
}

void FreeTapTable(AxisPlan& plan) {
    if (plan.table.block != nullptr) g_tableRelease(plan.table.block);
    plan.table = TapTable{};
}

void BuildTapTable(AxisPlan& plan) {
    TapTable& table = plan.table;
    if (table.block == nullptr) return;
    const int32_t taps = plan.taps;
    const size_t rowCells = static_cast<size_t>(taps);
    const uint32_t mask = static_cast<uint32_t>(table.phaseSlots - 1);
    // Only a slot's row tells whether it is free (a phase's other fields are
    // set as it is taken).
    for (int32_t slot = 0; slot < table.phaseSlots; ++slot) table.phases[slot].row = 0;
    int32_t phasesHeld = 0;
    bool repeated = false;  // a row has repeated an earlier row's phase
    const double pi = KernelPi();
    const Estimator estimator = ActiveEstimator();
    // Rows to estimate are taken `lanes` at a time; the first ones wait here
    // for the rest of their batch.
    TapRowStart waiting[kMaxEstimateLanes];
    int32_t* waitingWeights[kMaxEstimateLanes];
    int32_t held = 0;
    auto rowWeights = [&](int32_t row) { return table.weights + static_cast<size_t>(row) * rowCells; };
    // A short batch repeats its last row in the lanes left over; a row the
    // estimate leaves in doubt is built tap by tap, once.
    auto buildWaiting = [&]() {
        for (int32_t k = held; k < estimator.lanes; ++k) {
            waiting[k] = waiting[held - 1];
            waitingWeights[k] = waitingWeights[held - 1];
        }
        const uint32_t unsure = estimator.estimate(plan, waiting, pi, table.raw, waitingWeights);
        for (int32_t k = 0; k < held; ++k)
            if ((unsure >> k) & 1u) BuildRowDirect(plan, waiting[k], pi, table.raw, waitingWeights[k]);
        held = 0;
    };
    auto estimateLater = [&](const TapRowStart& start, int32_t row) {
        table.runs[row] = TapRun{0, 0, kRunToFind};
        waiting[held] = start;
        waitingWeights[held] = rowWeights(row);
        if (++held == estimator.lanes) buildWaiting();
    };

    // Rows are placed a block at a time, two to a division, so that the
    // divisions overlap.
    constexpr int32_t kPlaced = 16;
    TapRowStart placed[kPlaced];
    // The phase of the last row looked up.  The rows of an exact scale ratio
    // cycle through a few phases in a fixed order, so the phase that
    // followed it last time is tried before the hash (and, before it has
    // had a follower, the phase itself, which the row before repeats most
    // often).
    TapPhase* last = nullptr;
    for (int32_t i = 0; i < plan.targetLength; ++i) {
        if (i % kPlaced == 0)
            for (int32_t k = 0; k < kPlaced && i + k < plan.targetLength; k += 2) {
                if (i + k + 1 < plan.targetLength)
                    PlaceRowPair(plan, i + k, placed + k);
                else
                    placed[k] = PlaceRow(plan, i + k);
            }
        const TapRowStart start = placed[i % kPlaced];
        table.firsts[i] = start.first;
        // A row that reaches no pixel of the source, or whose first tap (and
        // so, the distances only growing, every tap) lies at 3 or more
        // kernel units, has raw values of 0 alone and weight 0 throughout: a
        // crop reaching far beyond the frame gives mostly such rows.
        if (start.kept == 0 || start.d * plan.filterScale >= 3.0) {
            std::memset(rowWeights(i), 0, rowCells * sizeof(int32_t));
            table.runs[i] = TapRun{0, 0, 0};
            continue;
        }
        if (!repeated && phasesHeld == table.phaseSlots / 2) {
            estimateLater(start, i);
            continue;
        }

        uint64_t bits;
        std::memcpy(&bits, &start.d, sizeof bits);
        TapPhase* guess = last == nullptr || last->next == 0 ? last : table.phases + (last->next - 1);
        if (guess == nullptr || guess->start != bits || guess->kept != start.kept) {
            uint64_t h = (bits ^ (bits >> 29) ^ static_cast<uint64_t>(start.kept)) * 0x9E3779B97F4A7C15ull;
            uint32_t slot = static_cast<uint32_t>(h >> 40) & mask;
            while (table.phases[slot].row != 0 &&
                   (table.phases[slot].start != bits || table.phases[slot].kept != start.kept))
                slot = (slot + 1) & mask;
            TapPhase& phase = table.phases[slot];
            // A phase not seen before is taken while the hash is at most
            // half full.
            const bool kept = phase.row != 0 || phasesHeld < table.phaseSlots / 2;
            if (last != nullptr && kept) last->next = static_cast<int32_t>(slot) + 1;
            last = kept ? &phase : nullptr;
            if (phase.row == 0) {
                if (kept) {
                    phase.start = bits;
                    phase.kept = start.kept;
                    phase.row = i + 1;
                    phase.next = 0;
                    ++phasesHeld;
                }
                estimateLater(start, i);
                continue;
            }
        } else {
            last = guess;
        }
        // The row repeats an earlier one, which may still wait for its
        // weights: it is copied once every row is built.
        repeated = true;
        table.runs[i] = TapRun{0, last->row - 1, kRunOfRow};
    }
    if (held > 0) buildWaiting();

    // The copies and the runs, once every row is built: the rows estimated
    // or built are scanned, a repeated row copies the weights and the run
    // of the earlier row it repeats, from its own first.
    for (int32_t i = 0; i < plan.targetLength; ++i) {
        TapRun& run = table.runs[i];
        if (run.count == kRunToFind) {
            FindRowRun(rowWeights(i), taps, table.firsts[i], run);
        } else if (run.count == kRunOfRow) {
            CopyRow(rowWeights(i), rowWeights(run.tap), taps);
            const TapRun& from = table.runs[run.tap];
            run.first = from.count > 0 ? table.firsts[i] + from.tap : 0;
            run.tap = from.tap;
            run.count = from.count;
        }
    }
}

void BuildTapTableDirect(AxisPlan& plan) {
    TapTable& table = plan.table;
    if (table.block == nullptr) return;
    const size_t rowCells = static_cast<size_t>(plan.taps);
    const double pi = KernelPi();
    // Rows are placed a block at a time, so that their divisions overlap.
    constexpr int32_t kPlaced = 16;
    TapRowStart placed[kPlaced];
    for (int32_t i = 0; i < plan.targetLength; ++i) {
        if (i % kPlaced == 0)
            for (int32_t k = 0; k < kPlaced && i + k < plan.targetLength; ++k) placed[k] = PlaceRow(plan, i + k);
        const TapRowStart start = placed[i % kPlaced];
        table.firsts[i] = start.first;
        BuildRowDirect(plan, start, pi, table.raw, table.weights + static_cast<size_t>(i) * rowCells);
    }
    FindTapRuns(plan);
}

void FindTapRuns(AxisPlan& plan) {
    TapTable& table = plan.table;
    if (table.block == nullptr) return;
    const size_t taps = static_cast<size_t>(plan.taps);
    for (int32_t i = 0; i < plan.targetLength; ++i)
        FindRowRun(table.weights + static_cast<size_t>(i) * taps, plan.taps, table.firsts[i], table.runs[i]);
}
