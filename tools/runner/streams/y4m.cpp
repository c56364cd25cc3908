/*
 * Parses and writes YUV4MPEG2 headers, reads frames from a FILE, and converts between its byte
 * planes and Pixel rows. The Y4mReader constructor consumes the header line, after which each
 * ReadFrame takes one FRAME line and a block of fixed size. PlanesToPixels and PixelsToPlanes
 * share no state with the reader: they work on a range of rows in the caller's buffers. In
 * between, a component is a 14-bit value (0 to 16383) less kComponentBias, held in a signed 16-bit
 * integer. With SSE2 the vector loops do most of a row and the scalar loops its end, so both must
 * round and clamp alike.
 */
#include "tools/runner/streams/y4m.h"

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/runner/errors.h"

namespace {

constexpr const char* kConvertHint =
    "convert with ffmpeg -pix_fmt yuv444p (8-bit) or -pix_fmt yuv444p16le -strict -1 (16-bit)";

// The header's sizes are capped far above any video so that sizes in bytes
// stay well inside 64 bits; the host's own limits are checked later.
constexpr int32_t kLargestDimension = 1 << 20;

// False for an empty string, so a field with nothing after its letter is refused as well.
bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes the whole field, letter included, so that the message can show it as written.
int32_t ParseDimension(const std::string& token) {
    const std::string digits = token.substr(1);
    // The order matters: std::stol runs only on one to seven digits, so it can neither throw nor
    // overflow a 32-bit long.
    if (!AllDigits(digits) || digits.size() > 7 || std::stol(digits) < 1 ||
        std::stol(digits) > kLargestDimension)
        FailRuntime("malformed YUV4MPEG2 header: bad size field " + Quoted(token) +
                    " (expected W<width> and H<height>, positive whole numbers)");
    return static_cast<int32_t>(std::stol(digits));
}

// "num:den", both whole numbers.
bool IsRatio(const std::string& s) {
    // The split is at the first colon, so "1:2:3" fails on its second part. Zeros are accepted:
    // "0:0" passes.
    const size_t colon = s.find(':');
    return colon != std::string::npos && AllDigits(s.substr(0, colon)) &&
           AllDigits(s.substr(colon + 1));
}

}  // namespace

// Expects the line without its newline. Fields may come in any order; when one is repeated the
// last wins, except that the X fields kept are collected.
Y4mFormat ParseY4mHeader(const std::string& line) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at <= line.size()) {
        size_t space = line.find(' ', at);
        if (space == std::string::npos) space = line.size();
        // Runs of blanks give no empty tokens, which the reading of t[0] and t.substr(1) below
        // depends on.
        if (space > at) tokens.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    if (tokens.empty() || tokens[0] != "YUV4MPEG2")
        FailRuntime("input is not a YUV4MPEG2 stream (it does not start with 'YUV4MPEG2 '): "
                    "decode it with ffmpeg -f yuv4mpegpipe");

    Y4mFormat f;
    std::string colourspace;
    bool haveWidth = false, haveHeight = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        const std::string value = t.substr(1);
        switch (t[0]) {
            case 'W': f.width = ParseDimension(t); haveWidth = true; break;
            case 'H': f.height = ParseDimension(t); haveHeight = true; break;
            case 'F':
                if (!IsRatio(value))
                    FailRuntime("malformed YUV4MPEG2 header: bad frame rate " + Quoted(t) +
                                " (expected F<num>:<den>)");
                f.rate = value;
                break;
            case 'A':
                if (!IsRatio(value))
                    FailRuntime("malformed YUV4MPEG2 header: bad pixel aspect " + Quoted(t) +
                                " (expected A<num>:<den>)");
                f.aspect = value;
                break;
            case 'I':
                if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr)
                    FailRuntime("malformed YUV4MPEG2 header: bad interlacing " + Quoted(t) +
                                " (expected Ip, It, Ib, Im or I?)");
                f.interlacing = value;
                break;
            case 'C': colourspace = value; break;
            case 'X':
                // These two are kept whole, with their X, so that FormatY4mHeader can write them
                // back unchanged; other X fields are dropped.
                if (value.rfind("YSCSS=", 0) == 0 || value.rfind("COLORRANGE=", 0) == 0)
                    f.extras.push_back(t);
                break;
            default: break;  // fields of other writers: not carried over
        }
    }
    if (!haveWidth || !haveHeight)
        FailRuntime("malformed YUV4MPEG2 header: it has no W<width> or no H<height> field");
    // Decided after the loop, because a header without a C field means 4:2:0 and must be refused
    // too. The match is exact: "444p10" or "444alpha" does not pass.
    if (colourspace == "444") {
        f.depth = 8;
    } else if (colourspace == "444p16") {
        f.depth = 16;
    } else {
        const std::string shown =
            colourspace.empty() ? "4:2:0 (the header has no C field)" : Quoted("C" + colourspace);
        FailRuntime("unsupported colourspace " + shown +
                    ": dravik reads 4:4:4 only (C444 or C444p16); " + kConvertHint);
    }
    return f;
}

