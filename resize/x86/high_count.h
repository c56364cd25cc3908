// Counting the weights with a high half, for sizing the layouts' lists of
// them.  Compiled at the module's baseline, like the layouts.
#pragma once

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

// Whether a weight has a high half: it lies outside -32768..32767.
inline bool HasHighHalf(int32_t w) { return static_cast<uint32_t>(w) + 32768u > 0xFFFFu; }

// The weights of weights[0 .. count - 1] with a high half, four at a time.
inline uint64_t CountHighHalves(const int32_t* weights, size_t count) {
    const __m128i above = _mm_set1_epi32(32767);
    const __m128i below = _mm_set1_epi32(-32768);
    uint64_t total = 0;
    size_t k = 0;
    while (count - k >= 4) {
        // At most 2^16 blocks of four per partial sum: no lane passes 2^18.
        const size_t end = count - k > (size_t{4} << 16) ? k + (size_t{4} << 16) : count - (count - k) % 4;
        __m128i sum = _mm_setzero_si128();
        for (; k < end; k += 4) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k));
            const __m128i high = _mm_or_si128(_mm_cmpgt_epi32(w, above), _mm_cmplt_epi32(w, below));
            sum = _mm_sub_epi32(sum, high);
        }
        uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
        total += static_cast<uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
    for (; k < count; ++k) total += HasHighHalf(weights[k]) ? 1 : 0;
    return total;
}
