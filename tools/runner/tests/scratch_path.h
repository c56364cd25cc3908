// Scratch files for the runner's tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

// A scratch file of this process's own in the temporary folder: test runs of
// several builds may share that folder.
inline std::string ScratchPath(const std::string& name) {
#ifdef _WIN32
    const int id = _getpid();
#else
    const int id = static_cast<int>(getpid());
#endif
    return ::testing::TempDir() + std::to_string(id) + "-" + name;
}
