// The filter's frame path against zimg at every matching instruction-set
// level, libswscale and a memory floor, on the jobs of jobs.h, all
// single-threaded in one process:
//
//   ours       ProcessFrame through the filter table, the passes forced to
//              each level the processor has (plain, sse2, avx2, avx512,
//              avx512vnni; the report says which code really ran);
//   zimg       zimg's graph on three planes of 16-bit samples, Lanczos with
//              3 taps on every plane, the crop as the exact sub-pixel active
//              region, at the cap matching each of our levels (NONE,
//              X86_SSE2, X86_AVX2, X86_AVX512_SKX, X86_AVX512_CLX) and at
//              AUTO_64B, its best;
//   swscale    libswscale, SWS_LANCZOS with parameter 3, one thread, the
//              crop rounded to whole pixels by offsetting the planes;
//   floor      the bytes any two-pass resizer must move: the frame read, the
//              intermediate (output width x the source lines the column
//              pass reads) written and read, the output written.
//
// Three ways of feeding frames:
//   hot     one frame reused: it stays in the last-level cache;
//   cold    distinct frames cycled, together three times the L3 or more, so
//           every call starts from memory, as when a host hands a new frame
//           every call (the count is printed);
//   moving  job 1 only: the crop changes every frame, as the keys make it;
//           zimg's active region then changes too and its graph is built for
//           every frame, timed with its processing.
//
// Every round runs every contender of a job once, the order rotated from
// round to round, each for a batch of calls after one untimed call; a round's
// figure is the batch's mean, the tables give medians over rounds.  The report
// is Markdown, ready to paste.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <emmintrin.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <zimg.h>
extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "bench/jobs.h"
#include "host/filter_table.h"
#include "keys/key_block.h"
#include "resize/process_frame.h"
#include "resize/simd_level.h"
#include "resize/tap_table.h"
#include "simhost/sim_host.h"

namespace {

// Compares resizers by running them in interleaved batches and printing medians as Markdown.
// RunJobMode allocates one JobBuffers, prepares a Runner per contender with SetUp, then calls
// RunOnce in rotated order and stores the batch means in g_results. The Print functions read those
// results back by rebuilding the same contender list, so that list's order ties the two halves
// together. The module's forced level and its key block are process-wide state: the level is set
// before each of our calls, and the keys are rewritten whenever a crop is asked for.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Read from a steady clock, so a change of the system time during a run cannot distort a
// difference.
double NowMs() {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(t).count();
}

// ---------------------------------------------------------------- buffers

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// zimg's 64-byte mode wants plane addresses and strides on 64 bytes.
constexpr size_t kPlaneAlign = 64;

// Returns an empty pointer on failure. A request for 0 bytes is raised to 64 because
// posix_memalign may answer such a request with null, which callers would take for lack of memory.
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
        // Two bytes per sample, rounded up to the next multiple of 64. A width of 720 gives 1440
        // bytes and a stride of 1472; a width of 1280 gives 2560, already a multiple.
        stride = static_cast<ptrdiff_t>((static_cast<size_t>(w) * 2 + kPlaneAlign - 1) / kPlaneAlign *
                                        kPlaneAlign);
        for (AlignedBytes& p : plane) {
            p = AllocateAligned(static_cast<size_t>(stride) * static_cast<size_t>(h));
            if (!p) return false;
            // Also touches every page now, so that the first write to it does not cost a page
            // fault inside a timed call.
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
                    // The generator gives 14-bit values, so shifting by 2 spreads them over 0 to
                    // 65532. One value is drawn for each plane in turn before moving to the next
                    // pixel.
                    row[x] = static_cast<uint16_t>(noise.Next() << 2);
                }
    }

    // Here x counts samples of two bytes while the stride is in bytes. The method is const but
    // hands out writable memory, which is how RunOnce writes to destinations it holds by const
    // reference.
    uint8_t* Row(int p, int32_t y, int32_t x = 0) const {
        return plane[p].get() + y * stride + static_cast<ptrdiff_t>(x) * 2;
    }
};

// ---------------------------------------------------------------- jobs

const BenchJob& Job(int index) { return kBenchJobs[index]; }

// The crop the filter cuts from frame `frame` of the job, read back through
// the module's own interpolation of the keys (which it leaves in the
// module's block), so that the peers get exactly the same rectangle.
CropRect JobCrop(const BenchJob& job, int32_t frame = kBenchFrame) {
    // Rewrites the whole key block on each call, so the answer does not depend on which job was
    // asked about before. For job 1, frame 100 gives a left crop of 45.255 and frame 50 half of
    // that.
    WriteBenchKeys(&g_keyBlock, job);
    return InterpolateCrop(frame);
}

std::string Describe(const BenchJob& job) {
    char text[200];
    std::snprintf(text, sizeof text, "%dx%d → %dx%d", job.inWidth, job.inHeight, job.outWidth,
                  job.outHeight);
    std::string s = text;
    if (job.crop) {
        const CropRect c = JobCrop(job);
        std::snprintf(text, sizeof text, ", crop left %.3f top %.3f right %.3f bottom %.3f", c.left,
                      c.top, c.right, c.bottom);
        s += text;
    }
    return s;
}

// The frames the moving crop runs through: every frame strictly between the
// two keys, so that no two neighbours share a crop.
int32_t MovingFrame(int64_t call) { return static_cast<int32_t>(1 + call % 199); }

// Source lines the column pass reads for frame `frame` of the job: the
// vertical plan's table, built by the module itself.
int32_t LinesRead(const BenchJob& job, int32_t frame = kBenchFrame) {
    // Sets the module's key block as a side effect, through JobCrop.
    const CropRect c = JobCrop(job, frame);
    AxisPlan plan = {};
    PlanAxis(plan, job.inHeight, job.outHeight, c.top, c.bottom, job.outWidth, job.outHeight,
             job.outWidth);
    // Without a table the full input height is the answer, so the caller still gets a usable size
    // for the intermediate.
    if (!AllocateTapTable(plan)) return job.inHeight;
    BuildTapTable(plan);
    int32_t low = job.inHeight, high = 0;
    for (int32_t i = 0; i < plan.targetLength; ++i) {
        const TapRun& run = plan.table.runs[i];
        // An output line without taps reads no source line, and its first index must not widen the
        // range.
        if (run.count == 0) continue;
        low = std::min(low, run.first);
        high = std::max(high, run.first + run.count);
    }
    FreeTapTable(plan);
    // The length of the range from the lowest to the highest line read, so lines shared by several
    // outputs count once. The result is 0 if no run had taps.
    return high > low ? high - low : 0;
}

// ---------------------------------------------------------------- contenders

enum Kind { kOurs, kZimg, kSwscale, kFloor };
// kModes is the number of modes and sizes the arrays indexed by mode.
enum Mode { kHot, kCold, kMoving, kModes };
// Used in messages and also as the words --modes accepts.
const char* const kModeNames[kModes] = {"hot", "cold", "moving"};

