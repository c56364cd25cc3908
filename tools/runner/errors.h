// How the runner reports failure: one line on stderr and an exit code.
#pragma once

#include <stdexcept>
#include <string>

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitRuntime = 1;  // the input, the files or the filter failed
constexpr int kExitUsage = 2;    // the command line asks for something impossible

// Thrown by the runner's code and caught in main, which prints the message
// as one line after "dravik: " and exits with the code.  The message names
// the problem and, where there is one, the fix.
struct RunError : std::runtime_error {
    int exitCode;
    RunError(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
};

[[noreturn]] inline void FailUsage(const std::string& message) {
    throw RunError(kExitUsage, message);
}
[[noreturn]] inline void FailRuntime(const std::string& message) {
    throw RunError(kExitRuntime, message);
}
