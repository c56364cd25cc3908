// A program run as a child process with one of its standard streams piped to
// us: we write its standard input or read its standard output.  Its standard
// error is collected (the last lines are kept for messages), its other
// standard stream is the null device.  A child is never left behind: the
// destructor stops one still running and waits for it, a terminating signal
// stops every child before the runner ends (POSIX), and on Windows children
// belong to a job that ends with the runner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum class ChildPipe {
    kToStdin,     // we write, the child reads its standard input
    kFromStdout,  // the child writes its standard output, we read
};

// Finds a program: a name with a folder in it is taken as it is (when the
// file exists), a bare name is looked for in the folders of PATH (on Windows
// first in the runner's own folder, and also with .exe added).  Answers the
// path, or "" when there is none.
std::string FindProgram(const std::string& name);

class ChildProcess {
public:
    // Starts argv[0] (a path, as FindProgram answers) with the arguments.
    // `name` is how messages call it.  Throws RunError when it cannot start.
    ChildProcess(const std::vector<std::string>& argv, ChildPipe pipe, const std::string& name);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Our end of the pipe, binary and buffered; null once closed.
    std::FILE* Stream() { return stream_; }

    // Closes our end (the child sees the end of its input, or a broken
    // pipe) and waits for the child to end.  Answers its exit code, or 128 +
    // the signal number that ended it.  Calling it again answers the same.
    int Finish();
    // Ends the child at once (it was not needed any more) and waits for it.
    void Stop();

    // The last lines the child wrote to its standard error (at most 12 lines
    // and 4 KB), once Finish or Stop has returned.
    std::string ErrorTail() const;
    const std::string& Name() const { return name_; }

    struct Handles;

private:
    std::string name_;
    std::FILE* stream_ = nullptr;
    std::unique_ptr<Handles> handles_;
    bool finished_ = false;
    int exitCode_ = -1;
};

// For a signal or console handler that is about to end the program: ends
// every child still running and waits for it (on POSIX reaps it), without
// allocating.  On Windows the children's job would end them anyway, but only
// once the runner has gone, too late for removing a file a child holds open.
void StopChildrenForExit();

// "exit code 1", "ended by signal 9": a child's ending as Finish reports it.
std::string DescribeExit(int code);
