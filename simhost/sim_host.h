// A small stand-in for the host editor, for tests and tools.
//
// It does what the module expects of a host: it copies the module's filter
// table into a filter record of its own, owns the track values and the
// service table, answers the limits query, counts refreshes, and calls the
// module's callbacks the way the editor does.  None of this is part of the
// plug-in.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

struct SimHost {
    FilterTable record;  // first member: the refresh service finds its host from the record
    int32_t tracks[kTrackCount];
    HostServices services;
    HostLimits limits;   // what the limits query reports
    int refreshCount;
    int limitsQueries;
    // What the window showed at the last refresh: the track values and the
    // ranges the host re-reads from the table.
    int32_t shownTracks[kTrackCount];
    int32_t shownMinimum[kTrackCount];
    int32_t shownMaximum[kTrackCount];
};

// Sets the host up around the module's table: the record is a copy of the
// table with the host's track values (the defaults) and services filled in.
// Without withLimits the limits slot is left null.
void SimHostInit(SimHost& host, bool withLimits = true);

// Sets the limits the next set-up reports.
void SimHostSetLimits(SimHost& host, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                      int32_t maxHeight, int32_t maxFrame);

// Sends the set-up message; returns the module's answer.
int SimHostSetup(SimHost& host);

// Moves slider `track` to `value` and tells the module; returns its answer.
// The value is taken as it is, as from a host that does not enforce ranges.
// It is written where the record's track values point: `tracks` unless the
// caller has pointed them at storage of its own.
int SimHostMoveSlider(SimHost& host, int track, int32_t value);

// Like SimHostMoveSlider, but the value is first clamped into the slider's
// current range, as the editor's slider does (the minimum wins when the range
// is empty).
int SimHostMoveSliderInRange(SimHost& host, int track, int32_t value);

// Restores the persisted block from saved bytes, as the editor does when it
// opens a project (the table's persistedBlockSize bytes).
void SimHostRestoreBlock(SimHost& host, const void* bytes);

// Calls the module's settings-update callback with any status.
int SimHostNotify(SimHost& host, int32_t status);
