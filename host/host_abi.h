// Records, services and codes shared with the host editor.
//
// The host loads the plug-in as a 32-bit x86 DLL and talks to it through C
// records and cdecl function pointers.  Byte offsets in the comments are the
// host's 32-bit layout; they are checked by static_assert whenever the module
// is built for 32 bits.  A native 64-bit build (tests, tools) uses the same
// records with wider pointers, which is fine because there the simulated host
// is built from the same declarations.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__) || defined(_M_IX86)
#define DRAVIK_CDECL __attribute__((cdecl))
#else
#define DRAVIK_CDECL
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define DRAVIK_HOST_LAYOUT 1  // pointers are 32 bits: the host's own layout
#else
#define DRAVIK_HOST_LAYOUT 0
#endif

extern "C" {

// One pixel of the host's frame buffers: three signed 16-bit components.
// The filter treats the three alike and never looks at what they mean.
struct Pixel {
    int16_t c[3];
};

struct FilterTable;
struct HostLimits;

// Per-frame record handed to ProcessFrame.  Fields the module does not use are
// kept only to hold the offsets of the ones it does.
struct FrameContext {
    int32_t hostFlags;      // +0   host's own
    Pixel* edit;            // +4   the frame on entry, the result on return
    Pixel* scratch;         // +8   same capacity as edit, free for the filter
    int32_t width;          // +12  image width; overwritten with the output width
    int32_t height;         // +16  image height; overwritten with the output height
    int32_t rowCapacity;    // +20  pixels per row of both buffers (the row stride)
    int32_t hostField24;    // +24  host's own
    int32_t frame;          // +28  frame number
};

// Host services.  The module calls two slots; their results are ignored.
typedef int(DRAVIK_CDECL* RefreshSettingsWindowFn)(FilterTable* record);
typedef int(DRAVIK_CDECL* QueryHostLimitsFn)(void* edit, HostLimits* limits);

struct HostServices {
    void* slot0to20[21];
    // slot 21 (+84): redraw the settings window from the current track values
    // and ranges.  Never null when a callback that refreshes runs.
    RefreshSettingsWindowFn refreshSettingsWindow;
    void* slot22to39[18];
    // slot 40 (+160): fill a HostLimits for the given edit handle.  May be null.
    QueryHostLimitsFn queryHostLimits;
};

// Filled by QueryHostLimits.  The module passes it uninitialised and reads
// only the five fields named here.
struct HostLimits {
    int32_t hostFields0to8[3];
    int32_t minImageWidth;   // +12
    int32_t minImageHeight;  // +16
    int32_t maxImageWidth;   // +20
    int32_t maxImageHeight;  // +24
    int32_t maxFrame;        // +28  maximum frame number
    int32_t hostFields32to72[11];
};

typedef int(DRAVIK_CDECL* ProcessFrameFn)(FilterTable* record, FrameContext* frame);
typedef int(DRAVIK_CDECL* TrackChangedFn)(FilterTable* record, int32_t status);
typedef int(DRAVIK_CDECL* WindowMessageFn)(void* window, uint32_t message, uintptr_t wparam,
                                           intptr_t lparam, void* edit, FilterTable* record);

// The filter's description.  The host builds its settings window from the
// module's static table, and hands every callback a "filter record" of this
// same layout in which it has filled in trackValues (+68) and services (+96).
struct FilterTable {
    uint32_t hostFlags;            // +0
    int32_t hostField4;            // +4
    int32_t hostField8;            // +8
    const char* name;              // +12
    int32_t trackCount;            // +16
    const char* const* trackNames; // +20
    int32_t* trackDefaults;        // +24
    int32_t* trackMinimum;         // +28  writable: the module rewrites ranges
    int32_t* trackMaximum;         // +32  writable
    int32_t hostField36;           // +36
    void* hostField40;             // +40
    void* hostField44;             // +44
    ProcessFrameFn processFrame;   // +48
    void* hostField52;             // +52
    void* hostField56;             // +56
    TrackChangedFn onTrackChanged; // +60
    WindowMessageFn onWindowMessage; // +64
    int32_t* trackValues;          // +68  filled by the host in the filter record
    void* hostField72;             // +72
    void* persistedBlock;          // +76  bytes the host saves with its project
    int32_t persistedBlockSize;    // +80
    const char* information;       // +84
    void* hostField88;             // +88 .. all zero in the module's table
    void* hostField92;             // +92
    HostServices* services;        // +96  filled by the host in the filter record
    void* hostField100to140[11];   // +100 .. +143
};

}  // extern "C"

