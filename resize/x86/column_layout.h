// The column pass's weights in the form its vector kernels use, built from
// the plan's table once per call.  Compiled at the module's baseline and
// shared by the SSE2 and AVX2 kernels.
//
// Every 16.16 weight w is split, modulo 2^32, into w = wh * 2^16 + wl with
// wl = (int16)(w & 0xFFFF) and wh = (w - wl) >> 16 taken modulo 2^16.  Then
// for a run of taps with components x,
//   sum w * x  =  L + 2^16 * H   (mod 2^32),  L = sum wl * x,  H = sum wh * x,
// and the rounded output is ((L + 32768) >> 16) + H modulo 2^16.  L is what
// a 16 x 16 -> 32 bit multiply-add of two taps at a time gives (pmaddwd);
// H needs only 16-bit products, and only for the few taps whose wh is not 0
// (weights outside -32768..32767: the one or two central taps of a row).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_abi.h"
#include "resize/tap_table.h"

// A tap whose weight has a non-zero high half.
struct ColumnHighTap {
    int32_t tap;     // its place in the run, 0 for the run's first source line
    int32_t weight;  // wh, sign-extended from 16 bits
};

// One output line of the column pass.
struct ColumnLine {
    int32_t first;      // the run's first source line
    int32_t pairs;      // taps taken two at a time: count / 2
    int32_t odd;        // 1 when one tap is left over after the pairs
    int32_t highCount;  // taps with a non-zero high half
    // pairs + odd values: wl of tap 2k in the low 16 bits, wl of tap 2k + 1
    // in the high 16 bits (0 for the odd tap's missing partner), the layout
    // pmaddwd multiplies a pair of interleaved lines with.
    const uint32_t* lowPairs;
    const ColumnHighTap* high;  // highCount taps, in run order
};

// Output lines 2m and 2m + 1 computed together over one window of source
// lines, so that each pair of interleaved source lines serves both: their
// runs share most lines, and a line of the window outside a run weighs 0
// in it.  Only where the window is at most one pair longer than either
// line's own pairs; else `pairs` is -1 and the two lines go one at a time.
struct ColumnTwin {
    int32_t first;  // the window's first source line
    int32_t pairs;  // lines of the window taken two at a time
    int32_t odd;    // 1 when the window's last line is left over
    // pairs + odd steps of two words: line 2m's low halves packed as in
    // ColumnLine, then line 2m + 1's.
    const uint32_t* lowPairs;
};

// The interleaved path of the vector kernels (columns_paired.inc) works
// across a line in strips of this many components, and holds the pairs of
// at most this many source lines of a strip at once: a run longer than
// that goes the other way.
constexpr size_t kColumnPairStrip = 512;
constexpr int32_t kColumnPairLines = 32;
// Components from one pair to the next in a strip's buffer: each slot's two
// interleaved vectors side by side, and a cache line more, so that the same
// slot of neighbouring pairs falls in different sets of the first-level
// cache.
constexpr size_t kColumnPairRow = 2 * kColumnPairStrip + 32;

struct ColumnLayout {
    ColumnLine* lines;   // plan.lines of them
    ColumnTwin* twins;   // plan.lines / 2 of them, twin m for lines 2m, 2m + 1
    // Working memory of the interleaved path, on a 64-byte boundary:
    // interleavedLines pairs of kColumnPairRow components, as many as
    // the source has lines up to kColumnPairLines; none (null, 0) when a run
    // is longer than that.
    int16_t* interleaved;
    int32_t interleavedLines;
    void* block;         // the one allocation holding everything
};

// Fills `layout` for the first plan.lines rows of the plan's built table,
// in one allocation from the tables' heap, with the interleaved path's
// working memory when `interleaved` asks for it (the SSE2 and AVX2 kernels
// use it) and the plan enlarges: there each source line serves more than
// one output line, while for a reduction the pairs cost more to make than
// they save.  False, with nothing allocated,
// when the size does not fit the address space or the memory cannot be had.
bool BuildColumnLayout(const AxisPlan& plan, ColumnLayout& layout, bool interleaved);

// Gives the layout's memory back.
void FreeColumnLayout(ColumnLayout& layout);

// Components begin .. end - 1 of output line i, one at a time, straight from
// the plan's table: for lines too short for a vector.
void ResampleColumnSpan(const AxisPlan& plan, const Pixel* source, Pixel* destination, int32_t i,
                        size_t begin, size_t end);
