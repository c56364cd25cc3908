// The column pass with AVX-512 (F, BW, VL): the kernel of columns_avx512.inc
// with pmaddwd and paddd for every multiply-add.
#define DRAVIK_COLUMNS_VNNI 0
#include "resize/x86/columns_avx512.inc"

void RunColumnsAvx512(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                      Pixel* destination, int32_t begin, int32_t end) {
    RunRange(plan, layout, source, destination, begin, end);
}

bool ResampleColumnsAvx512(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleWhole(plan, source, destination);
}
