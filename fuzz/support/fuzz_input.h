// Reading a fuzz input as a stream of fields.
//
// Every field has a fixed width and is little-endian, so a corpus file means
// the same on every build.  Past the end of the input every field reads as
// zero: a short input is a valid input whose tail is zero, which lets the
// fuzzer start from tiny files and lets hand-made seeds stay short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t position;
};

inline FuzzInput MakeFuzzInput(const uint8_t* data, size_t size) { return {data, size, 0}; }

inline bool FuzzInputLeft(const FuzzInput& in) { return in.position < in.size; }

// Copies the next `count` bytes into `out`, zero-filling what the input lacks.
inline void FuzzReadBytes(FuzzInput& in, void* out, size_t count) {
    uint8_t* o = static_cast<uint8_t*>(out);
    const size_t available = in.position < in.size ? in.size - in.position : 0;
    const size_t taken = available < count ? available : count;
    if (taken > 0) std::memcpy(o, in.data + in.position, taken);
    if (taken < count) std::memset(o + taken, 0, count - taken);
    in.position += count;
}

inline uint8_t FuzzReadU8(FuzzInput& in) {
    uint8_t b;
    FuzzReadBytes(in, &b, 1);
    return b;
}

inline int32_t FuzzReadI32(FuzzInput& in) {
    uint8_t b[4];
    FuzzReadBytes(in, b, 4);
    const uint32_t u = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                       static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return static_cast<int32_t>(u);
}
