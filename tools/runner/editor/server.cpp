/*
 * Serves the editor's page and its JSON requests over HTTP on the loopback address, and blocks
 * until the server stops. A request first passes the check of host, origin and token; then a route
 * either sends a built-in page file or calls one EditorSession method, whose Reply Send turns into
 * the response. Errors without a body get a JSON one from the error handler. The port is bound
 * before the checks and the routes are set up, because the accepted hosts and origins and the
 * printed address need its final number. On POSIX systems one waiting thread takes the stop
 * signals.
 */
#include "tools/runner/editor/server.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>

#include <httplib.h>

#include "tools/runner/editor/page_assets.h"
#include "tools/runner/errors.h"

#ifndef _WIN32
#include <pthread.h>
#include <spawn.h>
#include <thread>
// POSIX leaves the declaration of environ to the program; posix_spawnp needs it to pass the
// environment on.
extern char** environ;
#endif

namespace {

#ifdef _WIN32
// A signal handler gets no context argument, so the running server is reached through this global.
// It is set only while Serve listens.
httplib::Server* g_server = nullptr;

extern "C" void StopServer(int) {
    if (g_server != nullptr) g_server->stop();
}
#endif

void Send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_content(r.body, r.type.c_str());
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // A negative time means there is nothing to report, and the header is left out.
    if (r.renderMs >= 0) {
        char t[32];
        std::snprintf(t, sizeof t, "%.2f", r.renderMs);
        res.set_header("X-Render-Ms", t);
    }
    if (r.serverMs >= 0) {
        char t[32];
        std::snprintf(t, sizeof t, "%.2f", r.serverMs);
        res.set_header("X-Server-Ms", t);
    }
}

// Texts for errors that come without a body of their own. The 413 text repeats the value of
// kMaxBody, so the two change together.
const char* StatusMessage(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "no such address: open the address that dravik edit printed";
        case 405: return "method not allowed";
        case 413: return "request too large: bodies are limited to 64 KiB";
        case 414: return "address too long";
        default: return "request refused";
    }
}

// Accepts plain decimal digits with an optional leading minus. At most 12 characters are let in,
// so strtoll cannot overflow. The character filter allows '-' anywhere, but "5-3" stops at the
// second character and a lone "-" converts nothing, so the test of *end refuses both. `out` is
// written only on success.
bool ParseInt(const std::string& s, int64_t lowest, int64_t highest, int64_t* out) {
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789-") != std::string::npos) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end != '\0' || v < lowest || v > highest) return false;
    *out = v;
    return true;
}

void OpenBrowser(const std::string& url) {
#ifdef _WIN32
    // `start` takes its first quoted argument as a window title, hence the empty pair of quotes
    // before the address.
    const std::string command = "start \"\" \"" + url + "\"";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "dravik edit: cannot start a browser: open the address yourself\n");
#else
    pid_t pid;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    // posix_spawnp returns the error number itself instead of setting errno. A failed start only
    // prints a message, and the server carries on.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        std::fprintf(stderr, "dravik edit: cannot start a browser (xdg-open): open the address yourself\n");
#endif
}

}  // namespace

std::string NewToken() {
    std::random_device device;
    std::string token;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        // Each draw gives 32 bits, written as 8 digits with the lowest four bits first: 0x1234abcd
        // becomes "dcba4321". Four draws make the 32 digits.
        const uint32_t v = device();
        for (int j = 0; j < 8; ++j) token.push_back(digits[(v >> (4 * j)) & 15]);
    }
    return token;
}

