/*
 * Answers the editor's requests: it shows input frames, previews a key list on one frame, checks,
 * saves and loads keys, and renders the whole input in a background thread. Request bodies pass
 * through ParseBody and the field readers, then ResolveKeys, inside Guard, which turns exceptions
 * into error replies. mutex_ covers the shared source, the one cached frame and the one renderer,
 * which previews and the render take in turn; jobMutex_ covers the job and its thread. Methods
 * ending in Locked expect the caller to hold the matching mutex. The render thread takes mutex_
 * but not jobMutex_, so it can be joined with jobMutex_ held.
 */
#include "tools/runner/editor/session.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <sys/stat.h>

#include "tools/runner/editor/image.h"
#include "tools/runner/editor/json.h"
#include "tools/runner/errors.h"
#include "tools/runner/streams/files.h"
#include "tools/runner/streams/frame_sink.h"

namespace {

// A request the server refuses, with its status.
struct BadRequest {
    // The type does not derive from std::exception, so Guard needs a catch of its own for it.
    int status;
    std::string message;
};

// The most keys a request may carry: far more than the filter holds, so
// that the runner's own check ("at most 10") is what refuses an 11th.
constexpr size_t kMaxRequestKeys = 64;

JsonValue ParseBody(const std::string& body) {
    JsonValue v;
    std::string error;
    if (!ParseJson(body, &v, &error)) throw BadRequest{400, "malformed JSON in the request: " + error};
    if (v.type != JsonValue::kObject) throw BadRequest{400, "the request must be a JSON object"};
    return v;
}

int64_t WholeNumber(const JsonValue& body, const char* name, int64_t lowest, int64_t highest) {
    const JsonValue* v = body.Find(name);
    // A missing field is an error here. For an optional one the caller looks with Find first, as
    // Preview does for 'width'.
    if (v == nullptr) throw BadRequest{400, std::string("the request has no '") + name + "'"};
    if (v->type != JsonValue::kNumber || v->number != static_cast<double>(static_cast<int64_t>(v->number)) ||
        v->number < static_cast<double>(lowest) || v->number > static_cast<double>(highest))
        throw BadRequest{400, std::string("'") + name + "' must be a whole number from " +
                                  std::to_string(lowest) + " to " + std::to_string(highest)};
    return static_cast<int64_t>(v->number);
}

std::string Text(const JsonValue& body, const char* name) {
    const JsonValue* v = body.Find(name);
    if (v == nullptr || v->type != JsonValue::kString || v->text.empty())
        throw BadRequest{400, std::string("the request needs '") + name + "', a non-empty string"};
    // A JSON string can hold a NUL, but C file functions end a name there: "a\0b" would open "a"
    // while the messages name something longer.
    if (v->text.find('\0') != std::string::npos)
        throw BadRequest{400, std::string("'") + name + "' holds a NUL character"};
    return v->text;
}

// The keys of a request: strings "FRAME:T,B,L,R", named "key 1", "key 2"...
// in messages.  The runner's parser and checks take it from here.
std::vector<KeyText> KeyTexts(const JsonValue& body) {
    const JsonValue* v = body.Find("keys");
    if (v == nullptr || v->type != JsonValue::kArray)
        throw BadRequest{400, "the request needs 'keys', a list of \"FRAME:TOP,BOTTOM,LEFT,RIGHT\" strings"};
    // The count is checked before anything is copied. A list of 11 to 64 keys passes here and goes
    // on to ResolveKeys.
    if (v->items.size() > kMaxRequestKeys)
        throw BadRequest{400, std::to_string(v->items.size()) + " keys in one request: the filter holds at most 10"};
    std::vector<KeyText> keys;
    for (size_t i = 0; i < v->items.size(); ++i) {
        if (v->items[i].type != JsonValue::kString)
            throw BadRequest{400, "key " + std::to_string(i + 1) + " is not a string"};
        keys.push_back({v->items[i].text, false, "key " + std::to_string(i + 1)});
    }
    return keys;
}

// The padding matters: 5 and 7 give "5.07", where a plain %d would give "5.7", a different value.
std::string Hundredths(int32_t whole, int32_t hundredths) {
    char t[32];
    std::snprintf(t, sizeof t, "%d.%02d", whole, hundredths);
    return t;
}

// Writes a key in the same form as requests carry it, for example "30:1.50,2.00,0.00,0.05". Save
// uses it for the file and RendererId for comparing key lists.
std::string KeyLine(const KeyRequest& k) {
    std::string s = std::to_string(k.frame) + ":";
    for (int e = 0; e < 4; ++e) s += (e ? "," : "") + Hundredths(k.whole[e], k.hundredths[e]);
    return s;
}

// Edges go to the page as whole hundredths, so no fraction has to survive a conversion: 1 and 50
// become 150.
std::string KeysJson(const std::vector<KeyRequest>& keys) {
    std::string s = "[";
    for (size_t i = 0; i < keys.size(); ++i) {
        s += i ? "," : "";
        s += "{\"frame\":" + std::to_string(keys[i].frame) + ",\"edges\":[";
        for (int e = 0; e < 4; ++e)
            s += (e ? "," : "") + std::to_string(keys[i].whole[e] * 100 + keys[i].hundredths[e]);
        s += "]}";
    }
    return s + "]";
}

// Identifies a key list and output size: the renderer set up for it can be
// used again.
std::string RendererId(const std::vector<KeyRequest>& keys) {
    // Only the keys go into the id, because the constructor settles the output size for the whole
    // session. The semicolon keeps neighbouring keys apart.
    std::string id;
    for (const KeyRequest& k : keys) id += KeyLine(k) + ";";
    return id;
}

// Where files the user names may go: "-" (standard output) never.
void CheckWritablePath(const std::string& path, const char* what) {
    if (path == "-") throw BadRequest{400, std::string("give a file name for the ") + what + ", not '-'"};
    struct stat st;
    // A stat that fails lets the path through, so the name of a file that does not exist yet is
    // accepted. Directories and devices are refused before any output is opened.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw BadRequest{400, std::string("cannot write the ") + what + " to '" + path +
                                  "': it exists and is not a regular file"};
}