// The reverse of ParseY4mHeader: fields left empty are omitted rather than filled with a default.
std::string FormatY4mHeader(const Y4mFormat& f) {
    std::string h = "YUV4MPEG2 W" + std::to_string(f.width) + " H" + std::to_string(f.height);
    if (!f.rate.empty()) h += " F" + f.rate;
    if (!f.interlacing.empty()) h += " I" + f.interlacing;
    if (!f.aspect.empty()) h += " A" + f.aspect;
    h += f.depth == 16 ? " C444p16" : " C444";
    for (const std::string& x : f.extras) h += " " + x;
    h += "\n";
    // The size counts the newline and the extras.
    if (h.size() > kY4mMaxHeaderBytes)
        FailRuntime("the output's YUV4MPEG2 header would be " + std::to_string(h.size()) +
                    " bytes, more than the 96 that ffmpeg reads: shorten the input's F or A "
                    "fields (for example F30000:1001)");
    return h;
}

// The messages use name_, since `name` has been moved from by the time the body runs.
Y4mReader::Y4mReader(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {
    // A header is a short line; anything much longer is not one.
    std::string line;
    const LineEnd end = ReadLine(4096, &line);
    if (end == LineEnd::Nothing) FailRuntime(name_ + " is empty: expected a YUV4MPEG2 stream");
    // Tested before truncation and length: a file of another kind may well lack a line end too,
    // and the message should name the real trouble.
    if (line.rfind("YUV4MPEG2", 0) != 0) ParseY4mHeader(line);  // says what it is not
    if (end == LineEnd::Eof)
        FailRuntime(name_ + " ends inside its YUV4MPEG2 header: the stream is truncated");
    if (end == LineEnd::TooLong)
        FailRuntime("malformed YUV4MPEG2 header in " + name_ + ": no end of line within 4096 bytes");
    // ReadLine drops the newline, so one is added: this is the distance from the start of the
    // stream to the first FRAME line.
    headerBytes_ = line.size() + 1;
    format_ = ParseY4mHeader(line);
}

// The newline is consumed but not stored. Nothing means the input ended before a single byte, Eof
// that it ended within a line; an empty line counts as Newline.
Y4mReader::LineEnd Y4mReader::ReadLine(size_t limit, std::string* line) {
    line->clear();
    for (;;) {
        const int c = std::getc(file_);
        if (c == EOF) {
            // getc gives EOF for a read error too, which must not pass for the normal end of the
            // stream.
            if (std::ferror(file_))
                FailRuntime("cannot read " + name_ + ": " + std::strerror(errno));
            return line->empty() ? LineEnd::Nothing : LineEnd::Eof;
        }
        if (c == '\n') return LineEnd::Newline;
        // Checked after the newline, so a line of exactly `limit` bytes is still accepted. The
        // byte that goes over is lost, so reading cannot resume after TooLong.
        if (line->size() == limit) return LineEnd::TooLong;
        line->push_back(static_cast<char>(c));
    }
}

// The input may end only between two frames; anywhere inside one is an error. After a throw,
// `planes` may be partly overwritten.
bool Y4mReader::ReadFrame(uint8_t* planes) {
    std::string line;
    const LineEnd end = ReadLine(1024, &line);
    if (end == LineEnd::Nothing) return false;
    const std::string frame = "frame " + std::to_string(framesRead_);
    // Accepts "FRAME" alone or followed by a blank and parameters, which are ignored; "FRAMES" is
    // refused. It comes before the checks of the line's end because a wrong frame size lands in
    // the middle of pixel data, where any kind of ending can turn up.
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
        FailRuntime("malformed YUV4MPEG2 stream in " + name_ + ": " + frame +
                    " does not start with 'FRAME' (found " + Quoted(line.substr(0, 16)) +
                    "); do the header's size and colourspace match the data?");
    if (end == LineEnd::Eof)
        FailRuntime(name_ + " ends inside the FRAME line of " + frame + ": the stream is truncated");
    if (end == LineEnd::TooLong)
        FailRuntime("malformed YUV4MPEG2 stream in " + name_ + ": the FRAME line of " + frame +
                    " has no end of line within 1024 bytes");
    const size_t want = static_cast<size_t>(format_.FrameBytes());
    const size_t got = std::fread(planes, 1, want, file_);
    if (got != want) {
        if (std::ferror(file_)) FailRuntime("cannot read " + name_ + ": " + std::strerror(errno));
        FailRuntime(name_ + " ends inside " + frame + " (" + std::to_string(got) + " of " +
                    std::to_string(want) + " bytes): the stream is truncated");
    }
    // Counted only once the frame is complete, so messages number the frame being read from 0.
    ++framesRead_;
    return true;
}

namespace {

// Pixels are written and read as 8-byte words holding one 6-byte pixel: one
// store or load a pixel instead of three.  Inside a row the two bytes beyond
// the pixel belong to the next one, which is written afterwards (or read and
// ignored); the last pixel of a row is moved with 6 bytes, so that nothing
// beyond the row is touched.
inline void PutPixel(Pixel* p, int32_t a, int32_t b, int32_t c, bool last) {
    // Each component goes through uint16_t first: a negative one widened directly would fill the
    // bits of its neighbours with ones. (-1, 2, 3) becomes 0x00030002FFFF. The 6-byte copy takes
    // the low bytes, which relies on little-endian order.
    const uint64_t v = static_cast<uint64_t>(static_cast<uint16_t>(a)) |
                       static_cast<uint64_t>(static_cast<uint16_t>(b)) << 16 |
                       static_cast<uint64_t>(static_cast<uint16_t>(c)) << 32;
    if (last) std::memcpy(p, &v, 6);
    else std::memcpy(p, &v, 8);
}

inline uint64_t GetPixel(const Pixel* p, bool last) {
    // Zeroed because the 6-byte copy leaves the top two bytes unset.
    uint64_t v = 0;
    if (last) std::memcpy(&v, p, 6);
    else std::memcpy(&v, p, 8);
    return v;
}

// The cast to int16_t brings the sign back: 0xFFFF is -1. The fourth 16-bit part of a word loaded
// inside a row belongs to the next pixel, so `i` stays within 0 to 2.
inline int32_t Component(uint64_t v, int i) {
    return static_cast<int16_t>(static_cast<uint16_t>(v >> (16 * i)));
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Adding 32, half of 64, rounds to nearest: with the bias restored, 6431 gives 100 and 6432 gives
// 101. The top value 16383 would round to 256, hence the clamp after the shift.
inline uint8_t To8(int32_t c) {
    return static_cast<uint8_t>(Clamp((c + kComponentBias + 32) >> 6, 0, 255));
}

inline void To16(int32_t c, uint8_t* out) {
    const uint32_t u = static_cast<uint32_t>(Clamp(c + kComponentBias, 0, 16383));
    // Repeating the top two bits at the bottom spreads the range fully: 16383 becomes 65532 | 3 =
    // 65535, and 0 stays 0. From16 drops those two bits again, so a component in range survives
    // the round trip.
    const uint32_t s = u << 2 | u >> 12;
    out[0] = static_cast<uint8_t>(s & 0xFF);
    out[1] = static_cast<uint8_t>(s >> 8);
}

// The bytes 0x02 0x80 (32770) give 128 * 64 + 0 = 8192 before the bias is taken off.
inline int32_t From16(const uint8_t* s) { return (s[1] << 6 | s[0] >> 2) - kComponentBias; }

#if defined(__SSE2__)

// Eight pixels at a time with SSE2 (the baseline of every build).  A pixel is
// moved as an 8-byte word as above, so the vector loops stop 8 pixels
// before the end of a row and the scalar loop finishes it.

// Interleaves eight components of each plane into eight pixels at dst.
inline void StoreEight(Pixel* dst, __m128i y, __m128i u, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yuLow = _mm_unpacklo_epi16(y, u), yuHigh = _mm_unpackhi_epi16(y, u);
    const __m128i vLow = _mm_unpacklo_epi16(v, zero), vHigh = _mm_unpackhi_epi16(v, zero);
    // p[i] holds y u v 0 of pixel 2i, then the same of pixel 2i + 1.
    const __m128i p[4] = {_mm_unpacklo_epi32(yuLow, vLow), _mm_unpackhi_epi32(yuLow, vLow),
                          _mm_unpacklo_epi32(yuHigh, vHigh), _mm_unpackhi_epi32(yuHigh, vHigh)};
    char* out = reinterpret_cast<char*>(dst);
    // Must run upwards: each 8-byte store puts two zero bytes on the next pixel, which the
    // following store replaces. The last one starts at byte 42 and ends at 50, two bytes past the
    // eight pixels, so a ninth pixel must follow in the row.
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * i), p[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * i + 6), _mm_srli_si128(p[i], 8));
    }
}

