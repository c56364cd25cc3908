// Loads the built plug-in as the host does and checks what the host relies
// on, byte by byte at the host's offsets: the filter table and its tracks,
// the one export, the export directory's module name and the imports.
//
// Deliberately independent of the module's headers: everything here is read
// from the loaded image.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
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

}  // namespace
