/*
 * Checks an edit request, copies it into the session and server options and calls Serve. All of
 * this depends on DRAVIK_EDITOR; without it the request is ignored and the call ends in a usage
 * error.
 */
#include "tools/runner/commands/edit.h"

#include "tools/runner/errors.h"

#ifdef DRAVIK_EDITOR
#include "tools/runner/commands/render_core.h"
#include "tools/runner/editor/server.h"
#include "tools/runner/editor/session.h"
#endif

void RunEdit(const EditRequest& request) {
#ifdef DRAVIK_EDITOR
    if (request.port < 0 || request.port > 65535)
        FailUsage("bad --port " + std::to_string(request.port) + ": give 1 to 65535, or 0 for any free port");
    // Without a given size both numbers may still be 0, their default, so they are passed on
    // unchecked.
    if (request.sizeGiven) CheckOutputSize(request.outWidth, request.outHeight);
    EditorOptions options;
    options.input = request.input;
    options.keysPath = request.keysPath;
    options.outWidth = request.outWidth;
    options.outHeight = request.outHeight;
    options.ffmpeg = request.ffmpeg;
    EditorSession session(options);
    ServerOptions server;
    server.port = request.port;
    server.open = request.open;
    server.quiet = request.quiet;
    Serve(session, server);
#else
    (void)request;
    FailUsage("this dravik was built without the editor (its HTTP server library is packaged for "
              "64-bit Linux only): run the native Linux build's dravik edit");
#endif
}
