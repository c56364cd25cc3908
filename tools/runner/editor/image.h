// Frames as pictures for the page: a 4:4:4 Y4M frame's planes turned into
// 8-bit RGB at a display size and encoded as PNG.
//
// The conversion is integer and documented, so that a test can repeat it
// exactly.  Samples are first taken to 8 bits (16-bit: the top byte).  A
// smaller display size averages boxes of source pixels per plane: output
// pixel x covers source columns [x*W/w, (x+1)*W/w) (integer division), the
// same for rows, rounded to nearest; the same size copies.  Then, with
// d = Cb - 128, e = Cr - 128 and c = 298 * (Y - 16) for limited range
// (XCOLORRANGE=FULL: c = 256 * Y), each channel is (c + k + 128) >> 8,
// clamped to 0..255, with k from the matrix: BT.709 for frames at least
// 1280 wide or 720 high, BT.601 otherwise (limited range: 709 R 459e,
// G -55d -136e, B 541d; 601 R 409e, G -100d -208e, B 516d; full range: 709
// R 403e, G -48d -120e, B 475d; 601 R 359e, G -88d -183e, B 454d).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/runner/streams/y4m.h"

// The RGB pixels (rows packed) of a frame shown at width x height, at most
// the frame's own size.
std::vector<uint8_t> FrameToRgb(const uint8_t* planes, const Y4mFormat& format, int32_t width,
                                int32_t height);

// The same, encoded as a PNG (its data stored uncompressed: the page is on
// the same machine).  Throws RunError.
std::vector<uint8_t> FrameToPng(const uint8_t* planes, const Y4mFormat& format, int32_t width,
                                int32_t height);

// The display height for `width` keeping the frame's shape (at least 1).
int32_t DisplayHeight(const Y4mFormat& format, int32_t width);
