// The row pass with AVX-512 (F, BW, VL): the kernel of rows_avx512.inc with
// pmaddwd and paddd for every multiply-add.
#define DRAVIK_ROWS_VNNI 0
#include "resize/x86/rows_avx512.inc"

bool PrepareRowsAvx512(const AxisPlan& plan, RowLayout& layout) { return Prepare(plan, layout); }

void RunRowsAvx512(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                   int32_t begin, int32_t end) {
    RunRange(plan, layout, source, destination, begin, end);
}

bool ResampleRowsAvx512(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleWhole(plan, source, destination);
}
