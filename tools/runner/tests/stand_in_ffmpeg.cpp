// A stand-in for ffmpeg and ffprobe, for testing the runner's child-process
// plumbing where no real ffmpeg can be had (the Windows build under Wine).
// It understands just the command lines the runner gives, and its "video
// file" is a Y4M stream after a line "STANDIN":
//   ffprobe ... -i FILE              prints the flat entries the runner reads
//   ffmpeg ... -pix_fmts             prints a two-line pixel format table
//   ffmpeg ... [-ss T] -i FILE ... pipe:1    writes FILE's stream from frame
//                                    ceil(T * rate) on standard output
//   ffmpeg ... -i pipe:0 ... -y OUT  writes OUT from standard input; an
//                                    option "bogus" fails it as an unknown
//                                    encoder does, with three lines on stderr
// Built twice, as ffmpeg and as ffprobe (STAND_IN_PROBE).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr char kMagic[] = "STANDIN\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "stand-in: %s\n", message.c_str());
    return 1;
}

struct Stream {
    std::string header;  // without its newline
    long long frameBytes = 0;
    long long frames = 0;
    long long dataStart = 0;
    bool deep = false;
};

bool Field(const std::string& header, char tag, std::string* value) {
    size_t at = 0;
    while ((at = header.find(' ', at)) != std::string::npos) {
        ++at;
        if (at < header.size() && header[at] == tag) {
            *value = header.substr(at + 1, header.find(' ', at) - at - 1);
            return true;
        }
    }
    return false;
}

bool Open(const std::string& path, std::FILE** file, Stream* s) {
    *file = std::fopen(path.c_str(), "rb");
    if (*file == nullptr) return false;
    char magic[sizeof kMagic - 1];
    if (std::fread(magic, 1, sizeof magic, *file) != sizeof magic ||
        std::memcmp(magic, kMagic, sizeof magic) != 0)
        return false;
    int c;
    while ((c = std::fgetc(*file)) != EOF && c != '\n') s->header += static_cast<char>(c);
    std::string w, h, colour;
    if (!Field(s->header, 'W', &w) || !Field(s->header, 'H', &h)) return false;
    s->deep = Field(s->header, 'C', &colour) && colour == "444p16";
    s->frameBytes = std::atoll(w.c_str()) * std::atoll(h.c_str()) * 3 * (s->deep ? 2 : 1);
    s->dataStart = static_cast<long long>(std::ftell(*file));
    std::fseek(*file, 0, SEEK_END);
    s->frames = (static_cast<long long>(std::ftell(*file)) - s->dataStart) / (s->frameBytes + 6);
    std::fseek(*file, static_cast<long>(s->dataStart), SEEK_SET);
    return true;
}

[[maybe_unused]] double Rate(const std::string& header) {
    std::string f;
    if (!Field(header, 'F', &f) || f.find(':') == std::string::npos) return 25.0;
    return std::atof(f.c_str()) / std::atof(f.c_str() + f.find(':') + 1);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string input, output = args.empty() ? "" : args.back();
    [[maybe_unused]] double seek = 0.0;
    [[maybe_unused]] bool pixFmts = false, bogus = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-i" && i + 1 < args.size() && input.empty()) input = args[i + 1];
        if (args[i] == "-ss" && i + 1 < args.size()) seek = std::atof(args[i + 1].c_str());
        if (args[i] == "-pix_fmts") pixFmts = true;
        if (args[i] == "bogus") bogus = true;
    }
#ifdef STAND_IN_PROBE
    std::FILE* f = nullptr;
    Stream s;
    if (!Open(input, &f, &s)) return Fail(input + ": Invalid data found when processing input");
    std::printf("streams.stream.0.codec_type=\"video\"\n");
    std::printf("streams.stream.0.pix_fmt=\"%s\"\n", s.deep ? "yuv444p16le" : "yuv444p");
    std::printf("streams.stream.0.nb_frames=\"%lld\"\n", s.frames);
    std::printf("streams.stream.0.avg_frame_rate=\"25/1\"\n");
    return 0;
#else
    if (pixFmts) {
        std::printf("Pixel formats:\nFLAGS NAME NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS\n-----\n");
        std::printf("IO... yuv444p 3 24 8-8-8\nIO... yuv444p16le 3 48 16-16-16\n");
        return 0;
    }
    if (input == "pipe:0") {
        if (bogus) {
            std::fprintf(stderr, "[stand-in] Unknown encoder 'bogus'\n");
            std::fprintf(stderr, "[stand-in] a second line\r\n");
            return Fail("Error selecting an encoder");
        }
        std::FILE* out = std::fopen(output.c_str(), "wb");
        if (out == nullptr) return Fail("cannot create " + output);
        std::fputs(kMagic, out);
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, out);
        return std::fclose(out) == 0 ? 0 : Fail("cannot write " + output);
    }
    std::FILE* f = nullptr;
    Stream s;
    if (!Open(input, &f, &s)) return Fail(input + ": Invalid data found when processing input");
    const long long first = static_cast<long long>(std::ceil(seek * Rate(s.header) - 1e-9));
    std::printf("%s\n", s.header.c_str());
    std::vector<char> frame(static_cast<size_t>(s.frameBytes + 6));
    for (long long k = 0; k < s.frames; ++k) {
        if (std::fread(frame.data(), 1, frame.size(), f) != frame.size()) return Fail("short read");
        if (k >= first && std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size())
            return 0;  // the reader has gone
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
#endif
}
