#include "tools/runner/host/filter_host.h"

#include <chrono>
#include <cstring>
#include <new>

#include "tools/runner/errors.h"

namespace {

int DRAVIK_CDECL Refresh(FilterTable* record) {
    // The record is the first member of its HostRecord.
    HostRecord* host = reinterpret_cast<HostRecord*>(record);
    host->refreshes++;
    std::memcpy(host->shownMinimum, record->trackMinimum, sizeof host->shownMinimum);
    std::memcpy(host->shownMaximum, record->trackMaximum, sizeof host->shownMaximum);
    return 1;
}

int DRAVIK_CDECL QueryLimits(void* edit, HostLimits* limits) {
    *limits = static_cast<HostRecord*>(edit)->limits;
    return 1;
}

const char* const kSliderNames[kTrackCount] = {
    "SWITCH", "k frame", "frame", "top", "dt", "bottom", "db",
    "left", "dl", "right", "dr", "DEL/ADD", "width", "height"};

// Key block layout, as the host stores it: a count, then twelve slots of nine
// int32 (frame, the four whole edges, the four hundredths).
constexpr size_t kBlockBytes = 436;
int32_t BlockField(const unsigned char* block, int slot, int field) {
    int32_t v;
    std::memcpy(&v, block + 4 + 36 * slot + 4 * field, 4);
    return v;
}

const int kWholeTrack[4] = {Top, Bottom, Left, Right};
const int kHundredthsTrack[4] = {TopHundredths, BottomHundredths, LeftHundredths, RightHundredths};

}  // namespace

FilterHost::FilterHost(FilterTable* table, const HostGeometry& g, int editBuffers) : geometry_(g) {
    std::memset(&host_, 0, sizeof host_);
    host_.record = *table;
    for (int i = 0; i < kTrackCount; ++i) host_.tracks[i] = table->trackDefaults[i];
    host_.record.trackValues = host_.tracks;
    host_.services.refreshSettingsWindow = Refresh;
    host_.services.queryHostLimits = QueryLimits;
    host_.record.services = &host_.services;
    std::memcpy(host_.shownMinimum, table->trackMinimum, sizeof host_.shownMinimum);
    std::memcpy(host_.shownMaximum, table->trackMaximum, sizeof host_.shownMaximum);

    rowCapacity_ = g.inWidth > g.outWidth ? g.inWidth : g.outWidth;
    rows_ = g.inHeight > g.outHeight ? g.inHeight : g.outHeight;
    // Fields the filter does not read carry a pattern, as an editor's would
    // carry values of its own.
    std::memset(&host_.limits, 0x5A, sizeof host_.limits);
    host_.limits.minImageWidth = kHostMinImage;
    host_.limits.minImageHeight = kHostMinImage;
    host_.limits.maxImageWidth = rowCapacity_;
    host_.limits.maxImageHeight = rows_;
    host_.limits.maxFrame = g.maxFrame;

    const size_t pixels = static_cast<size_t>(rowCapacity_) * static_cast<size_t>(rows_);
    scratch_.reset(new (std::nothrow) Pixel[pixels]);
    bool allocated = static_cast<bool>(scratch_);
    for (int i = 0; i < editBuffers && allocated; ++i) {
        edit_.emplace_back(new (std::nothrow) Pixel[pixels]);
        allocated = static_cast<bool>(edit_.back());
    }
    if (!allocated)
        FailRuntime("not enough memory for " + std::to_string(editBuffers + 1) + " frame buffers of " +
                    std::to_string(rowCapacity_) + "x" + std::to_string(rows_) + " pixels");
    std::memset(scratch_.get(), 0, pixels * sizeof(Pixel));
    for (auto& e : edit_) std::memset(e.get(), 0, pixels * sizeof(Pixel));

    // Every run is a new project: the host restores an empty key block, so
    // the set-up lays out a fresh list whatever the module held before.
    if (host_.record.persistedBlockSize != static_cast<int32_t>(kBlockBytes))
        FailRuntime("the filter's key block is not 436 bytes");
    std::memset(host_.record.persistedBlock, 0, kBlockBytes);

    if (host_.record.onWindowMessage(nullptr, kSetupMessage, 0, 0, &host_, &host_.record) != 1)
        FailRuntime("the filter refused the host's set-up message");
}

void FilterHost::Move(int track, int32_t value, const std::string& why) {
    if (host_.tracks[track] == value) return;  // the slider is there already: no event
    if (value < host_.shownMinimum[track] || value > host_.shownMaximum[track])
        FailRuntime("cannot enter " + why + ": the '" + kSliderNames[track] + "' slider runs from " +
                    std::to_string(host_.shownMinimum[track]) + " to " +
                    std::to_string(host_.shownMaximum[track]) + ", not to " + std::to_string(value));
    host_.tracks[track] = value;
    if (host_.record.onTrackChanged(&host_.record, kTrackChangedBase + track) != 1)
        FailRuntime("the filter did not take the '" + std::string(kSliderNames[track]) +
                    "' slider's move");
}

