#pragma once
// Runs child processes for tests: argument vectors only (no shell), every wait bounded.

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int exitCode = -1;       // exit status, or 128 + signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;                                // written to the child's stdin
    std::string workingDirectory;                     // empty: inherit
    std::map<std::string, std::string> environment;   // added to (or replacing in) the current one
    std::vector<std::string> unsetEnvironment;
    std::chrono::milliseconds timeout{60000};
};

// Runs argv[0] (searched in PATH) and waits at most `timeout`; a child still running then is killed.
// The child finds nine tenths of `timeout`, in whole seconds, in NORVO_TEST_SECONDS.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Every child started here is also stopped, with its process group, when the test process ends
// in any way (a peer left in a static object, an abort, SIGKILL): a watcher process forked once
// per test process does it. Its process id, which is no peer:
pid_t reaperPid();

// A child left running (a peer). Stopped by its process id: SIGTERM, a bounded wait, then SIGKILL.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    static std::optional<Child> start(const std::vector<std::string>& argv, const RunOptions& options = {},
                                      const std::string& stdoutPath = {}, const std::string& stderrPath = {});
    pid_t pid() const { return pid_; }
    // Waits for the child to end by itself; nullopt when it is still running after `timeout`, -1
    // when it has ended but its status is lost (reaped by another wait of the test).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Polls `ready` every 20 ms until it is true or `timeout` passes.
template <typename F>
bool waitUntil(F ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        struct timespec ts{0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// Sets an environment variable of this process for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace testsupport
