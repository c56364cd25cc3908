// Input and output files: "-" for the standard streams (binary on Windows),
// large stdio buffers, and output that appears only when it is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// An open input.  Throws RunError (exit code 1) when it cannot be opened.
struct InputFile {
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::FILE* file = nullptr;
    std::string name;   // for messages: the path, or "standard input"
    int64_t size = -1;  // bytes, when the input is a regular file
};

// An output that is written under a temporary name beside the target and
// renamed to it by Commit: after any failure, or a signal or console event
// that ends the program (hang-up, Ctrl-C, Ctrl-\, kill, a broken pipe;
// Ctrl-Break and a closed console on Windows), no partial file is left.  An
// existing file's permission bits are kept, and a symbolic link is written
// through (the file it points to is replaced, the link stays).  "-" is
// standard output; a target that exists and is not a regular file (a device,
// a pipe) is written directly.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws RunError when the bytes cannot be written.
    void Write(const void* data, size_t bytes);
    // Flushes, closes and renames into place.  Throws RunError.
    void Commit();
    const std::string& Name() const { return name_; }

private:
    [[noreturn]] void WriteFailed();
    std::FILE* file_ = nullptr;
    std::string target_;     // the file replaced: a symbolic link resolved
    std::string temporary_;  // empty when written directly
    std::string name_;
    bool watched_ = false;   // removed by the signal handlers too
    bool committed_ = false;
};

// Sets the standard streams to binary where that matters (Windows).
void UseBinaryStandardStreams();

// True when standard error is a terminal.
bool StderrIsTerminal();

// True when standard output is a terminal (on Windows a console: NUL and
// other character devices are not).
bool StdoutIsTerminal();

// True when standard input is a terminal.
bool StdinIsTerminal();

// A file that another program (the encoder) writes: a temporary path beside
// the target, keeping the target's extension, which Commit renames to the
// target.  Until then the temporary file is removed on any failure and on a
// signal or console event, as for OutputFile; as there, an existing file's
// permission bits are kept and a symbolic link is written through.  Throws
// RunError when the target is a folder.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& target);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Where the other program writes.
    const std::string& Path() const { return temporary_; }
    const std::string& Name() const { return name_; }
    // Renames the finished file to the target.  Throws RunError.
    void Commit();

private:
    std::string target_;     // the file replaced: a symbolic link resolved
    std::string temporary_;
    std::string name_;
    int mode_ = -1;          // the permission bits kept, or -1
    bool watched_ = false;   // removed by the signal handlers too
    bool committed_ = false;
};
