// Times the plug-in's ProcessFrame the way the host calls it, on the jobs of
// jobs.h, and prints one tab-separated line per job.
//
// The Windows build loads video_filter.dll from its own folder (or the one
// --dll names), takes the table from GetFilterTable, and plays the host: a
// filter record copied from the table with its own track values and service
// table, the set-up message, the job's keys written through the table's
// persisted-block pointer, buffers of the host's kind, and every frame
// handed to the table's ProcessFrame slot.  A native build runs the same code
// on the module linked in, for figures to compare with.
//
// Hot (the default) hands the same buffer every frame, so the frame stays in
// the last-level cache; --cold cycles distinct frames, input and output
// together three times the L3 or more, as a host's new frame every call
// would be.  Each buffer gets its input back after its call, outside the
// timing.
//
// The passes' level is the module's own choice, lowered by DRAVIK_SIMD in the
// environment, which the module reads once: run the program once per level
// (scripts/bench-dll.sh does).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>

#include <chrono>
#include <fstream>
#endif

#include "bench/jobs.h"
#include "host/host_abi.h"
#include "keys/key_block.h"

#ifndef _WIN32
#include "host/filter_table.h"
#include "resize/simd_level.h"
#endif

namespace {

// Runs chosen resize jobs through a plug-in's function table and reports how long a frame takes.
// Control goes from ParseArguments to a check of the requested instruction-set level, then
// LoadTable, HostInit and the set-up message, and last TimeJob for each chosen job. The order
// matters: the level is settled before the module is loaded, and the table is checked before
// HostInit reads through it. One Host object carries the record, track values and services through
// all the jobs, and TimeJob rewrites the keys and output size in it before timing.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Options {
    int frames = 25;
    int warmup = 3;
    bool cold = false;
    long l3Kib = 0;  // 0: the L3 the system reports (natively) or 32 MiB
    int offset = 0;  // bytes past a 64-byte boundary every frame buffer starts at
    bool job[kBenchJobCount];
    std::string dll;  // empty: video_filter.dll beside the program
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: dll_timing [--frames N] [--warmup N] [--cold] [--l3-kib N] [--offset BYTES] [--jobs 1,2,3,4]%s\n"
                 "\n"
                 "Times ProcessFrame through the plug-in's filter table, as the host calls it,\n"
                 "and prints per job the median and the fastest of N frames in milliseconds\n"
                 "and a hash of the output frame, and the distinct frames cycled.\n"
                 "\n"
                 "  --frames N   frames timed per job (default 25)\n"
                 "  --warmup N   frames run first and not timed (default 3)\n"
                 "  --cold       cycle distinct frames, input and output together 3 x the L3,\n"
                 "               each buffer given its input back after its call, untimed\n"
                 "               (default: one frame reused, which stays in the cache)\n"
                 "  --l3-kib N   the L3 --cold counts with, in KiB (default: %s)\n"
                 "  --offset BYTES  where every frame buffer (edit and scratch) starts: this many\n"
                 "               bytes, even, 0 to 62, past a 64-byte boundary (default 0), the same in\n"
                 "               both builds (the C runtimes' own heaps place them differently)\n"
                 "  --jobs LIST  the jobs to time, by number (default all):\n",
#ifdef _WIN32
                 " [--dll PATH]", "32768, a fixed 32 MiB"
#else
                 "", "the core's, from sysfs"
#endif
    );
    for (const BenchJob& job : kBenchJobs)
        std::fprintf(to, "                 %d  %dx%d -> %dx%d%s\n", job.number, job.inWidth,
                     job.inHeight, job.outWidth, job.outHeight,
                     job.crop ? ", sub-pixel crop on every edge" : "");
    std::fprintf(to,
#ifdef _WIN32
                 "  --dll PATH   the plug-in to load (default video_filter.dll beside this program)\n"
#endif
                 "\n"
                 "DRAVIK_SIMD=plain|sse2|avx2|avx512|avx512vnni in the environment lowers the passes' level;\n"
                 "a level this processor lacks is reported and nothing is timed.\n"
                 "Exit status: 0 timed (or skipped), 1 the plug-in failed, 2 bad arguments.\n");
}

