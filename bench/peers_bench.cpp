// The filter's frame path against two general-purpose resizers and a memory
// floor, on the jobs of jobs.h, all single-threaded in one run:
//
//   dravik_<level>  ProcessFrame through the filter table, the passes forced
//                   to each level the processor has (the label says which
//                   code really ran);
//   zimg            zimg's graph on three planes of 16-bit samples, Lanczos
//                   with 3 taps on every plane, the crop as the exact
//                   sub-pixel active region;
//   swscale         libswscale, SWS_LANCZOS with parameter 3, one thread, the
//                   crop rounded to whole pixels by offsetting the planes;
//   floor           memcpy of the input frame's bytes and of the output
//                   frame's bytes: the least any resizer has to move.
//
// At the end one markdown table per job gives the median milliseconds per
// frame of each and the ratios between them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <zimg.h>
extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "bench/jobs.h"
#include "host/filter_table.h"
#include "keys/key_block.h"
#include "resize/simd_level.h"
#include "simhost/sim_host.h"

namespace {

// ---------------------------------------------------------------- buffers

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// zimg wants plane addresses and strides on 32 bytes (64 in its 64-byte
// mode); 64 serves both it and swscale.
constexpr size_t kPlaneAlign = 64;

AlignedBytes AllocateAligned(size_t bytes) {
    void* p = nullptr;
    if (posix_memalign(&p, kPlaneAlign, bytes == 0 ? kPlaneAlign : bytes) != 0) p = nullptr;
    return AlignedBytes(static_cast<uint8_t*>(p));
}

// Three planes of 16-bit samples, each row padded to kPlaneAlign bytes.
struct Planes16 {
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t stride = 0;  // bytes
    AlignedBytes plane[3];

    bool Allocate(int32_t w, int32_t h) {
        width = w;
        height = h;
        stride = static_cast<ptrdiff_t>((static_cast<size_t>(w) * 2 + kPlaneAlign - 1) /
                                        kPlaneAlign * kPlaneAlign);
        for (AlignedBytes& p : plane) {
            p = AllocateAligned(static_cast<size_t>(stride) * static_cast<size_t>(h));
            if (!p) return false;
            std::memset(p.get(), 0, static_cast<size_t>(stride) * static_cast<size_t>(h));
        }
        return true;
    }

    // The same noise as the filter's frames, scaled to fill 16 bits.
    void FillNoise() {
        BenchNoise noise;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (AlignedBytes& p : plane) {
                    uint16_t* row = reinterpret_cast<uint16_t*>(p.get() + y * stride);
                    row[x] = static_cast<uint16_t>(noise.Next() << 2);
                }
    }

    uint8_t* Row(int p, int32_t y, int32_t x = 0) const {
        return plane[p].get() + y * stride + static_cast<ptrdiff_t>(x) * 2;
    }
};

// ---------------------------------------------------------------- jobs

const BenchJob& Job(int index) { return kBenchJobs[index]; }

// The crop the filter cuts from the job's frame, read back through the
// module's own interpolation of the keys (which it leaves in the module's
// block), so that the peers get exactly the same rectangle.
CropRect JobCrop(const BenchJob& job) {
    WriteBenchKeys(&g_keyBlock, job);
    return InterpolateCrop(kBenchFrame);
}

std::string Describe(const BenchJob& job) {
    char text[200];
    std::snprintf(text, sizeof text, "%dx%d -> %dx%d", job.inWidth, job.inHeight, job.outWidth,
                  job.outHeight);
    std::string s = text;
    if (job.crop) {
        const CropRect c = JobCrop(job);
        std::snprintf(text, sizeof text, ", crop left %.3f top %.3f right %.3f bottom %.3f",
                      c.left, c.top, c.right, c.bottom);
        s += text;
    } else {
        s += ", no crop";
    }
    return s;
}

// ---------------------------------------------------------------- contenders

// One frame through the filter table, as the host calls it, at one level.
// The frame is restored from its original before each call, outside the
// timing: every call gets a fresh frame, as from the host.
void BenchDravik(benchmark::State& state, int jobIndex, SimdLevel level) {
    const BenchJob& job = Job(jobIndex);
    if (!ForceSimdLevel(level)) {
        state.SkipWithError("this processor lacks the level");
        return;
    }
    SimHost host;
    SimHostInit(host);
    SimHostSetLimits(host, kBenchMinImage, kBenchMinImage, kBenchMaxWidth, kBenchMaxHeight,
                     kBenchMaxFrame);
    SimHostSetup(host);
    WriteBenchKeys(host.record.persistedBlock, job);
    host.tracks[OutWidth] = job.outWidth;
    host.tracks[OutHeight] = job.outHeight;

    const size_t pixels = BenchPixels(job);
    std::vector<Pixel> original(pixels), edit(pixels), scratch(pixels);
    FillBenchNoise(reinterpret_cast<int16_t*>(original.data()), 3 * pixels);

    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(edit.data(), original.data(), BenchFrameBytes(job));
        FrameContext ctx = BenchFrameContext(job, edit.data(), scratch.data());
        state.ResumeTiming();
        const int ok = host.record.processFrame(&host.record, &ctx);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        if (ok != 1 || ctx.width != job.outWidth || ctx.height != job.outHeight) {
            state.SkipWithError("ProcessFrame did not produce the frame");
            break;
        }
    }
    state.SetLabel(std::string("rows ") + SimdLevelName(g_lastRowPassLevel) + ", columns " +
                   SimdLevelName(g_lastColumnPassLevel));
    ForceSimdLevel(HighestSimdLevel());
}

