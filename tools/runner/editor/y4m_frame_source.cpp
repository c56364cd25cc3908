// The frame source for YUV4MPEG2 files alone, for builds whose streams/
// has no frame_source.cpp yet (the editor's CMakeLists.txt takes this file
// only then).  Frames are found by fixed offsets: the header, then frames of
// "FRAME\n" and the planes; a stream whose FRAME lines carry parameters has
// no fixed offsets, and a seek into it is refused by the reader's own check
// of the FRAME line.
#include "tools/runner/streams/frame_source.h"

#include <cctype>
#include <cstdio>

#include "tools/runner/errors.h"
#include "tools/runner/streams/files.h"

#ifdef _WIN32
#define dravik_fseek _fseeki64
#else
#define dravik_fseek fseeko
#endif

bool IsY4mPath(const std::string& path) {
    if (path == "-") return true;
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".y4m";
}

struct FrameSource::State {
    explicit State(const std::string& path) : in(path), reader(in.file, in.name) {}
    InputFile in;
    Y4mReader reader;
    int64_t frames = -1;
    int64_t next = 0;
};

FrameSource::FrameSource(const std::string& path, const FfmpegOptions&) {
    if (!IsY4mPath(path))
        FailUsage("cannot read '" + path + "': this build reads YUV4MPEG2 (.y4m) inputs only; "
                  "convert it first: ffmpeg -i '" + path +
                  "' -pix_fmt yuv444p -f yuv4mpegpipe in.y4m");
    state_ = std::make_unique<State>(path);
    const uint64_t frameBytes = state_->reader.Format().FrameBytes() + 6;
    if (state_->in.size >= 0)
        state_->frames = (state_->in.size - static_cast<int64_t>(state_->reader.HeaderBytes())) /
                         static_cast<int64_t>(frameBytes);
}

FrameSource::~FrameSource() = default;

const Y4mFormat& FrameSource::Format() const { return state_->reader.Format(); }
int64_t FrameSource::FrameCount() const { return state_->frames; }
bool FrameSource::FrameCountIsExact() const { return state_->frames >= 0; }
const std::string& FrameSource::Name() const { return state_->in.name; }
bool FrameSource::CanSeek() const { return state_->in.size >= 0; }
int64_t FrameSource::NextFrame() const { return state_->next; }

bool FrameSource::ReadFrame(uint8_t* planes) {
    if (!state_->reader.ReadFrame(planes)) return false;
    ++state_->next;
    return true;
}

void FrameSource::Seek(int64_t frame) {
    if (frame == state_->next) return;
    if (!CanSeek()) {
        if (frame < state_->next)
            FailRuntime("cannot go back to frame " + std::to_string(frame) + " in " + Name() +
                        ": standard input only moves forward");
        std::unique_ptr<uint8_t[]> skip(new uint8_t[Format().FrameBytes()]);
        while (state_->next < frame && ReadFrame(skip.get())) {
        }
        return;
    }
    const int64_t frameBytes = static_cast<int64_t>(Format().FrameBytes() + 6);
    const int64_t offset = static_cast<int64_t>(state_->reader.HeaderBytes()) + frame * frameBytes;
    std::clearerr(state_->in.file);
    if (dravik_fseek(state_->in.file, offset, SEEK_SET) != 0)
        FailRuntime("cannot seek to frame " + std::to_string(frame) + " in " + Name());
    state_->next = frame;
}