// Accepts a whole decimal number within the two bounds. The end pointer catches both empty text
// (nothing consumed) and trailing characters such as "12x". A number too big for long comes back
// from strtol as LONG_MAX or LONG_MIN, which the bounds then reject, so the cast to int cannot
// lose anything. On failure the caller's value stays untouched.
bool ParseCount(const char* text, int lowest, int highest, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lowest || v > highest) return false;
    *value = static_cast<int>(v);
    return true;
}

// Replaces the whole selection instead of adding to it, so a later --jobs overrides an earlier
// one. Job numbers start at 1 and the array at 0: "1,3" sets entries 0 and 2.
bool ParseJobs(const char* text, bool* job) {
    for (int j = 0; j < kBenchJobCount; ++j) job[j] = false;
    std::string list = text;
    size_t at = 0;
    // The comparison includes the end of the string so that an empty last item is still looked at.
    // For "1,3" the position goes 0, 2, 4 and stops past length 3; for "1," it reaches 2, equal to
    // the length, and the empty item fails in ParseCount.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        int number = 0;
        if (!ParseCount(list.substr(at, comma - at).c_str(), 1, kBenchJobCount, &number))
            return false;
        job[number - 1] = true;
        at = comma + 1;
    }
    return true;
}

// 0: go on; -1: help was asked for; otherwise the exit status.
int ParseArguments(int argc, char** argv, Options& options) {
    for (int j = 0; j < kBenchJobCount; ++j) options.job[j] = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return -1;
        }
        if (arg == "--cold") {
            options.cold = true;
            continue;
        }
        const bool takesValue = arg == "--frames" || arg == "--warmup" || arg == "--jobs" || arg == "--l3-kib" ||
                                arg == "--offset"
#ifdef _WIN32
                                || arg == "--dll"
#endif
            ;
        if (!takesValue) {
            std::fprintf(stderr, "dll_timing: unknown argument '%s'\n", argv[i]);
            Usage(stderr);
            return kExitUsage;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "dll_timing: %s needs a value\n", argv[i]);
            return kExitUsage;
        }
        const char* value = argv[++i];
        bool good = true;
        if (arg == "--frames") good = ParseCount(value, 1, 100000, &options.frames);
        else if (arg == "--warmup") good = ParseCount(value, 0, 100000, &options.warmup);
        else if (arg == "--jobs") good = ParseJobs(value, options.job);
        else if (arg == "--l3-kib") {
            int kib = 0;
            good = ParseCount(value, 1, 1 << 20, &kib);
            options.l3Kib = kib;
        }
        else if (arg == "--offset")
            good = ParseCount(value, 0, 62, &options.offset) && options.offset % 2 == 0;
        else options.dll = value;
        if (!good) {
            std::fprintf(stderr, "dll_timing: bad value '%s' for %s\n", value, arg.c_str());
            return kExitUsage;
        }
    }
    return 0;
}

// ------------------------------------------------------------ the host

int DRAVIK_CDECL Refresh(FilterTable*) { return 1; }

// Clears the structure first, so a field not set here reads as zero and not as whatever the
// caller's memory held.
int DRAVIK_CDECL QueryLimits(void*, HostLimits* limits) {
    std::memset(limits, 0, sizeof *limits);
    limits->minImageWidth = kBenchMinImage;
    limits->minImageHeight = kBenchMinImage;
    limits->maxImageWidth = kBenchMaxWidth;
    limits->maxImageHeight = kBenchMaxHeight;
    limits->maxFrame = kBenchMaxFrame;
    return 1;
}

// What the program keeps as the host. After HostInit the record holds pointers to the tracks and
// services of this same object, so it must not be copied or moved: a copy's record would still
// point into the original.
struct Host {
    FilterTable record;
    int32_t tracks[kTrackCount];
    HostServices services;
};

// Copies the module's table and then redirects two pointers to this host's own storage. The other
// pointers stay as the module set them, so persistedBlock still leads to the module's block and
// keys written through the copy reach it. The caller must have checked trackDefaults for null,
// since it is read here.
void HostInit(Host& host, const FilterTable* table) {
    std::memcpy(&host.record, table, sizeof host.record);
    for (int i = 0; i < kTrackCount; ++i) host.tracks[i] = table->trackDefaults[i];
    std::memset(&host.services, 0, sizeof host.services);
    host.services.refreshSettingsWindow = Refresh;
    host.services.queryHostLimits = QueryLimits;
    host.record.trackValues = host.tracks;
    host.record.services = &host.services;
}

// The calling convention is part of the type. In a 32-bit build a mismatch with the exported
// function would upset the stack.
typedef FilterTable*(DRAVIK_CDECL* GetFilterTableFn)(void);

