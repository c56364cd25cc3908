// Loads the built plug-in as the host does and checks what the host relies
// on, byte by byte at the host's offsets: the filter table and its tracks,
// the one export, the export directory's module name and the imports.
//
// Deliberately independent of the module's headers: everything here is read
// from the loaded image.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

typedef const unsigned char*(__cdecl* GetFilterTableFn)(void);

struct Plugin {
    HMODULE module = nullptr;
    GetFilterTableFn getTable = nullptr;
    const unsigned char* base = nullptr;
    uint32_t imageSize = 0;
};

const Plugin& Loaded() {
    static Plugin p = [] {
        Plugin q;
        q.module = LoadLibraryA("video_filter.dll");
        if (!q.module) return q;
        q.getTable = reinterpret_cast<GetFilterTableFn>(
            reinterpret_cast<void*>(GetProcAddress(q.module, "GetFilterTable")));
        q.base = reinterpret_cast<const unsigned char*>(q.module);
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(q.base);
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(q.base + dos->e_lfanew);
        q.imageSize = nt->OptionalHeader.SizeOfImage;
        return q;
    }();
    return p;
}

uint32_t U32(const unsigned char* p, int offset) {
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}
int32_t I32(const unsigned char* p, int offset) { return static_cast<int32_t>(U32(p, offset)); }
const unsigned char* Ptr(const unsigned char* p, int offset) {
    return reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(U32(p, offset)));
}
const char* Text(const unsigned char* p, int offset) {
    return reinterpret_cast<const char*>(Ptr(p, offset));
}

bool InImage(const unsigned char* p) {
    const Plugin& pl = Loaded();
    return p >= pl.base && p < pl.base + pl.imageSize;
}

const IMAGE_DATA_DIRECTORY& Directory(int index) {
    const Plugin& pl = Loaded();
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pl.base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(pl.base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[index];
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Loaded().module, nullptr) << "video_filter.dll did not load";
        ASSERT_NE(Loaded().getTable, nullptr) << "no export named GetFilterTable";
        table = Loaded().getTable();
        ASSERT_NE(table, nullptr);
    }
    const unsigned char* table = nullptr;
};

TEST_F(PluginTest, IsA32BitImage) {
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Loaded().base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(Loaded().base + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
}

TEST_F(PluginTest, ExportReturnsOneStaticTable) {
    EXPECT_EQ(Loaded().getTable(), table);
    EXPECT_TRUE(InImage(table));
}

TEST_F(PluginTest, TableFieldsAtTheHostOffsets) {
    EXPECT_EQ(U32(table, 0), 0x00046400u);
    EXPECT_EQ(I32(table, 4), 0x30000000);
    EXPECT_EQ(I32(table, 8), 0x30000000);
    EXPECT_STREQ(Text(table, 12), "Dravik");
    EXPECT_EQ(I32(table, 16), 14);
    EXPECT_EQ(I32(table, 36), 0);
    for (int nullField : {40, 44, 52, 56, 68, 72}) EXPECT_EQ(U32(table, nullField), 0u) << "+" << nullField;
    // The three callbacks are code of the module, and distinct.
    const unsigned char* callbacks[] = {Ptr(table, 48), Ptr(table, 60), Ptr(table, 64)};
    for (const unsigned char* cb : callbacks) EXPECT_TRUE(InImage(cb));
    EXPECT_NE(callbacks[0], callbacks[1]);
    EXPECT_NE(callbacks[1], callbacks[2]);
    EXPECT_NE(callbacks[0], callbacks[2]);

    const unsigned char* block = Ptr(table, 76);
    EXPECT_TRUE(InImage(block));
    EXPECT_EQ(I32(table, 80), 436);
    for (int i = 0; i < 436; ++i) ASSERT_EQ(block[i], 0) << "persisted block byte " << i;
    EXPECT_STREQ(Text(table, 84), "Dravik ver 0.1.1 by Ostrel");
    for (int at = 88; at < 144; ++at) EXPECT_EQ(table[at], 0) << "+" << at;
}

TEST_F(PluginTest, TracksAsTheHostSeesThemOnLoad) {
    struct Row {
        const char* name;
        int32_t def, min, max;
    };
    const Row rows[14] = {
        {" SWITCH", 1, 1, 2},      {"k frame", 0, 0, 1000},   {"   frame", 0, 0, 999},
        {"top", 0, 0, 1024},       {"         dt", 0, 0, 99}, {"bottom", 0, 0, 1024},
        {"         db", 0, 0, 99}, {"left", 0, 0, 1024},      {"         dl", 0, 0, 99},
        {"right", 0, 0, 1024},     {"         dr", 0, 0, 99}, {"DEL/ADD", 0, -1, 1},
        {"width", 320, 32, 1920},  {"height", 240, 32, 1080},
    };
    const unsigned char* names = Ptr(table, 20);
    const unsigned char* defaults = Ptr(table, 24);
    const unsigned char* minima = Ptr(table, 28);
    const unsigned char* maxima = Ptr(table, 32);
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(Text(names, 4 * i), rows[i].name);
        EXPECT_EQ(I32(defaults, 4 * i), rows[i].def);
        EXPECT_EQ(I32(minima, 4 * i), rows[i].min);
        EXPECT_EQ(I32(maxima, 4 * i), rows[i].max);
    }
}

