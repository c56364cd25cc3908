// Fuzz target: the runner's input -> its stream reader and its key parser.
//
// Input: a selector byte, then what it selects.
//   even: a YUV4MPEG2 stream.  One byte after the selector: bits 0-1 extra pixels a row
//         of the converted frame (the stride beyond the width), bits 2-7 the
//         row at which the conversion is split in two bands; then the stream
//         bytes, read through a FILE* as the runner reads its input.
//   odd:  keys.  Two int32, the input frame's width and height (1 + the
//         value modulo 2^20, the sizes a stream header can give), then text:
//         with selector bit 1 clear a key file (the --keys syntax); set, one
//         key a line as given on the command line, a line starting with 'r'
//         a --rect and any other a --key, the rest of the line its text.
//
// Everything must end in a parse or in a RunError with an exit code of the
// runner's and a message; any other exception, a crash or a hang is a
// finding.  Where a parse succeeds:
// - stream header: the sizes are 1 .. 2^20, the depth 8 or 16, the header
//   ends at its newline; written back with FormatY4mHeader (unless that is
//   refused as too long) it parses to the same fields;
// - frames: each holds exactly width x height x 3 samples, the bytes that
//   follow its FRAME line; converted to pixels (rows `stride` apart, in one
//   go and in two bands alike, into an exactly sized buffer) every component
//   lies in -8192 .. 8191, and converted back it gives the samples again
//   (their top 14 bits at 16 bits);
// - keys: none or 2..10, frames strictly increasing in 0 .. the largest key
//   frame, whole pixels >= 0 and hundredths 0..99, the crop of each axis
//   within what the sliders allow; the text check agrees with the full one;
//   each key written back as FRAME:T,B,L,R resolves to the same key.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "tools/runner/errors.h"
#include "tools/runner/streams/keys.h"
#include "tools/runner/streams/y4m.h"

namespace {

// Frames above this are not read: the run stays short (inputs are a few
// kilobytes, so a larger frame could only be truncated anyway).
constexpr uint64_t kMaxFrameBytes = 1 << 16;

void CheckError(const RunError& e) {
    FUZZ_CHECK(e.exitCode == kExitRuntime || e.exitCode == kExitUsage);
    FUZZ_CHECK(std::strlen(e.what()) > 0);
}

bool SameFormat(const Y4mFormat& a, const Y4mFormat& b) {
    return a.width == b.width && a.height == b.height && a.depth == b.depth && a.rate == b.rate &&
           a.interlacing == b.interlacing && a.aspect == b.aspect && a.extras == b.extras;
}

void CheckHeader(const Y4mFormat& f, const uint8_t* stream, size_t size, size_t headerBytes) {
    FUZZ_CHECK(f.width >= 1 && f.width <= (1 << 20) && f.height >= 1 && f.height <= (1 << 20));
    FUZZ_CHECK(f.depth == 8 || f.depth == 16);
    FUZZ_CHECK(headerBytes >= 1 && headerBytes <= size && stream[headerBytes - 1] == '\n');
    FUZZ_CHECK(std::memchr(stream, '\n', headerBytes - 1) == nullptr);
    std::string written;
    try {
        written = FormatY4mHeader(f);
    } catch (const RunError& e) {
        CheckError(e);
        return;  // longer than a reader accepts: refused, as it should be
    }
    FUZZ_CHECK(written.size() <= kY4mMaxHeaderBytes && written.back() == '\n');
    const Y4mFormat again = ParseY4mHeader(written.substr(0, written.size() - 1));
    FUZZ_CHECK(SameFormat(again, f));
}

// Planes -> pixels (whole and in two bands) -> planes.
void CheckConversion(const Y4mFormat& f, const std::vector<uint8_t>& planes, int32_t extra,
                     int32_t splitCode) {
    const int32_t stride = f.width + extra;
    const size_t count = static_cast<size_t>(f.height - 1) * static_cast<size_t>(stride) +
                         static_cast<size_t>(f.width);
    std::vector<Pixel> whole(count), bands(count);
    PlanesToPixels(planes.data(), f, whole.data(), stride);
    const int32_t split = splitCode % (f.height + 1);
    PlanesToPixels(planes.data(), f, bands.data(), stride, 0, split);
    PlanesToPixels(planes.data(), f, bands.data(), stride, split, -1);
    for (int32_t y = 0; y < f.height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(stride);
        FUZZ_CHECK(std::memcmp(&whole[row], &bands[row], static_cast<size_t>(f.width) * sizeof(Pixel)) == 0);
        for (int32_t x = 0; x < f.width; ++x)
            for (int16_t c : whole[row + static_cast<size_t>(x)].c)
                FUZZ_CHECK(c >= -kComponentBias && c < kComponentBias);
    }
    std::vector<uint8_t> back(planes.size());
    PixelsToPlanes(whole.data(), stride, f.width, f.height, f.depth, back.data());
    if (f.depth == 8) {
        FUZZ_CHECK(back == planes);
    } else {
        for (size_t i = 0; i < planes.size(); i += 2) {
            const unsigned s = planes[i] | planes[i + 1] << 8, b = back[i] | back[i + 1] << 8;
            FUZZ_CHECK(s >> 2 == b >> 2);
        }
    }
}

void FuzzStream(const uint8_t* data, size_t size) {
    FuzzInput in = MakeFuzzInput(data, size);
    FuzzReadU8(in);  // the selector
    const uint8_t layout = FuzzReadU8(in);
    const uint8_t* stream = data + (size < 2 ? size : 2);
    const size_t streamSize = size < 2 ? 0 : size - 2;
    // fmemopen wants a buffer of at least one byte; an empty stream is read
    // from a one-byte buffer whose only byte lies beyond the end.
    static const uint8_t kNothing = 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(streamSize > 0 ? stream : &kNothing),
                               streamSize > 0 ? streamSize : 1, "rb");
    FUZZ_CHECK(file != nullptr);
    if (streamSize == 0) std::fgetc(file);

