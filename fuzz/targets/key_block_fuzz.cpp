// Fuzz target: a restored key block and frame numbers -> InterpolateCrop.
//
// Input: the 436 bytes of the block as the host restores them, then any
// number of 5-byte queries (a mode byte and an int32).  Mode bit 0 clear: the
// int32 is the frame number.  Set: it is an offset from the frame of slot
// (mode >> 1) % 12, so that frames on and next to the keys are reached from
// any block.  An input without queries asks for frame 0.
//
// Invariants, for every query:
// - every edge is finite;
// - the block is never written;
// - a list that is not well formed, or a frame before key 1 or after key N,
//   gives no crop at all;
// - otherwise every edge lies between the same edge of the keys on either
//   side of the frame (the key's own edge on a key's frame), up to rounding;
// - the answer depends on the key count and keys 1..N only: other bytes of
//   the block (sentinels, leftovers) changed by the host change nothing.
// Reading outside the block's twelve slots is caught by AddressSanitizer: the
// block is a global and so lies between redzones.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keys/key_block.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/fuzz_state.h"

namespace {

constexpr int kMaxQueries = 64;

double EdgeOf(const CropKey& k, int edge) {
    switch (edge) {
        case 0: return k.top + k.topHundredths * 0.01;
        case 1: return k.bottom + k.bottomHundredths * 0.01;
        case 2: return k.left + k.leftHundredths * 0.01;
        default: return k.right + k.rightHundredths * 0.01;
    }
}

double EdgeOf(const CropRect& c, int edge) {
    switch (edge) {
        case 0: return c.top;
        case 1: return c.bottom;
        case 2: return c.left;
        default: return c.right;
    }
}

bool SameBits(const CropRect& a, const CropRect& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int32_t FrameOfQuery(const KeyBlock& block, uint8_t mode, int32_t value) {
    if ((mode & 1) == 0) return value;
    const int64_t f = static_cast<int64_t>(block.slot[(mode >> 1) % kKeySlots].frame) + value;
    if (f < INT32_MIN) return INT32_MIN;
    if (f > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(f);
}

void CheckCrop(const KeyBlock& block, int32_t frame, const CropRect& crop) {
    for (int e = 0; e < 4; ++e) FUZZ_CHECK(std::isfinite(EdgeOf(crop, e)));

    const int n = block.count;
    const bool inRange = KeyListIsWellFormed(block) && frame >= block.slot[1].frame &&
                         frame <= block.slot[n].frame;
    if (!inRange) {
        const CropRect none = {0.0, 0.0, 0.0, 0.0};
        FUZZ_CHECK(SameBits(crop, none));
        return;
    }
    // The keys on either side: the last at or before the frame and the first
    // at or after it (the same key when the frame is a key's own).
    int below = 1;
    while (below < n && block.slot[below + 1].frame <= frame) ++below;
    int above = n;
    while (above > 1 && block.slot[above - 1].frame >= frame) --above;
    for (int e = 0; e < 4; ++e) {
        const double a = EdgeOf(block.slot[below], e);
        const double b = EdgeOf(block.slot[above], e);
        const double lowest = std::fmin(a, b), highest = std::fmax(a, b);
        // A product, a sum and a quotient, each rounded once.
        const double slack = 8 * 2.220446049250313e-16 * std::fmax(std::fabs(a), std::fabs(b));
        const double v = EdgeOf(crop, e);
        FUZZ_CHECK(v >= lowest - slack && v <= highest + slack);
    }
}

// The block with the bytes of every slot the crop may not depend on inverted:
// slot 0 and slots N+1..11 of a well-formed list; slots 0 and 11 of any other
// list (whose crop is none either way, and stays so while slots 1..10 and the
// count are kept).
KeyBlock WithUnreadBytesChanged(const KeyBlock& block) {
    KeyBlock other = block;
    const bool wellFormed = KeyListIsWellFormed(block);
    for (int s = 0; s < kKeySlots; ++s) {
        if (wellFormed && s >= 1 && s <= block.count) continue;
        if (!wellFormed && s >= 1 && s <= kMaxKeys) continue;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&other.slot[s]);
        for (size_t i = 0; i < sizeof(CropKey); ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    }
    return other;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetFuzzModuleState();
    FuzzInput in = MakeFuzzInput(data, size);
    KeyBlock saved;
    FuzzReadBytes(in, &saved, sizeof saved);
    const KeyBlock changed = WithUnreadBytesChanged(saved);

    int queries = 0;
    do {
        const uint8_t mode = FuzzReadU8(in);
        const int32_t value = FuzzReadI32(in);
        const int32_t frame = FrameOfQuery(saved, mode, value);

        std::memcpy(&g_keyBlock, &saved, sizeof saved);  // as the host restores it
        const CropRect crop = InterpolateCrop(frame);
        FUZZ_CHECK(std::memcmp(&g_keyBlock, &saved, sizeof saved) == 0);
        CheckCrop(saved, frame, crop);

        std::memcpy(&g_keyBlock, &changed, sizeof changed);
        const CropRect again = InterpolateCrop(frame);
        FUZZ_CHECK(std::memcmp(&g_keyBlock, &changed, sizeof changed) == 0);
        FUZZ_CHECK(SameBits(crop, again));
    } while (FuzzInputLeft(in) && ++queries < kMaxQueries);
    return 0;
}
