// The column pass with AVX-512 and VNNI: the kernel of columns_avx512.inc
// with every multiply-add and its sum fused into one vpdpwssd.
#define DRAVIK_COLUMNS_VNNI 1
#include "resize/x86/columns_avx512.inc"

void RunColumnsAvx512Vnni(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                          Pixel* destination, int32_t begin, int32_t end) {
    RunRange(plan, layout, source, destination, begin, end);
}

bool ResampleColumnsAvx512Vnni(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleWhole(plan, source, destination);
}
