// The per-frame callback: crop and scale one frame in place.
#pragma once

#include <cstdint>

#include "host/host_abi.h"
#include "resize/tap_table.h"

// The plans of the current frame: the horizontal one drives the row pass, the
// vertical one the column pass.  Rewritten for every frame; their tables are
// empty between calls.
extern AxisPlan g_horizontalPlan;
extern AxisPlan g_verticalPlan;

// Plans one axis.  The crop keeps nearEdge .. length - farEdge, however
// little that is and with edges beyond the frame too; a crop that keeps
// nothing or less, or whose edges are not finite, is not applied on this
// axis (offset 0, the whole axis kept).  taps is at most the source length
// (no row has weight on more pixels than the source has); it is 0 when the
// kernel would need more taps than an int32 counts (a target length below 1
// gives that too).
void PlanAxis(AxisPlan& plan, int32_t sourceLength, int32_t targetLength, double nearEdge,
              double farEdge, int32_t columns, int32_t lines, int32_t stride);

// Fills both plans for the frame from its crop, the output size on the
// sliders and the frame's geometry.
void PlanAxes(int32_t frameNumber, const FilterTable* record, const FrameContext* frame);

// Crops the frame to its interpolated rectangle and scales it to the output
// size: the result lies in the edit buffer, whose width and height become the
// output size, and the callback answers 1.  A frame it cannot produce (an
// unusable geometry, an output size the buffers cannot hold, or memory that
// cannot be had) is handed back exactly as it came, with 0.
int DRAVIK_CDECL ProcessFrame(FilterTable* record, FrameContext* frame);
