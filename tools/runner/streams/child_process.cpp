/*
 * Runs a helper program with one pipe on its standard input or output, offered to the caller as a
 * buffered stdio stream, while a thread collects the end of its standard error. The constructor
 * starts the child and throws if that fails; Finish closes the stream, waits and yields the exit
 * code; Stop kills first and then finishes. A global table of running children lets
 * StopChildrenForExit end them when the runner is dying. The tail has no lock, so ErrorTail
 * belongs after Finish, which joins the thread. POSIX and Windows have separate implementations of
 * the same steps.
 */
#include "tools/runner/streams/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <thread>

#include "tools/runner/errors.h"

#ifdef _WIN32
#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace {

constexpr size_t kTailBytes = 4096;
constexpr int kPipeBytes = 1 << 20;
constexpr int kTailLines = 12;

// Keeps the end of what a child writes to its standard error.
void KeepTail(std::string* tail, const char* data, size_t bytes) {
    tail->append(data, bytes);
    // Trimming at twice the limit saves moving the text on every read: at 8200 bytes the first
    // 4104 go and 4096 stay, and nothing more is cut until the size passes 8192 again.
    if (tail->size() > 2 * kTailBytes) tail->erase(0, tail->size() - kTailBytes);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string DescribeExit(int code) {
    // Undoes the 128 + signal form that the POSIX Finish returns: 137 reads as signal 9. A child
    // that itself exits with 137 is described the same way.
    if (code > 128 && code < 128 + 65) return "ended by signal " + std::to_string(code - 128);
    return "exit code " + std::to_string(code);
}

#ifndef _WIN32

// Lives on the heap because the reader thread keeps a pointer to it; errorFd and tail belong to
// that thread until Finish has joined it.
struct ChildProcess::Handles {
    pid_t pid = -1;
    int errorFd = -1;
    std::thread errorReader;
    std::string tail;
};

namespace {

// The children running, for StopChildrenForExit.  Written by the thread that
// starts and finishes children, read by a signal handler.
constexpr int kMaxChildren = 16;
// A slot of 0 is free, which static storage gives at the start.
volatile sig_atomic_t g_children[kMaxChildren];

void Register(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i)
        if (g_children[i] == 0) {
            g_children[i] = static_cast<sig_atomic_t>(pid);
            return;
        }
}

void Unregister(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i)
        if (g_children[i] == static_cast<sig_atomic_t>(pid)) g_children[i] = 0;
}

// With no other handler in place, a terminating signal stops the children
// and then ends the runner as it would have.
extern "C" void StopChildrenAndDie(int signal) {
    StopChildrenForExit();
    // The default action must be back before the signal is raised again, or this handler would run
    // once more. The runner then dies by the signal itself, so a shell shows 130 for SIGINT.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void WatchSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        // Only signals still at their default are taken over. One that is ignored, as SIGHUP is
        // under nohup, or that has its own handler stays as it is.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            std::signal(s, StopChildrenAndDie);
    }
}

void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

void StopChildrenForExit() {
    for (int i = 0; i < kMaxChildren; ++i) {
        const pid_t pid = static_cast<pid_t>(g_children[i]);
        // Besides skipping free slots, this keeps kill from getting 0, which would signal the
        // runner's whole process group.
        if (pid <= 0) continue;
        kill(pid, SIGKILL);
        int status;
        // Waiting makes sure the child is gone on return. It also reaps it, so a later waitpid in
        // Finish fails and takes its killed-child path.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        g_children[i] = 0;
    }
}

