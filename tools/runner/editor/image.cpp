/*
 * Turns planar 4:4:4 frames into packed RGB and wraps that in a PNG. FrameToPng clamps the size,
 * has FrameToRgb shrink each plane by box averages and convert the means with the factors
 * MatrixFor picks, then passes the pixels to EncodeStoredPng. The encoder writes chunks through
 * PngOut, whose Begin and End must pair up around a chunk's data, and cuts the rows into stored
 * blocks while it keeps the zlib checksum.
 */
#include "tools/runner/editor/image.h"

#include <algorithm>

#include "tools/runner/errors.h"

namespace {

// PNG with the image data in stored (uncompressed) deflate blocks: the page
// is on the same machine, where a few megabytes cost less to send than to
// compress (stb's encoder takes about 100 ms for a 1280x720 frame, this
// about 5).
uint32_t g_crcTable[256];

// Each entry holds the CRC-32 remainder of one byte value, worked out bit by bit, so that End can
// go a byte at a time.
void MakeCrcTable() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crcTable[n] = c;
    }
}

struct PngOut {
    std::vector<uint8_t> bytes;
    void Be32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
    }
    // A chunk: length, type and data, then the CRC of type and data.
    size_t Begin(const char* type) {
        // A placeholder: the length is known only in End, which patches these four bytes.
        Be32(0);
        const size_t start = bytes.size();
        bytes.insert(bytes.end(), type, type + 4);
        return start;
    }
    void End(size_t start) {
        // start is at the type, whose 4 bytes the length leaves out but the CRC covers.
        const uint32_t length = static_cast<uint32_t>(bytes.size() - start - 4);
        for (int i = 0; i < 4; ++i) bytes[start - 4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = start; i < bytes.size(); ++i) c = g_crcTable[(c ^ bytes[i]) & 255] ^ (c >> 8);
        Be32(c ^ 0xFFFFFFFFu);
    }
};

std::vector<uint8_t> EncodeStoredPng(const uint8_t* rgb, int32_t width, int32_t height) {
    // A static's initialiser runs once, even with several threads calling.
    static const bool tableMade = (MakeCrcTable(), true);
    (void)tableMade;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t raw = (rowBytes + 1) * static_cast<size_t>(height);  // a filter byte (0) a row
    if (raw > 0x7FFFFFFF) FailRuntime("the image is too large for a PNG chunk");
    PngOut png;
    png.bytes.reserve(raw + raw / 65535 * 5 + 64);
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.bytes.insert(png.bytes.end(), signature, signature + 8);
    size_t chunk = png.Begin("IHDR");
    png.Be32(static_cast<uint32_t>(width));
    png.Be32(static_cast<uint32_t>(height));
    const uint8_t ihdr[] = {8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter method, no interlace
    png.bytes.insert(png.bytes.end(), ihdr, ihdr + 5);
    png.End(chunk);
    chunk = png.Begin("IDAT");
    png.bytes.push_back(0x78);  // zlib header: deflate, 32K window, no dictionary
    png.bytes.push_back(0x01);
    uint32_t a = 1, b = 0;  // Adler-32
    size_t left = raw, row = 0, inRow = 0;
    while (left > 0) {
        // A stored block's length field has 16 bits. A 1280x720 frame gives (3840 + 1) * 720 =
        // 2765520 bytes, so 42 full blocks and a last one of 13050. Blocks may end in mid row; row
        // and inRow carry the position over.
        const size_t block = left < 65535 ? left : 65535;
        left -= block;
        png.bytes.push_back(left == 0 ? 1 : 0);  // stored block, final or not
        // The length, then its one's complement, both low byte first, unlike PNG's own big-endian
        // numbers.
        png.bytes.push_back(static_cast<uint8_t>(block));
        png.bytes.push_back(static_cast<uint8_t>(block >> 8));
        png.bytes.push_back(static_cast<uint8_t>(~block));
        png.bytes.push_back(static_cast<uint8_t>(~block >> 8));
        for (size_t n = 0; n < block;) {
            if (inRow == 0) {
                png.bytes.push_back(0);
                // A zero byte leaves a as it is but still adds a to b.
                b = (b + a) % 65521;
                ++inRow;
                ++n;
                continue;
            }
            const size_t take = std::min(block - n, rowBytes + 1 - inRow);
            // inRow counts the filter byte, which rgb does not hold, hence the - 1.
            const uint8_t* p = rgb + row * rowBytes + (inRow - 1);
            png.bytes.insert(png.bytes.end(), p, p + take);
            for (size_t i = 0; i < take; ++i) {
                a += p[i];
                // Both sums are below 65521 before each addition, so one subtraction replaces the
                // modulo.
                if (a >= 65521) a -= 65521;
                b += a;
                if (b >= 65521) b -= 65521;
            }
            n += take;
            inRow += take;
            if (inRow == rowBytes + 1) {
                inRow = 0;
                ++row;
            }
        }
    }
    png.Be32((b << 16) | a);
    png.End(chunk);
    png.End(png.Begin("IEND"));
    return png.bytes;
}

// Fixed-point factors scaled by 256, which Clamp shifts out again: 359 is 1.402.
struct Matrix {
    int luma, rv, gu, gv, bu;  // the factors of (Y - 16) or Y, Cr - 128, Cb - 128
    int lumaOffset;
};

// Only the exact tag selects full range; without it limited range is assumed.
Matrix MatrixFor(const Y4mFormat& f) {
    bool full = false;
    for (const std::string& x : f.extras)
        if (x == "XCOLORRANGE=FULL") full = true;
    const bool hd = f.width >= 1280 || f.height >= 720;
    if (full) return hd ? Matrix{256, 403, 48, 120, 475, 0} : Matrix{256, 359, 88, 183, 454, 0};
    return hd ? Matrix{298, 459, 55, 136, 541, 16} : Matrix{298, 409, 100, 208, 516, 16};
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v >> 8, 0, 255)); }

}  // namespace