TEST_F(PluginTest, ExportsOnlyGetFilterTableUnderTheModuleName) {
    const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    const unsigned char* base = Loaded().base;
    auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exp->Name), "video_filter.dll");
    ASSERT_EQ(exp->NumberOfFunctions, 1u);
    ASSERT_EQ(exp->NumberOfNames, 1u);
    auto names = reinterpret_cast<const uint32_t*>(base + exp->AddressOfNames);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "GetFilterTable");
    auto functions = reinterpret_cast<const uint32_t*>(base + exp->AddressOfFunctions);
    EXPECT_EQ(reinterpret_cast<const void*>(base + functions[0]),
              reinterpret_cast<const void*>(Loaded().getTable));
}

TEST_F(PluginTest, ImportsOnlySystemDlls) {
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                                          "advapi32.dll", "ntdll.dll"};
    const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    const unsigned char* base = Loaded().base;
    auto imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
    int count = 0;
    for (; dir.VirtualAddress != 0 && imp->Name != 0; ++imp, ++count) {
        std::string name = reinterpret_cast<const char*>(base + imp->Name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_TRUE(system.count(name)) << "imports " << name;
    }
    EXPECT_GT(count, 0);
}

// Drives the loaded plug-in's callbacks through the table's raw slots, the
// way the host calls them: a filter record copied from the table with the
// host's track values at +68 and its services at +96, the set-up message,
// a slider move, and one frame.
namespace drive {

typedef int(__cdecl* ServiceFn)();
typedef int(__cdecl* ProcessFn)(unsigned char* record, unsigned char* frame);
typedef int(__cdecl* TrackFn)(unsigned char* record, int32_t status);
typedef int(__cdecl* MessageFn)(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                                void* edit, unsigned char* record);

int refreshes = 0;
int __cdecl Refresh(unsigned char*) { return ++refreshes; }
int __cdecl Limits(void*, unsigned char* limits) {
    const int32_t fields[5] = {32, 32, 1920, 1080, 499};  // +12 .. +28
    std::memcpy(limits + 12, fields, sizeof fields);
    return 1;
}

template <typename Fn>
Fn Slot(const unsigned char* record, int offset) {
    return reinterpret_cast<Fn>(reinterpret_cast<uintptr_t>(Ptr(record, offset)));
}

}  // namespace drive