// zimg's caps, in the order of our levels, then its best.
constexpr int kZimgCaps = 6;
// A zimg contender's variant is an index into this array. The first five entries line up with our
// level numbers, which lets the report pair level l with cap l.
const zimg_cpu_type_e kZimgCap[kZimgCaps] = {ZIMG_CPU_NONE,           ZIMG_CPU_X86_SSE2,
                                             ZIMG_CPU_X86_AVX2,       ZIMG_CPU_X86_AVX512_SKX,
                                             ZIMG_CPU_X86_AVX512_CLX, ZIMG_CPU_AUTO_64B};
const char* const kZimgCapName[kZimgCaps] = {"NONE",           "X86_SSE2",       "X86_AVX2",
                                             "X86_AVX512_SKX", "X86_AVX512_CLX", "AUTO_64B"};
constexpr int kZimgBest = 5;

struct Contender {
    Kind kind;
    int variant;  // our level, or zimg's cap
    std::string Name() const {
        switch (kind) {
            case kOurs: return std::string("ours ") + SimdLevelName(static_cast<SimdLevel>(variant));
            case kZimg: return std::string("zimg ") + kZimgCapName[variant];
            case kSwscale: return "libswscale";
            case kFloor: return "floor";
        }
        return "?";
    }
};

// The API version tells zimg which layout of the structure it is filling, so the defaults have to
// be set before the fields below.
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

using ZimgGraph = std::unique_ptr<zimg_filter_graph, void (*)(zimg_filter_graph*)>;

ZimgGraph BuildZimgGraph(const BenchJob& job, const CropRect& crop, zimg_cpu_type_e cap) {
    zimg_image_format in = ZimgFormat(job.inWidth, job.inHeight);
    in.active_region.left = crop.left;
    in.active_region.top = crop.top;
    // The active region is a start and a size, not four margins. For job 1 at frame 100 the width
    // is 1920 - (55.385 + 45.255) = 1819.36 and the height 1080 - (20.065 + 30.185) = 1029.75.
    in.active_region.width = static_cast<double>(job.inWidth) - (crop.right + crop.left);
    in.active_region.height = static_cast<double>(job.inHeight) - (crop.bottom + crop.top);
    const zimg_image_format out = ZimgFormat(job.outWidth, job.outHeight);
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_LANCZOS;
    params.filter_param_a = 3;
    // zimg keeps a separate filter setting for the two chroma planes, so it has to be given again
    // for all three planes to get the same work.
    params.resample_filter_uv = ZIMG_RESIZE_LANCZOS;
    params.filter_param_a_uv = 3;
    params.cpu_type = cap;
    // zimg returns null when it cannot build the graph. The caller tests for that and reads the
    // reason with ZimgError before making another zimg call.
    return ZimgGraph(zimg_filter_graph_build(&in, &out, &params), zimg_filter_graph_free);
}

std::string ZimgError() {
    char message[256];
    zimg_get_last_error(message, sizeof message);
    return message;
}

// libswscale takes a crop only in whole pixels: the nearest ones.
struct WholeCrop {
    int32_t left, top, width, height;
};

// Rounds each margin by itself and takes the size from what remains. Job 1 has margins 45, 30, 55
// and 20, so the rectangle is 1820 by 1030 where the exact one is 1819.36 by 1029.75.
WholeCrop RoundCrop(const BenchJob& job) {
    const CropRect c = JobCrop(job);
    WholeCrop w;
    w.left = static_cast<int32_t>(std::lround(c.left));
    w.top = static_cast<int32_t>(std::lround(c.top));
    w.width = job.inWidth - w.left - static_cast<int32_t>(std::lround(c.right));
    w.height = job.inHeight - w.top - static_cast<int32_t>(std::lround(c.bottom));
    return w;
}

// Set in SetUp and used just for the wording of the report; a library without the option is not
// treated as a failure.
bool g_swscaleThreadsSet = false;  // whether the "threads" option took

