// YUV4MPEG2 streams of 4:4:4 video, 8-bit (C444) or 16-bit little-endian
// (C444p16): the stream header, frame by frame reading and writing, and the
// mapping between the stream's unsigned samples and the filter's signed
// pixel components.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_abi.h"

// What a stream header says.  Fields the runner passes through are kept as
// the text they had (without their tag letter); an empty string means the
// header did not have the field.
struct Y4mFormat {
    int32_t width = 0;
    int32_t height = 0;
    int depth = 8;                    // bits per sample: 8 or 16
    std::string rate;                 // F: "num:den"
    std::string interlacing;          // I: p, t, b, m or ?
    std::string aspect;               // A: pixel aspect "num:den"
    std::vector<std::string> extras;  // X fields kept: XYSCSS=, XCOLORRANGE=

    int BytesPerSample() const { return depth / 8; }
    // Bytes of one frame's three planes, without its FRAME line.
    uint64_t FrameBytes() const {
        return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u *
               static_cast<uint64_t>(BytesPerSample());
    }
};

// ffmpeg's reader rejects a stream header longer than this, its newline
// included.
constexpr size_t kY4mMaxHeaderBytes = 96;

// Parses a stream header line, its newline removed.  Throws RunError (exit
// code 1) naming what is wrong, and for a colourspace other than 4:4:4 the
// ffmpeg options that produce one.
Y4mFormat ParseY4mHeader(const std::string& line);

// The stream header for a format, newline included.  Throws RunError when it
// would be longer than ffmpeg accepts.
std::string FormatY4mHeader(const Y4mFormat& format);

// Reads a stream from an open file: the header on construction, then one
// frame at a time.  `name` is how messages refer to the input.
class Y4mReader {
public:
    Y4mReader(std::FILE* file, std::string name);
    const Y4mFormat& Format() const { return format_; }
    // Bytes of the stream header, its newline included.
    size_t HeaderBytes() const { return headerBytes_; }
    // Reads the next frame's planes into `planes` (FrameBytes() bytes).
    // Answers false at the end of the stream; throws RunError on a malformed
    // FRAME line, a truncated frame or a read error.
    bool ReadFrame(uint8_t* planes);
    int64_t FramesRead() const { return framesRead_; }
    // After the caller has moved the file to the start of frame `frame`'s
    // FRAME line: the frame number messages give the next frame.
    void SetNextFrame(int64_t frame) { framesRead_ = frame; }

private:
    enum class LineEnd { Newline, Nothing, Eof, TooLong };
    // Reads up to a newline (not stored), at most `limit` bytes of it.
    LineEnd ReadLine(size_t limit, std::string* line);
    std::FILE* file_;
    std::string name_;
    Y4mFormat format_;
    size_t headerBytes_ = 0;
    int64_t framesRead_ = 0;
};

// Sample mapping.  The filter's components are signed 16-bit and its
// Lanczos-3 kernel overshoots: over both passes by at most a factor of about
// 2.46 of the input's swing (the sum of the absolute weights of one pass is
// at most about 1.57).  Samples are therefore placed on a 14-bit scale
// centred on zero, -8192 .. 8191, so that every result, and every 32-bit
// accumulator of the passes, stays far from wrapping:
//   8-bit   s -> s * 64 - 8192                       (exact both ways)
//   16-bit  s -> (s >> 2) - 8192                     (the top 14 bits)
// and back, rounded and clamped to the sample range:
//   8-bit   c -> clamp((c + 8192 + 32) >> 6, 0, 255)
//   16-bit  c -> u = clamp(c + 8192, 0, 16383), s = u << 2 | u >> 12
// (the 16-bit way back repeats the top bits so that 16383 becomes 65535).
constexpr int32_t kComponentBias = 8192;

// Converts one frame's planes (Y, Cb, Cr) into pixels, rows `stride` pixels
// apart: the rows firstRow .. endRow - 1 (endRow < 0: to the last row).
void PlanesToPixels(const uint8_t* planes, const Y4mFormat& format, Pixel* pixels, int32_t stride,
                    int32_t firstRow = 0, int32_t endRow = -1);

// Converts pixels (width x height, rows `stride` apart) back into planes of
// the given depth: the rows firstRow .. endRow - 1 (endRow < 0: to the last).
void PixelsToPlanes(const Pixel* pixels, int32_t stride, int32_t width, int32_t height, int depth,
                    uint8_t* planes, int32_t firstRow = 0, int32_t endRow = -1);