zimg_image_format ZimgFormat(int32_t width, int32_t height) {
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = static_cast<unsigned>(width);
    f.height = static_cast<unsigned>(height);
    f.pixel_type = ZIMG_PIXEL_WORD;
    f.depth = 16;
    // YUV 4:4:4 with the same matrix, range and transfer on both sides: the
    // graph only resizes.
    f.color_family = ZIMG_COLOR_YUV;
    f.matrix_coefficients = ZIMG_MATRIX_BT709;
    f.transfer_characteristics = ZIMG_TRANSFER_BT709;
    f.color_primaries = ZIMG_PRIMARIES_BT709;
    f.pixel_range = ZIMG_RANGE_LIMITED;
    return f;
}

void BenchZimg(benchmark::State& state, int jobIndex) {
    const BenchJob& job = Job(jobIndex);
    const CropRect crop = JobCrop(job);
    zimg_image_format in = ZimgFormat(job.inWidth, job.inHeight);
    in.active_region.left = crop.left;
    in.active_region.top = crop.top;
    in.active_region.width = static_cast<double>(job.inWidth) - (crop.right + crop.left);
    in.active_region.height = static_cast<double>(job.inHeight) - (crop.bottom + crop.top);
    const zimg_image_format out = ZimgFormat(job.outWidth, job.outHeight);

    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_LANCZOS;
    params.filter_param_a = 3;
    params.resample_filter_uv = ZIMG_RESIZE_LANCZOS;
    params.filter_param_a_uv = 3;
    params.cpu_type = ZIMG_CPU_AUTO;

    std::unique_ptr<zimg_filter_graph, void (*)(zimg_filter_graph*)> graph(
        zimg_filter_graph_build(&in, &out, &params), zimg_filter_graph_free);
    if (!graph) {
        char message[256];
        zimg_get_last_error(message, sizeof message);
        state.SkipWithError((std::string("zimg graph: ") + message).c_str());
        return;
    }
    size_t tmpSize = 0;
    if (zimg_filter_graph_get_tmp_size(graph.get(), &tmpSize) != ZIMG_ERROR_SUCCESS) {
        state.SkipWithError("zimg: no temporary size");
        return;
    }
    AlignedBytes tmp = AllocateAligned(tmpSize);
    Planes16 src, dst;
    if (!tmp || !src.Allocate(job.inWidth, job.inHeight) ||
        !dst.Allocate(job.outWidth, job.outHeight)) {
        state.SkipWithError("out of memory");
        return;
    }
    src.FillNoise();

    zimg_image_buffer_const srcBuffer;
    zimg_image_buffer dstBuffer;
    std::memset(&srcBuffer, 0, sizeof srcBuffer);
    std::memset(&dstBuffer, 0, sizeof dstBuffer);
    srcBuffer.version = ZIMG_API_VERSION;
    dstBuffer.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) {
        srcBuffer.plane[p].data = src.Row(p, 0);
        srcBuffer.plane[p].stride = src.stride;
        srcBuffer.plane[p].mask = ZIMG_BUFFER_MAX;
        dstBuffer.plane[p].data = dst.Row(p, 0);
        dstBuffer.plane[p].stride = dst.stride;
        dstBuffer.plane[p].mask = ZIMG_BUFFER_MAX;
    }

    for (auto _ : state) {
        const zimg_error_code_e e = zimg_filter_graph_process(
            graph.get(), &srcBuffer, &dstBuffer, tmp.get(), nullptr, nullptr, nullptr, nullptr);
        benchmark::ClobberMemory();
        if (e != ZIMG_ERROR_SUCCESS) {
            state.SkipWithError("zimg failed to process");
            break;
        }
    }
    char label[120];
    if (job.crop)
        std::snprintf(label, sizeof label, "Lanczos 3, active region %.3fx%.3f at %.3f,%.3f",
                      in.active_region.width, in.active_region.height, crop.left, crop.top);
    else
        std::snprintf(label, sizeof label, "Lanczos 3, whole frame");
    state.SetLabel(label);
}