int32_t DisplayHeight(const Y4mFormat& format, int32_t width) {
    // Adding half the divisor rounds to nearest: 1920x1080 at width 1000 gives (1080000 + 960) /
    // 1920 = 563.
    const int64_t h = (static_cast<int64_t>(format.height) * width + format.width / 2) / format.width;
    return static_cast<int32_t>(std::max<int64_t>(1, h));
}

std::vector<uint8_t> FrameToRgb(const uint8_t* planes, const Y4mFormat& format, int32_t width,
                                int32_t height) {
    const int32_t W = format.width, H = format.height;
    width = std::clamp(width, 1, W);
    height = std::clamp(height, 1, H);
    const size_t planeSamples = static_cast<size_t>(W) * static_cast<size_t>(H);
    const int bytes = format.BytesPerSample();
    // An 8-bit sample: the byte itself, or the top byte of a little-endian one.
    auto sample = [&](int plane, size_t index) -> int {
        // The planes lie one after another at full size. With two bytes a sample, 0x1234 is stored
        // as 34 12 and bytes - 1 picks the 12.
        const size_t at = (static_cast<size_t>(plane) * planeSamples + index) * bytes + (bytes - 1);
        return planes[at];
    };
    const Matrix m = MatrixFor(format);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    std::vector<int32_t> x0(static_cast<size_t>(width) + 1);
    // Box edges, one more than there are columns: W = 10 at width 4 gives 0, 2, 5, 7, 10. As width
    // is at most W, no box is empty and n below is never 0.
    for (int32_t x = 0; x <= width; ++x)
        x0[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<int64_t>(x) * W / width);
    uint8_t* out = rgb.data();
    auto put = [&](int y8, int cb, int cr) {
        // Limited range white, Y = 235 with neutral chroma: 298 * 219 + 128 = 65390, and >> 8
        // gives 255.
        const int c = m.luma * (y8 - m.lumaOffset), d = cb - 128, e = cr - 128;
        *out++ = Clamp(c + m.rv * e + 128);
        *out++ = Clamp(c - m.gu * d - m.gv * e + 128);
        *out++ = Clamp(c + m.bu * d + 128);
    };
    if (width == W && height == H) {  // the frame's own size: no averaging
        for (size_t i = 0; i < planeSamples; ++i) put(sample(0, i), sample(1, i), sample(2, i));
        return rgb;
    }
    for (int32_t y = 0; y < height; ++y) {
        const int32_t r0 = static_cast<int32_t>(static_cast<int64_t>(y) * H / height);
        const int32_t r1 = static_cast<int32_t>(static_cast<int64_t>(y + 1) * H / height);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t c0 = x0[static_cast<size_t>(x)], c1 = x0[static_cast<size_t>(x) + 1];
            const int64_t n = static_cast<int64_t>(r1 - r0) * (c1 - c0);
            int v[3];
            for (int p = 0; p < 3; ++p) {
                int64_t sum = 0;
                for (int32_t r = r0; r < r1; ++r)
                    for (int32_t c = c0; c < c1; ++c)
                        sum += sample(p, static_cast<size_t>(r) * static_cast<size_t>(W) +
                                             static_cast<size_t>(c));
                v[p] = static_cast<int>((sum + n / 2) / n);
            }
            put(v[0], v[1], v[2]);
        }
    }
    return rgb;
}

std::vector<uint8_t> FrameToPng(const uint8_t* planes, const Y4mFormat& format, int32_t width,
                                int32_t height) {
    // Clamped here as well as in FrameToRgb: the encoder has to be given the size the pixels
    // really have.
    width = std::clamp(width, 1, format.width);
    height = std::clamp(height, 1, format.height);
    const std::vector<uint8_t> rgb = FrameToRgb(planes, format, width, height);
    return EncodeStoredPng(rgb.data(), width, height);
}
