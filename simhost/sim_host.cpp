/*
 * Plays the editor's side of the filter interface in memory. SimHostInit must come first: it
 * copies the module's table into the host's record, then points the track values and services at
 * the host's own storage. Set-up, slider moves and notifications go through that record's
 * callbacks. Refresh and QueryLimits, the services offered in return, recover the host from the
 * pointer they are given and count their calls.
 */
#include "simhost/sim_host.h"

#include <cstring>

#include "host/filter_table.h"

namespace {

int DRAVIK_CDECL Refresh(FilterTable* record) {
    // The record is the first member of its SimHost.
    SimHost* host = reinterpret_cast<SimHost*>(record);
    host->refreshCount++;
    std::memcpy(host->shownTracks, record->trackValues, sizeof host->shownTracks);
    std::memcpy(host->shownMinimum, record->trackMinimum, sizeof host->shownMinimum);
    std::memcpy(host->shownMaximum, record->trackMaximum, sizeof host->shownMaximum);
    return 1;
}

int DRAVIK_CDECL QueryLimits(void* edit, HostLimits* limits) {
    SimHost* host = static_cast<SimHost*>(edit);
    host->limitsQueries++;
    *limits = host->limits;
    return 1;
}

}  // namespace

void SimHostInit(SimHost& host, bool withLimits) {
    std::memset(&host, 0, sizeof host);
    const FilterTable* table = GetFilterTable();
    // A shallow copy: the range arrays and the persisted block remain the module's, so successive
    // hosts share them and nothing here resets them.
    host.record = *table;
    for (int i = 0; i < kTrackCount; ++i) host.tracks[i] = table->trackDefaults[i];
    // Points into this host, so a copied SimHost would still use the original's tracks.
    host.record.trackValues = host.tracks;
    host.services.refreshSettingsWindow = Refresh;
    host.services.queryHostLimits = withLimits ? QueryLimits : nullptr;
    host.record.services = &host.services;
    // A plausible editor: images 32..1920 x 32..1080, a clip of 1000 frames.
    SimHostSetLimits(host, 32, 32, 1920, 1080, 999);
}

void SimHostSetLimits(SimHost& host, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                      int32_t maxHeight, int32_t maxFrame) {
    // Fields the module does not read carry a pattern, as an editor's would
    // carry its own values.
    std::memset(&host.limits, 0x5A, sizeof host.limits);
    host.limits.minImageWidth = minWidth;
    host.limits.minImageHeight = minHeight;
    host.limits.maxImageWidth = maxWidth;
    host.limits.maxImageHeight = maxHeight;
    host.limits.maxFrame = maxFrame;
}

int SimHostSetup(SimHost& host) {
    return host.record.onWindowMessage(nullptr, kSetupMessage, 0, 0, &host, &host.record);
}

int SimHostMoveSlider(SimHost& host, int track, int32_t value) {
    host.record.trackValues[track] = value;
    return SimHostNotify(host, kTrackChangedBase + track);
}

int SimHostMoveSliderInRange(SimHost& host, int track, int32_t value) {
    const int32_t lowest = host.record.trackMinimum[track];
    const int32_t highest = host.record.trackMaximum[track];
    // Upper bound first, so the lower one wins: with a range of 0 to -1, 5 becomes -1, then 0.
    if (value > highest) value = highest;
    if (value < lowest) value = lowest;
    return SimHostMoveSlider(host, track, value);
}

void SimHostRestoreBlock(SimHost& host, const void* bytes) {
    // No callback runs here, so the track values stay as they were.
    std::memcpy(host.record.persistedBlock, bytes,
                static_cast<size_t>(host.record.persistedBlockSize));
}

int SimHostNotify(SimHost& host, int32_t status) {
    return host.record.onTrackChanged(&host.record, status);
}
