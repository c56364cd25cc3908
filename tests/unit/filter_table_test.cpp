/*
 * Holds the static table returned by GetFilterTable against expected values written out here. One
 * test checks that the table's address is stable, one the header fields and the zeroed tail, one
 * each slider. The fixture restores the slider ranges first, so the range checks see the values as
 * loaded.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/filter_table.h"
#include "keys/key_block.h"
#include "keys/key_editing.h"
#include "resize/process_frame.h"
#include "support/module_state.h"

namespace {

// A row's position in kTracks is its track index; leading blanks in a name count in the
// comparison.
struct TrackRow {
    const char* name;
    int32_t defaultValue;
    int32_t minimum;
    int32_t maximum;
};

// The sliders exactly as the host must see them on load, by track index.
const TrackRow kTracks[kTrackCount] = {
    {" SWITCH", 1, 1, 2},          {"k frame", 0, 0, 1000},       {"   frame", 0, 0, 999},
    {"top", 0, 0, 1024},           {"         dt", 0, 0, 99},     {"bottom", 0, 0, 1024},
    {"         db", 0, 0, 99},     {"left", 0, 0, 1024},          {"         dl", 0, 0, 99},
    {"right", 0, 0, 1024},         {"         dr", 0, 0, 99},     {"DEL/ADD", 0, -1, 1},
    {"width", 320, 32, 1920},      {"height", 240, 32, 1080},
};

using FilterTableTest = ModuleTest;

TEST_F(FilterTableTest, ExportReturnsTheSameStaticTable) {
    FilterTable* first = GetFilterTable();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetFilterTable(), first);
}

TEST_F(FilterTableTest, HeaderFieldsHoldTheModuleValues) {
    const FilterTable* t = GetFilterTable();
    EXPECT_EQ(t->hostFlags, 0x00046400u);
    EXPECT_EQ(t->hostField4, 0x30000000);
    EXPECT_EQ(t->hostField8, 0x30000000);
    EXPECT_STREQ(t->name, "Dravik");
    // A literal, since the loop over the sliders follows kTrackCount and would not notice a
    // changed count.
    EXPECT_EQ(t->trackCount, 14);
    // Compares addresses: the table must point at the live arrays, not at a copy with equal
    // values.
    EXPECT_EQ(t->trackMinimum, g_trackMinimum);
    EXPECT_EQ(t->trackMaximum, g_trackMaximum);
    EXPECT_EQ(t->hostField36, 0);
    EXPECT_EQ(t->hostField40, nullptr);
    EXPECT_EQ(t->hostField44, nullptr);
    EXPECT_EQ(t->processFrame, &ProcessFrame);
    EXPECT_EQ(t->hostField52, nullptr);
    EXPECT_EQ(t->hostField56, nullptr);
    EXPECT_EQ(t->onTrackChanged, &OnTrackChanged);
    EXPECT_EQ(t->onWindowMessage, &OnWindowMessage);
    EXPECT_EQ(t->trackValues, nullptr);
    EXPECT_EQ(t->hostField72, nullptr);
    EXPECT_EQ(t->persistedBlock, &g_keyBlock);
    // 436 is 4 + 12 * 36: a 32-bit count, then twelve slots of nine 32-bit fields.
    EXPECT_EQ(t->persistedBlockSize, 436);
    EXPECT_STREQ(t->information, "Dravik ver 0.1.1 by Ostrel");

    // Everything from the first host field after the information string to
    // the end of the record is zero, the services pointer included.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(t);
    // Going byte by byte covers padding as well as fields, and the message gives the offset that
    // differs.
    for (size_t at = offsetof(FilterTable, hostField88); at < sizeof(FilterTable); ++at)
        EXPECT_EQ(bytes[at], 0) << "byte " << at;
}

TEST_F(FilterTableTest, TracksHaveTheirNamesDefaultsAndRanges) {
    const FilterTable* t = GetFilterTable();
    for (int i = 0; i < kTrackCount; ++i) {
        SCOPED_TRACE(i);
        // The std::string makes this compare the text rather than two pointers.
        EXPECT_EQ(std::string(t->trackNames[i]), kTracks[i].name);
        EXPECT_EQ(t->trackDefaults[i], kTracks[i].defaultValue);
        EXPECT_EQ(t->trackMinimum[i], kTracks[i].minimum);
        EXPECT_EQ(t->trackMaximum[i], kTracks[i].maximum);
    }
}

}  // namespace