std::string FindProgram(const std::string& name) {
    if (name.empty()) return "";
    // A name with a slash is a path of its own and is not looked up in PATH.
    if (name.find('/') != std::string::npos)
        return IsFile(name) && access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    // The <= lets an empty last entry count: for "/bin:" the second turn starts at 5, the length,
    // and searches the current directory, which is what an empty PATH entry means on POSIX.
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(at, colon - at);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (IsFile(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = colon + 1;
    }
    return "";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildPipe pipe,
                           const std::string& name)
    : name_(name), handles_(new Handles) {
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char*> args;
    // These point into the caller's strings, which outlive the exec. The first must be a path that
    // execv can use directly, as it does no PATH search.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int data[2], error[2], status[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray write end would
    // hold back end of file. The copies dup2 makes on 0, 1 and 2 do not carry the flag, so they
    // survive the exec.
    if (pipe2(data, O_CLOEXEC) != 0) FailRuntime("cannot start " + name_ + ": " + std::strerror(errno));
    if (pipe2(error, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
        const int e = errno;
        close(data[0]);
        close(data[1]);
        FailRuntime("cannot start " + name_ + ": " + std::strerror(e));
    }
    const bool toChild = pipe == ChildPipe::kToStdin;
    int ours = toChild ? data[1] : data[0];
    int theirs = toChild ? data[0] : data[1];
    // A child that dies while we write to it must give an error, not end the
    // runner silently by SIGPIPE.
    if (toChild) std::signal(SIGPIPE, SIG_IGN);
    WatchSignals();

    const pid_t pid = fork();
    if (pid == 0) {
#if defined(__linux__)
        // Killed when the runner dies even by SIGKILL.  (The signal follows
        // the thread that forked: children are started from threads that
        // live as long as the runner, the main one.)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        // The standard stream that is not piped goes to /dev/null, so the child can neither eat
        // the runner's own input nor write into its output, either of which may be carrying a
        // stream.
        const int null = open("/dev/null", O_RDWR);
        dup2(theirs, toChild ? 0 : 1);
        if (null >= 0) dup2(null, toChild ? 1 : 0);
        dup2(error[1], 2);
        // Ignored signals and the signal mask are inherited through exec, so the runner's SIG_IGN
        // for SIGPIPE would otherwise reach the program.
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        const int e = errno;
        (void)!write(status[1], &e, sizeof e);
        // _exit and not exit: the child holds copies of the runner's unwritten stdio buffers,
        // which must not be flushed twice.
        _exit(127);
    }
    const int forkError = errno;
    // The runner must drop its copies of the child's ends. With them open, the reads of data,
    // errors and status would never see end of file, and the status read below would block for
    // good.
    close(theirs);
    close(error[1]);
    close(status[1]);
    if (pid < 0) {
        close(ours);
        close(error[0]);
        close(status[0]);
        FailRuntime("cannot start " + name_ + ": " + std::strerror(forkError));
    }
    handles_->pid = pid;
    handles_->errorFd = error[0];
    Register(pid);
    int execError = 0;
    ssize_t got;
    // Blocks until the exec is decided. Success closes the write end and read gives 0; failure
    // delivers the child's errno.
    while ((got = read(status[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    close(status[0]);
    if (got > 0) {
        close(ours);
        // Reaps the failed child. The stream and the reader thread do not exist yet, which Finish
        // allows for.
        Finish();
        FailRuntime("cannot run " + name_ + " (" + argv[0] + "): " + std::strerror(execError));
    }
    Handles* h = handles_.get();
    // Reads all the time the child runs: if its error pipe filled up, the child would block there
    // while the runner waits on the data pipe.
    h->errorReader = std::thread([h] {
        char buffer[1024];
        for (;;) {
            const ssize_t n = read(h->errorFd, buffer, sizeof buffer);
            if (n > 0) KeepTail(&h->tail, buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) break;
        }
    });
#if defined(__linux__) && defined(F_SETPIPE_SZ)
    // A frame of several megabytes crosses a 64 KB pipe in many small turns
    // of both processes; 1 MB (the most an ordinary user may ask for) lets
    // it go in few.  Best effort.
    (void)fcntl(ours, F_SETPIPE_SZ, kPipeBytes);
#endif
    // From here on the stream owns the descriptor, and fclose in Finish closes it.
    stream_ = fdopen(ours, toChild ? "wb" : "rb");
    if (stream_ == nullptr) {
        close(ours);
        Stop();
        FailRuntime("cannot start " + name_ + ": " + std::strerror(errno));
    }
    std::setvbuf(stream_, nullptr, _IOFBF, kPipeBytes);
}

// The stream is closed before the wait because a child reading its input ends only at end of file;
// the other order could wait forever. Later calls return the stored code.
int ChildProcess::Finish() {
    if (finished_) return exitCode_;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(handles_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Already reaped by StopChildrenForExit: it was killed.
    if (waited < 0) status = SIGKILL;
    Unregister(handles_->pid);
    // The thread ends when the last write end of the error pipe is closed. Its descriptor may be
    // closed only after that.
    if (handles_->errorReader.joinable()) handles_->errorReader.join();
    CloseFd(&handles_->errorFd);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    finished_ = true;
    return exitCode_;
}

void ChildProcess::Stop() {
    if (finished_) return;
    // Killing comes first because the fclose in Finish flushes, and could block on a full pipe to
    // a child that no longer reads.
    kill(handles_->pid, SIGKILL);
    Finish();
}

#else  // _WIN32

struct ChildProcess::Handles {
    HANDLE process = nullptr;
    HANDLE errorRead = nullptr;
    std::thread errorReader;
    std::string tail;
};

namespace {

// Every child is put in this job, which ends them when the runner ends, on
// any path: a console's Ctrl-C or close, a crash, TerminateProcess.
HANDLE Job() {
    // Made once, on first use, and never closed here: the system closes the handle as the runner
    // ends, and that sets off the kill. Null if it could not be made, and children then run
    // without it.
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectA(nullptr, nullptr);
        if (j != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
            std::memset(&limits, 0, sizeof limits);
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return j;
    }();
    return job;
}

// One argument as the C runtime's command-line parser reads it back.
std::string Quote(const std::string& arg) {
    // An empty argument needs quotes too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote: n of them become 2n + 1 there, the odd
        // one escaping the quote, and stay n before anything else.
        if (c == '"') q.append(2 * backslashes + 1, '\\');
        else q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, '\\');
    q += '"';
    return q;
}

std::string LastError() {
    const DWORD code = GetLastError();
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

// The children running, for StopChildrenForExit (called from the console
// handler's thread).
constexpr int kMaxChildren = 16;
std::atomic<HANDLE> g_children[kMaxChildren];

void Register(HANDLE process) {
    for (int i = 0; i < kMaxChildren; ++i) {
        // Set afresh on each turn, because a failed exchange overwrites it with the slot's value.
        HANDLE none = nullptr;
        if (g_children[i].compare_exchange_strong(none, process)) return;
    }
}

void Unregister(HANDLE process) {
    for (int i = 0; i < kMaxChildren; ++i) {
        HANDLE mine = process;
        g_children[i].compare_exchange_strong(mine, nullptr);
    }
}

}  // namespace

// A child must be gone before its output file can be removed: Windows does
// not delete a file another process holds open.
void StopChildrenForExit() {
    for (int i = 0; i < kMaxChildren; ++i) {
        const HANDLE process = g_children[i].load();
        if (process == nullptr) continue;
        TerminateProcess(process, 1);
        // TerminateProcess only starts the ending, hence the wait, of 5 seconds at most per child.
        // The handle is left open for Finish to close.
        WaitForSingleObject(process, 5000);
    }
}

std::string FindProgram(const std::string& name) {
    if (name.empty()) return "";
    auto found = [](const std::string& p) -> std::string {
        if (IsFile(p)) return p;
        if (IsFile(p + ".exe")) return p + ".exe";
        return "";
    };
    if (name.find_first_of("/\\:") != std::string::npos) return found(name);
    // Beside the runner first, where a Windows user is likely to put it.
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    // A result equal to the buffer size means the path was cut off, and the runner's directory is
    // then not searched.
    if (n > 0 && n < sizeof self) {
        std::string dir(self, n);
        const size_t slash = dir.find_last_of("\\/");
        if (slash != std::string::npos) {
            const std::string candidate = found(dir.substr(0, slash + 1) + name);
            if (!candidate.empty()) return candidate;
        }
    }
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    size_t at = 0;
    while (at < dirs.size()) {
        size_t semicolon = dirs.find(';', at);
        if (semicolon == std::string::npos) semicolon = dirs.size();
        const std::string dir = dirs.substr(at, semicolon - at);
        if (!dir.empty()) {
            const std::string candidate = found(dir + "\\" + name);
            if (!candidate.empty()) return candidate;
        }
        at = semicolon + 1;
    }
    return "";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildPipe pipe,
                           const std::string& name)
    : name_(name), handles_(new Handles) {
    SECURITY_ATTRIBUTES inherit;
    inherit.nLength = sizeof inherit;
    inherit.lpSecurityDescriptor = nullptr;
    inherit.bInheritHandle = TRUE;
    HANDLE dataRead, dataWrite, errorRead, errorWrite;
    if (!CreatePipe(&dataRead, &dataWrite, &inherit, kPipeBytes))
        FailRuntime("cannot start " + name_ + ": " + LastError());
    if (!CreatePipe(&errorRead, &errorWrite, &inherit, 0)) {
        const std::string e = LastError();
        CloseHandle(dataRead);
        CloseHandle(dataWrite);
        FailRuntime("cannot start " + name_ + ": " + e);
    }
    const bool toChild = pipe == ChildPipe::kToStdin;
    HANDLE ours = toChild ? dataWrite : dataRead;
    HANDLE theirs = toChild ? dataRead : dataWrite;
    // Our ends must not be inherited: a child holding the write end of its own input pipe would
    // never see end of file there.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = toChild ? theirs : null;
    startup.hStdOutput = toChild ? null : theirs;
    startup.hStdError = errorWrite;
    std::string commandLine;
    for (const std::string& a : argv) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += Quote(a);
    }
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    // Started suspended so that it is in the job before it runs its first instruction, and
    // processes it starts fall under the job as well.
    const BOOL started = CreateProcessA(argv[0].c_str(), mutableLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    // Fetched before the CloseHandle calls, which may change the last error.
    const std::string startError = started ? "" : LastError();
    CloseHandle(theirs);
    CloseHandle(errorWrite);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) {
        CloseHandle(ours);
        CloseHandle(errorRead);
        FailRuntime("cannot run " + name_ + " (" + argv[0] + "): " + startError);
    }
    if (Job() != nullptr) AssignProcessToJobObject(Job(), info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    handles_->process = info.hProcess;
    handles_->errorRead = errorRead;
    Register(info.hProcess);
    Handles* h = handles_.get();
    h->errorReader = std::thread([h] {
        char buffer[1024];
        DWORD n = 0;
        while (ReadFile(h->errorRead, buffer, sizeof buffer, &n, nullptr) && n > 0)
            KeepTail(&h->tail, buffer, n);
    });
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(ours),
                                   _O_BINARY | (toChild ? _O_WRONLY : _O_RDONLY));
    stream_ = fd >= 0 ? _fdopen(fd, toChild ? "wb" : "rb") : nullptr;
    if (stream_ == nullptr) {
        // Once the descriptor exists it owns the handle, so only one of the two is closed.
        if (fd >= 0) _close(fd);
        else CloseHandle(ours);
        Stop();
        FailRuntime("cannot start " + name_ + ": cannot open its pipe");
    }
    std::setvbuf(stream_, nullptr, _IOFBF, kPipeBytes);
}

int ChildProcess::Finish() {
    if (finished_) return exitCode_;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    WaitForSingleObject(handles_->process, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(handles_->process, &code);
    // Out of the table before the handle is closed, since Windows may give the same value to
    // another object.
    Unregister(handles_->process);
    CloseHandle(handles_->process);
    if (handles_->errorReader.joinable()) handles_->errorReader.join();
    CloseHandle(handles_->errorRead);
    // Large codes turn negative: 0xC0000005, an access violation, becomes -1073741819.
    exitCode_ = static_cast<int>(code);
    finished_ = true;
    return exitCode_;
}

void ChildProcess::Stop() {
    if (finished_) return;
    TerminateProcess(handles_->process, 1);
    Finish();
}

#endif

// A child dropped without Finish is killed, not waited for. A constructor that throws never gets
// here, which is why it calls Finish or Stop itself once the child runs.
ChildProcess::~ChildProcess() {
    if (!finished_) Stop();
}

std::string ChildProcess::ErrorTail() const {
    std::string t = handles_ ? handles_->tail : std::string();
    if (t.size() > kTailBytes) t.erase(0, t.size() - kTailBytes);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    int lines = 0;
    for (size_t i = t.size(); i-- > 0;)
        if (t[i] == '\n' && ++lines == kTailLines) {
            t.erase(0, i + 1);
            break;
        }
    // Carriage returns (progress lines, Windows line ends) would overwrite
    // the message on a terminal, and other control characters worse: they
    // go, or are escaped as in every message, line by line.
    std::string out, line;
    // Runs one step past the end so that the last line, which has no line end, is handled too.
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && t[i] != '\n') {
            if (t[i] != '\r') line += t[i];
            continue;
        }
        const std::string q = Quoted(line);
        // Drops the first and last characters, the quote marks that Quoted puts around a line.
        out += q.substr(1, q.size() - 2);
        if (i < t.size()) out += '\n';
        line.clear();
    }
    return out;
}
