// Axis plans and their Lanczos-3 tap tables.
//
// An AxisPlan describes one axis of the two-pass resampling: how long the
// axis is in the pass's source, how many samples it gets, where the crop
// starts and how wide the kernel is.  Its TapTable says, for every output
// sample, which source pixels it reads and with which 16.16 weights.
#pragma once

#include <cstddef>
#include <cstdint>

// For one output sample, the taps that carry weight: everything before
// `tap` and from `tap + count` on has weight 0 and is never read.  Taps
// inside the run all lie within the source.
struct TapRun {
    int32_t first;  // source position of the run's first tap
    int32_t tap;    // number of that tap within its row
    int32_t count;  // taps in the run; 0 when the whole row has weight 0
};

// Rows are stored one after the other, `taps` values each: the weight of tap
// j of output sample i is at [i * taps + j], and that tap reads source
// position firsts[i] + j.
struct TapTable {
    int32_t* weights;  // 16.16 fixed point, 65536 standing for 1
    int32_t* firsts;   // per row, the source position of its tap 0, counted from 0 along a line or column
    TapRun* runs;      // one per output sample
    double* raw;       // rows of unnormalised kernel values while building (kMaxEstimateLanes)
    struct TapPhase* phases;  // rows already built, by phase, while building
    int32_t phaseSlots;       // entries of `phases`, a power of two
    void* block;       // the one allocation holding all of the above
};

struct AxisPlan {
    int32_t sourceLength;  // pixels along the axis in the pass's source image
    int32_t targetLength;  // output samples along the axis; rows of the table
    double offset;         // crop at the low edge of the axis, in source pixels
    int32_t columns;       // pixels per output line written by the pass
    int32_t lines;         // output lines written by the pass
    int32_t taps;          // taps per output sample
    int32_t stride;        // pixels per buffer row, source and destination alike
    double scale;          // output samples per source pixel
    double filterScale;    // scale if it is below 1, else 1
    double support;        // 3 / filterScale: half-width of the kernel in source pixels
    TapTable table;        // allocated and built for one frame, then freed
};

// The tables' heap, which the kernels' layouts share.  Tests swap these to
// make an allocation fail.  By default a frame's blocks come from a static
// arena of the module's where they fit (its pages stay put from frame to
// frame; the arena is empty again once every block is back) and from malloc
// and free otherwise.
extern void* (*g_tableAllocate)(size_t bytes);
extern void (*g_tableRelease)(void* block);

// The default heap itself, for tests that wrap it: a block of either heap
// goes back through TableHeapRelease, whichever gave it.
void* TableHeapAllocate(size_t bytes);
void TableHeapRelease(void* block);

// Bytes of the default heap's arena handed out and not all given back yet:
// 0 between frames.
size_t TableArenaBytesInUse();

// Takes the memory for the plan's table (targetLength rows of taps).  Fails,
// leaving the table empty, when either count is below 1, when the size does
// not fit the address space, or when the allocation fails.
bool AllocateTapTable(AxisPlan& plan);

// Gives the table's memory back and empties it; an empty table is left alone.
void FreeTapTable(AxisPlan& plan);

// Fills the allocated table from the plan's source length, target length,
// offset, taps, scale, filter scale and support.  A row whose taps all lie
// beyond the source gets weight 0 on every tap.
//
// Every row is, bit for bit, what BuildTapTableDirect gives: a row whose
// kernel arguments and clipping repeat an earlier row's copies its weights;
// the others are estimated several at a time (two; four at the AVX2 level,
// eight at the AVX-512 level) without the library's sine (Lanczos3Estimate)
// and computed with it wherever the estimate leaves a weight in doubt.
void BuildTapTable(AxisPlan& plan);

// The same table evaluated row by row and tap by tap with the library's
// sine: the definition BuildTapTable is held to.
void BuildTapTableDirect(AxisPlan& plan);

// Sets every row's run from its weights and first position (BuildTapTable
// does this itself; a table filled by other means needs it before a pass).
// The passes rely on what BuildTapTable guarantees: taps at or beyond the
// source length have weight 0.
void FindTapRuns(AxisPlan& plan);
