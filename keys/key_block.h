// The persisted key list and the crop of a frame interpolated from it.
//
// The host saves the block's bytes with its project and restores them into the
// same storage, so the layout below is a file format: little-endian int32
// fields, 436 bytes, never reordered.
#pragma once

#include <cstdint>

// One key: a frame number and four crop edges, each whole pixels plus
// hundredths of a pixel.  The whole values come first, then the hundredths in
// the same edge order.
struct CropKey {
    int32_t frame;
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
    int32_t topHundredths;
    int32_t bottomHundredths;
    int32_t leftHundredths;
    int32_t rightHundredths;
};

constexpr int kKeySlots = 12;  // ten keys and two sentinels
constexpr int kMinKeys = 2;
constexpr int kMaxKeys = 10;

// slot[0]: start sentinel (frame -1); slot[1..count]: the keys;
// slot[count + 1]: end sentinel (frame = maximum frame + 1); the rest are
// leftovers of earlier edits.  count is 0 until the first set-up.
struct KeyBlock {
    int32_t count;
    CropKey slot[kKeySlots];
};

static_assert(sizeof(CropKey) == 36, "a key is nine int32");
static_assert(sizeof(KeyBlock) == 436, "the persisted block is 436 bytes");

// Crop of one frame in pixels.
struct CropRect {
    double top;
    double bottom;
    double left;
    double right;
};

// Module storage the host persists; zero when the module is loaded.
extern KeyBlock g_keyBlock;

// Sets up a block that holds no keys (count 0): writes the count (2), the
// start sentinel's frame (-1), key 2's frame (maxFrame, kept within
// 1 .. INT32_MAX - 1) and the end sentinel's frame (one later), and nothing
// else.  Key 1's frame and every edge of keys 1 and 2 are kept as the block
// holds them: in an untouched zero block that makes two uncropped keys on the
// first and last frame, while a restored block with count 0 keeps whatever
// those slots carry.  A block that already holds keys (count != 0) is left
// exactly as it is.
void InitKeyBlock(int32_t maxFrame);

// True when the block holds 2..10 keys whose frames strictly increase: the
// only lists from which a crop is interpolated.
bool KeyListIsWellFormed(const KeyBlock& block);

// The crop of a frame: linear between the two keys around it, none outside
// the first and the last key.  A list that is not well formed crops nothing;
// its bytes are only read.
CropRect InterpolateCrop(int32_t frame);
