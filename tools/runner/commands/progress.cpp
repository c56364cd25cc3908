/*
 * Keeps one status line on standard error up to date. FrameDone limits how often Show redraws it,
 * Note clears it before printing, and Finish draws it a last time and ends the line. lineOpen_
 * records whether a status line is standing.
 */
#include "tools/runner/commands/progress.h"

#include <cstdio>

#include "tools/runner/streams/files.h"

Progress::Progress(bool quiet, int64_t total)
    : quiet_(quiet), shown_(!quiet && StderrIsTerminal()), total_(total),
      start_(std::chrono::steady_clock::now()), lastShown_(start_) {}

void Progress::FrameDone(int64_t framesDone) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // lastShown_ begins at start_, so nothing appears in the first quarter of a second.
    if (now - lastShown_ < std::chrono::milliseconds(250)) return;
    lastShown_ = now;
    Show(framesDone);
}

void Progress::Show(int64_t done) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    char line[160];
    if (total_ >= 0 && done <= total_) {
        // The 0.5 rounds to whole seconds: 60 frames left at 20 fps show 0:03.
        const long left = fps > 0.0 ? static_cast<long>(static_cast<double>(total_ - done) / fps + 0.5) : 0;
        std::snprintf(line, sizeof line, "dravik: frame %lld/%lld  %.1f fps  %ld:%02ld left",
                      static_cast<long long>(done), static_cast<long long>(total_), fps, left / 60,
                      left % 60);
    } else {
        std::snprintf(line, sizeof line, "dravik: frame %lld  %.1f fps",
                      static_cast<long long>(done), fps);
    }
    // Padding to 60 columns wipes what a longer line left behind.
    std::fprintf(stderr, "\r%-60s", line);
    std::fflush(stderr);
    lineOpen_ = true;
}

void Progress::Clear() {
    if (!lineOpen_) return;
    std::fprintf(stderr, "\r%-60s\r", "");
    lineOpen_ = false;
}

void Progress::Note(const std::string& text) {
    if (quiet_) return;
    Clear();
    std::fprintf(stderr, "dravik: note: %s\n", text.c_str());
}

void Progress::Finish(int64_t framesDone) {
    if (!shown_) return;
    Show(framesDone);
    std::fprintf(stderr, "\n");
    lineOpen_ = false;
}
