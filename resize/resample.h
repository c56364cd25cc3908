// The two resampling passes over the host's pixel buffers.
//
// Each pass reads its plan's built TapTable and writes only the first
// plan.columns pixels of the first plan.lines rows of its destination; rows
// of both buffers are plan.stride pixels apart.  Every component is
//   acc = sum of weight * component   (32-bit, wrapping)
//   out = low 16 bits of ((acc + 32768) >> 16, arithmetic)
// with no clamping: the kernel's overshoot passes through.  Taps outside a
// row's run of weighted taps are never read.  Source and destination must
// not overlap.
#pragma once

#include "host/host_abi.h"
#include "resize/tap_table.h"

// Resamples every line along the row, with the horizontal plan: line r of
// the destination gets plan.columns samples from line r of the source.
// Runs the vector code of the active level (simd_level.h).
void ResampleRows(const Pixel* source, Pixel* destination);

// Resamples every column, with the vertical plan: output line i mixes the
// source lines its table row names.  Runs the vector code of the active
// level.
void ResampleColumns(const Pixel* source, Pixel* destination);

// Both passes of a frame: rows from `frame` into `scratch`, then columns
// from `scratch` back into `frame`, with the same results as ResampleRows
// followed by ResampleColumns (scratch included).  The vector levels run the
// two interleaved by bands of lines, so that the column pass finds the row
// pass's output still in the cache; an output line then replaces a frame
// line only once the row pass has read it.
void ResampleFrame(Pixel* frame, Pixel* scratch);

// The portable versions of the two passes, for any plan with a built table:
// the reference every vector version is held to, byte for byte.
void ResampleRowsPlain(const AxisPlan& plan, const Pixel* source, Pixel* destination);
void ResampleColumnsPlain(const AxisPlan& plan, const Pixel* source, Pixel* destination);