// Runs last: it leaves keys in the plug-in's block.
TEST_F(PluginTest, CallbacksWorkThroughTheHostLayout) {
    unsigned char record[144];
    std::memcpy(record, table, sizeof record);
    int32_t tracks[14];
    std::memcpy(tracks, Ptr(table, 24), sizeof tracks);  // the defaults
    void* services[41] = {};
    services[21] = reinterpret_cast<void*>(&drive::Refresh);
    services[40] = reinterpret_cast<void*>(&drive::Limits);
    const uint32_t tracksAt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tracks));
    const uint32_t servicesAt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(services));
    std::memcpy(record + 68, &tracksAt, 4);
    std::memcpy(record + 96, &servicesAt, 4);

    auto message = drive::Slot<drive::MessageFn>(record, 64);
    EXPECT_EQ(message(nullptr, 1127, 0, 0, nullptr, record), 1);
    EXPECT_EQ(drive::refreshes, 1);
    EXPECT_EQ(I32(Ptr(table, 32), 4 * 1), 0);  // k frame range: 499 / 1000

    // Crop the top of key 1 by 8 rows: the track value is the host's, the
    // key block the module's.
    auto track = drive::Slot<drive::TrackFn>(record, 60);
    tracks[3] = 8;
    EXPECT_EQ(track(record, 0x10000 + 3), 1);
    EXPECT_EQ(I32(Ptr(table, 76), 4 + 36 * 1 + 4), 8);  // slot 1, top

    // A flat 64x48 frame, scaled to 32x24 with the top cropped: still flat.
    tracks[12] = 32;
    tracks[13] = 24;
    const int32_t w = 64, h = 48, capacity = 80, rows = 1080;
    std::vector<int16_t> edit(3 * capacity * rows, 1000), scratch(3 * capacity * rows, -7);
    unsigned char frame[32] = {};
    const uint32_t editAt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(edit.data()));
    const uint32_t scratchAt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scratch.data()));
    const int32_t geometry[3] = {w, h, capacity};
    const int32_t frameNumber = 0;
    std::memcpy(frame + 4, &editAt, 4);
    std::memcpy(frame + 8, &scratchAt, 4);
    std::memcpy(frame + 12, geometry, sizeof geometry);
    std::memcpy(frame + 28, &frameNumber, 4);
    auto process = drive::Slot<drive::ProcessFn>(record, 48);
    EXPECT_EQ(process(record, frame), 1);
    EXPECT_EQ(U32(frame, 4), editAt);
    EXPECT_EQ(U32(frame, 8), scratchAt);
    EXPECT_EQ(I32(frame, 12), 32);
    EXPECT_EQ(I32(frame, 16), 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 3 * 32; ++x) ASSERT_EQ(edit[3 * capacity * y + x], 1000) << x << "," << y;
}

