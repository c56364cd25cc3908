// Progress on standard error while frames go through the filter: frames
// done, frames per second, and with a known total the time left.  Shown only
// on a terminal.  Notes (things the user should know about the result) go to
// standard error in any case, unless the run is quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // total < 0: not known.
    Progress(bool quiet, int64_t total);
    void FrameDone(int64_t framesDone);
    void Note(const std::string& text);
    // Leaves the last progress line standing.
    void Finish(int64_t framesDone);

private:
    void Show(int64_t framesDone);
    void Clear();
    bool quiet_;
    bool shown_;
    int64_t total_;
    bool lineOpen_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastShown_;
};