// Gathers eight pixels at src into eight components of each plane.
inline void LoadEight(const Pixel* src, __m128i* y, __m128i* u, __m128i* v) {
    const char* in = reinterpret_cast<const char*>(src);
    __m128i p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 12 * i)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 12 * i + 6)));
    // p[i] = y u v _ y u v _ of pixels 2i and 2i + 1.
    const __m128i a = _mm_unpacklo_epi16(p[0], p[1]), b = _mm_unpackhi_epi16(p[0], p[1]);
    const __m128i c = _mm_unpacklo_epi16(p[2], p[3]), d = _mm_unpackhi_epi16(p[2], p[3]);
    // a is y0 y2 u0 u2 v0 v2 _ _ and b the same for pixels 1 and 3, so e becomes y0 y1 y2 y3 u0 u1
    // u2 u3 and f becomes v0 v1 v2 v3 and four unused parts. g and h are the same for pixels 4 to
    // 7.
    const __m128i e = _mm_unpacklo_epi16(a, b), f = _mm_unpackhi_epi16(a, b);
    const __m128i g = _mm_unpacklo_epi16(c, d), h = _mm_unpackhi_epi16(c, d);
    *y = _mm_unpacklo_epi64(e, g);
    *u = _mm_unpackhi_epi64(e, g);
    *v = _mm_unpacklo_epi64(f, h);
}