// The host boundary as the host really crosses it: callbacks entered with
// the stack aligned to 4 bytes only, and with whatever floating-point modes
// the host runs in.  Every callback must give the same bytes whatever the
// alignment, leave the x87 control word, MXCSR and the callee-saved
// registers as it found them, return with the x87 stack empty, and leave the
// upper halves of the YMM registers clean (vzeroupper).
namespace boundary {

// One call made by Cross(), and what came back.  The layout is read by the
// assembly below: keep the offsets.
struct Crossing {
    // In.
    const void* fn;        // +0: the cdecl function
    const uint32_t* args;  // +4: its arguments, first at the lowest address
    uint32_t count;        // +8: how many
    uint32_t misalign;     // +12: ESP modulo 32 at the call instruction (0..28)
    uint32_t flags;        // +16: kCleanUpper | kReadInUse | kLoadModes
    uint32_t x87In;        // +20: control word loaded before the call
    uint32_t mxcsrIn;      // +24: MXCSR loaded before the call
    // Out.
    uint32_t result;       // +28: EAX
    uint32_t damage;       // +32: 0 when EBX, ESI, EDI, ESP and DF came back
    uint32_t inUse;        // +36: XGETBV(1) right after the return
    uint32_t x87Out;       // +40: control word found after the return
    uint32_t mxcsrOut;     // +44: MXCSR found after the return
    // Working space.
    uint32_t callEsp;      // +48
    uint32_t savedX87;     // +52: the caller's modes, put back afterwards
    uint32_t savedMxcsr;   // +56
    uint32_t env[7];       // +60: FNSTENV image after the return; tag word at +8
};
static_assert(offsetof(Crossing, mxcsrIn) == 24 && offsetof(Crossing, callEsp) == 48 &&
                  offsetof(Crossing, env) == 60 && sizeof(Crossing) == 88,
              "the assembly's offsets");

constexpr uint32_t kCleanUpper = 1;  // vzeroupper just before the call (needs AVX)
constexpr uint32_t kReadInUse = 2;   // XGETBV with ECX = 1 just after it (needs XGETBV1)
constexpr uint32_t kLoadModes = 4;   // run the call under x87In and mxcsrIn

extern "C" void __cdecl DravikCross(Crossing* c);
// Answers ESP as it was at the call instruction.
extern "C" uint32_t __cdecl DravikStackAtCall();
// Sets every bit of YMM0, upper half included, and returns without
// vzeroupper: what a kernel that forgot it would leave.
extern "C" uint32_t __cdecl DravikDirtyUpper();

// The callee-saved registers get marks the callee must give back; ESP is
// compared with its value at the call (cdecl: the caller pops), and DF must
// be clear on return.  Between the call and the checks only this code runs.
__asm__(R"(
    .text
    .globl _DravikCross
_DravikCross:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %edi
    pushl %edi                  # -16(%ebp): the record
    # Room for the arguments below a scratch area, rounded down to 32, then
    # raised by the misalignment asked for.
    movl 8(%edi), %ecx
    leal 0(,%ecx,4), %eax
    movl %esp, %edx
    subl %eax, %edx
    subl $64, %edx
    andl $-32, %edx
    addl 12(%edi), %edx
    movl %edx, %esp
    movl 4(%edi), %esi
    testl %ecx, %ecx
    jz 2f
1:  movl -4(%esi,%ecx,4), %eax
    movl %eax, -4(%esp,%ecx,4)
    decl %ecx
    jnz 1b
2:  testl $4, 16(%edi)
    jz 3f
    fnstcw 52(%edi)
    stmxcsr 56(%edi)
    fldcw 20(%edi)
    ldmxcsr 24(%edi)
3:  testl $1, 16(%edi)
    jz 4f
    vzeroupper
4:  movl %esp, 48(%edi)
    movl (%edi), %eax
    movl $0x13579bdf, %ebx
    movl $0x2468ace0, %esi
    movl $0x0f1e2d3c, %edi
    call *%eax
    movl %eax, -20(%ebp)        # the result
    movl %esp, -24(%ebp)
    pushfl
    popl %ecx
    andl $0x400, %ecx           # DF
    xorl $0x13579bdf, %ebx
    xorl $0x2468ace0, %esi
    xorl $0x0f1e2d3c, %edi
    orl %esi, %ebx
    orl %edi, %ebx
    orl %ecx, %ebx
    movl -16(%ebp), %edi
    testl $2, 16(%edi)
    jz 5f
    movl $1, %ecx
    xgetbv
    movl %eax, 36(%edi)
5:  fnstcw 40(%edi)
    stmxcsr 44(%edi)
    fnstenv 60(%edi)            # also masks x87 exceptions: the modes go back below
    testl $4, 16(%edi)
    jz 6f
    fldcw 52(%edi)
    ldmxcsr 56(%edi)
    jmp 7f
6:  fldcw 40(%edi)
7:  movl -24(%ebp), %eax
    subl 48(%edi), %eax
    orl %eax, %ebx
    movl %ebx, 32(%edi)
    movl -20(%ebp), %eax
    movl %eax, 28(%edi)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _DravikStackAtCall
_DravikStackAtCall:
    leal 4(%esp), %eax
    ret

    .globl _DravikDirtyUpper
_DravikDirtyUpper:
    vpcmpeqd %xmm0, %xmm0, %xmm0
    vinsertf128 $1, %xmm0, %ymm0, %ymm0
    xorl %eax, %eax
    ret
)");

// What the processor offers for the checks of the vector state.
struct Cpu {
    bool avx = false;      // AVX, with the system saving the YMM state
    bool avx2 = false;
    bool inUse = false;    // XGETBV with ECX = 1
};

const Cpu& Processor() {
    static const Cpu cpu = [] {
        Cpu c;
        uint32_t a, b, cx, d;
        __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(cx), "=d"(d) : "a"(0), "c"(0));
        const uint32_t maxLeaf = a;
        __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(cx), "=d"(d) : "a"(1), "c"(0));
        const bool osxsave = (cx >> 27) & 1, avx = (cx >> 28) & 1;
        if (!osxsave || !avx) return c;
        uint32_t xcr0, high;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
        if ((xcr0 & 6) != 6) return c;
        c.avx = true;
        if (maxLeaf >= 7) {
            __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(cx), "=d"(d) : "a"(7), "c"(0));
            c.avx2 = (b >> 5) & 1;
        }
        if (maxLeaf >= 0xD) {
            __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(cx), "=d"(d) : "a"(0xD), "c"(1));
            c.inUse = (a >> 2) & 1;
        }
        return c;
    }();
    return cpu;
}