// Window message that sets the filter up (the system's first user message
// number, 0x400, plus 103).
constexpr uint32_t kSetupMessage = 1127;

// OnTrackChanged receives this plus the slider's index when a slider moved.
constexpr int32_t kTrackChangedBase = 0x10000;

// Slider indices into the track values and the range arrays.
enum TrackIndex : int {
    SelectedKey = 0,
    FrameThousands = 1,
    FrameUnits = 2,
    Top = 3,
    TopHundredths = 4,
    Bottom = 5,
    BottomHundredths = 6,
    Left = 7,
    LeftHundredths = 8,
    Right = 9,
    RightHundredths = 10,
    DeleteAdd = 11,
    OutWidth = 12,
    OutHeight = 13,
};
constexpr int kTrackCount = 14;

static_assert(sizeof(Pixel) == 6, "a pixel is three 16-bit components");
static_assert(sizeof(HostLimits) == 76, "limits record size");
static_assert(offsetof(HostLimits, minImageWidth) == 12, "");
static_assert(offsetof(HostLimits, minImageHeight) == 16, "");
static_assert(offsetof(HostLimits, maxImageWidth) == 20, "");
static_assert(offsetof(HostLimits, maxImageHeight) == 24, "");
static_assert(offsetof(HostLimits, maxFrame) == 28, "");

#if DRAVIK_HOST_LAYOUT
static_assert(offsetof(FrameContext, edit) == 4, "");
static_assert(offsetof(FrameContext, scratch) == 8, "");
static_assert(offsetof(FrameContext, width) == 12, "");
static_assert(offsetof(FrameContext, height) == 16, "");
static_assert(offsetof(FrameContext, rowCapacity) == 20, "");
static_assert(offsetof(FrameContext, frame) == 28, "");

static_assert(offsetof(HostServices, refreshSettingsWindow) == 84, "slot 21");
static_assert(offsetof(HostServices, queryHostLimits) == 160, "slot 40");

static_assert(offsetof(FilterTable, hostFlags) == 0, "");
static_assert(offsetof(FilterTable, hostField4) == 4, "");
static_assert(offsetof(FilterTable, hostField8) == 8, "");
static_assert(offsetof(FilterTable, name) == 12, "");
static_assert(offsetof(FilterTable, trackCount) == 16, "");
static_assert(offsetof(FilterTable, trackNames) == 20, "");
static_assert(offsetof(FilterTable, trackDefaults) == 24, "");
static_assert(offsetof(FilterTable, trackMinimum) == 28, "");
static_assert(offsetof(FilterTable, trackMaximum) == 32, "");
static_assert(offsetof(FilterTable, hostField36) == 36, "");
static_assert(offsetof(FilterTable, hostField40) == 40, "");
static_assert(offsetof(FilterTable, hostField44) == 44, "");
static_assert(offsetof(FilterTable, processFrame) == 48, "");
static_assert(offsetof(FilterTable, hostField52) == 52, "");
static_assert(offsetof(FilterTable, hostField56) == 56, "");
static_assert(offsetof(FilterTable, onTrackChanged) == 60, "");
static_assert(offsetof(FilterTable, onWindowMessage) == 64, "");
static_assert(offsetof(FilterTable, trackValues) == 68, "");
static_assert(offsetof(FilterTable, hostField72) == 72, "");
static_assert(offsetof(FilterTable, persistedBlock) == 76, "");
static_assert(offsetof(FilterTable, persistedBlockSize) == 80, "");
static_assert(offsetof(FilterTable, information) == 84, "");
static_assert(offsetof(FilterTable, hostField88) == 88, "");
static_assert(offsetof(FilterTable, services) == 96, "");
static_assert(sizeof(FilterTable) == 144, "the module's table is 144 bytes");
#endif
