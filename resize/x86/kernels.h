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

#include <cstdint>

#include "host/host_abi.h"
#include "resize/tap_table.h"
#include "resize/x86/column_layout.h"
#include "resize/x86/row_layout.h"

typedef bool (*PassKernel)(const AxisPlan& plan, const Pixel* source, Pixel* destination);

// The same passes a range of lines at a time, for running them by bands:
// the layout is prepared once (rows: PrepareRows*, given back with
// ReleaseRowLayout; columns: BuildColumnLayout / FreeColumnLayout, the same
// at every level), then each call writes the destination lines
// begin .. end - 1 (output lines of the pass, 0 <= begin <= end <= plan.lines)
// and reads only the source lines those need.
typedef bool (*RowPrepare)(const AxisPlan& plan, RowLayout& layout);
typedef void (*RowRange)(const AxisPlan& plan, const RowLayout& layout, const Pixel* source,
                         Pixel* destination, int32_t begin, int32_t end);
typedef void (*ColumnRange)(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                            Pixel* destination, int32_t begin, int32_t end);

#if defined(__i386__) || defined(__x86_64__)
bool ResampleRowsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleRowsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleRowsAvx512(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleColumnsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleColumnsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleColumnsAvx512(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool ResampleColumnsAvx512Vnni(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool PrepareRowsSse2(const AxisPlan& plan, RowLayout& layout);
bool PrepareRowsAvx2(const AxisPlan& plan, RowLayout& layout);
bool PrepareRowsAvx512(const AxisPlan& plan, RowLayout& layout);
void RunRowsSse2(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                 int32_t begin, int32_t end);
void RunRowsAvx2(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                 int32_t begin, int32_t end);
void RunRowsAvx512(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                   int32_t begin, int32_t end);
#if defined(__i386__)
bool ResampleRowsAvx512Vnni(const AxisPlan& plan, const Pixel* source, Pixel* destination);
bool PrepareRowsAvx512Vnni(const AxisPlan& plan, RowLayout& layout);
void RunRowsAvx512Vnni(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                       int32_t begin, int32_t end);
#endif
void RunColumnsSse2(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                    Pixel* destination, int32_t begin, int32_t end);
void RunColumnsAvx2(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                    Pixel* destination, int32_t begin, int32_t end);
void RunColumnsAvx512(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                      Pixel* destination, int32_t begin, int32_t end);
void RunColumnsAvx512Vnni(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                          Pixel* destination, int32_t begin, int32_t end);
#endif

// Which kernels exist in this build, by level; null where a level has none
// of its own, and the next lower level's then runs.  Bands are given per
// pass: {PrepareRows*, RunRows*} and RunColumns*.
#if defined(__i386__) || defined(__x86_64__)
#define DRAVIK_ROWS_SSE2 ResampleRowsSse2
#define DRAVIK_ROWS_AVX2 ResampleRowsAvx2
#define DRAVIK_ROWS_AVX512 ResampleRowsAvx512
#define DRAVIK_COLUMNS_SSE2 ResampleColumnsSse2
#define DRAVIK_COLUMNS_AVX2 ResampleColumnsAvx2
#define DRAVIK_COLUMNS_AVX512 ResampleColumnsAvx512
#define DRAVIK_ROW_BANDS_SSE2 {PrepareRowsSse2, RunRowsSse2}
#define DRAVIK_ROW_BANDS_AVX2 {PrepareRowsAvx2, RunRowsAvx2}
#define DRAVIK_ROW_BANDS_AVX512 {PrepareRowsAvx512, RunRowsAvx512}
#define DRAVIK_COLUMN_BANDS_SSE2 RunColumnsSse2
#define DRAVIK_COLUMN_BANDS_AVX2 RunColumnsAvx2
#define DRAVIK_COLUMN_BANDS_AVX512 RunColumnsAvx512
// The row pass has a VNNI kernel of its own in the 32-bit build only
// (rows_avx512vnni.cpp: the hand-written loops with their multiply-adds
// fused into vpdpwssd).  Natively the fused AVX-512 kernel was no faster, so
// the AVX-512 one runs at that level too.
#if defined(__i386__)
#define DRAVIK_ROWS_AVX512VNNI ResampleRowsAvx512Vnni
#define DRAVIK_ROW_BANDS_AVX512VNNI {PrepareRowsAvx512Vnni, RunRowsAvx512Vnni}
#else
#define DRAVIK_ROWS_AVX512VNNI nullptr
#define DRAVIK_ROW_BANDS_AVX512VNNI {nullptr, nullptr}
#endif
#define DRAVIK_COLUMNS_AVX512VNNI ResampleColumnsAvx512Vnni
#define DRAVIK_COLUMN_BANDS_AVX512VNNI RunColumnsAvx512Vnni
#else
#define DRAVIK_ROWS_SSE2 nullptr
#define DRAVIK_ROWS_AVX2 nullptr
#define DRAVIK_ROWS_AVX512 nullptr
#define DRAVIK_COLUMNS_SSE2 nullptr
#define DRAVIK_COLUMNS_AVX2 nullptr
#define DRAVIK_COLUMNS_AVX512 nullptr
#define DRAVIK_ROW_BANDS_SSE2 {nullptr, nullptr}
#define DRAVIK_ROW_BANDS_AVX2 {nullptr, nullptr}
#define DRAVIK_ROW_BANDS_AVX512 {nullptr, nullptr}
#define DRAVIK_COLUMN_BANDS_SSE2 nullptr
#define DRAVIK_COLUMN_BANDS_AVX2 nullptr
#define DRAVIK_COLUMN_BANDS_AVX512 nullptr
#define DRAVIK_ROWS_AVX512VNNI nullptr
#define DRAVIK_COLUMNS_AVX512VNNI nullptr
#define DRAVIK_ROW_BANDS_AVX512VNNI {nullptr, nullptr}
#define DRAVIK_COLUMN_BANDS_AVX512VNNI nullptr
#endif

// The kernel tables by level, for the dispatcher and the tests.
#define DRAVIK_ROW_KERNELS \
    {nullptr, DRAVIK_ROWS_SSE2, DRAVIK_ROWS_AVX2, DRAVIK_ROWS_AVX512, DRAVIK_ROWS_AVX512VNNI}
#define DRAVIK_COLUMN_KERNELS \
    {nullptr, DRAVIK_COLUMNS_SSE2, DRAVIK_COLUMNS_AVX2, DRAVIK_COLUMNS_AVX512, DRAVIK_COLUMNS_AVX512VNNI}