#ifdef _WIN32
std::string BesideProgram(const char* file) {
    char path[MAX_PATH];
    // GetModuleFileNameA returns 0 on failure and the full buffer size when the path was cut
    // short. Both leave the directory empty, and the bare file name then goes to the system's
    // usual library search.
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir = n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
    const size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return dir + file;
}

FilterTable* LoadTable(const Options& options, std::string* from) {
    *from = options.dll.empty() ? BesideProgram("video_filter.dll") : options.dll;
    // The module is not freed again: the table and the functions it points to lie inside it and
    // are used until the program ends.
    HMODULE module = LoadLibraryA(from->c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "dll_timing: cannot load %s (error %lu)\n", from->c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    auto get = reinterpret_cast<GetFilterTableFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    if (get == nullptr) {
        std::fprintf(stderr, "dll_timing: %s exports no GetFilterTable\n", from->c_str());
        return nullptr;
    }
    return get();
}

double NowMs() {
    // The counter's frequency is fixed while the system runs, so it is asked for once, on the
    // first call. The result counts from an arbitrary start, and just the difference of two calls
    // has a meaning.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1e3 / static_cast<double>(frequency.QuadPart);
}
#else
FilterTable* LoadTable(const Options&, std::string* from) {
    *from = "the module linked in";
    return GetFilterTable();
}

double NowMs() {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(t).count();
}
#endif

// ------------------------------------------------------------ levels

const char* const kLevelNames[] = {"plain", "sse2", "avx2", "avx512", "avx512vnni"};
// Must equal the number of names above. A level is an index into that list, and the numbers tested
// in ProcessorHas follow the same order.
constexpr int kLevels = 5;

bool ProcessorHas(int level) {
#if defined(__i386__) || defined(__x86_64__)
    // Has to run before the __builtin_cpu_supports queries below can be relied on.
    __builtin_cpu_init();
    if (level == 1) return __builtin_cpu_supports("sse2");
    if (level == 2) return __builtin_cpu_supports("avx2");
    // Both AVX-512 levels need these three extensions together; the last level needs VNNI on top
    // of them.
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl");
    if (level == 3) return avx512;
    if (level == 4) return avx512 && __builtin_cpu_supports("avx512vnni");
#endif
    // Reached by level 0, which needs no extension, and by a number outside the list, which gets
    // false. On a processor that is not x86 this is the whole test, so plain is the one level
    // reported there.
    return level == 0;
}

// Climbs while the next level is present and stops at the first gap. With SSE2 and AVX2 but no
// AVX-512 it ends at 2.
int HighestLevel() {
    int level = 0;
    while (level + 1 < kLevels && ProcessorHas(level + 1)) ++level;
    return level;
}

// The code that ran in the last frame's two passes; only the linked-in
// module can say (the plug-in exports nothing but its table).
std::string LevelThatRan() {
#ifdef _WIN32
    return "-";
#else
    return std::string(SimdLevelName(g_lastRowPassLevel)) + "/" +
           SimdLevelName(g_lastColumnPassLevel);
#endif
}

// ------------------------------------------------------------ timing

// FNV-1a over the output frame's pixels: the same bytes at every level and
// in every build, or something is wrong.
uint32_t HashFrame(const Pixel* frame, int32_t width, int32_t height, int32_t capacity) {
    // Rows start capacity pixels apart, but just the first width pixels of each are hashed, so
    // what lies in the unused right part of the buffer has no effect. Job 1 hashes 1280 pixels out
    // of each 1920-pixel row.
    uint32_t h = 2166136261u;
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* p =
            reinterpret_cast<const unsigned char*>(frame + static_cast<size_t>(y) * capacity);
        for (size_t i = 0; i < static_cast<size_t>(width) * sizeof(Pixel); ++i) {
            h ^= p[i];
            h *= 16777619u;
        }
    }
    return h;
}

struct Timing {
    double median;
    double fastest;
    uint32_t hash;
    int frames;  // distinct frames cycled
};