// libswscale takes a crop only in whole pixels: the nearest ones.
struct WholeCrop {
    int32_t left, top, width, height;
};

WholeCrop RoundCrop(const BenchJob& job) {
    const CropRect c = JobCrop(job);
    WholeCrop w;
    w.left = static_cast<int32_t>(std::lround(c.left));
    w.top = static_cast<int32_t>(std::lround(c.top));
    w.width = job.inWidth - w.left - static_cast<int32_t>(std::lround(c.right));
    w.height = job.inHeight - w.top - static_cast<int32_t>(std::lround(c.bottom));
    return w;
}

// Whether the "threads" option took; it exists from libswscale 6 on.
bool g_swscaleThreadsSet = false;

void BenchSwscale(benchmark::State& state, int jobIndex) {
    const BenchJob& job = Job(jobIndex);
    const WholeCrop crop = RoundCrop(job);
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> ctx(sws_alloc_context(), sws_freeContext);
    if (!ctx) {
        state.SkipWithError("out of memory");
        return;
    }
    SwsContext* c = ctx.get();
    bool set = av_opt_set_int(c, "srcw", crop.width, 0) >= 0 &&
               av_opt_set_int(c, "srch", crop.height, 0) >= 0 &&
               av_opt_set_pixel_fmt(c, "src_format", AV_PIX_FMT_YUV444P16LE, 0) >= 0 &&
               av_opt_set_int(c, "dstw", job.outWidth, 0) >= 0 &&
               av_opt_set_int(c, "dsth", job.outHeight, 0) >= 0 &&
               av_opt_set_pixel_fmt(c, "dst_format", AV_PIX_FMT_YUV444P16LE, 0) >= 0 &&
               av_opt_set_int(c, "sws_flags", SWS_LANCZOS, 0) >= 0 &&
               av_opt_set_double(c, "param0", 3.0, 0) >= 0;
    if (!set) {
        state.SkipWithError("swscale: an option was refused");
        return;
    }
    g_swscaleThreadsSet = av_opt_set_int(c, "threads", 1, 0) >= 0;
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        state.SkipWithError("swscale: the context did not initialise");
        return;
    }
    Planes16 src, dst;
    if (!src.Allocate(job.inWidth, job.inHeight) || !dst.Allocate(job.outWidth, job.outHeight)) {
        state.SkipWithError("out of memory");
        return;
    }
    src.FillNoise();
    const uint8_t* srcPlanes[4] = {src.Row(0, crop.top, crop.left), src.Row(1, crop.top, crop.left),
                                   src.Row(2, crop.top, crop.left), nullptr};
    uint8_t* dstPlanes[4] = {dst.Row(0, 0), dst.Row(1, 0), dst.Row(2, 0), nullptr};
    const int srcStrides[4] = {static_cast<int>(src.stride), static_cast<int>(src.stride),
                               static_cast<int>(src.stride), 0};
    const int dstStrides[4] = {static_cast<int>(dst.stride), static_cast<int>(dst.stride),
                               static_cast<int>(dst.stride), 0};

    for (auto _ : state) {
        const int lines = sws_scale(c, srcPlanes, srcStrides, 0, crop.height, dstPlanes, dstStrides);
        benchmark::ClobberMemory();
        if (lines != job.outHeight) {
            state.SkipWithError("swscale failed to scale");
            break;
        }
    }
    char label[120];
    std::snprintf(label, sizeof label, "Lanczos 3, crop %dx%d at %d,%d", crop.width, crop.height,
                  crop.left, crop.top);
    state.SetLabel(label);
}

// The memory floor: the input frame's bytes and the output frame's bytes,
// each copied once (so each is read once and written once).
void BenchFloor(benchmark::State& state, int jobIndex) {
    const BenchJob& job = Job(jobIndex);
    const size_t inBytes = static_cast<size_t>(job.inWidth) * job.inHeight * sizeof(Pixel);
    const size_t outBytes = static_cast<size_t>(job.outWidth) * job.outHeight * sizeof(Pixel);
    std::vector<uint8_t> in(inBytes, 1), inCopy(inBytes, 0), out(outBytes, 2), outCopy(outBytes, 0);
    for (auto _ : state) {
        std::memcpy(inCopy.data(), in.data(), inBytes);
        std::memcpy(outCopy.data(), out.data(), outBytes);
        benchmark::ClobberMemory();
    }
    state.SetLabel("memcpy of input + output bytes");
}

