#include "keys/key_block.h"

#include <cstdint>

KeyBlock g_keyBlock;

void InitKeyBlock(int32_t maxFrame) {
    if (g_keyBlock.count != 0) return;
    // Key 2 sits on the last frame and the end sentinel one frame later.  The
    // maximum is kept within 1 .. INT32_MAX - 1 so that the sentinel fits in
    // an int32 and the two keys are distinct frames even when the host reports
    // a clip of a single frame (maximum 0) or none at all.
    if (maxFrame < 1) maxFrame = 1;
    if (maxFrame > INT32_MAX - 1) maxFrame = INT32_MAX - 1;
    g_keyBlock.count = 2;
    g_keyBlock.slot[0].frame = -1;
    g_keyBlock.slot[2].frame = maxFrame;
    g_keyBlock.slot[3].frame = maxFrame + 1;
}

bool KeyListIsWellFormed(const KeyBlock& block) {
    if (block.count < kMinKeys || block.count > kMaxKeys) return false;
    for (int s = 2; s <= block.count; ++s)
        if (block.slot[s].frame <= block.slot[s - 1].frame) return false;
    return true;
}

namespace {

// The hundredths are scaled by the double constant 0.01 rather than divided
// by 100: the two differ in the last bit for some values (35 is one), and the
// filter's output is defined by the former.
double Edge(int32_t whole, int32_t hundredths) {
    return static_cast<double>(whole) + static_cast<double>(hundredths) * 0.01;
}

double Blend(double a, double b, double dA, double dB, double span) {
    return (a * dB + b * dA) / span;
}

}  // namespace

CropRect InterpolateCrop(int32_t frame) {
    const CropRect none = {0.0, 0.0, 0.0, 0.0};
    const KeyBlock& block = g_keyBlock;
    if (!KeyListIsWellFormed(block)) return none;
    const int n = block.count;
    if (frame < block.slot[1].frame || frame > block.slot[n].frame) return none;

    int i = 2;
    while (i <= n && frame > block.slot[i].frame) ++i;
    const CropKey& a = block.slot[i - 1];
    const CropKey& b = block.slot[i];
    // Differences of two int32 are exact in double and cannot overflow there.
    const double dA = static_cast<double>(frame) - static_cast<double>(a.frame);
    const double dB = static_cast<double>(b.frame) - static_cast<double>(frame);
    const double span = dA + dB;  // > 0: the frames strictly increase

    CropRect crop;
    crop.top = Blend(Edge(a.top, a.topHundredths), Edge(b.top, b.topHundredths), dA, dB, span);
    crop.bottom = Blend(Edge(a.bottom, a.bottomHundredths), Edge(b.bottom, b.bottomHundredths),
                        dA, dB, span);
    crop.left = Blend(Edge(a.left, a.leftHundredths), Edge(b.left, b.leftHundredths), dA, dB, span);
    crop.right = Blend(Edge(a.right, a.rightHundredths), Edge(b.right, b.rightHundredths), dA, dB,
                       span);
    return crop;
}