// The L3 --cold counts with, in bytes: --l3-kib, else natively the one of
// the core this runs on as the kernel reports it (sysconf's figure can be
// the whole package's, or wrong in a virtual machine), else 32 MiB (a
// Windows program has no such file: scripts/bench-dll.sh hands both builds
// the figure the native side reads).
size_t L3Bytes(const Options& options) {
    if (options.l3Kib > 0) return static_cast<size_t>(options.l3Kib) * 1024;
#ifndef _WIN32
    const int cpu = sched_getcpu();
    std::ifstream f("/sys/devices/system/cpu/cpu" + std::to_string(cpu < 0 ? 0 : cpu) +
                    "/cache/index3/size");
    std::string text;
    if (f >> text) {
        const unsigned long kib = std::strtoul(text.c_str(), nullptr, 10);
        if (kib > 0) return static_cast<size_t>(kib) * 1024;
    }
#endif
    return static_cast<size_t>(32) << 20;
}

// Frames cycled when cold: together, input and output, three times the L3
// (the count peers_bench cycles).
int ColdFrames(const BenchJob& job, size_t l3) {
    const size_t perFrame = static_cast<size_t>(job.inWidth) * job.inHeight * sizeof(Pixel) +
                            static_cast<size_t>(job.outWidth) * job.outHeight * sizeof(Pixel);
    const size_t frames = (3 * l3 + perFrame - 1) / perFrame;
    return static_cast<int>(std::max<size_t>(frames, 2));
}

// A frame buffer the host allocates: its pixels start --offset bytes past a
// 64-byte boundary, whatever the C runtime's allocator would have given (16
// or 32 past one from glibc, by the block's size, 32 from msvcrt under
// Wine), so that both builds hand the module the same placement.
struct FrameBuffer {
    void* block = nullptr;
    Pixel* pixels = nullptr;
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer() { std::free(block); }
    bool Allocate(size_t count, int offset) {
        block = std::malloc(count * sizeof(Pixel) + 64 + 63);
        if (block == nullptr) return false;
        const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + 63) & ~static_cast<uintptr_t>(63);
        pixels = reinterpret_cast<Pixel*>(start + static_cast<uintptr_t>(offset));
        return true;
    }
    Pixel* data() const { return pixels; }
};

// Gives a buffer its input back, outside the timing, by the same plain
// 16-byte stores in both builds: each C runtime's memcpy differs (64-bit
// glibc writes a large copy past the cache, msvcrt under Wine through it),
// and what the copy leaves in the cache, clean or dirty, moves the next
// call's time.  A host's own decoder writes its frames through the cache.
void GiveInputBack(void* to, const void* from, size_t bytes) {
    unsigned char* edit = static_cast<unsigned char*>(to);
    const unsigned char* original = static_cast<const unsigned char*>(from);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(original + i));
        __asm__("" : "+x"(v));  // a loop of its own, not a call to memcpy
        _mm_storeu_si128(reinterpret_cast<__m128i*>(edit + i), v);
    }
    for (; i < bytes; ++i) edit[i] = original[i];
}

