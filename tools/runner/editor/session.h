// What the editor's server does for each request, apart from HTTP: the
// input's frames as pictures, the filter's output for a frame and a key
// list, the key list's checks, key files, and a render to a file in the
// background.  Every answer is a Reply; a request the runner would refuse
// gets a 4xx status and a JSON {"error": message} with the runner's own
// message.
//
// The filter keeps its key list in module state, so one host exists at a
// time: previews and the background render share it under one lock, and it
// is set up again (sliders and all) whenever the key list asked for
// changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/runner/commands/render_core.h"
#include "tools/runner/streams/frame_source.h"

struct EditorOptions {
    std::string input;      // IN: a .y4m file, or a video file read through ffmpeg
    std::string keysPath;   // --keys: loaded when it exists, the page's default for saving
    int32_t outWidth = 0;   // --size, or 0 for the input's size
    int32_t outHeight = 0;
    FfmpegOptions ffmpeg{"ffmpeg"};
};

struct Reply {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    double renderMs = -1.0;  // previews: the host's set-up and the filter's frame
    double serverMs = -1.0;  // previews: all of the request's work (frame read, render, PNG)
};

// A JSON error reply: {"error": message}.
Reply ErrorReply(int status, const std::string& message);

class EditorSession {
public:
    // Opens IN and reads --keys when that file exists.  Throws RunError.
    explicit EditorSession(const EditorOptions& options);
    ~EditorSession();
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    Reply Info();
    // Frame n of IN as a PNG `width` pixels wide (0: the frame's own width).
    Reply Frame(int64_t n, int32_t width);
    // {"frame": n, "keys": ["F:T,B,L,R", ...], "width": w (optional)}: the
    // filter's output for frame n with those keys, as a PNG.
    Reply Preview(const std::string& body);
    // {"keys": [...]}: the runner's checks on a key list.
    Reply Check(const std::string& body);
    // {"path": p, "keys": [...]}: writes a key file, whole or not at all.
    Reply Save(const std::string& body);
    // {"path": p}: reads a key file.
    Reply Load(const std::string& body);
    // {"path": p, "keys": [...]}: renders IN to a file in the background (a
    // .y4m file, or a video file through ffmpeg), as dravik render would.
    Reply StartRender(const std::string& body);
    Reply RenderStatus();
    Reply CancelRender();

private:
    struct Job;
    std::shared_ptr<const std::vector<uint8_t>> FrameLocked(int64_t n);
    FrameRenderer& RendererLocked(const std::vector<KeyRequest>& keys, const std::string& id);
    void RunJob(Job* job);
    Reply StatusLocked();  // jobMutex_ held

    EditorOptions options_;
    std::mutex mutex_;  // the source, the cached frame and the renderer
    std::unique_ptr<FrameSource> source_;
    Y4mFormat format_;
    int64_t frames_ = -1;
    std::vector<KeyRequest> initialKeys_;
    int64_t cachedIndex_ = -1;
    std::shared_ptr<const std::vector<uint8_t>> cached_;
    std::unique_ptr<FrameRenderer> renderer_;
    std::string rendererId_;

    std::mutex jobMutex_;  // job_ and its thread
    std::unique_ptr<Job> job_;
    std::thread jobThread_;
};