// ---------------------------------------------------------------- report

// Ours first, one per level in the levels' order.
enum Contender {
    kDravikPlain,
    kDravikSse2,
    kDravikAvx2,
    kDravikAvx512,
    kDravikAvx512Vnni,
    kZimg,
    kSwscale,
    kFloor,
    kContenders
};
static_assert(kDravikSse2 - kDravikPlain == kSimdSse2 && kDravikAvx2 - kDravikPlain == kSimdAvx2 &&
                  kDravikAvx512 - kDravikPlain == kSimdAvx512 &&
                  kDravikAvx512Vnni - kDravikPlain == kSimdAvx512Vnni && kDravikAvx512Vnni + 1 == kZimg,
              "one contender per level, in order");

struct Result {
    std::vector<double> samples;  // ms per frame of each repetition
    double median = -1;           // ms, Google Benchmark's median when it gave one
    int64_t repetitions = 0;      // as the median's aggregate reports them
    std::string label;
    std::string error;
};

struct Entry {
    int job;
    Contender contender;
};

std::map<std::string, Entry> g_entries;  // benchmark name -> what it times
Result g_results[kBenchJobCount][kContenders];
std::string g_unsupported;  // levels this processor lacks

const char* ContenderName(Contender c) {
    switch (c) {
        case kDravikPlain: return "Dravik plain";
        case kDravikSse2: return "Dravik sse2";
        case kDravikAvx2: return "Dravik avx2";
        case kDravikAvx512: return "Dravik avx512";
        case kDravikAvx512Vnni: return "Dravik avx512vnni";
        case kZimg: return "zimg";
        case kSwscale: return "libswscale";
        case kFloor: return "memory floor";
        case kContenders: break;
    }
    return "?";
}

double MedianOf(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Median(const Result& r) {
    if (!r.error.empty()) return -1;
    return r.median >= 0 ? r.median : MedianOf(r.samples);
}

std::string CpuName() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    return "unknown processor";
}

std::string Ms(double ms) {
    if (ms < 0) return "–";
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.3f" : "%.2f", ms);
    return text;
}