// Floating-point modes a host may run in.
struct Modes {
    const char* name;
    uint16_t x87;
    uint32_t mxcsr;
};
// The Windows defaults: 53-bit precision, round to nearest, all masked.
constexpr Modes kDefaultModes = {"defaults", 0x027F, 0x1F80};
// 24-bit precision and rounding down on the x87; flush-to-zero,
// denormals-are-zero and rounding toward zero on SSE, all exceptions masked.
constexpr Modes kHostModes = {"24-bit x87 rounding down, SSE FTZ DAZ toward zero", 0x047F,
                              0x1F80 | 0x8000 | 0x6000 | 0x0040};

// Everything a callback touches, as the host lays it out: the filter record,
// the track values, the services, a frame and its buffers, and the module's
// key block and range arrays (reachable through the table).
struct Host {
    const unsigned char* table = nullptr;
    unsigned char record[144] = {};
    int32_t tracks[14] = {};
    void* services[41] = {};
    unsigned char frame[32] = {};
    std::vector<int16_t> edit, scratch;
    unsigned char block[436] = {};
    int32_t minima[14] = {}, maxima[14] = {};
};
int refreshes = 0;
int __cdecl Refresh(unsigned char*) { return ++refreshes; }
int __cdecl Limits(void*, unsigned char* limits) { return drive::Limits(nullptr, limits); }

unsigned char* Writable(const unsigned char* table, int offset) {
    return const_cast<unsigned char*>(Ptr(table, offset));
}

// Puts the host's and the module's state back to what `h` holds.
void Restore(const Host& h, Host& live) {
    live = h;
    std::memcpy(Writable(h.table, 76), h.block, sizeof h.block);
    std::memcpy(Writable(h.table, 28), h.minima, sizeof h.minima);
    std::memcpy(Writable(h.table, 32), h.maxima, sizeof h.maxima);
    const uint32_t tracksAt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(live.tracks));
    const uint32_t servicesAt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(live.services));
    std::memcpy(live.record + 68, &tracksAt, 4);
    std::memcpy(live.record + 96, &servicesAt, 4);
    const uint32_t editAt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(live.edit.data()));
    const uint32_t scratchAt =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(live.scratch.data()));
    std::memcpy(live.frame + 4, &editAt, 4);
    std::memcpy(live.frame + 8, &scratchAt, 4);
}

// Reads the module's state back into `live`, for comparison.
void Capture(Host& live) {
    std::memcpy(live.block, Ptr(live.table, 76), sizeof live.block);
    std::memcpy(live.minima, Ptr(live.table, 28), sizeof live.minima);
    std::memcpy(live.maxima, Ptr(live.table, 32), sizeof live.maxima);
}