// The thousands first, then the units.  The filter keeps a key strictly
// between its neighbours; when the first move lands beyond one, the value it
// corrects to still has the target's thousands (the target lies between the
// neighbours too), so the units move then reaches the target exactly.
void FilterHost::EnterFrame(int32_t frame, const std::string& why) {
    Move(FrameThousands, frame / 1000, why);
    Move(FrameUnits, frame % 1000, why);
}

// Whole pixels of an axis are checked together (their sum may not exceed the
// slider's maximum), so edges that shrink move first and edges that grow
// after: no intermediate sum is then larger than the final one.  Hundredths
// take no part in the check.
void FilterHost::EnterCrop(const KeyRequest& key) {
    const std::string why = "key " + key.label;
    for (int grow = 0; grow < 2; ++grow)
        for (int e = 0; e < 4; ++e) {
            const int t = kWholeTrack[e];
            const bool grows = key.whole[e] > host_.tracks[t];
            if (grows == (grow == 1)) Move(t, key.whole[e], why);
        }
    for (int e = 0; e < 4; ++e) Move(kHundredthsTrack[e], key.hundredths[e], why);
}

void FilterHost::EnterSettings(const std::vector<KeyRequest>& keys) {
    Move(OutWidth, geometry_.outWidth, "the output width");
    Move(OutHeight, geometry_.outHeight, "the output height");

    // The set-up leaves two keys: key 1 at frame 0 and key 2 at the maximum
    // frame, which is at or after every key asked for.  Key 1 takes the first
    // key; each further key but the last is inserted after the one before it
    // (the insert copies it one frame later, which is free because the last
    // key still sits at the maximum frame) and moved to its frame; the last
    // key, at the end, takes the last one.
    const int k = static_cast<int>(keys.size());
    if (k >= 2) {
        Move(SelectedKey, 1, "key " + keys[0].label);
        EnterFrame(keys[0].frame, "key " + keys[0].label);
        EnterCrop(keys[0]);
        for (int i = 1; i + 1 < k; ++i) {
            const std::string why = "key " + keys[i].label;
            Move(DeleteAdd, 1, why);
            if (host_.tracks[SelectedKey] != i + 1 || host_.tracks[DeleteAdd] != 0)
                FailRuntime("the filter did not insert " + why + " (it shows key " +
                            std::to_string(host_.tracks[SelectedKey]) + " selected)");
            EnterFrame(keys[i].frame, why);
            EnterCrop(keys[i]);
        }
        Move(SelectedKey, k, "key " + keys[k - 1].label);
        EnterFrame(keys[k - 1].frame, "key " + keys[k - 1].label);
        EnterCrop(keys[k - 1]);
    }
    VerifyKeys(keys);
}

void FilterHost::VerifyKeys(const std::vector<KeyRequest>& keys) {
    const unsigned char* block = static_cast<const unsigned char*>(host_.record.persistedBlock);
    int32_t count;
    std::memcpy(&count, block, 4);

    // No key asked for: the set-up's two keys, neither cropping.
    std::vector<KeyRequest> expected = keys;
    if (expected.empty()) {
        expected.resize(2);
        expected[0].label = "1 of the set-up";
        expected[1].label = "2 of the set-up";
        expected[1].frame = geometry_.maxFrame;
    }
    if (count != static_cast<int32_t>(expected.size()))
        FailRuntime("the filter holds " + std::to_string(count) + " keys after entering " +
                    std::to_string(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const KeyRequest& want = expected[i];
        const int slot = static_cast<int>(i) + 1;
        int32_t got[9];
        for (int f = 0; f < 9; ++f) got[f] = BlockField(block, slot, f);
        const int32_t asked[9] = {want.frame,         want.whole[0],      want.whole[1],
                                  want.whole[2],      want.whole[3],      want.hundredths[0],
                                  want.hundredths[1], want.hundredths[2], want.hundredths[3]};
        if (std::memcmp(got, asked, sizeof got) != 0) {
            auto show = [](const int32_t* v) {
                char text[160];
                std::snprintf(text, sizeof text, "frame %d, edges %d.%02d,%d.%02d,%d.%02d,%d.%02d",
                              v[0], v[1], v[5], v[2], v[6], v[3], v[7], v[4], v[8]);
                return std::string(text);
            };
            FailRuntime("the filter stored key " + want.label + " as " + show(got) +
                        " instead of " + show(asked));
        }
    }
}

void FilterHost::Process(int32_t frameNumber, int buffer) {
    Pixel* const edit = Edit(buffer);
    FrameContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.edit = edit;
    ctx.scratch = scratch_.get();
    ctx.width = geometry_.inWidth;
    ctx.height = geometry_.inHeight;
    ctx.rowCapacity = rowCapacity_;
    ctx.frame = frameNumber;

    const auto start = std::chrono::steady_clock::now();
    const int result = host_.record.processFrame(&host_.record, &ctx);
    secondsInFilter_ +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (result != 1 || ctx.edit != edit || ctx.scratch != scratch_.get() ||
        ctx.width != geometry_.outWidth || ctx.height != geometry_.outHeight)
        FailRuntime("the filter could not process frame " + std::to_string(frameNumber) +
                    " (it answered " + std::to_string(result) + " with a " +
                    std::to_string(ctx.width) + "x" + std::to_string(ctx.height) + " result)");
}
