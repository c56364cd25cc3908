#include "tools/runner/streams/frame_source.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "tools/runner/errors.h"
#include "tools/runner/streams/child_process.h"
#include "tools/runner/streams/ffmpeg.h"
#include "tools/runner/streams/files.h"

#ifdef _WIN32
#define DRAVIK_FSEEK _fseeki64
#else
#define DRAVIK_FSEEK fseeko
#endif

namespace {

// Going forwards by at most this many frames reads and drops them; further
// on a video file restarts the decoder at the frame's time.
constexpr int64_t kLongestSkip = 48;

// A regular file that starts like a Y4M stream is read as one whatever its
// name; so is anything that is not a regular file (a pipe, a device).
bool LooksLikeY4m(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true;  // the Y4M path says it is missing
    if (!S_ISREG(st.st_mode)) return true;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return true;
    char magic[10];
    const size_t n = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    return n == sizeof magic && std::memcmp(magic, "YUV4MPEG2 ", sizeof magic) == 0;
}

double FramesPerSecond(const std::string& rate) {
    const size_t colon = rate.find(':');
    if (colon == std::string::npos) return 25.0;
    const double num = std::atof(rate.substr(0, colon).c_str());
    const double den = std::atof(rate.substr(colon + 1).c_str());
    return num > 0.0 && den > 0.0 ? num / den : 25.0;
}

}  // namespace

struct FrameSource::State {
    std::string path;
    std::string name;
    bool video = false;
    // A Y4M stream.
    std::unique_ptr<InputFile> file;
    // A video file: the tools, what ffprobe said and the decoder running.
    FfmpegTools tools;
    VideoProbe probe;
    std::unique_ptr<ChildProcess> decoder;

    std::unique_ptr<Y4mReader> reader;
    Y4mFormat format;
    int64_t frames = -1;
    bool framesExact = false;
    int64_t next = 0;
    bool ended = false;
    std::vector<uint8_t> dropped;  // where skipped frames are read

    // Starts the decoder at frame `frame` (its time at the stream's rate).
    void StartDecoder(int64_t frame) {
        if (decoder) decoder->Stop();
        reader.reset();
        decoder.reset();
        decoder.reset(new ChildProcess(
            DecodeCommand(tools, path, probe, frame, FramesPerSecond(format.rate)),
            ChildPipe::kFromStdout, "ffmpeg"));
        try {
            reader.reset(new Y4mReader(decoder->Stream(), "ffmpeg's decoding of " + name));
        } catch (const RunError&) {
            const int code = decoder->Finish();
            if (code != 0) FailChild(*decoder, code, "ffmpeg failed decoding input " + name);
            if (frame > 0) {
                // Started beyond the last frame: nothing to read.
                ended = true;
                return;
            }
            throw;
        }
        reader->SetNextFrame(frame);
    }

    // After the decoder's stream has ended or broken: its failure, if it
    // failed, is the error to report.
    void CheckDecoder() {
        const int code = decoder->Finish();
        if (code != 0) FailChild(*decoder, code, "ffmpeg failed decoding input " + name);
    }
};

FrameSource::FrameSource(const std::string& path, const FfmpegOptions& ffmpeg)
    : state_(new State) {
    State& s = *state_;
    s.path = path;
    s.video = !IsY4mPath(path) && !LooksLikeY4m(path);
    if (!s.video) {
        s.file.reset(new InputFile(path));
        s.name = s.file->name;
        s.reader.reset(new Y4mReader(s.file->file, s.name));
        s.format = s.reader->Format();
        // A regular file's length gives the frame count (FRAME lines
        // without parameters assumed).
        if (s.file->size >= 0) {
            s.frames = (s.file->size - static_cast<int64_t>(s.reader->HeaderBytes())) /
                       static_cast<int64_t>(s.format.FrameBytes() + 6);
            s.framesExact = true;
        }
        return;
    }
    s.name = Quoted(path);
    s.tools = FindFfmpeg(ffmpeg, "input " + s.name);
    s.probe = ProbeVideo(s.tools, path, s.name);
    s.frames = s.probe.frames;
    s.framesExact = s.probe.framesExact;
    s.StartDecoder(0);
    s.format = s.reader->Format();
}

FrameSource::~FrameSource() = default;

const Y4mFormat& FrameSource::Format() const { return state_->format; }
int64_t FrameSource::FrameCount() const { return state_->frames; }
bool FrameSource::FrameCountIsExact() const { return state_->framesExact; }
const std::string& FrameSource::Name() const { return state_->name; }
int64_t FrameSource::NextFrame() const { return state_->next; }
bool FrameSource::IsVideoFile() const { return state_->video; }
const VideoProbe& FrameSource::Probe() const { return state_->probe; }
bool FrameSource::CanSeek() const { return state_->video || state_->file->size >= 0; }

bool FrameSource::ReadFrame(uint8_t* planes) {
    State& s = *state_;
    if (s.ended) return false;
    bool got;
    if (!s.video) {
        got = s.reader->ReadFrame(planes);
    } else {
        try {
            got = s.reader->ReadFrame(planes);
        } catch (const RunError&) {
            s.CheckDecoder();
            throw;
        }
        if (!got) s.CheckDecoder();
    }
    if (got) ++s.next;
    else s.ended = true;
    return got;
}

void FrameSource::Seek(int64_t frame) {
    State& s = *state_;
    if (frame < 0) frame = 0;
    if (frame == s.next) return;
    const bool forward = frame > s.next;
    if (forward && (!CanSeek() || (s.video && frame - s.next <= kLongestSkip) || s.ended)) {
        if (s.ended) {
            s.next = frame;
            return;
        }
        s.dropped.resize(static_cast<size_t>(s.format.FrameBytes()));
        while (s.next < frame && ReadFrame(s.dropped.data())) {
        }
        s.next = frame;
        return;
    }
    if (!CanSeek())
        FailRuntime("cannot go back to frame " + std::to_string(frame) + " in " + s.name +
                    ": give a file rather than standard input");
    if (s.video) {
        s.ended = false;
        s.StartDecoder(frame);
        s.next = frame;
        return;
    }
    // A Y4M file: frames are at fixed offsets after the header.
    const int64_t step = static_cast<int64_t>(s.format.FrameBytes()) + 6;
    s.next = frame;
    s.ended = s.frames >= 0 && frame >= s.frames;
    if (s.ended) return;
    const int64_t offset = static_cast<int64_t>(s.reader->HeaderBytes()) + frame * step;
    char line[6];
    if (DRAVIK_FSEEK(s.file->file, offset, SEEK_SET) != 0 ||
        std::fread(line, 1, sizeof line, s.file->file) != sizeof line ||
        std::memcmp(line, "FRAME\n", sizeof line) != 0 ||
        DRAVIK_FSEEK(s.file->file, offset, SEEK_SET) != 0)
        FailRuntime("cannot go to frame " + std::to_string(frame) + " in " + s.name +
                    ": its FRAME lines are not all plain 'FRAME' (rewrite it with ffmpeg -f "
                    "yuv4mpegpipe)");
    s.reader->SetNextFrame(frame);
}