inline __m128i From8x8(const uint8_t* s) {
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                        _mm_setzero_si128());
    // The largest sample gives 255 * 64 = 16320, which fits a signed 16-bit lane.
    return _mm_sub_epi16(_mm_slli_epi16(v, 6), _mm_set1_epi16(kComponentBias));
}

inline __m128i From16x8(const uint8_t* s) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // The shift must be the logical one: samples above 32767 look negative in a signed lane, and
    // 65535 has to give 16383. The eight samples are taken as little-endian, like From16.
    return _mm_sub_epi16(_mm_srli_epi16(v, 2), _mm_set1_epi16(kComponentBias));
}

// 8-bit: rounded (added with saturation, so that no component wraps), then
// clamped to 0..255 by the saturating pack.
inline void To8x8(__m128i c, uint8_t* out) {
    // The shift is arithmetic, so values below zero stay negative and the pack turns them into 0.
    // A sum held at 32767 gives 511, which packs to 255.
    const __m128i v = _mm_srai_epi16(_mm_adds_epi16(c, _mm_set1_epi16(kComponentBias + 32)), 6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
}

// 16-bit: clamped to 0..16383 (added with saturation, so that no component
// wraps), then the top bits repeated below.
inline void To16x8(__m128i c, uint8_t* out) {
    __m128i u = _mm_adds_epi16(c, _mm_set1_epi16(kComponentBias));
    // Signed minimum and maximum suit the lanes here; after them the left shift gives at most
    // 65532, so no bit is lost.
    u = _mm_max_epi16(_mm_min_epi16(u, _mm_set1_epi16(16383)), _mm_setzero_si128());
    const __m128i s = _mm_or_si128(_mm_slli_epi16(u, 2), _mm_srli_epi16(u, 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

#endif

}  // namespace

// `stride` counts pixels, not bytes. `planes` and `pixels` point at the whole frame even when only
// some rows are converted, and a negative `endRow` means down to the last row. A call writes only
// the pixels of its own rows.
void PlanesToPixels(const uint8_t* planes, const Y4mFormat& f, Pixel* pixels, int32_t stride,
                    int32_t firstRow, int32_t endRow) {
    const size_t w = static_cast<size_t>(f.width);
    const size_t h = static_cast<size_t>(f.height);
    // Bytes in one plane, taken from the full height whatever the row range, since the three
    // planes lie one after another.
    const size_t plane = w * h * static_cast<size_t>(f.BytesPerSample());
    const size_t end = endRow < 0 ? h : static_cast<size_t>(endRow);
    for (size_t y = static_cast<size_t>(firstRow); y < end; ++y) {
        Pixel* row = pixels + y * static_cast<size_t>(stride);
        if (f.depth == 8) {
            const uint8_t* p0 = planes + y * w;
            const uint8_t* p1 = p0 + plane;
            const uint8_t* p2 = p1 + plane;
            size_t x = 0;
#if defined(__SSE2__)
            // Strictly less, to leave at least one pixel for the scalar loop: with w = 16 one
            // round runs and eight pixels remain, with w = 8 none runs. At x + 8 == w the two
            // extra bytes of StoreEight would land beyond the row.
            for (; x + 8 < w; x += 8)
                StoreEight(row + x, From8x8(p0 + x), From8x8(p1 + x), From8x8(p2 + x));
#endif
            for (; x < w; ++x)
                PutPixel(row + x, p0[x] * 64 - kComponentBias, p1[x] * 64 - kComponentBias,
                         p2[x] * 64 - kComponentBias, x + 1 == w);
        } else {
            // Little-endian samples; the top 14 bits are kept.
            const uint8_t* p0 = planes + y * w * 2;
            const uint8_t* p1 = p0 + plane;
            const uint8_t* p2 = p1 + plane;
            size_t x = 0;
#if defined(__SSE2__)
            // x counts samples of two bytes, hence the 2 * x in the offsets.
            for (; x + 8 < w; x += 8)
                StoreEight(row + x, From16x8(p0 + 2 * x), From16x8(p1 + 2 * x), From16x8(p2 + 2 * x));
#endif
            for (; x < w; ++x)
                PutPixel(row + x, From16(p0 + 2 * x), From16(p1 + 2 * x), From16(p2 + 2 * x),
                         x + 1 == w);
        }
    }
}

// The reverse of PlanesToPixels, with the same rules for the stride and the rows. Components
// outside the 14-bit range are clamped here, not wrapped.
void PixelsToPlanes(const Pixel* pixels, int32_t stride, int32_t width, int32_t height, int depth,
                    uint8_t* planes, int32_t firstRow, int32_t endRow) {
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t plane = w * h * static_cast<size_t>(depth / 8);
    const size_t end = endRow < 0 ? h : static_cast<size_t>(endRow);
    for (size_t y = static_cast<size_t>(firstRow); y < end; ++y) {
        const Pixel* row = pixels + y * static_cast<size_t>(stride);
        // Any depth other than 8 takes the 16-bit branch, while the plane size follows depth / 8,
        // so the caller must pass 8 or 16.
        if (depth == 8) {
            uint8_t* p0 = planes + y * w;
            uint8_t* p1 = p0 + plane;
            uint8_t* p2 = p1 + plane;
            size_t x = 0;
#if defined(__SSE2__)
            // The same bound as when storing, here because LoadEight reads two bytes past its
            // eight pixels.
            for (; x + 8 < w; x += 8) {
                __m128i c0, c1, c2;
                LoadEight(row + x, &c0, &c1, &c2);
                To8x8(c0, p0 + x);
                To8x8(c1, p1 + x);
                To8x8(c2, p2 + x);
            }
#endif
            for (; x < w; ++x) {
                // The row's last pixel is loaded with 6 bytes, so nothing after it is read, even
                // at the end of the buffer.
                const uint64_t v = GetPixel(row + x, x + 1 == w);
                p0[x] = To8(Component(v, 0));
                p1[x] = To8(Component(v, 1));
                p2[x] = To8(Component(v, 2));
            }
        } else {
            uint8_t* p0 = planes + y * w * 2;
            uint8_t* p1 = p0 + plane;
            uint8_t* p2 = p1 + plane;
            size_t x = 0;
#if defined(__SSE2__)
            for (; x + 8 < w; x += 8) {
                __m128i c0, c1, c2;
                LoadEight(row + x, &c0, &c1, &c2);
                To16x8(c0, p0 + 2 * x);
                To16x8(c1, p1 + 2 * x);
                To16x8(c2, p2 + 2 * x);
            }
#endif
            // Finishes the row, or does all of it when there is no SSE2 or the width is 8 or less.
            for (; x < w; ++x) {
                const uint64_t v = GetPixel(row + x, x + 1 == w);
                To16(Component(v, 0), p0 + 2 * x);
                To16(Component(v, 1), p1 + 2 * x);
                To16(Component(v, 2), p2 + 2 * x);
            }
        }
    }
}
