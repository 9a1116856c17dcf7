#pragma once
// What a piece of code prints on the process's stdout and stderr.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TempDir.h"

namespace sigrune_test {

// Runs `f` with the process's stdout and stderr sent to the file `path` (removed after); what
// reached them.
template <typename F>
std::string captureOutput(const std::string& path, F&& f) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* capture = std::fopen(path.c_str(), "w");
    if (!capture) return "cannot capture the output in " + path;
    const int saved[2] = {::dup(1), ::dup(2)};
    ::dup2(::fileno(capture), 1);
    ::dup2(::fileno(capture), 2);
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved[0], 1);
    ::dup2(saved[1], 2);
    ::close(saved[0]);
    ::close(saved[1]);
    std::fclose(capture);
    const std::string text = testsupport::readFile(path);
    std::filesystem::remove(path);
    return text;
}

}  // namespace sigrune_test
