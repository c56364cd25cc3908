#include "resize/process_frame.h"

#include <cmath>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "host/filter_table.h"
#include "keys/key_block.h"
#include "resize/resample.h"

AxisPlan g_horizontalPlan;
AxisPlan g_verticalPlan;

void PlanAxis(AxisPlan& plan, int32_t sourceLength, int32_t targetLength, double nearEdge,
              double farEdge, int32_t columns, int32_t lines, int32_t stride) {
    double offset = nearEdge;
    double kept = static_cast<double>(sourceLength) - (farEdge + nearEdge);
    // Any crop that keeps something is honoured, however little: a fraction
    // of a pixel is a huge enlargement (7 taps, and the first-tap clamp keeps
    // every read inside the source), a negative edge reaches beyond the frame
    // (taps outside it weigh nothing).  A crop that keeps nothing or less has
    // no scale to speak of and leaves the axis uncropped.
    const bool usable = std::isfinite(nearEdge) && std::isfinite(farEdge) && kept > 0.0;
    if (!usable) {
        offset = 0.0;
        kept = static_cast<double>(sourceLength);
    }

    plan.sourceLength = sourceLength;
    plan.targetLength = targetLength;
    plan.offset = offset;
    plan.columns = columns;
    plan.lines = lines;
    plan.stride = stride;
    plan.scale = static_cast<double>(targetLength) / kept;
    // An unordered scale compares false and so also gets 1.
    plan.filterScale = plan.scale < 1.0 ? plan.scale : 1.0;
    plan.support = 3.0 / plan.filterScale;
    // For a positive support this is floor(2 * support) + 1.
    double taps = 1.0 - std::trunc(-2.0 * plan.support);
    // No row needs more taps than the source has pixels: its first tap is
    // never below pixel 0, and taps at or past the source's end weigh
    // nothing.  Without this bound a crop reaching far beyond the frame (a
    // restored project can hold any edges) would ask for a table that grows
    // with the crop rather than with the frame, for the same weights.
    if (sourceLength >= 1 && std::isfinite(taps) && taps > static_cast<double>(sourceLength))
        taps = static_cast<double>(sourceLength);
    plan.taps = taps >= 1.0 && taps <= 2147483647.0 ? static_cast<int32_t>(taps) : 0;
}

void PlanAxes(int32_t frameNumber, const FilterTable* record, const FrameContext* frame) {
    const int32_t* tracks = record->trackValues;
    const int32_t outWidth = tracks[OutWidth];
    const int32_t outHeight = tracks[OutHeight];
    const CropRect crop = InterpolateCrop(frameNumber);
    PlanAxis(g_horizontalPlan, frame->width, outWidth, crop.left, crop.right, outWidth,
             frame->height, frame->rowCapacity);
    PlanAxis(g_verticalPlan, frame->height, outHeight, crop.top, crop.bottom, outWidth, outHeight,
             frame->rowCapacity);
}

namespace {

// True when the frame's geometry and the output size fit the buffers.  The
// buffers hold rowCapacity pixels per row; in rows they hold the frame and
// at least the host's maximum image height, which is the top of the output
// height's range.
bool FrameFits(const FilterTable* record, const FrameContext* frame) {
    if (record == nullptr || frame == nullptr || record->trackValues == nullptr) return false;
    if (frame->edit == nullptr || frame->scratch == nullptr) return false;
    const int32_t width = frame->width;
    const int32_t height = frame->height;
    const int32_t capacity = frame->rowCapacity;
    if (width < 1 || height < 1 || capacity < width) return false;

    const int32_t outWidth = record->trackValues[OutWidth];
    const int32_t outHeight = record->trackValues[OutHeight];
    const int32_t rows = height > g_trackMaximum[OutHeight] ? height : g_trackMaximum[OutHeight];
    if (outWidth < 1 || outWidth > capacity || outHeight < 1 || outHeight > rows) return false;

    // Every pixel offset the passes form must be addressable.
    const uint64_t pixels = static_cast<uint64_t>(rows) * static_cast<uint64_t>(capacity);
    return pixels <= static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(Pixel);
}

// The host's floating-point modes, put aside while a frame is planned.  A
// host may run with other rounding, flush-to-zero or precision settings (some
// graphics runtimes set them); the crop, the scales and the kernel values
// must not depend on them, or the same project would render differently in
// different hosts.  So the frame is computed in the modes the module is
// built and tested with, and the host's own are put back, sticky flags
// included, before returning.
struct HostModes {
    uint32_t mxcsr;
    uint16_t x87;
};

#if defined(__i386__) || defined(__x86_64__)
// All exceptions masked, round to nearest, no flush-to-zero or
// denormals-are-zero: the processor's reset value.
constexpr uint32_t kModuleMxcsr = 0x1F80;
#if defined(__i386__)
// The x87 unit computes the C library's sine on 32-bit builds: all
// exceptions masked, round to nearest, and the precision a process of the
// platform starts with (53 bits on Windows, 64 on Linux).
#if defined(_WIN32)
constexpr uint16_t kModuleX87 = 0x027F;
#else
constexpr uint16_t kModuleX87 = 0x037F;
#endif
#endif

HostModes EnterModuleModes() {
    HostModes host = {_mm_getcsr(), 0};
    _mm_setcsr(kModuleMxcsr);
#if defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(host.x87));
    const uint16_t module = kModuleX87;
    __asm__ volatile("fldcw %0" : : "m"(module));
#endif
    return host;
}

void LeaveModuleModes(const HostModes& host) {
#if defined(__i386__)
    __asm__ volatile("fldcw %0" : : "m"(host.x87));
#endif
    _mm_setcsr(host.mxcsr);
}
#else
HostModes EnterModuleModes() { return HostModes{0, 0}; }
void LeaveModuleModes(const HostModes&) {}
#endif

// The frame itself, once the modes are the module's.
int ProcessFrameInModuleModes(FilterTable* record, FrameContext* frame) {
    if (!FrameFits(record, frame)) return 0;
    const int32_t outWidth = record->trackValues[OutWidth];
    const int32_t outHeight = record->trackValues[OutHeight];
    PlanAxes(frame->frame, record, frame);

    // Both tables are taken before anything is written, so that a frame
    // without memory goes back untouched.
    if (!AllocateTapTable(g_horizontalPlan)) return 0;
    if (!AllocateTapTable(g_verticalPlan)) {
        FreeTapTable(g_horizontalPlan);
        return 0;
    }
    BuildTapTable(g_horizontalPlan);
    BuildTapTable(g_verticalPlan);

    // Rows into the scratch buffer, then columns back into the frame's own
    // buffer.
    ResampleFrame(frame->edit, frame->scratch);
    frame->width = outWidth;
    frame->height = outHeight;

    FreeTapTable(g_horizontalPlan);
    FreeTapTable(g_verticalPlan);
    return 1;
}

}  // namespace

int DRAVIK_CDECL ProcessFrame(FilterTable* record, FrameContext* frame) {
    const HostModes host = EnterModuleModes();
    const int result = ProcessFrameInModuleModes(record, frame);
    LeaveModuleModes(host);
    return result;
}
