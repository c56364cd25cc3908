// The row pass with AVX-512 and VNNI, in the 32-bit build: the kernels of
// rows_avx512.cpp with the hand-written loops' multiply-adds and their sums
// fused into vpdpwssd.  Natively built, nothing: there the AVX-512 kernels
// run at this level too (kernels.h).
#if defined(__i386__)
#define DRAVIK_ROWS_VNNI 1
#include "resize/x86/rows_avx512.cpp"
#endif
