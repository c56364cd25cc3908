// PNG files of 8-bit RGB images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes width x height RGB pixels (rows packed) as a PNG.  Throws RunError.
std::vector<uint8_t> EncodePng(const uint8_t* rgb, int width, int height);
