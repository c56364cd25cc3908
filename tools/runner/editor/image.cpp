#include "tools/runner/editor/image.h"

#include <algorithm>

#include "tools/runner/streams/png_writer.h"

namespace {

struct Matrix {
    int luma, rv, gu, gv, bu;  // the factors of (Y - 16) or Y, Cr - 128, Cb - 128
    int lumaOffset;
};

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
        const size_t at = (static_cast<size_t>(plane) * planeSamples + index) * bytes + (bytes - 1);
        return planes[at];
    };
    const Matrix m = MatrixFor(format);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    std::vector<int32_t> x0(static_cast<size_t>(width) + 1);
    for (int32_t x = 0; x <= width; ++x)
        x0[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<int64_t>(x) * W / width);
    uint8_t* out = rgb.data();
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
            const int c = m.luma * (v[0] - m.lumaOffset), d = v[1] - 128, e = v[2] - 128;
            *out++ = Clamp(c + m.rv * e + 128);
            *out++ = Clamp(c - m.gu * d - m.gv * e + 128);
            *out++ = Clamp(c + m.bu * d + 128);
        }
    }
    return rgb;
}

std::vector<uint8_t> FrameToPng(const uint8_t* planes, const Y4mFormat& format, int32_t width,
                                int32_t height) {
    width = std::clamp(width, 1, format.width);
    height = std::clamp(height, 1, format.height);
    const std::vector<uint8_t> rgb = FrameToRgb(planes, format, width, height);
    return EncodePng(rgb.data(), width, height);
}
