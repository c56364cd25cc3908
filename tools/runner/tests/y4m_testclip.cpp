// Writes a small generated YUV4MPEG2 4:4:4 clip for the runner's tests:
//   y4m_testclip OUT WIDTH HEIGHT FRAMES DEPTH
// DEPTH is 8 (C444) or 16 (C444p16).  The content is reproducible on every
// build: a gradient that moves, hard-edged black and white blocks (ringing
// and clamping at both ends of the range) and low-order noise from a
// xorshift generator (every bit of a 16-bit sample in use).  Deliberately
// independent of the runner's own stream writer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: y4m_testclip OUT WIDTH HEIGHT FRAMES DEPTH\n");
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), frames = std::atoi(argv[4]);
    const int depth = std::atoi(argv[5]);
    if (w < 1 || h < 1 || frames < 0 || (depth != 8 && depth != 16)) {
        std::fprintf(stderr, "y4m_testclip: bad size, frame count or depth\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror("y4m_testclip");
        return 1;
    }
    std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 %s XCOLORRANGE=FULL\n", w, h,
                 depth == 8 ? "C444" : "C444p16");
    uint32_t s = 2463534242u;
    std::vector<unsigned char> bytes;
    for (int n = 0; n < frames; ++n) {
        std::fputs("FRAME\n", f);
        bytes.clear();
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    s ^= s << 13;
                    s ^= s >> 17;
                    s ^= s << 5;
                    const int block = (x / 6 + y / 5 + n) % 5;
                    int v;
                    if (block == 0) v = 0;
                    else if (block == 1) v = 255;
                    else v = (x * 255 / w + y * 2 + n * 3 + c * 50 + static_cast<int>(s & 15)) & 255;
                    if (depth == 8) {
                        bytes.push_back(static_cast<unsigned char>(v));
                    } else {
                        // The low byte is noise except at the ends of the range.
                        const unsigned low = block == 0 ? 0u : block == 1 ? 255u : (s >> 8) & 255u;
                        bytes.push_back(static_cast<unsigned char>(low));
                        bytes.push_back(static_cast<unsigned char>(v));
                    }
                }
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    if (std::fclose(f) != 0) {
        std::perror("y4m_testclip");
        return 1;
    }
    return 0;
}
