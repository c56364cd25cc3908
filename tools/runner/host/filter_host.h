// The runner's host: it plays the video editor around the filter.
//
// It keeps a filter record of its own (a copy of the filter's table with the
// host's track values and service table filled in), answers the refresh and
// limits services, sends the set-up message, enters keys by moving the
// sliders one at a time as a user would, reads the key block back through the
// table's pointer, and hands every frame to ProcessFrame in edit and scratch
// buffers of the host's maximum image size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_abi.h"
#include "tools/runner/streams/keys.h"

// The image sizes this host supports, both ways.
constexpr int32_t kHostMinImage = 1;
constexpr int32_t kHostMaxImage = 8192;

// What the host reports at set-up, and so what the sliders can reach.
struct HostGeometry {
    int32_t inWidth = 0, inHeight = 0;    // the frames handed to the filter
    int32_t outWidth = 0, outHeight = 0;  // the output size set on the sliders
    int32_t maxFrame = 0;                 // the largest frame number a key may use
};

// The part the filter sees: the record must come first, because the refresh
// service finds its host from the record it is given.
struct HostRecord {
    FilterTable record;
    int32_t tracks[kTrackCount];
    HostServices services;
    HostLimits limits;  // what the limits service reports
    // The slider ranges as the window last showed them: the table's on load,
    // re-read at every refresh.
    int32_t shownMinimum[kTrackCount];
    int32_t shownMaximum[kTrackCount];
    int refreshes;
};

class FilterHost {
public:
    // Builds the record around the filter's table and sends the set-up
    // message with limits fitting `geometry`: the maximum image size is the
    // larger of the input and the output sizes, the maximum frame number
    // geometry.maxFrame.  Allocates the scratch buffer and `editBuffers` edit
    // buffers (frames may be handed over in any of them, so that the next
    // frame can be filled while the filter works).  Throws RunError.
    FilterHost(FilterTable* table, const HostGeometry& geometry, int editBuffers = 1);
    FilterHost(const FilterHost&) = delete;
    FilterHost& operator=(const FilterHost&) = delete;

    // Moves the output size sliders, then enters the keys (none leaves the
    // fresh list of the set-up, which crops nothing) and reads the key block
    // back: any key that differs from what was asked is an error naming it.
    void EnterSettings(const std::vector<KeyRequest>& keys);

    // Edit buffer i: an input frame goes here, rows RowCapacity() apart, and
    // the result is here after Process.
    Pixel* Edit(int i = 0) { return edit_[static_cast<size_t>(i)].get(); }
    int32_t RowCapacity() const { return rowCapacity_; }

    // Runs ProcessFrame on edit buffer `buffer` as frame `frameNumber` and
    // checks what it hands back.  Throws RunError when the filter fails the
    // frame.
    void Process(int32_t frameNumber, int buffer = 0);

    // Seconds spent inside ProcessFrame so far.
    double SecondsInFilter() const { return secondsInFilter_; }

private:
    void Move(int track, int32_t value, const std::string& why);
    void EnterFrame(int32_t frame, const std::string& why);
    void EnterCrop(const KeyRequest& key);
    void VerifyKeys(const std::vector<KeyRequest>& keys);

    HostRecord host_;
    HostGeometry geometry_;
    int32_t rowCapacity_ = 0;
    int32_t rows_ = 0;
    std::vector<std::unique_ptr<Pixel[]>> edit_;
    std::unique_ptr<Pixel[]> scratch_;
    double secondsInFilter_ = 0.0;
};
