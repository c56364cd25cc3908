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

// The temporary outputs being written, for the handlers of the signals (and
// on Windows the console events) that end the program: they remove these
// files first.  Fixed buffers, as a handler may not allocate; an empty slot
// starts with a NUL.  More than one output can be open at once (a render
// and the output of an encoder, say).
constexpr int kPendingSlots = 4;
char g_pending[kPendingSlots][4096];

void RemovePending() {
    // A child that writes one of the files (the encoder) is ended first:
    // Windows removes no file another process holds open.
    StopChildrenForExit();
    for (char* name : g_pending) {
        if (name[0] == '\0') continue;
#ifdef _WIN32
        // The file was opened with FILE_SHARE_DELETE: it goes as soon as the
        // program's handles close, which they do as it ends.
        DeleteFileA(name);
#else
        unlink(name);
#endif
    }
}

#ifdef _WIN32

// Ctrl-C, Ctrl-Break, the console window closed, logoff and shutdown: the
// temporary outputs are removed and the program ends at once, with the exit
// code of a program stopped by Ctrl-C.  It runs on a thread of its own while
// the others may be writing: the files are only marked for deletion, and the
// process is ended without running the C library's exit (which could wait
// for a lock another thread holds).  Child processes end with it, through
// their job.
BOOL WINAPI RemovePendingOnConsoleEvent(DWORD) {
    RemovePending();
    TerminateProcess(GetCurrentProcess(), 0xC000013Au);  // STATUS_CONTROL_C_EXIT
    return TRUE;
}

bool g_consoleHandler = false;

void InstallHandlers() {
    if (!g_consoleHandler) g_consoleHandler = SetConsoleCtrlHandler(RemovePendingOnConsoleEvent, TRUE) != 0;
}

void RestoreHandlers() {}

#else

// Every signal that ends the program by default and can be caught: a closed
// terminal or dropped connection (HUP), Ctrl-C (INT), Ctrl-\ (QUIT), kill
// (TERM), and a write to a closed pipe (PIPE: standard error read by a
// program that went away, while a file is being written).
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

extern "C" void RemovePendingAndHandOn(int signal) {
    RemovePending();
    // Hand the signal to what was there before: the default (the program
    // ends by the signal, as the shell expects) or another handler (one that
    // stops the child processes, say).  It is delivered when this returns.
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signal) {
            sigaction(signal, &g_previous[i], nullptr);
            g_installed[i] = false;
        }
    raise(signal);
}

void InstallHandlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (g_installed[i]) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RemovePendingAndHandOn;
        sigemptyset(&action.sa_mask);
        for (int s : kSignals) sigaddset(&action.sa_mask, s);
        struct sigaction previous;
        if (sigaction(kSignals[i], nullptr, &previous) != 0) continue;
        // A signal ignored when the program started (nohup, a pipe's reader
        // that said so) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        if (sigaction(kSignals[i], &action, &g_previous[i]) == 0) g_installed[i] = true;
    }
}

// Puts back what was there before, where the handler is still ours.
void RestoreHandlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (!g_installed[i]) continue;
        struct sigaction current;
        if (sigaction(kSignals[i], nullptr, &current) == 0 &&
            current.sa_handler == RemovePendingAndHandOn)
            sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

#endif

// Watches a temporary output: answers false when there is no room for it
// (the name is too long, or all slots are taken), in which case the file is
// still removed on every ordinary path, but not on a signal.
bool WatchInterrupts(const std::string& temporary) {
    if (temporary.size() >= sizeof g_pending[0]) return false;
    for (char* slot : g_pending)
        if (slot[0] == '\0') {
            std::memcpy(slot, temporary.c_str(), temporary.size() + 1);
            InstallHandlers();
            return true;
        }
    return false;
}

void StopWatching(const std::string& temporary) {
    bool any = false;
    for (char* slot : g_pending) {
        if (temporary == slot) slot[0] = '\0';
        any = any || slot[0] != '\0';
    }
    if (!any) RestoreHandlers();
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
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    // For the message: a read-only target, or one another program holds
    // open, is refused access.
    const DWORD error = GetLastError();
    errno = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
            : error == ERROR_DISK_FULL                                      ? ENOSPC
            : error == ERROR_NOT_SAME_DEVICE                                ? EXDEV
                                                                            : EACCES;
    return false;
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

namespace {

#ifdef _WIN32
// A console, not merely a character device: the C library's _isatty says
// yes to NUL and to every other device as well.
bool IsConsole(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}
#endif

// Opens a new file for writing, never one that exists, with the permission
// bits `mode` (POSIX; -1: the default ones).  Not inherited by child
// processes.  Answers null and sets errno when it cannot.
std::FILE* CreateNew(const std::string& path, int mode) {
#ifdef _WIN32
    (void)mode;
    // FILE_SHARE_DELETE lets the console handler remove the file while it is
    // still open.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                : error == ERROR_DISK_FULL ? ENOSPC
                : EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        mode < 0 ? 0666 : (mode & 0777));
    if (fd < 0) return nullptr;
    // The bits exactly, whatever the umask took away.
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        close(fd);
        unlink(path.c_str());
        errno = error;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        const int error = errno;
        close(fd);
        unlink(path.c_str());
        errno = error;
    }
    return f;
#endif
}

}  // namespace