void Serve(EditorSession& session, const ServerOptions& options) {
    httplib::Server server;
    const std::string token = NewToken();
    const std::string prefix = "/" + token + "/";
    // The library's default sets SO_REUSEPORT, with which a second program
    // of the same user could listen on the same port and be handed some of
    // the connections (and a busy --port would not be noticed).  Only
    // SO_REUSEADDR: a restarted editor gets its port back at once.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    server.set_payload_max_length(kMaxBody);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(1000);

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port < 0) FailRuntime("cannot listen on 127.0.0.1: no free port");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        FailRuntime("cannot listen on 127.0.0.1:" + std::to_string(port) +
                    ": the port is in use or not allowed; give another --port, or 0 for any free one");
    }
    // With --port 0 the number is known only after the bind, so everything that contains the port
    // is built from here on.
    const std::string portText = std::to_string(port);
    const std::string hosts[] = {"127.0.0.1:" + portText, "localhost:" + portText};
    const std::string origins[] = {"http://" + hosts[0], "http://" + hosts[1]};

    // Host, Origin and token are checked before any route runs.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        if (host != hosts[0] && host != hosts[1]) {
            Send(res, ErrorReply(403, "refused: the request's Host '" + host +
                                          "' is not this editor's address (" + hosts[0] + ")"));
            return httplib::Server::HandlerResponse::Handled;
        }
        // A missing Origin is accepted, since browsers send none when an address is simply opened.
        // One that is present must match exactly, scheme and port included.
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != origins[0] && origin != origins[1]) {
                Send(res, ErrorReply(403, "refused: a request from another site ('" + origin + "')"));
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // The prefix ends in a slash, so "/TOKEN" alone is refused too. A path shorter than the
        // prefix just compares unequal.
        if (req.path.compare(0, prefix.size(), prefix) != 0) {
            Send(res, ErrorReply(403, "refused: the address lacks this editor's token; open the "
                                      "address that dravik edit printed"));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A reply that a route or the check above has already filled keeps its own, more precise
        // message.
        if (res.body.empty()) Send(res, ErrorReply(res.status, StatusMessage(res.status)));
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Send(res, ErrorReply(500, "internal error"));
    });

    auto asset = [&](const char* name, const PageAsset& a) {
        // `a` refers to one of the global assets, so the reference remains valid after this helper
        // returns.
        server.Get(prefix + name, [&a](const httplib::Request&, httplib::Response& res) {
            res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.type);
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' blob:; style-src 'self'; script-src 'self'");
        });
    };
    asset("", kPageIndexHtml);
    asset("editor.js", kPageEditorJs);
    asset("editor.css", kPageEditorCss);

    server.Get(prefix + "api/info", [&](const httplib::Request&, httplib::Response& res) {
        Send(res, session.Info());
    });
    server.Get(prefix + "api/frame", [&](const httplib::Request& req, httplib::Response& res) {
        int64_t n = 0, width = 0;
        // A missing n reads as an empty string, which ParseInt refuses. A missing width leaves 0,
        // which Frame takes as the input's own width.
        if (!ParseInt(req.get_param_value("n"), 0, kLargestKeyFrame, &n))
            return Send(res, ErrorReply(400, "give the frame as n=NUMBER, from 0"));
        if (req.has_param("width") && !ParseInt(req.get_param_value("width"), 1, kHostMaxImage, &width))
            return Send(res, ErrorReply(400, "give width=PIXELS from 1 to 8192"));
        Send(res, session.Frame(n, static_cast<int32_t>(width)));
    });
    auto post = [&](const char* name, Reply (EditorSession::*call)(const std::string&)) {
        // `call` is captured by value: it is a parameter of this helper and is gone by the time a
        // request arrives.
        server.Post(prefix + name, [&session, call](const httplib::Request& req, httplib::Response& res) {
            Send(res, (session.*call)(req.body));
        });
    };
    post("api/preview", &EditorSession::Preview);
    post("api/check", &EditorSession::Check);
    post("api/save", &EditorSession::Save);
    post("api/load", &EditorSession::Load);
    post("api/render", &EditorSession::StartRender);
    server.Get(prefix + "api/render", [&](const httplib::Request&, httplib::Response& res) {
        Send(res, session.RenderStatus());
    });
    server.Post(prefix + "api/render/cancel", [&](const httplib::Request&, httplib::Response& res) {
        Send(res, session.CancelRender());
    });

    const std::string url = "http://127.0.0.1:" + portText + prefix;
    std::printf("dravik edit: serving %s on %s\n", "the editor", url.c_str());
    // Output to a pipe is buffered, and Serve now blocks, so without the flush a reading program
    // would not see the address.
    std::fflush(stdout);
    if (!options.quiet) std::fprintf(stderr, "dravik edit: press Ctrl+C to stop\n");
    // The browser is started before the signals are blocked below, because a child process
    // inherits the signal mask.
    if (options.open) OpenBrowser(url);

#ifdef _WIN32
    g_server = &server;
    std::signal(SIGINT, StopServer);
    std::signal(SIGTERM, StopServer);
    const bool ok = server.listen_after_bind();
    g_server = nullptr;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const bool signalled = false;
#else
    std::signal(SIGPIPE, SIG_IGN);  // a page that goes away mid-answer
    // Ctrl+C and SIGTERM are taken by one thread that stops the server, so
    // that the program ends normally: a render under way is cancelled and
    // its temporary file removed.  Every other thread, the server's and the
    // render's, starts with both blocked.
    sigset_t stops, previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // New threads inherit the mask, so this must come before the waiter and the server's threads
    // start. sigwait also needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    std::atomic<bool> stopping{false}, signalled{false};
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stops, &signal);
        // When the server has ended by itself, `stopping` is already set and the wake-up signal
        // must not count as the user's.
        if (!stopping) {
            signalled = true;
            server.stop();
        }
    });
    const bool ok = server.listen_after_bind();
    stopping = true;
    // The signal goes to the waiter thread alone, so it cannot stay pending for the process and
    // end it once the old mask is restored.
    pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter if nothing else did
    waiter.join();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    if (!ok && !signalled) FailRuntime("the server stopped on an error");
}
