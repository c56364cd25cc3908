/*
 * Turns frames into one YUV4MPEG2 byte stream and sends it down one of two routes, chosen once in
 * the constructor. Either an OutputFile takes the bytes, or an ffmpeg child reads them from its
 * standard input and writes the temporary file of a PendingOutput. The header goes out during
 * construction, each Write adds one frame, and Commit comes last. Without a successful Commit,
 * destroying the state removes the temporary file.
 */
#include "tools/runner/streams/frame_sink.h"

#include <sys/stat.h>

#include "tools/runner/errors.h"
#include "tools/runner/streams/child_process.h"
#include "tools/runner/streams/ffmpeg.h"
#include "tools/runner/streams/files.h"

bool WritesY4m(const std::string& path) {
    if (IsY4mPath(path)) return true;
    struct stat st;
    // A path that does not exist yet answers false, so a new name without a Y4M ending goes to the
    // encoder.
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

struct FrameSink::State {
    uint64_t frameBytes = 0;
    // A Y4M stream.
    std::unique_ptr<OutputFile> file;
    // A video file: the file ffmpeg writes, then the encoder (ended before
    // the file is removed).
    std::unique_ptr<PendingOutput> pending;
    // Must stay declared after pending: members are destroyed in reverse order, so the child goes
    // before its file.
    std::unique_ptr<ChildProcess> encoder;
    std::string name;
    std::string target;

    [[noreturn]] void EncoderExit(int code) {
        std::string hint;
        const std::string tail = encoder->ErrorTail();
        if (tail.find("suitable output format") != std::string::npos)
            hint = "name the output .mp4, .mkv, .mov or another container ffmpeg knows, or give "
                   "the container with --encode \"-f FORMAT ...\"";
        else if (tail.find("not currently supported in container") != std::string::npos)
            hint = "the input's audio or subtitles cannot be copied into this container as they "
                   "are: choose one that takes them (.mkv takes most), or convert or drop them "
                   "with --encode, e.g. \"-c:v libx264 -crf 18 -pix_fmt yuv420p -c:s mov_text\" "
                   "(or -sn, -an)";
        FailChild(*encoder, code, "ffmpeg failed encoding output " + name, hint, pending->Path(),
                  target);
    }

    // For a short write or failed flush. The exit code is collected first, since ffmpeg's own
    // error says more than a broken pipe; code 0 means it ended normally before taking all the
    // frames.
    [[noreturn]] void EncoderFailed() {
        const int code = encoder->Finish();
        if (code != 0) EncoderExit(code);
        FailRuntime("ffmpeg stopped reading the frames for output " + name + " (" +
                    DescribeExit(code) + ")");
    }

    void Put(const void* data, size_t bytes) {
        if (file) {
            file->Write(data, bytes);
        } else if (std::fwrite(data, 1, bytes, encoder->Stream()) != bytes) {
            EncoderFailed();
        }
    }
};

FrameSink::FrameSink(const std::string& path, const Y4mFormat& format,
                     const FrameSinkOptions& options)
    : state_(new State) {
    State& s = *state_;
    s.frameBytes = format.FrameBytes();
    const std::string header = FormatY4mHeader(format);
    struct stat st;
    // A folder takes the OutputFile route because that constructor refuses it with a clear
    // message, before ffmpeg is looked for.
    const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (WritesY4m(path) || folder) {
        s.file.reset(new OutputFile(path));
        s.name = s.file->Name();
    } else {
        s.name = Quoted(path);
        s.target = path;
        const FfmpegTools tools = FindFfmpeg(options.ffmpeg, "output " + s.name);
        const std::vector<std::string> encode = SplitOptions(options.encode, "--encode");
        const bool copying = !options.copyStreamsFrom.empty();
        s.pending.reset(new PendingOutput(path));
        s.encoder.reset(new ChildProcess(
            EncodeCommand(tools, s.pending->Path(), path, copying ? &options.copyProbe : nullptr,
                          options.copyStreamsFrom, encode),
            ChildPipe::kToStdin, "ffmpeg"));
    }
    // If this throws, ~FrameSink does not run; cleanup then rests on the destructors of State's
    // members.
    s.Put(header.data(), header.size());
}

FrameSink::~FrameSink() {
    // Also reached after a successful Commit, when Finish has already been called on the child.
    if (state_->encoder) state_->encoder->Stop();
}

const std::string& FrameSink::Name() const { return state_->name; }

void FrameSink::Write(const uint8_t* planes) {
    // The marker is six bytes without parameters, the fixed step FrameSource::Seek relies on: with
    // 3000-byte frames, frame 2 starts 6012 bytes after the header.
    state_->Put("FRAME\n", 6);
    state_->Put(planes, static_cast<size_t>(state_->frameBytes));
}

void FrameSink::Commit() {
    State& s = *state_;
    if (s.file) {
        s.file->Commit();
        return;
    }
    // Buffered bytes may meet a dead encoder only here. The rename waits for exit code 0, so a
    // failed encode leaves an existing target untouched.
    if (std::fflush(s.encoder->Stream()) != 0) s.EncoderFailed();
    const int code = s.encoder->Finish();
    if (code != 0) s.EncoderExit(code);
    s.pending->Commit();
}
