// Runs a fuzz target over saved inputs, without libFuzzer.
//
// Linked with one target's LLVMFuzzerTestOneInput, it feeds it each file
// named on the command line (a folder: each file in it), so the committed
// corpus runs as an ordinary test in every build, the cross-built one under
// Wine included.  A broken invariant aborts inside the target.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Usage(std::FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s FILE|FOLDER...\n"
                 "Runs this fuzz target once on each file (each file of a folder).\n"
                 "Exit status: 0 when every input ran, 2 when an input could not be read;\n"
                 "an input that breaks an invariant aborts the program.\n",
                 program);
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (f == nullptr) return false;
    bytes.clear();
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

bool RunFile(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    // An empty input is passed as a valid pointer too, as libFuzzer does.
    static const uint8_t kEmpty = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr, argv[0]);
        return 2;
    }
    int ran = 0;
    bool failed = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout, argv[0]);
            return 0;
        }
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file()) files.push_back(entry.path());
            if (error) {
                std::fprintf(stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
                failed = true;
                continue;
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                if (RunFile(file)) ++ran;
                else failed = true;
            }
        } else if (RunFile(path)) {
            ++ran;
        } else {
            failed = true;
        }
    }
    std::fprintf(stderr, "%d input%s ran\n", ran, ran == 1 ? "" : "s");
    return failed ? 2 : 0;
}