// Runs the body of a request and maps what it throws to a status. The order of the catches counts:
// std::bad_alloc derives from std::exception, so after the general catch it would no longer get
// its 503.
Reply Guard(const std::function<Reply()>& f) {
    try {
        return f();
    } catch (const BadRequest& e) {
        return ErrorReply(e.status, e.message);
    } catch (const RunError& e) {
        // Usage: the runner refuses what was asked (a key list, a size);
        // runtime: a file or the input failed.
        return ErrorReply(e.exitCode == kExitUsage ? 422 : 400, e.what());
    } catch (const std::bad_alloc&) {
        return ErrorReply(503, "out of memory");
    } catch (const std::exception& e) {
        return ErrorReply(500, e.what());
    }
}

Reply Png(std::vector<uint8_t> png) {
    Reply r;
    r.type = "image/png";
    // The body is a std::string used as a byte buffer; its length is kept separately, so zero
    // bytes in the image do no harm.
    r.body.assign(png.begin(), png.end());
    return r;
}

}  // namespace

Reply ErrorReply(int status, const std::string& message) {
    Reply r;
    r.status = status;
    r.body = "{\"error\":" + JsonString(message) + "}";
    return r;
}

// State shared between the render thread and the requests. Path, keys and total are set before the
// thread starts and stay fixed; progress, cancellation and state are atomic. The message is a
// plain string, so readers may touch it only after they have seen a state other than 0.
struct EditorSession::Job {
    std::string path;
    std::vector<KeyRequest> keys;
    std::atomic<int64_t> done{0};
    int64_t total = -1;
    std::atomic<bool> cancel{false};
    std::atomic<int> state{0};  // 0 running, 1 done, 2 failed, 3 cancelled
    std::string message;        // set before state leaves 0
    double seconds = 0.0;
};