    try {
        Y4mReader reader(file, "the input");
        const Y4mFormat& f = reader.Format();
        CheckHeader(f, stream, streamSize, reader.HeaderBytes());
        if (f.FrameBytes() <= kMaxFrameBytes) {
            std::vector<uint8_t> planes(static_cast<size_t>(f.FrameBytes()));
            long lastEnd = static_cast<long>(reader.HeaderBytes());
            while (reader.ReadFrame(planes.data())) {
                const long end = std::ftell(file);
                FUZZ_CHECK(end >= 0 && static_cast<size_t>(end) <= streamSize);
                // The FRAME line, then exactly the frame's bytes.
                const size_t frameStart = static_cast<size_t>(end) - planes.size();
                FUZZ_CHECK(frameStart >= static_cast<size_t>(lastEnd) + 6);
                FUZZ_CHECK(std::memcmp(stream + lastEnd, "FRAME", 5) == 0 && stream[frameStart - 1] == '\n');
                FUZZ_CHECK(std::memcmp(planes.data(), stream + frameStart, planes.size()) == 0);
                FUZZ_CHECK(planes.size() == static_cast<size_t>(f.width) * static_cast<size_t>(f.height) *
                                                3u * static_cast<size_t>(f.depth / 8));
                CheckConversion(f, planes, layout & 3, layout >> 2);
                lastEnd = end;
            }
            FUZZ_CHECK(static_cast<size_t>(reader.FramesRead()) <= streamSize / 6 + 1);
        }
    } catch (const RunError& e) {
        CheckError(e);
    }
    std::fclose(file);
}

std::string Hundredths(int32_t whole, int32_t hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", static_cast<int>(whole), static_cast<int>(hundredths));
    return text;
}

