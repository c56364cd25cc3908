// The row pass with AVX-512 and VNNI: the kernel of rows_avx512.inc with
// every multiply-add and its sum fused into one vpdpwssd.
#define DRAVIK_ROWS_VNNI 1
#include "resize/x86/rows_avx512.inc"

bool PrepareRowsAvx512Vnni(const AxisPlan& plan, RowLayout& layout) { return Prepare(plan, layout); }

void RunRowsAvx512Vnni(const AxisPlan& plan, const RowLayout& layout, const Pixel* source,
                       Pixel* destination, int32_t begin, int32_t end) {
    RunRange(plan, layout, source, destination, begin, end);
}

bool ResampleRowsAvx512Vnni(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleWhole(plan, source, destination);
}