EditorSession::EditorSession(const EditorOptions& options) : options_(options) {
    source_ = std::make_unique<FrameSource>(options.input, options.ffmpeg);
    format_ = source_->Format();
    frames_ = source_->FrameCount();
    // Frame and Preview seek to whichever frame is asked for, so an input that can only be read
    // forward is refused at the start.
    if (!source_->CanSeek())
        FailUsage("the editor needs to go back and forth in its input: give a file, not "
                  "standard input");
    if (format_.width > kHostMaxImage || format_.height > kHostMaxImage)
        FailRuntime("the input is " + std::to_string(format_.width) + "x" +
                    std::to_string(format_.height) +
                    ", larger than the host's 8192x8192: scale it down first (ffmpeg -vf scale)");
    // A width of 0 stands for "same size as the input" and replaces both dimensions, whatever
    // height was given.
    if (options_.outWidth == 0) {
        options_.outWidth = format_.width;
        options_.outHeight = format_.height;
    }
    CheckOutputSize(options_.outWidth, options_.outHeight);
    struct stat st;
    // A key file that does not exist yet is no error: the editor starts without keys and Save can
    // create it. One that exists but cannot be read or resolved makes the constructor throw.
    if (!options_.keysPath.empty() && stat(options_.keysPath.c_str(), &st) == 0)
        initialKeys_ = ResolveKeys(ReadKeyFile(options_.keysPath), format_.width, format_.height);
}

EditorSession::~EditorSession() {
    std::lock_guard<std::mutex> lock(jobMutex_);
    // The thread uses this object and its job, so it has to end before the members go. It looks at
    // the flag between frames, so the join can wait for the frame in progress. Destroying a
    // std::thread that is still joinable would end the program.
    if (job_) job_->cancel = true;
    if (jobThread_.joinable()) jobThread_.join();
}

// Needs no lock, since it reads only values settled in the constructor. The keys are those found
// at the start, not ones saved or loaded later.
Reply EditorSession::Info() {
    Reply r;
    r.body = "{\"input\":" + JsonString(options_.input) + ",\"width\":" + std::to_string(format_.width) +
             ",\"height\":" + std::to_string(format_.height) + ",\"depth\":" + std::to_string(format_.depth) +
             ",\"frames\":" + std::to_string(frames_) + ",\"rate\":" + JsonString(format_.rate) +
             ",\"outWidth\":" + std::to_string(options_.outWidth) +
             ",\"outHeight\":" + std::to_string(options_.outHeight) +
             ",\"keysPath\":" + JsonString(options_.keysPath) + ",\"keys\":" + KeysJson(initialKeys_) +
             ",\"maxKeys\":10}";
    return r;
}

std::shared_ptr<const std::vector<uint8_t>> EditorSession::FrameLocked(int64_t n) {
    // A negative frames_ means the count is not known; then the end of the input is found only
    // when the read below fails.
    if (n < 0 || (frames_ >= 0 && n >= frames_))
        throw BadRequest{404, "there is no frame " + std::to_string(n) + ": " + source_->Name() +
                                  " has frames 0 to " + std::to_string(frames_ - 1)};
    if (n == cachedIndex_) return cached_;
    // Each load fills a new buffer instead of overwriting the cached one, because Frame may still
    // be encoding the old one after releasing the mutex.
    auto planes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(format_.FrameBytes()));
    source_->Seek(n);
    if (!source_->ReadFrame(planes->data())) {
        // No request can match -1, because negative numbers are refused above, so the next call
        // reads again.
        cachedIndex_ = -1;
        throw BadRequest{404, "there is no frame " + std::to_string(n) + ": " + source_->Name() +
                                  " ends before it"};
    }
    cachedIndex_ = n;
    cached_ = planes;
    return cached_;
}

FrameRenderer& EditorSession::RendererLocked(const std::vector<KeyRequest>& keys, const std::string& id) {
    if (!renderer_ || rendererId_ != id) {
        // The old host goes first: the filter's key list is the module's.
        renderer_.reset();
        // If the construction below throws, no renderer and no stale id remain, and the next call
        // tries again. The id of an empty key list is empty as well, which is why the test above
        // also looks at renderer_.
        rendererId_.clear();
        renderer_ = std::make_unique<FrameRenderer>(format_, options_.outWidth, options_.outHeight, keys,
                                                    MaxFrameFor(keys, frames_));
        rendererId_ = id;
    }
    return *renderer_;
}

Reply EditorSession::Frame(int64_t n, int32_t width) {
    return Guard([&] {
        std::shared_ptr<const std::vector<uint8_t>> planes;
        {
            // Only fetching the frame needs the lock. The PNG is made afterwards from the shared
            // buffer, so a slow encoding does not hold up previews or the render.
            std::lock_guard<std::mutex> lock(mutex_);
            planes = FrameLocked(n);
        }
        // Frames are not enlarged: for an input 1920 wide, both 0 and 4000 give 1920.
        if (width <= 0 || width > format_.width) width = format_.width;
        return Png(FrameToPng(planes->data(), format_, width, DisplayHeight(format_, width)));
    });
}