// Each callback with arguments that reach its real work.
enum Callback { kSetup, kSlider, kFrame };
const char* const kCallbackNames[] = {"set-up message", "slider move", "frame"};

struct Outcome {
    Crossing crossing;
    int refreshes;
    Host after;
};

// Makes one call of `callback` from the state `start`, with ESP at
// `misalign` modulo 32 at the call and the host in `modes`.
Outcome Call(const Host& start, Callback callback, uint32_t misalign, const Modes& modes) {
    Outcome out{};
    Host& live = out.after;
    Restore(start, live);
    refreshes = 0;
    const auto at = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    std::vector<uint32_t> args;
    int slot = 0;
    switch (callback) {
        case kSetup:
            slot = 64;
            args = {0, 1127, 0, 0, at(live.edit.data()), at(live.record)};
            break;
        case kSlider:
            slot = 60;
            args = {at(live.record), 0x10000 + 4};  // top hundredths
            break;
        case kFrame:
            slot = 48;
            args = {at(live.record), at(live.frame)};
            break;
    }
    Crossing& c = out.crossing;
    c.fn = Ptr(live.record, slot);
    c.args = args.data();
    c.count = static_cast<uint32_t>(args.size());
    c.misalign = misalign;
    c.flags = kLoadModes | (Processor().avx ? kCleanUpper : 0) | (Processor().inUse ? kReadInUse : 0);
    c.x87In = modes.x87;
    c.mxcsrIn = modes.mxcsr;
    DravikCross(&c);
    out.refreshes = refreshes;
    Capture(live);
    return out;
}

// The state each callback starts from: the plug-in just loaded (for the
// set-up), or set up and holding two keys with sub-pixel crops.  The frame is
// 203x61 noise in rows of 211 pixels, scaled to 77x90 at frame 37, between
// the keys: both axes have fractional crops, the rows shrink and the columns
// grow, and no width is a multiple of a vector.  An output 90 wide halves
// the rows instead (the AVX-512 kernel for halvings), and one 150 wide
// shrinks them by less than half (the AVX-512 permute kernel).
Host Start(const unsigned char* table, Callback callback, int32_t outWidth = 77) {
    Host h;
    h.table = table;
    std::memcpy(h.record, table, sizeof h.record);
    std::memcpy(h.tracks, Ptr(table, 24), sizeof h.tracks);
    h.services[21] = reinterpret_cast<void*>(&Refresh);
    h.services[40] = reinterpret_cast<void*>(&Limits);
    const int32_t w = 203, hgt = 61, capacity = 211, rows = 1080;
    h.edit.assign(3 * capacity * rows, 0);
    h.scratch.assign(3 * capacity * rows, -7);
    uint32_t x = 2463534242u;  // xorshift32: the same noise on every build
    for (size_t i = 0; i < 3u * capacity * hgt; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        h.edit[i] = static_cast<int16_t>(x >> 16);
    }
    const int32_t geometry[3] = {w, hgt, capacity};
    const int32_t frameNumber = 37;
    std::memcpy(h.frame + 12, geometry, sizeof geometry);
    std::memcpy(h.frame + 28, &frameNumber, 4);
    std::memcpy(h.minima, Ptr(table, 28), sizeof h.minima);
    std::memcpy(h.maxima, Ptr(table, 32), sizeof h.maxima);
    if (callback == kSetup) return h;

    // Set up once, aligned and in the default modes, and take that state.
    Outcome setup = Call(h, kSetup, 0, kDefaultModes);
    h = setup.after;
    int32_t keys[1 + 4 * 9] = {2,
                               -1, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 3, 2, 5, 4, 37, 0, 50, 25,
                               100, 9, 1, 20, 11, 61, 99, 3, 0,
                               101, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(h.block, keys, sizeof keys);
    h.tracks[0] = 1;     // key 1 selected
    h.tracks[4] = 37;    // and its top hundredths as the slider shows them...
    if (callback == kSlider) h.tracks[4] = 86;  // ...or as the user moved it
    h.tracks[12] = outWidth;
    h.tracks[13] = 90;
    return h;
}

// Same bytes everywhere the callback may write: its result, the services it
// called, the track values, the module's block and ranges, the frame record
// and both buffers.
void ExpectSame(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.crossing.result, want.crossing.result);
    EXPECT_EQ(got.refreshes, want.refreshes);
    EXPECT_EQ(0, std::memcmp(got.after.tracks, want.after.tracks, sizeof want.after.tracks));
    EXPECT_EQ(0, std::memcmp(got.after.block, want.after.block, sizeof want.after.block));
    EXPECT_EQ(0, std::memcmp(got.after.minima, want.after.minima, sizeof want.after.minima));
    EXPECT_EQ(0, std::memcmp(got.after.maxima, want.after.maxima, sizeof want.after.maxima));
    // Each call has its own buffers: the frame record must point at them
    // again, and agree in every other field.
    EXPECT_EQ(Ptr(got.after.frame, 4), reinterpret_cast<const unsigned char*>(got.after.edit.data()));
    EXPECT_EQ(Ptr(got.after.frame, 8), reinterpret_cast<const unsigned char*>(got.after.scratch.data()));
    EXPECT_EQ(0, std::memcmp(got.after.frame + 12, want.after.frame + 12, 20));
    EXPECT_TRUE(got.after.edit == want.after.edit) << "the edit buffer differs";
    EXPECT_TRUE(got.after.scratch == want.after.scratch) << "the scratch buffer differs";
}

