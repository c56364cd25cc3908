// The vector versions of the two passes, one file per instruction set, each
// compiled with that set's flags and called only once the processor is known
// to have it (simd_level.h).
//
// Each takes its plan, with the table built, and the two buffers, and writes
// exactly the bytes the plain pass writes.  A kernel may take working memory
// for the call, through the tables' heap (g_tableAllocate), and gives it back
// before it returns; it answers false, having written nothing, when it
// cannot get it, and the plain pass runs instead.
//
// The files share no inline code with the rest of the module: an inline
// function compiled with wider flags could otherwise be the copy the linker
// keeps for every caller.
#pragma once

#include "host/host_abi.h"
#include "resize/tap_table.h"

typedef bool (*PassKernel)(const AxisPlan& plan, const Pixel* source, Pixel* destination);

#if defined(__i386__) || defined(__x86_64__)
bool ResampleRowsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleRowsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleColumnsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleColumnsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination);
#endif

// Which kernels exist in this build.
#if defined(__i386__) || defined(__x86_64__)
#define DRAVIK_ROWS_SSE2 ResampleRowsSse2
#define DRAVIK_ROWS_AVX2 ResampleRowsAvx2
#define DRAVIK_COLUMNS_SSE2 ResampleColumnsSse2
#define DRAVIK_COLUMNS_AVX2 ResampleColumnsAvx2
#else
#define DRAVIK_ROWS_SSE2 nullptr
#define DRAVIK_ROWS_AVX2 nullptr
#define DRAVIK_COLUMNS_SSE2 nullptr
#define DRAVIK_COLUMNS_AVX2 nullptr
#endif