Reply EditorSession::Preview(const std::string& body) {
    // Taken before parsing and before any wait for the mutex, so serverMs covers both, while
    // renderMs starts later, once the input frame is at hand.
    const auto entered = std::chrono::steady_clock::now();
    return Guard([&] {
        const JsonValue request = ParseBody(body);
        const int64_t n = WholeNumber(request, "frame", 0, kLargestKeyFrame);
        const std::vector<KeyRequest> keys = ResolveKeys(KeyTexts(request), format_.width, format_.height);
        int64_t width = options_.outWidth;
        if (request.Find("width") != nullptr) width = WholeNumber(request, "width", 1, options_.outWidth);
        Y4mFormat out = format_;
        out.width = options_.outWidth;
        out.height = options_.outHeight;
        // The output buffer belongs to this request, so it can be encoded after the lock is
        // released.
        std::unique_ptr<uint8_t[]> planes = FrameBuffer(out.FrameBytes());
        double ms;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::shared_ptr<const std::vector<uint8_t>> in = FrameLocked(n);
            const auto start = std::chrono::steady_clock::now();
            // The measured time includes setting up a renderer when the keys differ from the last
            // ones used, so the first preview after a change can take longer.
            RendererLocked(keys, RendererId(keys)).Render(in->data(), static_cast<int32_t>(n), planes.get());
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        const int32_t w = static_cast<int32_t>(width);
        Reply r = Png(FrameToPng(planes.get(), out, w, DisplayHeight(out, w)));
        r.renderMs = ms;
        r.serverMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - entered).count();
        return r;
    });
}

Reply EditorSession::Check(const std::string& body) {
    return Guard([&] {
        const JsonValue request = ParseBody(body);
        const std::vector<KeyRequest> keys = ResolveKeys(KeyTexts(request), format_.width, format_.height);
        Reply r;
        // Sends the keys back as resolved, in hundredths. A list that the runner refuses as a
        // usage error leaves through Guard with status 422.
        r.body = "{\"keys\":" + KeysJson(keys) + "}";
        return r;
    });
}

Reply EditorSession::Save(const std::string& body) {
    return Guard([&] {
        const JsonValue request = ParseBody(body);
        const std::string path = Text(request, "path");
        const std::vector<KeyRequest> keys = ResolveKeys(KeyTexts(request), format_.width, format_.height);
        // The keys are resolved and the path checked before the output is opened, so a refused
        // request leaves an existing file as it was.
        CheckWritablePath(path, "key file");
        std::string text = "# dravik keys for " + options_.input + " (" + std::to_string(format_.width) +
                           "x" + std::to_string(format_.height) + "): key FRAME:TOP,BOTTOM,LEFT,RIGHT\n";
        for (const KeyRequest& k : keys) text += "key " + KeyLine(k) + "\n";
        OutputFile out(path);
        out.Write(text.data(), text.size());
        out.Commit();
        Reply r;
        r.body = "{\"message\":" +
                 JsonString("saved " + std::to_string(keys.size()) + " keys to '" + path + "'") + "}";
        return r;
    });
}

Reply EditorSession::Load(const std::string& body) {
    return Guard([&] {
        const JsonValue request = ParseBody(body);
        const std::string path = Text(request, "path");
        const std::vector<KeyRequest> keys = ResolveKeys(ReadKeyFile(path), format_.width, format_.height);
        Reply r;
        // The keys only go to the page; the session does not keep them, and later requests carry
        // their own list.
        r.body = "{\"keys\":" + KeysJson(keys) + ",\"message\":" +
                 JsonString("loaded " + std::to_string(keys.size()) + " keys from '" + path + "'") + "}";
        return r;
    });
}

Reply EditorSession::StartRender(const std::string& body) {
    return Guard([&] {
        const JsonValue request = ParseBody(body);
        const std::string path = Text(request, "path");
        const std::vector<KeyRequest> keys = ResolveKeys(KeyTexts(request), format_.width, format_.height);
        CheckWritablePath(path, "render");
        // Held from the check to the start of the thread, so two requests arriving together cannot
        // both start a render.
        std::lock_guard<std::mutex> lock(jobMutex_);
        if (job_ && job_->state == 0) throw BadRequest{409, "a render to '" + job_->path + "' is running"};
        // A finished thread must be joined before job_ is replaced, as it holds a bare pointer to
        // the old job, and before jobThread_ is assigned, which would end the program if it were
        // still joinable. The join also waits until the old output has been closed, which happens
        // after the state changes.
        if (jobThread_.joinable()) jobThread_.join();
        job_ = std::make_unique<Job>();
        job_->path = path;
        job_->keys = keys;
        job_->total = frames_;
        jobThread_ = std::thread(&EditorSession::RunJob, this, job_.get());
        return StatusLocked();
    });
}