// Reads `bytes` (a multiple of 64) without writing: the floor's reads of
// what is not also copied.
uint64_t ReadAll(const uint8_t* p, size_t bytes) {
    // Four separate sums let the additions of one step run side by side, so that the loads and not
    // one long chain of additions set the pace. The sum is returned to give the loads a use.
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (size_t i = 0; i + 64 <= bytes; i += 64) {
        a = _mm_add_epi64(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        b = _mm_add_epi64(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
        c = _mm_add_epi64(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
        d = _mm_add_epi64(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
    }
    const __m128i s = _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}

// Everything one job's contenders work on in one mode: `frames` distinct
// frames of each kind (1 when hot), advanced call by call.
struct JobBuffers {
    int frames = 0;
    // Counts the calls of all contenders together, since they share one JobBuffers. A contender
    // therefore goes on from the frame after the one its predecessor used.
    int64_t cursor = 0;
    // Ours: the frames as the host hands them (restored after every call,
    // outside the timing), the original they are restored from, one scratch.
    std::vector<std::vector<Pixel>> edits;
    std::vector<Pixel> original;
    std::vector<Pixel> scratch;
    // The peers: planes in, planes out.
    std::vector<Planes16> sources, destinations;
    // The floor: frames in, frames out, one intermediate.
    std::vector<AlignedBytes> floorIn, floorOut;
    AlignedBytes floorMiddle;
    // Sizes of tightly packed pixels, without the padding a row has in the filter's own buffers.
    size_t inBytes = 0, middleBytes = 0, outBytes = 0;
};

// RunOnce adds to these and does not reset them, so one Timer covers a batch and the caller starts
// a fresh one for the next. The libswscale and floor cases leave the fault count at zero.
struct Timer {
    double totalMs = 0;   // timed part of the call
    double buildMs = 0;   // of which zimg's graph build (moving crop)
    long faults = 0;      // page faults (minor) in the timed part
};

// Page faults of this process so far: the pages a contender's memory takes
// from the system during a call.
long MinorFaults() {
    rusage usage;
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

// The state of one contender of a job, set up once.
struct Runner {
    // Must be set before SetUp, which picks its work by the kind.
    Contender who;
    // Doubles as the stop mark: once it holds text, RunJobMode leaves this contender out of the
    // remaining rounds and its results print as a dash.
    std::string error;
    std::string ran;  // which code ran, where the contender can tell
    // Ours.
    SimHost host;
    // zimg.
    ZimgGraph graph{nullptr, zimg_filter_graph_free};
    AlignedBytes tmp;
    // Kept so that a graph built during a call can be checked against the memory already
    // allocated.
    size_t tmpSize = 0;
    // libswscale.
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws{nullptr, sws_freeContext};
    WholeCrop whole = {};
    uint64_t sink = 0;
};

// Prepares what a contender needs once, outside all timing. On false the reason is in r.error. The
// runner's kind and variant must be set already, and the mode matters just for zimg.
bool SetUp(Runner& r, const BenchJob& job, Mode mode) {
    switch (r.who.kind) {
        case kOurs: {
            if (!SimdLevelSupported(static_cast<SimdLevel>(r.who.variant))) {
                r.error = "this processor lacks the level";
                return false;
            }
            // The limits go in before the set-up call that makes use of them; the job's keys and
            // output size follow once the host is ready.
            SimHostInit(r.host);
            SimHostSetLimits(r.host, kBenchMinImage, kBenchMinImage, kBenchMaxWidth, kBenchMaxHeight,
                             kBenchMaxFrame);
            SimHostSetup(r.host);
            WriteBenchKeys(r.host.record.persistedBlock, job);
            r.host.tracks[OutWidth] = job.outWidth;
            r.host.tracks[OutHeight] = job.outHeight;
            return true;
        }
        case kZimg: {
            // The moving crop builds a graph every call; the fixed one once.
            ZimgGraph graph = BuildZimgGraph(job, JobCrop(job), kZimgCap[r.who.variant]);
            if (!graph) {
                r.error = "zimg graph: " + ZimgError();
                return false;
            }
            size_t size = 0;
            // Asked of the real graph, because the size depends on the formats and the cap.
            if (zimg_filter_graph_get_tmp_size(graph.get(), &size) != ZIMG_ERROR_SUCCESS) {
                r.error = "zimg: no temporary size";
                return false;
            }
            // Room to spare for the moving crop's graphs.
            r.tmpSize = mode == kMoving ? 2 * size : size;
            r.tmp = AllocateAligned(r.tmpSize);
            if (!r.tmp) {
                r.error = "out of memory";
                return false;
            }
            // In moving mode the graph served just to test the settings and size the memory, and
            // it is freed on return.
            if (mode != kMoving) r.graph = std::move(graph);
            return true;
        }
        case kSwscale: {
            // The context is told the cropped size as if it were the whole picture. RunOnce then
            // passes plane pointers that start at the crop's corner.
            r.whole = RoundCrop(job);
            r.sws.reset(sws_alloc_context());
            SwsContext* c = r.sws.get();
            if (c == nullptr) {
                r.error = "out of memory";
                return false;
            }
            // Stops at the first option refused. All of them must be set before sws_init_context,
            // which builds the scaler from them.
            const bool set = av_opt_set_int(c, "srcw", r.whole.width, 0) >= 0 &&
                             av_opt_set_int(c, "srch", r.whole.height, 0) >= 0 &&
                             av_opt_set_pixel_fmt(c, "src_format", AV_PIX_FMT_YUV444P16LE, 0) >= 0 &&
                             av_opt_set_int(c, "dstw", job.outWidth, 0) >= 0 &&
                             av_opt_set_int(c, "dsth", job.outHeight, 0) >= 0 &&
                             av_opt_set_pixel_fmt(c, "dst_format", AV_PIX_FMT_YUV444P16LE, 0) >= 0 &&
                             av_opt_set_int(c, "sws_flags", SWS_LANCZOS, 0) >= 0 &&
                             av_opt_set_double(c, "param0", 3.0, 0) >= 0;
            if (!set) {
                r.error = "swscale: an option was refused";
                return false;
            }
            // Kept out of the chain above because a refusal here is allowed: the context works
            // without it.
            g_swscaleThreadsSet = av_opt_set_int(c, "threads", 1, 0) >= 0;
            if (sws_init_context(c, nullptr, nullptr) < 0) {
                r.error = "swscale: the context did not initialise";
                return false;
            }
            return true;
        }
        case kFloor: return true;
    }
    return false;
}

// One call on the buffers' current frame; advances the cursor.  False on a
// failure (r.error says which).
bool RunOnce(Runner& r, const BenchJob& job, Mode mode, JobBuffers& b, Timer& timer) {
    // Picks the buffer before the cursor moves on. With 3 frames the calls use 0, 1, 2, 0 and so
    // on; when hot the one frame is used each time. The count must be at least 1.
    const int k = static_cast<int>(b.cursor % b.frames);
    const int64_t call = b.cursor++;
    switch (r.who.kind) {
        case kOurs: {
            // The level is a setting of the whole module and another contender may have changed it
            // since, so it is set again before each call, ahead of the clock.
            ForceSimdLevel(static_cast<SimdLevel>(r.who.variant));
            Pixel* edit = b.edits[k].data();
            FrameContext ctx = BenchFrameContext(job, edit, b.scratch.data());
            if (mode == kMoving) ctx.frame = MovingFrame(call);
            // The fault counter is read before the clock starts and again after it stops, so its
            // system calls are not part of the measured time.
            const long faults = MinorFaults();
            const double start = NowMs();
            const int ok = r.host.record.processFrame(&r.host.record, &ctx);
            timer.totalMs += NowMs() - start;
            timer.faults += MinorFaults() - faults;
            // The host's next frame in this buffer, outside the timing.
            std::memcpy(edit, b.original.data(), BenchFrameBytes(job));
            if (ok != 1 || ctx.width != job.outWidth || ctx.height != job.outHeight) {
                r.error = "ProcessFrame did not produce the frame";
                return false;
            }
            // Recorded after the call because the module reports what the last frame's row and
            // column passes used, which need not be the level that was forced.
            r.ran = std::string(SimdLevelName(g_lastRowPassLevel)) + "/" +
                    SimdLevelName(g_lastColumnPassLevel);
            return true;
        }
        case kZimg: {
            const Planes16& src = b.sources[k];
            const Planes16& dst = b.destinations[k];
            zimg_image_buffer_const in;
            zimg_image_buffer out;
            // Clears every field before the version and planes are filled in, so nothing undefined
            // reaches zimg.
            std::memset(&in, 0, sizeof in);
            std::memset(&out, 0, sizeof out);
            in.version = ZIMG_API_VERSION;
            out.version = ZIMG_API_VERSION;
            for (int p = 0; p < 3; ++p) {
                in.plane[p].data = src.Row(p, 0);
                in.plane[p].stride = src.stride;
                // This mask says that the buffer holds the whole plane, not a ring of a few lines.
                in.plane[p].mask = ZIMG_BUFFER_MAX;
                out.plane[p].data = dst.Row(p, 0);
                out.plane[p].stride = dst.stride;
                out.plane[p].mask = ZIMG_BUFFER_MAX;
            }
            const long faults = MinorFaults();
            const double start = NowMs();
            zimg_filter_graph* graph = r.graph.get();
            // Declared outside the branch so that a graph built there lives until processing is
            // over. It is freed on return, after the clock has been read, so freeing it is not
            // counted.
            ZimgGraph moving(nullptr, zimg_filter_graph_free);
            if (mode == kMoving) {
                // Runs inside the timed part. The build figure thus also holds the interpolation
                // of the crop and the query of the temporary size.
                moving = BuildZimgGraph(job, JobCrop(job, MovingFrame(call)), kZimgCap[r.who.variant]);
                size_t size = 0;
                // The temporary memory was sized from the graph at frame 100. A graph that needs
                // more than the doubled amount ends the contender here instead of writing past the
                // end.
                if (!moving || zimg_filter_graph_get_tmp_size(moving.get(), &size) != ZIMG_ERROR_SUCCESS ||
                    size > r.tmpSize) {
                    r.error = moving ? "zimg: the moving crop's graph needs more memory"
                                     : "zimg graph: " + ZimgError();
                    return false;
                }
                graph = moving.get();
                timer.buildMs += NowMs() - start;
            }
            // The null callbacks mean that no lines are fetched or handed on in pieces: all planes
            // are in memory from the start.
            const zimg_error_code_e e =
                zimg_filter_graph_process(graph, &in, &out, r.tmp.get(), nullptr, nullptr, nullptr, nullptr);
            timer.totalMs += NowMs() - start;
            timer.faults += MinorFaults() - faults;
            if (e != ZIMG_ERROR_SUCCESS) {
                r.error = "zimg failed to process: " + ZimgError();
                return false;
            }
            return true;
        }
        case kSwscale: {
            const Planes16& src = b.sources[k];
            const Planes16& dst = b.destinations[k];
            const WholeCrop& c = r.whole;
            // Moves each plane's start down by the crop's top and right by its left, while the
            // stride stays that of the full plane, so the next row still lines up. The fourth
            // entry is unused with three planes.
            const uint8_t* in[4] = {src.Row(0, c.top, c.left), src.Row(1, c.top, c.left),
                                    src.Row(2, c.top, c.left), nullptr};
            uint8_t* out[4] = {dst.Row(0, 0), dst.Row(1, 0), dst.Row(2, 0), nullptr};
            const int inStrides[4] = {static_cast<int>(src.stride), static_cast<int>(src.stride),
                                      static_cast<int>(src.stride), 0};
            const int outStrides[4] = {static_cast<int>(dst.stride), static_cast<int>(dst.stride),
                                       static_cast<int>(dst.stride), 0};
            const double start = NowMs();
            const int lines = sws_scale(r.sws.get(), in, inStrides, 0, c.height, out, outStrides);
            timer.totalMs += NowMs() - start;
            // The library returns the number of output lines written; fewer than the full height
            // means the frame is incomplete.
            if (lines != job.outHeight) {
                r.error = "swscale failed to scale";
                return false;
            }
            return true;
        }
        case kFloor: {
            const uint8_t* in = b.floorIn[k].get();
            uint8_t* middle = b.floorMiddle.get();
            uint8_t* out = b.floorOut[k].get();
            const double start = NowMs();
            // The frame read, the intermediate written: the first part of
            // the frame copied, the rest read.
            const size_t copied = std::min(b.middleBytes, b.inBytes);
            std::memcpy(middle, in, copied);
            r.sink += ReadAll(in + copied, b.inBytes - copied);
            // The intermediate read, the output written.
            const size_t written = std::min(b.outBytes, b.middleBytes);
            std::memcpy(out, middle, written);
            r.sink += ReadAll(middle + written, b.middleBytes - written);
            timer.totalMs += NowMs() - start;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- options

struct Options {
    int rounds = 15;
    double batchMs = 20;  // timed calls per contender and round: about this long
    // Has no initialiser; ParseArguments fills it before anything reads it.
    bool job[kBenchJobCount];
    bool mode[kModes] = {true, true, true};
    // --profile: one contender alone, hot, for a profiler.
    bool profile = false;
    Contender profiled = {kOurs, 0};
    double profileSeconds = 5;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: peers_bench [--rounds N] [--batch-ms MS] [--jobs 1,2,3,4] [--modes hot,cold,moving]\n"
                 "       peers_bench --profile ours:LEVEL|zimg:CAP|swscale [--jobs LIST] [--seconds S]\n"
                 "\n"
                 "Times the filter's ProcessFrame at each instruction-set level against zimg at the\n"
                 "matching caps and at AUTO_64B, libswscale and a memory floor, one thread, rounds\n"
                 "interleaved, and prints Markdown tables of the medians.\n"
                 "\n"
                 "  --rounds N      rounds (default 15); every contender runs once per round\n"
                 "  --batch-ms MS   about how long each contender's batch of calls lasts in a round\n"
                 "                  (default 20; at least 3 calls)\n"
                 "  --jobs LIST     jobs by number (default all):\n");
    for (const BenchJob& job : kBenchJobs)
        std::fprintf(to, "                    %d  %dx%d -> %dx%d%s\n", job.number, job.inWidth, job.inHeight,
                     job.outWidth, job.outHeight, job.crop ? ", sub-pixel crop on every edge" : "");
    std::fprintf(to,
                 "  --modes LIST    hot (one frame reused), cold (frames cycled beyond the L3),\n"
                 "                  moving (job 1: the crop changes every frame) (default all)\n"
                 "  --profile WHO   runs one contender alone on the jobs, hot, for --seconds S each\n"
                 "                  (default 5), for a profiler (scripts/profile-peers.sh);\n"
                 "                  LEVEL: plain sse2 avx2 avx512 avx512vnni;\n"
                 "                  CAP: NONE X86_SSE2 X86_AVX2 X86_AVX512_SKX X86_AVX512_CLX AUTO_64B\n"
                 "\n"
                 "Pin it to one core (taskset -c N). Exit status: 0 done, 1 a contender failed,\n"
                 "2 bad arguments.\n");
}

// The range test is written as a negated "inside", because strtod accepts "nan" and each
// comparison with it is false: this form rejects it where a test for "outside" would let it
// through. The value is left alone on failure.
bool ParseNumber(const char* text, double lowest, double highest, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= lowest && v <= highest)) return false;
    *value = v;
    return true;
}

bool ParseList(const std::string& list, std::vector<std::string>* items) {
    items->clear();
    size_t at = 0;
    // Goes on while the position equals the length, so a trailing comma shows up as an empty item.
    // Empty items are refused, and with them an empty list: "hot,,cold", "hot," and "" all return
    // false.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        if (comma == at) return false;
        items->push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return !items->empty();
}

// Understands "swscale", or a kind and a name parted by the first colon, such as "ours:avx2". It
// checks the name alone; whether the processor has that level is found out later, in SetUp.
bool ParseContender(const std::string& text, Contender* who) {
    if (text == "swscale") {
        *who = Contender{kSwscale, 0};
        return true;
    }
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = text.substr(0, colon), name = text.substr(colon + 1);
    if (kind == "ours") {
        for (int l = 0; l < kSimdLevelCount; ++l)
            if (name == SimdLevelName(static_cast<SimdLevel>(l))) {
                *who = Contender{kOurs, l};
                return true;
            }
    } else if (kind == "zimg") {
        for (int c = 0; c < kZimgCaps; ++c)
            if (name == kZimgCapName[c]) {
                *who = Contender{kZimg, c};
                return true;
            }
    }
    return false;
}

// 0: go on; -1: help was asked for; otherwise the exit status.
int ParseArguments(int argc, char** argv, Options& o) {
    for (bool& j : o.job) j = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return -1;
        }
        if (arg != "--rounds" && arg != "--batch-ms" && arg != "--jobs" && arg != "--modes" &&
            arg != "--profile" && arg != "--seconds") {
            std::fprintf(stderr, "peers_bench: unknown argument '%s'\n", argv[i]);
            Usage(stderr);
            return kExitUsage;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "peers_bench: %s needs a value\n", argv[i]);
            return kExitUsage;
        }
        const std::string value = argv[++i];
        bool good = true;
        double number = 0;
        std::vector<std::string> items;
        if (arg == "--rounds") {
            // Numbers are read as doubles, so whole ones need a second test: 15 passes and 15.5
            // does not. A failed parse leaves number at 0, which does no harm because the program
            // then ends with the usage status.
            good = ParseNumber(value.c_str(), 1, 1000, &number) && number == std::floor(number);
            o.rounds = static_cast<int>(number);
        } else if (arg == "--batch-ms") {
            good = ParseNumber(value.c_str(), 0.001, 10000, &o.batchMs);
        } else if (arg == "--seconds") {
            good = ParseNumber(value.c_str(), 0.01, 3600, &o.profileSeconds);
        } else if (arg == "--profile") {
            o.profile = true;
            good = ParseContender(value, &o.profiled);
        } else if (arg == "--jobs") {
            good = ParseList(value, &items);
            // The list replaces the default of all jobs, and also any earlier --jobs.
            for (bool& j : o.job) j = false;
            for (const std::string& item : items) {
                if (!ParseNumber(item.c_str(), 1, kBenchJobCount, &number) || number != std::floor(number))
                    good = false;
                else
                    o.job[static_cast<int>(number) - 1] = true;
            }
        } else {
            good = ParseList(value, &items);
            // As with the jobs, the named modes replace the default. An unknown word makes the
            // whole list bad even when the others are known.
            for (bool& m : o.mode) m = false;
            for (const std::string& item : items) {
                bool known = false;
                for (int m = 0; m < kModes; ++m)
                    if (item == kModeNames[m]) o.mode[m] = known = true;
                good = good && known;
            }
        }
        if (!good) {
            std::fprintf(stderr, "peers_bench: bad value '%s' for %s\n", value.c_str(), arg.c_str());
            return kExitUsage;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- running

// The L3 of the core this runs on, as the kernel reports it (sysconf's
// figure can be the whole package's, or wrong in a virtual machine).
size_t L3Bytes() {
    // sched_getcpu returns -1 on failure, and max turns that into processor 0.
    std::ifstream f("/sys/devices/system/cpu/cpu" + std::to_string(std::max(0, sched_getcpu())) +
                    "/cache/index3/size");
    std::string text;
    if (f >> text) {
        // The kernel writes the size with a unit letter, as in "32768K". The conversion stops at
        // the letter and the result is multiplied by 1024.
        const size_t kb = std::strtoul(text.c_str(), nullptr, 10);
        if (kb > 0) return kb * 1024;
    }
    const long size = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (size > 0) return static_cast<size_t>(size);
    return 32u << 20;  // unknown: a generous guess
}

// Frames cycled when cold: together, input and output, three times the L3.
int ColdFrames(const BenchJob& job, size_t l3) {
    const size_t perFrame = static_cast<size_t>(job.inWidth) * job.inHeight * sizeof(Pixel) +
                            static_cast<size_t>(job.outWidth) * job.outHeight * sizeof(Pixel);
    // Rounds up, so the frames together are not smaller than three times the cache. Job 1 takes
    // 17971200 bytes for input and output; with an L3 of 32 MiB, 100663296 / 17971200 is about 5.6
    // and gives 6 frames.
    const size_t frames = (3 * l3 + perFrame - 1) / perFrame;
    // A large frame and a small cache could give 1, which would be the hot case again, so at least
    // 2 are cycled.
    return static_cast<int>(std::max<size_t>(frames, 2));
}

// Fills one set of buffers that all contenders of the job share. Everything is written once here,
// so the timed calls find the memory already mapped. False means an aligned allocation failed, and
// the buffers must then not be used.
bool AllocateBuffers(const BenchJob& job, int frames, bool needPeers, JobBuffers& b) {
    b.frames = frames;
    b.cursor = 0;
    const size_t pixels = BenchPixels(job);
    b.original.assign(pixels, Pixel{});
    FillBenchNoise(reinterpret_cast<int16_t*>(b.original.data()), 3 * pixels);
    b.scratch.assign(pixels, Pixel{});
    // Each frame starts as its own copy of the original, and RunOnce copies the original back
    // after each of our calls.
    b.edits.assign(static_cast<size_t>(frames), b.original);
    b.inBytes = static_cast<size_t>(job.inWidth) * job.inHeight * sizeof(Pixel);
    b.middleBytes = static_cast<size_t>(job.outWidth) * LinesRead(job) * sizeof(Pixel);
    b.outBytes = static_cast<size_t>(job.outWidth) * job.outHeight * sizeof(Pixel);
    // Sizes are rounded up to whole 64-byte steps, the unit ReadAll works in.
    auto round64 = [](size_t n) { return (n + 63) / 64 * 64; };
    b.floorMiddle = AllocateAligned(round64(b.middleBytes));
    if (!b.floorMiddle) return false;
    std::memset(b.floorMiddle.get(), 0, round64(b.middleBytes));
    b.floorIn.clear();
    b.floorOut.clear();
    b.sources.clear();
    b.destinations.clear();
    for (int k = 0; k < frames; ++k) {
        b.floorIn.push_back(AllocateAligned(round64(b.inBytes)));
        b.floorOut.push_back(AllocateAligned(round64(b.outBytes)));
        if (!b.floorIn.back() || !b.floorOut.back()) return false;
        // The writing matters more than the value: pages not yet written can share one page of
        // zeros on Linux, and reading them would not fetch separate memory.
        std::memset(b.floorIn.back().get(), 1, round64(b.inBytes));
        std::memset(b.floorOut.back().get(), 2, round64(b.outBytes));
        if (!needPeers) continue;
        b.sources.emplace_back();
        b.destinations.emplace_back();
        if (!b.sources.back().Allocate(job.inWidth, job.inHeight) ||
            !b.destinations.back().Allocate(job.outWidth, job.outHeight))
            return false;
        b.sources.back().FillNoise();
    }
    return true;
}

// Takes the list by value, since sorting must not disturb the caller's order. An empty list gives
// -1, the mark for "no figure" that Ms, Ratio and Pair print as a dash.
double MedianOf(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
    std::vector<double> rounds;      // mean ms per call of each round
    std::vector<double> buildRounds; // of which the graph build (zimg, moving)
    long faults = 0;                 // page faults in the timed calls
    long calls = 0;                  // timed calls
    std::string error;
    std::string ran;
    // An error voids the rounds finished before it too, so a contender that failed halfway shows a
    // dash and not a median of fewer rounds.
    double Median() const { return error.empty() ? MedianOf(rounds) : -1; }
    double BuildMedian() const { return error.empty() ? MedianOf(buildRounds) : -1; }
};

// Its order is the index into g_results, and IndexOf and PrintErrors call it again to find their
// way back. It must therefore give the same list for a mode throughout a run. Levels the processor
// lacks are left out, while all zimg caps are listed.
std::vector<Contender> ContendersFor(Mode mode) {
    std::vector<Contender> list;
    for (int l = 0; l < kSimdLevelCount; ++l)
        if (SimdLevelSupported(static_cast<SimdLevel>(l))) list.push_back({kOurs, l});
    for (int c = 0; c < kZimgCaps; ++c) list.push_back({kZimg, c});
    // libswscale takes whole-pixel crops and the floor does not depend on a crop that changes per
    // frame, so neither has a row in the moving table.
    if (mode != kMoving) {
        list.push_back({kSwscale, 0});
        list.push_back({kFloor, 0});
    }
    return list;
}

// Results by job, mode and contender (in ContendersFor's order).
std::vector<Result> g_results[kBenchJobCount][kModes];
// Filled when the cold mode of a job starts, and read by the report.
int g_coldFrames[kBenchJobCount];
// Set when a contender or an allocation fails. The run still goes on and prints its report, and
// main turns the flag into the exit status.
bool g_failed = false;

// Measures all contenders of one job in one mode. It sets each one up, learns how many calls fill
// a batch, runs the rounds, and then copies errors and reports from the runners into the results.
void RunJobMode(const Options& o, int j, Mode mode, size_t l3) {
    const BenchJob& job = Job(j);
    const std::vector<Contender> contenders = ContendersFor(mode);
    std::vector<Result>& results = g_results[j][mode];
    results.assign(contenders.size(), Result{});
    const int frames = mode == kCold ? ColdFrames(job, l3) : 1;
    if (mode == kCold) g_coldFrames[j] = frames;
    std::fprintf(stderr, "peers_bench: job %d, %s%s\n", job.number, kModeNames[mode],
                 mode == kCold ? (", " + std::to_string(frames) + " frames cycled").c_str() : "");
    JobBuffers b;
    if (!AllocateBuffers(job, frames, true, b)) {
        for (Result& r : results) r.error = "out of memory";
        g_failed = true;
        return;
    }
    std::vector<std::unique_ptr<Runner>> runners;
    std::vector<int> calls(contenders.size(), 3);
    for (size_t c = 0; c < contenders.size(); ++c) {
        // Each runner has its own allocation, so its address stays the same while the vector
        // grows.
        runners.push_back(std::make_unique<Runner>());
        Runner& r = *runners.back();
        r.who = contenders[c];
        // A runner that failed to set up stays in the list with its error, which keeps runners,
        // calls and results under the same index.
        if (!SetUp(r, job, mode)) continue;
        // Two calls to learn the batch: the first warms up.
        Timer t;
        bool ok = RunOnce(r, job, mode, b, t);
        t = Timer{};
        ok = ok && RunOnce(r, job, mode, b, t);
        // Turns the second call's time into a batch size. With 20 ms wanted, a call of 1.5 ms
        // gives 14 calls and one of 8 ms gives 3. The floor of 0.001 ms guards the division
        // against a time of zero.
        if (ok) calls[c] = std::max(3, static_cast<int>(std::ceil(o.batchMs / std::max(t.totalMs, 1e-3))));
    }
    for (int round = 0; round < o.rounds; ++round) {
        for (size_t n = 0; n < contenders.size(); ++n) {
            // Shifts the start by one each round: with four contenders round 0 runs 0, 1, 2, 3 and
            // round 1 runs 1, 2, 3, 0. No contender is thus always first or always behind the same
            // neighbour's start.
            const size_t c = (n + static_cast<size_t>(round)) % contenders.size();
            Runner& r = *runners[c];
            if (!r.error.empty()) continue;
            Timer untimed, t;
            // Brings the contender's own code and tables back into the caches after another one
            // has run; its time is thrown away.
            bool ok = RunOnce(r, job, mode, b, untimed);
            for (int i = 0; ok && i < calls[c]; ++i) ok = RunOnce(r, job, mode, b, t);
            // A batch that broke off is not recorded, since its total would be divided by calls
            // that did not happen.
            if (!ok) continue;
            results[c].rounds.push_back(t.totalMs / calls[c]);
            results[c].faults += t.faults;
            results[c].calls += calls[c];
            results[c].buildRounds.push_back(t.buildMs / calls[c]);
        }
    }
    for (size_t c = 0; c < contenders.size(); ++c) {
        results[c].error = runners[c]->error;
        results[c].ran = runners[c]->ran;
        if (!runners[c]->error.empty() && contenders[c].kind != kOurs) g_failed = true;
        if (!runners[c]->error.empty() && contenders[c].kind == kOurs &&
            SimdLevelSupported(static_cast<SimdLevel>(contenders[c].variant)))
            g_failed = true;
    }
    // Undoes the level forced during the rounds, because it would otherwise stay in force for the
    // whole process.
    ForceSimdLevel(HighestSimdLevel());
}

// Runs one contender on each chosen job until the time is up, without rounds or a report. The
// first failure ends it.
int RunProfile(const Options& o) {
    for (int j = 0; j < kBenchJobCount; ++j) {
        if (!o.job[j]) continue;
        const BenchJob& job = Job(j);
        JobBuffers b;
        if (!AllocateBuffers(job, 1, true, b)) {
            std::fprintf(stderr, "peers_bench: out of memory\n");
            return kExitFailure;
        }
        Runner r;
        r.who = o.profiled;
        if (!SetUp(r, job, kHot)) {
            std::fprintf(stderr, "peers_bench: %s: %s\n", r.who.Name().c_str(), r.error.c_str());
            return kExitFailure;
        }
        Timer t;
        int64_t calls = 0;
        const double end = NowMs() + o.profileSeconds * 1e3;
        // The restoring copy after each of our calls also runs in this loop. It is left out of the
        // printed time per call, but a profiler will see it.
        while (NowMs() < end) {
            if (!RunOnce(r, job, kHot, b, t)) {
                std::fprintf(stderr, "peers_bench: %s: %s\n", r.who.Name().c_str(), r.error.c_str());
                return kExitFailure;
            }
            ++calls;
        }
        std::printf("job %d: %s, %lld calls, %.3f ms each%s%s\n", job.number, r.who.Name().c_str(),
                    static_cast<long long>(calls), t.totalMs / static_cast<double>(calls),
                    r.ran.empty() ? "" : ", ran ", r.ran.c_str());
    }
    ForceSimdLevel(HighestSimdLevel());
    return 0;
}

// ---------------------------------------------------------------- report

std::string Ms(double ms) {
    // Negative times stand for a missing figure. Otherwise times under 10 ms get three decimals
    // and longer ones two.
    if (ms < 0) return "–";
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.3f" : "%.2f", ms);
    return text;
}

std::string Ratio(double a, double b) {
    // A divisor of zero is treated like a missing figure, so no cell shows infinity.
    if (a < 0 || b <= 0) return "–";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

std::string CpuName() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0) {
            // The line has the form "model name : text", so the name starts two characters after
            // the colon.
            const size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    return "unknown processor";
}

// Gives -1 for a contender that is not in the mode's list, such as one of our levels the processor
// lacks, or the floor in the moving mode.
int IndexOf(Mode mode, Contender who) {
    const std::vector<Contender> list = ContendersFor(mode);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == who.kind && list[i].variant == who.variant) return static_cast<int>(i);
    return -1;
}

const Result* Find(int j, Mode mode, Contender who) {
    const int i = IndexOf(mode, who);
    // The second test covers a mode that was not run for this job, whose result list is still
    // empty.
    if (i < 0 || static_cast<size_t>(i) >= g_results[j][mode].size()) return nullptr;
    return &g_results[j][mode][static_cast<size_t>(i)];
}

double MedianFor(int j, Mode mode, Contender who) {
    const Result* r = Find(j, mode, who);
    return r != nullptr ? r->Median() : -1;
}

// Our fastest level of the job in this mode, or -1.
int BestLevel(int j, Mode mode) {
    int best = -1;
    for (int l = 0; l < kSimdLevelCount; ++l) {
        const double ms = MedianFor(j, mode, {kOurs, l});
        // Skips levels without a figure. The comparison is strict, so of two equal times the lower
        // level wins.
        if (ms >= 0 && (best < 0 || ms < MedianFor(j, mode, {kOurs, best}))) best = l;
    }
    return best;
}

bool ModeRan(const Options& o, Mode mode) {
    for (int j = 0; j < kBenchJobCount; ++j)
        if (o.job[j] && !g_results[j][mode].empty()) return true;
    return false;
}

std::string Pair(double ours, double theirs) {
    if (ours < 0 || theirs < 0) return "–";
    std::string cell = Ms(ours) + " / " + Ms(theirs) + " = ";
    const std::string ratio = Ratio(ours, theirs);
    // Marks a ratio in bold just when ours took longer: 5 against 4 ms prints 1.25 in bold, while
    // equal times stay plain.
    return ours <= theirs ? cell + ratio : cell + "**" + ratio + "**";
}

// A table's head: the leading columns' titles and rule, then one column per
// job chosen.
void PrintJobColumns(const Options& o, const char* titles, const char* rule) {
    std::printf("%s", titles);
    for (int j = 0; j < kBenchJobCount; ++j)
        if (o.job[j]) std::printf(" job %d |", Job(j).number);
    std::printf("\n%s", rule);
    for (int j = 0; j < kBenchJobCount; ++j)
        if (o.job[j]) std::printf("---:|");
    std::printf("\n");
}

// One table per mode: our level against zimg at the same level, and our best
// against zimg's best.
void PrintPairs(const Options& o, Mode mode) {
    std::printf("#### %s, ms per frame: ours / zimg = ratio (bold: ours slower)\n\n",
                mode == kHot ? "Hot (one frame reused)" : "Cold (frames cycled beyond the L3)");
    PrintJobColumns(o, "| level | zimg cap |", "|---|---|");
    // Lists all levels, also those the processor lacks; their cells come out as dashes because no
    // result is found.
    for (int l = 0; l < kSimdLevelCount; ++l) {
        std::printf("| %s | %s |", SimdLevelName(static_cast<SimdLevel>(l)), kZimgCapName[l]);
        for (int j = 0; j < kBenchJobCount; ++j)
            if (o.job[j])
                std::printf(" %s |",
                            Pair(MedianFor(j, mode, {kOurs, l}), MedianFor(j, mode, {kZimg, l})).c_str());
        std::printf("\n");
    }
    std::printf("| best of ours | %s |", kZimgCapName[kZimgBest]);
    for (int j = 0; j < kBenchJobCount; ++j) {
        if (!o.job[j]) continue;
        const int best = BestLevel(j, mode);
        const double ours = best >= 0 ? MedianFor(j, mode, {kOurs, best}) : -1;
        std::printf(" %s |", Pair(ours, MedianFor(j, mode, {kZimg, kZimgBest})).c_str());
    }
    std::printf("\n\n");
}

void PrintMoving(const Options& o) {
    const int j = 0;  // job 1
    if (!o.job[j] || g_results[j][kMoving].empty()) return;
    std::printf("#### Moving crop, job 1 (the crop changes every frame; zimg builds its graph every frame), "
                "ms per frame\n\n");
    std::printf("| level | ours | zimg cap | zimg build + process = total | ours / zimg |\n");
    std::printf("|---|---:|---|---:|---:|\n");
    // The first five rows pair a level with the cap of the same index, and the last sets our
    // fastest level against AUTO_64B.
    for (int c = 0; c < kZimgCaps; ++c) {
        const bool best = c == kZimgBest;
        const int level = best ? BestLevel(j, kMoving) : c;
        // BestLevel gives -1 when none of our levels has a figure, so the level is checked before
        // it is used.
        const double ours = level >= 0 && level < kSimdLevelCount ? MedianFor(j, kMoving, {kOurs, level}) : -1;
        const Result* z = Find(j, kMoving, {kZimg, c});
        const double total = z != nullptr ? z->Median() : -1;
        const double build = z != nullptr ? z->BuildMedian() : -1;
        const std::string levelName =
            best ? std::string("best of ours (") + (level >= 0 ? SimdLevelName(static_cast<SimdLevel>(level)) : "–") + ")"
                 : SimdLevelName(static_cast<SimdLevel>(c));
        // The process part is the median total minus the median build: 9.0 in all with 2.5 for the
        // build prints 6.5. The two medians are taken separately, so they need not come from the
        // same round.
        std::printf("| %s | %s | %s | %s + %s = %s | %s |\n", levelName.c_str(), Ms(ours).c_str(),
                    kZimgCapName[c], Ms(build).c_str(), Ms(total >= 0 && build >= 0 ? total - build : -1).c_str(),
                    Ms(total).c_str(), Ratio(ours, total).c_str());
    }
    std::printf("\n");
}

void PrintOthers(const Options& o) {
    std::printf("#### Best of each, the other peer and the memory floor, ms per frame\n\n");
    std::printf("The floor: the frame read, the intermediate (output width × the source lines the "
                "column pass reads) written and read, the output written, by memcpy and a read loop:");
    for (int j = 0; j < kBenchJobCount; ++j) {
        if (!o.job[j]) continue;
        const BenchJob& job = Job(j);
        // Megabytes of a million bytes per pixel, so job 1 shows a frame of 12.4 and an output of
        // 5.5.
        const double mb = 1e-6 * sizeof(Pixel);
        const int32_t lines = LinesRead(job);
        std::printf(" job %d %.1f + 2 × %.1f (%d × %d) + %.1f MB;", job.number,
                    mb * job.inWidth * job.inHeight, mb * job.outWidth * lines, job.outWidth, lines,
                    mb * job.outWidth * job.outHeight);
    }
    std::printf("\n\n");
    std::printf("| job | mode | ours best | zimg AUTO_64B | libswscale | floor | ours / floor | "
                "zimg / floor |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    for (int j = 0; j < kBenchJobCount; ++j) {
        if (!o.job[j]) continue;
        // The moving mode is left out because libswscale and the floor are not run in it.
        for (Mode mode : {kHot, kCold}) {
            if (g_results[j][mode].empty()) continue;
            const int best = BestLevel(j, mode);
            const double ours = best >= 0 ? MedianFor(j, mode, {kOurs, best}) : -1;
            const double zimg = MedianFor(j, mode, {kZimg, kZimgBest});
            const double floor = MedianFor(j, mode, {kFloor, 0});
            std::printf("| %d | %s | %s (%s) | %s | %s | %s | %s | %s |\n", Job(j).number,
                        mode == kCold ? ("cold, " + std::to_string(g_coldFrames[j]) + " frames").c_str()
                                      : "hot",
                        Ms(ours).c_str(), best >= 0 ? SimdLevelName(static_cast<SimdLevel>(best)) : "–",
                        Ms(zimg).c_str(), Ms(MedianFor(j, mode, {kSwscale, 0})).c_str(), Ms(floor).c_str(),
                        Ratio(ours, floor).c_str(), Ratio(zimg, floor).c_str());
        }
    }
    std::printf("\n");
}

// What ran: our passes' own report, and for zimg, whether each cap's
// timings differ from the cap below (the same code would time the same).
void PrintWhatRan(const Options& o) {
    std::printf("#### What ran\n\n");
    std::printf("Ours, rows/columns as the module reports them:");
    for (int l = 0; l < kSimdLevelCount; ++l) {
        std::string ran;
        // Takes the first report found and stops there, so the level pair shown is that of the
        // first job and mode that produced one.
        for (int j = 0; j < kBenchJobCount && ran.empty(); ++j)
            for (Mode mode : {kHot, kCold, kMoving}) {
                const Result* r = o.job[j] ? Find(j, mode, {kOurs, l}) : nullptr;
                if (r != nullptr && !r->ran.empty()) {
                    ran = r->ran;
                    break;
                }
            }
        if (!ran.empty()) std::printf(" %s → %s;", SimdLevelName(static_cast<SimdLevel>(l)), ran.c_str());
    }
    std::printf("\n\nzimg, hot time of each cap over the one before it (about 1.00 on every job: "
                "probably the same code):\n\n");
    PrintJobColumns(o, "| cap | over |", "|---|---|");
    // Starts at 1 because each cap is divided by the one before it, and the first has none.
    for (int c = 1; c < kZimgCaps; ++c) {
        std::printf("| %s | %s |", kZimgCapName[c], kZimgCapName[c - 1]);
        for (int j = 0; j < kBenchJobCount; ++j)
            if (o.job[j])
                std::printf(" %s |",
                            Ratio(MedianFor(j, kHot, {kZimg, c}), MedianFor(j, kHot, {kZimg, c - 1})).c_str());
        std::printf("\n");
    }
    std::printf("\nscripts/profile-peers.sh names the kernels each cap runs (a cpu-clock profile).\n\n");

    std::printf("Page faults per call (hot), the pages a call takes from the system afresh:\n\n");
    PrintJobColumns(o, "| contender |", "|---|");
    for (const Contender& who : ContendersFor(kHot)) {
        // RunOnce counts page faults just for these two kinds.
        if (who.kind != kOurs && who.kind != kZimg) continue;
        std::printf("| %s |", who.Name().c_str());
        for (int j = 0; j < kBenchJobCount; ++j) {
            if (!o.job[j]) continue;
            const Result* r = Find(j, kHot, who);
            // Without timed calls there is nothing to divide by, and the cell shows a dash.
            if (r == nullptr || r->calls == 0) std::printf(" – |");
            else std::printf(" %.1f |", static_cast<double>(r->faults) / static_cast<double>(r->calls));
        }
        std::printf("\n");
    }
    std::printf("\n");
}

void PrintErrors(const Options& o) {
    bool any = false;
    for (int j = 0; j < kBenchJobCount; ++j)
        for (int m = 0; m < kModes; ++m) {
            if (!o.job[j]) continue;
            // Rebuilt in the order the results were stored in, so index c names the contender that
            // the error belongs to.
            const std::vector<Contender> list = ContendersFor(static_cast<Mode>(m));
            for (size_t c = 0; c < g_results[j][m].size(); ++c)
                if (!g_results[j][m][c].error.empty()) {
                    // Prints the heading with the first failure, so a run without failures has no
                    // such section.
                    if (!any) std::printf("#### Failures\n\n");
                    any = true;
                    std::printf("- job %d, %s, %s: %s\n", Job(j).number, kModeNames[m], list[c].Name().c_str(),
                                g_results[j][m][c].error.c_str());
                }
        }
    if (any) std::printf("\n");
}

std::string ZimgVersion() {
    unsigned major = 0, minor = 0, micro = 0;
    zimg_get_version_info(&major, &minor, &micro);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

std::string SwscaleVersion() {
    const unsigned v = swscale_version();
    // The version is packed into one number: major from bit 16 up, minor in the next 8 bits and
    // micro in the lowest 8.
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

std::string Affinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
    std::string cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) cpus += (cpus.empty() ? "" : ",") + std::to_string(i);
    // Compares the number of processors this process may use with the number online. Equal counts
    // mean no restriction; otherwise the allowed ones are listed, as in "pinned to 3".
    return CPU_COUNT(&set) == static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) ? "not pinned" : "pinned to " + cpus;
}

// Prints after all measuring is done, since Describe and LinesRead rewrite the module's keys.
// Sections whose mode was not run are left out, and failures come last.
void PrintReport(const Options& o, size_t l3) {
    std::printf("\n### Frame timings (peers_bench)\n\n");
    std::printf("CPU: %s, L3 %zu MiB; %s; one thread per contender. zimg %s (linked statically), "
                "libswscale %s%s. %d rounds interleaved, medians of the rounds' means.\n\n",
                CpuName().c_str(), l3 >> 20, Affinity().c_str(), ZimgVersion().c_str(), SwscaleVersion().c_str(),
                g_swscaleThreadsSet ? " (threads=1)" : "", o.rounds);
    std::printf("Jobs:");
    const char* separator = " ";
    for (int j = 0; j < kBenchJobCount; ++j)
        if (o.job[j]) {
            std::printf("%s%d %s", separator, Job(j).number, Describe(Job(j)).c_str());
            separator = "; ";
        }
    std::printf(".");
    if (o.mode[kCold]) {
        std::printf(" Cold frames cycled (input + output together ≥ 3 × L3):");
        for (int j = 0; j < kBenchJobCount; ++j)
            if (o.job[j]) std::printf(" job %d %d;", Job(j).number, g_coldFrames[j]);
    }
    std::printf("\n\n");
    if (ModeRan(o, kHot)) PrintPairs(o, kHot);
    if (ModeRan(o, kCold)) PrintPairs(o, kCold);
    if (ModeRan(o, kMoving)) PrintMoving(o);
    if (ModeRan(o, kHot) || ModeRan(o, kCold)) PrintOthers(o);
    if (ModeRan(o, kHot)) PrintWhatRan(o);
    PrintErrors(o);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = ParseArguments(argc, argv, o);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    if (o.profile) return RunProfile(o);
    // Read once, so that the cold frame counts of all jobs and the figure in the report rest on
    // the same size.
    const size_t l3 = L3Bytes();
    for (int j = 0; j < kBenchJobCount; ++j) {
        if (!o.job[j]) continue;
        for (int m = 0; m < kModes; ++m) {
            // Without a crop both keys are equal and nothing would change from frame to frame, so
            // the moving mode runs for job 1 alone.
            if (!o.mode[m] || (m == kMoving && !Job(j).crop)) continue;
            RunJobMode(o, j, static_cast<Mode>(m), l3);
        }
    }
    PrintReport(o, l3);
    return g_failed ? kExitFailure : 0;
}