void CheckKeys(const std::vector<KeyText>& keys, int32_t width, int32_t height) {
    bool textOk = true;
    try {
        CheckKeyText(keys);
    } catch (const RunError& e) {
        CheckError(e);
        FUZZ_CHECK(e.exitCode == kExitUsage);
        textOk = false;
    }
    std::vector<KeyRequest> resolved;
    try {
        resolved = ResolveKeys(keys, width, height);
    } catch (const RunError& e) {
        CheckError(e);
        FUZZ_CHECK(e.exitCode == kExitUsage);
        return;
    }
    FUZZ_CHECK(textOk);
    FUZZ_CHECK(resolved.size() == keys.size());
    FUZZ_CHECK(resolved.empty() || (resolved.size() >= 2 && resolved.size() <= 10));
    std::vector<KeyText> written;
    for (size_t i = 0; i < resolved.size(); ++i) {
        const KeyRequest& r = resolved[i];
        FUZZ_CHECK(r.frame >= 0 && r.frame <= kLargestKeyFrame);
        if (i > 0) FUZZ_CHECK(r.frame > resolved[i - 1].frame);
        for (int e = 0; e < 4; ++e) FUZZ_CHECK(r.whole[e] >= 0 && r.hundredths[e] >= 0 && r.hundredths[e] <= 99);
        const int32_t lengths[2] = {height, width};
        for (int axis = 0; axis < 2; ++axis) {
            const int nearEdge = axis == 0 ? kTop : kLeft, farEdge = axis == 0 ? kBottom : kRight;
            const int64_t sum = static_cast<int64_t>(r.whole[nearEdge]) + r.whole[farEdge];
            if (lengths[axis] < 3)
                FUZZ_CHECK(sum == 0 && r.hundredths[nearEdge] == 0 && r.hundredths[farEdge] == 0);
            else
                FUZZ_CHECK(sum <= static_cast<int64_t>(lengths[axis]) - 3);
        }
        KeyText k;
        k.text = std::to_string(r.frame) + ":" + Hundredths(r.whole[kTop], r.hundredths[kTop]) + "," +
                 Hundredths(r.whole[kBottom], r.hundredths[kBottom]) + "," +
                 Hundredths(r.whole[kLeft], r.hundredths[kLeft]) + "," +
                 Hundredths(r.whole[kRight], r.hundredths[kRight]);
        k.origin = "written back";
        written.push_back(k);
    }
    const std::vector<KeyRequest> again = ResolveKeys(written, width, height);
    FUZZ_CHECK(again.size() == resolved.size());
    for (size_t i = 0; i < again.size(); ++i) {
        FUZZ_CHECK(again[i].frame == resolved[i].frame);
        FUZZ_CHECK(std::memcmp(again[i].whole, resolved[i].whole, sizeof again[i].whole) == 0);
        FUZZ_CHECK(std::memcmp(again[i].hundredths, resolved[i].hundredths, sizeof again[i].hundredths) == 0);
    }
}

void FuzzKeys(const uint8_t* data, size_t size) {
    FuzzInput in = MakeFuzzInput(data, size);
    const uint8_t selector = FuzzReadU8(in);
    const int32_t width = 1 + static_cast<int32_t>(static_cast<uint32_t>(FuzzReadI32(in)) % (1u << 20));
    const int32_t height = 1 + static_cast<int32_t>(static_cast<uint32_t>(FuzzReadI32(in)) % (1u << 20));
    const size_t textStart = in.position < size ? in.position : size;
    const std::string text(reinterpret_cast<const char*>(data) + textStart, size - textStart);

    std::vector<KeyText> keys;
    if ((selector & 2) == 0) {
        std::istringstream stream(text);
        try {
            keys = ReadKeyStream(stream, "keys.txt");
        } catch (const RunError& e) {
            CheckError(e);
            FUZZ_CHECK(e.exitCode == kExitUsage);
            return;
        }
        for (const KeyText& k : keys) {
            FUZZ_CHECK(!k.text.empty() && k.text.find_first_of(" \t\r\n#") == std::string::npos);
            FUZZ_CHECK(k.origin.rfind("keys.txt:", 0) == 0);
        }
    } else {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            KeyText k;
            k.rect = text[at] == 'r';
            k.text = text.substr(at + 1, end - at - (end > at ? 1 : 0));
            k.origin = k.rect ? "--rect" : "--key";
            keys.push_back(k);
            at = end + 1;
        }
    }
    CheckKeys(keys, width, height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        if (size > 0 && (data[0] & 1) != 0) FuzzKeys(data, size);
        else FuzzStream(data, size);
    } catch (const RunError& e) {
        FuzzCheckFailed(__FILE__, __LINE__, (std::string("RunError escaped a check: ") + e.what()).c_str());
    } catch (const std::exception& e) {
        FuzzCheckFailed(__FILE__, __LINE__, (std::string("not a RunError: ") + e.what()).c_str());
    }
    return 0;
}
