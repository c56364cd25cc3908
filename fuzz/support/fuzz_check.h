// Invariant checks for the fuzz targets.
//
// A broken invariant prints where and what, then aborts: libFuzzer keeps the
// input as a finding, and the replay program (and so ctest) fails.  Unlike
// assert() this stays on in release builds.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzCheckFailed(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : FuzzCheckFailed(__FILE__, __LINE__, #condition))