std::string Ratio(double a, double b) {
    if (a < 0 || b <= 0) return "–";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

// The console output as usual, and the tables once every run is in.
class PeersReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    bool ReportContext(const Context& context) override {
        megahertz_ = context.cpu_info.cycles_per_second / 1e6;
        return ConsoleReporter::ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = g_entries.find(run.run_name.function_name);
            if (found == g_entries.end()) continue;
            Result& r = g_results[found->second.job][found->second.contender];
            if (run.error_occurred) {
                r.error = run.error_message;
                continue;
            }
            const double ms =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
            if (run.run_type == Run::RT_Iteration) {
                r.samples.push_back(ms);
                r.label = run.report_label;
            } else if (run.aggregate_name == "median") {
                r.median = ms;
                r.repetitions = run.repetitions;
                if (r.label.empty()) r.label = run.report_label;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n## Frame timings, median ms per frame\n\n"
            << "CPU: " << CpuName() << " (" << std::thread::hardware_concurrency()
            << " logical, " << static_cast<long>(megahertz_ + 0.5) << " MHz), every contender on one thread. zimg "
            << ZimgVersion() << ", libswscale " << SwscaleVersion()
            << (g_swscaleThreadsSet ? " (threads=1)" : "") << ".\n";
        if (!g_unsupported.empty()) out << "Levels this processor lacks: " << g_unsupported << ".\n";
        out << "\n";
        for (int j = 0; j < kBenchJobCount; ++j) PrintJob(out, j);
        PrintSummary(out);
    }

private:
    double megahertz_ = 0;

    static std::string ZimgVersion() {
        unsigned major = 0, minor = 0, micro = 0;
        zimg_get_version_info(&major, &minor, &micro);
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    }

    static std::string SwscaleVersion() {
        const unsigned v = swscale_version();
        return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
               std::to_string(v & 0xFF);
    }

    // Our fastest level in this run, or -1.
    static int Best(int j) {
        int best = -1;
        for (int c = kDravikPlain; c <= kDravikAvx512Vnni; ++c) {
            const double ms = Median(g_results[j][c]);
            if (ms >= 0 && (best < 0 || ms < Median(g_results[j][best]))) best = c;
        }
        return best;
    }

    static std::string Repetitions(const Result& r) {
        const int64_t n = std::max<int64_t>(r.repetitions, static_cast<int64_t>(r.samples.size()));
        return std::to_string(n);
    }

    static bool Ran(const Result& r) { return !r.error.empty() || Median(r) >= 0; }

    static bool JobRan(int j) {
        for (int c = 0; c < kContenders; ++c)
            if (Ran(g_results[j][c])) return true;
        return false;
    }

    void PrintJob(std::ostream& out, int j) {
        if (!JobRan(j)) return;
        const int best = Best(j);
        const double bestMs = best >= 0 ? Median(g_results[j][best]) : -1;
        out << "### Job " << Job(j).number << ": " << Describe(Job(j)) << "\n\n"
            << "| contender | what ran | median ms | runs | × ours best |\n"
            << "|---|---|---:|---:|---:|\n";
        for (int c = 0; c < kContenders; ++c) {
            const Result& r = g_results[j][c];
            if (!Ran(r)) continue;
            const std::string what = r.error.empty() ? r.label : "error: " + r.error;
            out << "| " << ContenderName(static_cast<Contender>(c)) << " | " << what << " | "
                << Ms(Median(r)) << " | " << Repetitions(r) << " | " << Ratio(Median(r), bestMs)
                << " |\n";
        }
        out << "\n";
    }

    void PrintSummary(std::ostream& out) {
        out << "### Ratios (medians of this run)\n\n"
            << "| job | ours best | ours best / zimg | ours best / swscale | plain / ours best "
               "| ours best / floor | no slower than zimg |\n"
            << "|---|---|---:|---:|---:|---:|---|\n";
        for (int j = 0; j < kBenchJobCount; ++j) {
            if (!JobRan(j)) continue;
            const int best = Best(j);
            const double bestMs = best >= 0 ? Median(g_results[j][best]) : -1;
            const double zimgMs = Median(g_results[j][kZimg]);
            std::string met = "–";
            if (bestMs >= 0 && zimgMs > 0) met = bestMs <= zimgMs ? "yes" : "no";
            out << "| " << Job(j).number << " | "
                << (best >= 0 ? ContenderName(static_cast<Contender>(best)) : "–") << " | "
                << Ratio(bestMs, zimgMs) << " | "
                << Ratio(bestMs, Median(g_results[j][kSwscale])) << " | "
                << Ratio(Median(g_results[j][kDravikPlain]), bestMs) << " | "
                << Ratio(bestMs, Median(g_results[j][kFloor])) << " | " << met << " |\n";
        }
        out << "\n";
    }
};

template <typename Fn>
void Register(int job, Contender contender, const std::string& name, Fn fn) {
    g_entries[name] = Entry{job, contender};
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void RegisterAll() {
    const SimdLevel levels[] = {kSimdPlain, kSimdSse2, kSimdAvx2, kSimdAvx512, kSimdAvx512Vnni};
    for (SimdLevel level : levels)
        if (!SimdLevelSupported(level)) {
            if (!g_unsupported.empty()) g_unsupported += ", ";
            g_unsupported += SimdLevelName(level);
        }
    for (int j = 0; j < kBenchJobCount; ++j) {
        const std::string job = "job" + std::to_string(Job(j).number) + "/";
        for (SimdLevel level : levels) {
            if (!SimdLevelSupported(level)) continue;
            Register(j, static_cast<Contender>(kDravikPlain + static_cast<int>(level)),
                     job + "dravik_" + SimdLevelName(level),
                     [j, level](benchmark::State& s) { BenchDravik(s, j, level); });
        }
        Register(j, kZimg, job + "zimg", [j](benchmark::State& s) { BenchZimg(s, j); });
        Register(j, kSwscale, job + "swscale", [j](benchmark::State& s) { BenchSwscale(s, j); });
        Register(j, kFloor, job + "floor", [j](benchmark::State& s) { BenchFloor(s, j); });
    }
}

bool HasFlag(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    for (int i = 1; i < argc; ++i)
        help = help || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
    if (help) {
        std::printf(
            "peers_bench: the filter's frame path at each instruction-set level against zimg,\n"
            "libswscale and a memory-copy floor, single-threaded, ending with one markdown\n"
            "table per job.  Five repetitions are run unless --benchmark_repetitions says\n"
            "otherwise; the tables use their medians.  Google Benchmark's options follow.\n\n");
    }
    // Medians need repetitions: five unless asked otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char longHelp[] = "--help";
    for (char*& arg : args)
        if (std::strcmp(arg, "-h") == 0) arg = longHelp;
    static char repetitions[] = "--benchmark_repetitions=5";
    if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.insert(args.begin() + 1, repetitions);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    RegisterAll();
    PeersReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