bool TimeJob(Host& host, const BenchJob& job, const Options& options, Timing* timing) {
    WriteBenchKeys(host.record.persistedBlock, job);
    host.tracks[OutWidth] = job.outWidth;
    host.tracks[OutHeight] = job.outHeight;

    const size_t pixels = BenchPixels(job);
    const int frames = options.cold ? ColdFrames(job, L3Bytes(options)) : 1;
    std::vector<Pixel> original;
    FrameBuffer scratch;
    std::vector<FrameBuffer> edits;
    bool allocated = true;
    try {
        original.resize(pixels);
        edits = std::vector<FrameBuffer>(static_cast<size_t>(frames));
        allocated = scratch.Allocate(pixels, options.offset);
        for (FrameBuffer& edit : edits) allocated = allocated && edit.Allocate(pixels, options.offset);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) {
        std::fprintf(stderr, "dll_timing: no memory for job %d's buffers (%d frames)\n", job.number,
                     frames);
        return false;
    }
    FillBenchNoise(reinterpret_cast<int16_t*>(original.data()), 3 * pixels);
    // Cold: every buffer holds the input before the first call, the first
    // ones filled longest ago; hot: the one buffer is filled before each.
    if (options.cold)
        for (FrameBuffer& edit : edits) GiveInputBack(edit.data(), original.data(), BenchFrameBytes(job));

    std::vector<double> times;
    bool first = true;
    for (int i = 0; i < options.warmup + options.frames; ++i) {
        FrameBuffer& edit = edits[static_cast<size_t>(i % frames)];
        if (!options.cold) GiveInputBack(edit.data(), original.data(), BenchFrameBytes(job));
        FrameContext ctx = BenchFrameContext(job, edit.data(), scratch.data());
        const double start = NowMs();
        const int ok = host.record.processFrame(&host.record, &ctx);
        const double end = NowMs();
        if (ok != 1 || ctx.edit != edit.data() || ctx.width != job.outWidth ||
            ctx.height != job.outHeight) {
            std::fprintf(stderr, "dll_timing: job %d: ProcessFrame answered %d with %dx%d\n",
                         job.number, ok, ctx.width, ctx.height);
            return false;
        }
        if (i >= options.warmup) times.push_back(end - start);
        if (options.cold) {
            // Every buffer's output must be the same frame; then the host's
            // next frame in this buffer, outside the timing.
            const uint32_t hash = HashFrame(edit.data(), job.outWidth, job.outHeight, BenchCapacity(job));
            if (!first && hash != timing->hash) {
                std::fprintf(stderr, "dll_timing: job %d: frame %d's output differs from the first's\n",
                             job.number, i);
                return false;
            }
            timing->hash = hash;
            first = false;
            GiveInputBack(edit.data(), original.data(), BenchFrameBytes(job));
        }
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    timing->median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    timing->fastest = times[0];
    timing->frames = frames;
    if (!options.cold) timing->hash = HashFrame(edits[0].data(), job.outWidth, job.outHeight, BenchCapacity(job));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseArguments(argc, argv, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;

    // The level the module will choose: DRAVIK_SIMD when it names one this
    // processor has, the highest otherwise.
    const char* requested = std::getenv("DRAVIK_SIMD");
    int level = HighestLevel();
    if (requested != nullptr) {
        int named = -1;
        for (int l = 0; l < kLevels; ++l)
            if (std::strcmp(requested, kLevelNames[l]) == 0) named = l;
        if (named < 0) {
            std::fprintf(stderr, "dll_timing: DRAVIK_SIMD=%s names no level; the module ignores it\n",
                         requested);
        } else if (!ProcessorHas(named)) {
            std::printf("# skipped: this processor lacks %s\n", requested);
            return 0;
        } else {
            level = named;
        }
    }

    std::string from;
    FilterTable* table = LoadTable(options, &from);
    if (table == nullptr) return kExitFailure;
    if (table->persistedBlock == nullptr ||
        table->persistedBlockSize != static_cast<int32_t>(sizeof(KeyBlock)) ||
        table->processFrame == nullptr || table->onWindowMessage == nullptr ||
        table->trackDefaults == nullptr) {
        std::fprintf(stderr, "dll_timing: %s has not the filter table expected\n", from.c_str());
        return kExitFailure;
    }
    static Host host;
    HostInit(host, table);
    if (host.record.onWindowMessage(nullptr, kSetupMessage, 0, 0, &host, &host.record) != 1) {
        std::fprintf(stderr, "dll_timing: the set-up message was refused\n");
        return kExitFailure;
    }

    std::printf("# dll_timing: %s, %d-bit, level %s%s, %d frames after %d untimed, %s, "
                "frame buffers %d bytes past a 64-byte boundary\n", from.c_str(),
                static_cast<int>(sizeof(void*) * 8), kLevelNames[level],
                requested != nullptr ? " (DRAVIK_SIMD)" : " (highest)", options.frames,
                options.warmup,
                options.cold ? ("cold (frames cycled: input + output >= 3 x an L3 of " +
                                std::to_string(L3Bytes(options) >> 10) + " KiB)")
                                   .c_str()
                             : "hot (one frame reused)",
                options.offset);
    std::printf("job\tsize\tlevel\tran\tmedian_ms\tfastest_ms\toutput_hash\tframes\n");
    std::fflush(stdout);
    for (int j = 0; j < kBenchJobCount; ++j) {
        if (!options.job[j]) continue;
        const BenchJob& job = kBenchJobs[j];
        Timing timing = {};
        if (!TimeJob(host, job, options, &timing)) return kExitFailure;
        std::printf("%d\t%dx%d->%dx%d\t%s\t%s\t%.3f\t%.3f\t%08x\t%d\n", job.number, job.inWidth,
                    job.inHeight, job.outWidth, job.outHeight, kLevelNames[level],
                    LevelThatRan().c_str(), timing.median, timing.fastest,
                    static_cast<unsigned>(timing.hash), timing.frames);
        std::fflush(stdout);
    }
    return 0;
}