// The ABI every crossing must keep, and the modes handed back as found.
void ExpectCleanReturn(const Outcome& got, const Modes& modes) {
    const Crossing& c = got.crossing;
    EXPECT_EQ(c.damage, 0u) << "EBX, ESI, EDI, ESP or DF not as on entry";
    EXPECT_EQ(c.x87Out, modes.x87) << std::hex << "x87 control word";
    EXPECT_EQ(c.mxcsrOut & ~0x3Fu, modes.mxcsr) << std::hex << "MXCSR (flags aside)";
    EXPECT_EQ(c.env[2] & 0xFFFFu, 0xFFFFu) << std::hex << "x87 tag word: registers left on the stack";
}

}  // namespace boundary

class HostBoundary : public PluginTest {};

TEST_F(HostBoundary, TrampolineMisalignsTheStackAsAsked) {
    for (uint32_t misalign = 0; misalign < 32; misalign += 4) {
        boundary::Crossing c{};
        c.fn = reinterpret_cast<const void*>(&boundary::DravikStackAtCall);
        c.misalign = misalign;
        boundary::DravikCross(&c);
        EXPECT_EQ(c.result % 32, misalign);
        EXPECT_EQ(c.result, c.callEsp);
        EXPECT_EQ(c.damage, 0u);
    }
}

// 4, 8 and 12 modulo 16 are what a 4-byte-aligned host gives; 16 to 28
// modulo 32 catch a 32-byte spill on a 16-byte-aligned stack.
TEST_F(HostBoundary, CallbacksGiveTheSameBytesWhateverTheStackAlignment) {
    struct Case {
        boundary::Callback cb;
        int32_t outWidth;
    };
    for (const Case c : {Case{boundary::kSetup, 77}, Case{boundary::kSlider, 77}, Case{boundary::kFrame, 77},
                         Case{boundary::kFrame, 90}, Case{boundary::kFrame, 150}}) {
        const boundary::Callback cb = c.cb;
        SCOPED_TRACE(testing::Message() << boundary::kCallbackNames[cb] << ", output " << c.outWidth << " wide");
        const boundary::Host start = boundary::Start(table, cb, c.outWidth);
        const boundary::Outcome aligned = boundary::Call(start, cb, 0, boundary::kDefaultModes);
        EXPECT_EQ(aligned.crossing.result, 1u);
        boundary::ExpectCleanReturn(aligned, boundary::kDefaultModes);
        for (uint32_t misalign = 4; misalign < 32; misalign += 4) {
            SCOPED_TRACE(testing::Message() << "ESP = " << misalign << " mod 32");
            const boundary::Outcome got = boundary::Call(start, cb, misalign, boundary::kDefaultModes);
            boundary::ExpectCleanReturn(got, boundary::kDefaultModes);
            boundary::ExpectSame(got, aligned);
        }
    }
}