void EditorSession::RunJob(Job* job) {
    const auto start = std::chrono::steady_clock::now();
    try {
        // The render reads through a source of its own, so it goes straight from the first frame
        // to the last while Frame and Preview seek in source_, and reading needs no lock.
        FrameSource source(options_.input, options_.ffmpeg);
        Y4mFormat outFormat = format_;
        outFormat.width = options_.outWidth;
        outFormat.height = options_.outHeight;
        std::unique_ptr<uint8_t[]> in = FrameBuffer(format_.FrameBytes());
        std::unique_ptr<uint8_t[]> out = FrameBuffer(outFormat.FrameBytes());
        const std::string id = RendererId(job->keys);
        // A video file input's audio and subtitles go into a video file output.
        FrameSinkOptions sinkOptions;
        sinkOptions.ffmpeg = options_.ffmpeg;
        if (source.IsVideoFile()) sinkOptions.copyStreamsFrom = options_.input;
        FrameSink file(job->path, outFormat, sinkOptions);
        int64_t n = 0;
        while (!job->cancel && source.ReadFrame(in.get())) {
            // The check comes before the cast to int32_t below, so frame numbers stay within the
            // range that keys may use.
            if (n > kLargestKeyFrame) FailRuntime("the input has more frames than the host numbers");
            {
                // The lock is taken anew for each frame, so previews get their turn during a long
                // render. A preview with other keys replaces the renderer, and RendererLocked then
                // sets this job's up again.
                std::lock_guard<std::mutex> lock(mutex_);
                RendererLocked(job->keys, id).Render(in.get(), static_cast<int32_t>(n), out.get());
            }
            file.Write(out.get());
            // Counted after the write, so the progress shown covers only frames handed to the
            // output.
            job->done = ++n;
        }
        // The loop also ends at the end of the input, so the flag is tested again: a cancel that
        // arrives after the last frame but before this test still discards the output. Once Commit
        // has begun, a cancel has no effect.
        if (job->cancel) {
            job->message = "cancelled; '" + job->path + "' was not written";
            job->state = 3;
            return;
        }
        file.Commit();
        job->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char t[64];
        std::snprintf(t, sizeof t, " in %.1f s", job->seconds);
        // The message is complete before the state changes, because StatusLocked reads it as soon
        // as the state is no longer 0.
        job->message = "rendered " + std::to_string(n) + " frames to '" + job->path + "'" + t;
        job->state = 1;
    } catch (const std::exception& e) {
        job->message = e.what();
        job->state = 2;
    }
}

Reply EditorSession::RenderStatus() {
    std::lock_guard<std::mutex> lock(jobMutex_);
    return StatusLocked();
}

Reply EditorSession::StatusLocked() {
    Reply r;
    if (!job_) {
        r.body = "{\"state\":\"idle\"}";
        return r;
    }
    // The order follows the numbers of Job::state, which index this array.
    static const char* const names[] = {"running", "done", "failed", "cancelled"};
    // Read once, so that the name and the decision to add the message agree even if the render
    // ends in between.
    const int state = job_->state;
    r.body = std::string("{\"state\":\"") + names[state] + "\",\"path\":" + JsonString(job_->path) +
             ",\"done\":" + std::to_string(job_->done.load()) + ",\"total\":" + std::to_string(job_->total) +
             (state != 0 ? ",\"message\":" + JsonString(job_->message) : std::string()) + "}";
    return r;
}

Reply EditorSession::CancelRender() {
    {
        std::lock_guard<std::mutex> lock(jobMutex_);
        if (!job_ || job_->state != 0) return ErrorReply(409, "no render is running");
        // This only asks: the thread stops at its next look at the flag, so the reply can still
        // say "running" and the page learns the outcome from a later status request.
        job_->cancel = true;
        return StatusLocked();
    }
}
