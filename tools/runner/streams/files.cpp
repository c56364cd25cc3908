#include "tools/runner/streams/files.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "tools/runner/errors.h"
#include "tools/runner/streams/child_process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t kStreamBuffer = 1 << 20;

// The temporary output being written, for the interrupt handler: it removes
// the file and ends the program.  A fixed buffer, as a handler may not
// allocate.
char g_pendingTemporary[4096];

extern "C" void RemovePendingAndExit(int signal) {
    // The encoder writing the file is ended first.
    StopChildrenForExit();
    if (g_pendingTemporary[0] != '\0') {
#ifdef _WIN32
        _unlink(g_pendingTemporary);
#else
        unlink(g_pendingTemporary);
#endif
    }
    _exit(128 + signal);
}

void WatchInterrupts(const std::string& temporary) {
    if (temporary.size() >= sizeof g_pendingTemporary) return;
    std::memcpy(g_pendingTemporary, temporary.c_str(), temporary.size() + 1);
    std::signal(SIGINT, RemovePendingAndExit);
    std::signal(SIGTERM, RemovePendingAndExit);
#ifndef _WIN32
    std::signal(SIGHUP, RemovePendingAndExit);
    std::signal(SIGQUIT, RemovePendingAndExit);
#endif
}

void StopWatching() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifndef _WIN32
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
#endif
    g_pendingTemporary[0] = '\0';
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

#ifdef _WIN32
bool IsDeviceName(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "NUL" || name == "CON" || name == "NUL:" || name == "CON:";
}
#endif

// A pipe's default 64 KB makes a frame of several megabytes cross in many
// small turns of both processes; a larger pipe (1 MB, the most an ordinary
// user may ask for by default) lets it go in few.  Best effort: a pipe that
// stays small still works.
void WidenPipe(FILE* file) {
#if defined(__linux__) && defined(F_SETPIPE_SZ)
    struct stat st;
    const int fd = fileno(file);
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
    (void)file;
#endif
}

}  // namespace

void UseBinaryStandardStreams() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool StdoutIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

InputFile::InputFile(const std::string& path) {
    if (path == "-") {
        file = stdin;
        name = "standard input";
        WidenPipe(file);
    } else {
        name = "'" + path + "'";
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            FailRuntime("cannot read input " + name + ": it is a directory");
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            FailRuntime("cannot open input " + name + ": " + std::strerror(errno));
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            size = static_cast<int64_t>(st.st_size);
    }
    std::setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
}

InputFile::~InputFile() {
    if (file != nullptr && file != stdin) std::fclose(file);
}

OutputFile::OutputFile(const std::string& path) : target_(path) {
    if (path == "-") {
        if (StdoutIsTerminal())
            FailUsage("standard output is a terminal: redirect it or pipe it into ffmpeg "
                      "-f yuv4mpegpipe -i -, or give an output file");
        file_ = stdout;
        name_ = "standard output";
        WidenPipe(file_);
    } else {
        name_ = "'" + path + "'";
        struct stat st;
        const bool exists = stat(path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            FailRuntime("cannot write output " + name_ + ": it is a directory");
        bool direct = exists && !S_ISREG(st.st_mode);
#ifdef _WIN32
        direct = direct || IsDeviceName(path);
#endif
        if (!direct) temporary_ = path + ".dravik-" + std::to_string(ProcessId()) + ".tmp";
        const std::string& opened = direct ? path : temporary_;
        if (!direct) WatchInterrupts(temporary_);
        file_ = std::fopen(opened.c_str(), "wb");
        if (file_ == nullptr) {
            const int error = errno;
            StopWatching();
            FailRuntime("cannot create output " + name_ + ": " + std::strerror(error));
        }
    }
    std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
}

OutputFile::~OutputFile() {
    if (committed_) return;
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        StopWatching();
    }
}

void OutputFile::WriteFailed() {
    FailRuntime("cannot write output " + name_ + ": " + std::strerror(errno));
}

void OutputFile::Write(const void* data, size_t bytes) {
    if (std::fwrite(data, 1, bytes, file_) != bytes) WriteFailed();
}

void OutputFile::Commit() {
    if (std::fflush(file_) != 0 || std::ferror(file_)) WriteFailed();
    if (file_ != stdout) {
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0) WriteFailed();
    }
    if (!temporary_.empty()) {
        if (!ReplaceFile(temporary_, target_))
            FailRuntime("cannot rename the finished output to " + name_ + ": " +
                        std::strerror(errno));
        StopWatching();
    }
    committed_ = true;
}

PendingOutput::PendingOutput(const std::string& target) : target_(target) {
    name_ = "'" + target + "'";
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        FailRuntime("cannot write output " + name_ + ": it is a directory");
    const size_t slash = target.find_last_of("/\\");
    const size_t dot = target.find_last_of('.');
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? ""
                                                                               : target.substr(dot);
    temporary_ = target + ".dravik-" + std::to_string(ProcessId()) + ".tmp" + extension;
    WatchInterrupts(temporary_);
}

PendingOutput::~PendingOutput() {
    if (committed_) return;
    std::remove(temporary_.c_str());
    StopWatching();
}

void PendingOutput::Commit() {
    if (!ReplaceFile(temporary_, target_))
        FailRuntime("cannot rename the finished output to " + name_ + ": " + std::strerror(errno));
    StopWatching();
    committed_ = true;
}