TEST_F(HostBoundary, CallbacksLeaveTheHostsFloatingPointModesAsFound) {
    for (boundary::Callback cb : {boundary::kSetup, boundary::kSlider, boundary::kFrame}) {
        SCOPED_TRACE(boundary::kCallbackNames[cb]);
        const boundary::Host start = boundary::Start(table, cb);
        const boundary::Outcome reference = boundary::Call(start, cb, 0, boundary::kDefaultModes);
        for (uint32_t misalign : {0u, 4u}) {
            SCOPED_TRACE(testing::Message() << "ESP = " << misalign << " mod 32");
            const boundary::Outcome got = boundary::Call(start, cb, misalign, boundary::kHostModes);
            boundary::ExpectCleanReturn(got, boundary::kHostModes);
            boundary::ExpectSame(got, reference);
        }
    }
}

// ProcessFrame runs the highest vector level the processor has, or the one
// DRAVIK_SIMD names.  The probe is checked on a callee that leaves the upper
// halves dirty before it is trusted to say ProcessFrame does not.
TEST_F(HostBoundary, ProcessFrameLeavesTheUpperVectorStateClean) {
    const boundary::Cpu& cpu = boundary::Processor();
    if (!cpu.avx2 || !cpu.inUse) GTEST_SKIP() << "needs AVX2 and XGETBV with ECX = 1";
    constexpr uint32_t kYmmUpper = 1u << 2;
    constexpr uint32_t kZmmUpper = 1u << 6;  // bits 256-511 of the ZMM registers, where the system saves them

    boundary::Crossing dirty{};
    dirty.fn = reinterpret_cast<const void*>(&boundary::DravikDirtyUpper);
    dirty.flags = boundary::kCleanUpper | boundary::kReadInUse;
    boundary::DravikCross(&dirty);
    ASSERT_NE(dirty.inUse & kYmmUpper, 0u) << "the probe cannot see a dirty upper state";
    __asm__ volatile("vzeroupper");

    const boundary::Host start = boundary::Start(table, boundary::kFrame);
    for (uint32_t misalign : {0u, 4u, 8u, 12u, 16u}) {
        SCOPED_TRACE(testing::Message() << "ESP = " << misalign << " mod 32");
        const boundary::Outcome got =
            boundary::Call(start, boundary::kFrame, misalign, boundary::kDefaultModes);
        EXPECT_EQ(got.crossing.result, 1u);
        EXPECT_EQ(got.crossing.inUse & kYmmUpper, 0u) << "returned without vzeroupper";
        EXPECT_EQ(got.crossing.inUse & kZmmUpper, 0u) << "returned with the ZMM upper halves in use";
    }
}

// Registered once per level with DRAVIK_SIMD in its environment and the same
// level as --simd=: the variable must reach the Windows program (and so the
// plug-in's getenv) through the emulator.
std::string g_registeredLevel;

TEST(HostEnvironment, ReachesTheProgram) {
    if (g_registeredLevel.empty()) GTEST_SKIP() << "run without --simd=";
    const char* value = std::getenv("DRAVIK_SIMD");
    ASSERT_NE(value, nullptr) << "DRAVIK_SIMD is not in the environment";
    EXPECT_EQ(std::string(value), g_registeredLevel);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--simd=", 7) == 0) {
            g_registeredLevel = argv[i] + 7;
        } else {
            std::fprintf(stderr, "abi_test: unknown argument '%s' (besides --gtest_*, only --simd=LEVEL)\n",
                         argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