bool StderrIsTerminal() {
#ifdef _WIN32
    return IsConsole(STD_ERROR_HANDLE);
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool StdoutIsTerminal() {
#ifdef _WIN32
    return IsConsole(STD_OUTPUT_HANDLE);
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

bool StdinIsTerminal() {
#ifdef _WIN32
    return IsConsole(STD_INPUT_HANDLE);
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

namespace {

// The file that an output path names: where a symbolic link points (the
// link is written through and stays), otherwise the path itself.  `name` is
// how messages call the output.  Throws RunError for a link that leads
// nowhere.
std::string OutputTarget(const std::string& path, const std::string& name) {
#ifndef _WIN32
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
            FailRuntime("cannot write output " + name + ": it is a symbolic link to a file that "
                        "cannot be reached (" + std::strerror(errno) +
                        "); give the file itself, or remove the link");
        const std::string target = resolved;
        std::free(resolved);
        return target;
    }
#else
    (void)name;
#endif
    return path;
}

}  // namespace

InputFile::InputFile(const std::string& path) {
    if (path == "-") {
        if (StdinIsTerminal())
            FailUsage("standard input is a terminal, and dravik reads a YUV4MPEG2 stream there: "
                      "pipe one in (ffmpeg -i in.mp4 -pix_fmt yuv444p -f yuv4mpegpipe - | "
                      "dravik render - ...) or give an input file");
        file = stdin;
        name = "standard input";
        WidenPipe(file);
    } else {
        name = Quoted(path);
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
        std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
        return;
    }
    name_ = Quoted(path);
    target_ = OutputTarget(path, name_);
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        FailRuntime("cannot write output " + name_ + ": it is a directory");
    bool direct = exists && !S_ISREG(st.st_mode);
#ifdef _WIN32
    direct = direct || IsDeviceName(path);
#endif
    if (direct) {
        file_ = std::fopen(target_.c_str(), "wb");
        if (file_ == nullptr)
            FailRuntime("cannot open output " + name_ + ": " + std::strerror(errno));
    } else {
        // An existing file's permission bits are kept.
        const int mode = exists ? static_cast<int>(st.st_mode & 07777) : -1;
        const std::string stem = target_ + ".dravik-" + std::to_string(ProcessId());
        for (int attempt = 0; file_ == nullptr && attempt < 100; ++attempt) {
            temporary_ = stem;
            if (attempt > 0) temporary_.append("-").append(std::to_string(attempt));
            temporary_.append(".tmp");
            watched_ = WatchInterrupts(temporary_);
            file_ = CreateNew(temporary_, mode);
            const int error = errno;
            if (file_ != nullptr) break;
            if (watched_) StopWatching(temporary_);
            watched_ = false;
            // A file of that name left by a program that was killed: the
            // next name.
            if (error != EEXIST)
                FailRuntime("cannot create output " + name_ + ": " + std::strerror(error));
        }
        if (file_ == nullptr)
            FailRuntime("cannot create output " + name_ + ": no free temporary name beside it");
    }
    std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
}

OutputFile::~OutputFile() {
    if (committed_) return;
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        if (watched_) StopWatching(temporary_);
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
        if (watched_) StopWatching(temporary_);
    }
    committed_ = true;
}

PendingOutput::PendingOutput(const std::string& target) {
    name_ = Quoted(target);
    target_ = OutputTarget(target, name_);
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        FailRuntime("cannot write output " + name_ + ": it is a directory");
    // An existing file's permission bits are kept.
    if (exists && S_ISREG(st.st_mode)) mode_ = static_cast<int>(st.st_mode & 07777);
    // The extension of the name given: the encoder picks the container by it.
    const size_t slash = target.find_last_of("/\\");
    const size_t dot = target.find_last_of('.');
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? ""
                                                                               : target.substr(dot);
    temporary_ = target_ + ".dravik-" + std::to_string(ProcessId()) + ".tmp" + extension;
    watched_ = WatchInterrupts(temporary_);
}

PendingOutput::~PendingOutput() {
    if (committed_) return;
    std::remove(temporary_.c_str());
    if (watched_) StopWatching(temporary_);
}

void PendingOutput::Commit() {
#ifndef _WIN32
    if (mode_ >= 0 && chmod(temporary_.c_str(), static_cast<mode_t>(mode_)) != 0)
        FailRuntime("cannot give the finished output " + name_ + " the permissions of the file it "
                    "replaces: " + std::strerror(errno));
#endif
    if (!ReplaceFile(temporary_, target_))
        FailRuntime("cannot rename the finished output to " + name_ + ": " + std::strerror(errno));
    if (watched_) StopWatching(temporary_);
    committed_ = true;
}
