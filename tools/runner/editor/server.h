// The editor's HTTP server: the page and its requests, on 127.0.0.1 only.
//
// Every address starts with a random token (/TOKEN/...), printed with the
// address, so that other local users and the pages of other sites cannot
// reach the editor; a request whose Host is not this server's own address
// (127.0.0.1:PORT or localhost:PORT), or whose Origin is another site's, is
// refused, which stops DNS rebinding.  Request bodies are limited to
// kMaxBody bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/runner/editor/session.h"

constexpr size_t kMaxBody = 64 * 1024;

struct ServerOptions {
    int port = 0;  // 0: any free port
    bool open = false;
    bool quiet = false;
};

// Serves until interrupted.  Prints the address on standard output.
// Throws RunError when it cannot listen.
void Serve(EditorSession& session, const ServerOptions& options);

// A new random token: 32 hexadecimal digits.
std::string NewToken();
