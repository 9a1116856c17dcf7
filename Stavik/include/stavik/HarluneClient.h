#pragma once
// Opens a "Harlune://Function?uid=..." URL: hands it to the running Harlune over its Unix socket,
// or starts Harlune with the URL as its argument when none runs.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "stavik/Configuration.h"
#include "stavik/Export.h"

namespace stavik {

// Harlune's lock and socket live beside the group container ("<container>.harlune/", mode 0700,
// owned by this user), never inside it: emptying the container must not remove them.
struct HarluneInstancePaths {
    std::string folder;
    std::string lock;    // folder + "/lock"
    std::string socket;  // folder + "/socket"
};
STAVIK_EXPORT std::optional<HarluneInstancePaths> harluneInstancePaths(bool create, std::string* reason = nullptr);

// Longest URL that travels over the socket.
inline constexpr std::size_t kMaxHarluneUrlLength = 4096;

enum class HandOver {
    Delivered,    // the running Harlune queued the URL
    NoInstance,   // nothing listens on the socket
    Failed,       // connected, but the URL was not acknowledged
};

// One attempt to hand `url` to the running Harlune; waits at most `timeout` for its answer.
// With `serverPid`, the process id of the Harlune that took it.
STAVIK_EXPORT HandOver handOverHarluneUrl(const std::string& url, std::chrono::milliseconds timeout,
                                          std::string* reason = nullptr, pid_t* serverPid = nullptr);

// Tells whether the Harlune that took a URL still runs, through a process descriptor (not
// fooled by a reused process id). When a Harlune that this process started ends because it
// handed the URL to another that had just started, the watch moves to that one.
class STAVIK_EXPORT HarluneWatch {
public:
    HarluneWatch(pid_t pid, bool started);
    ~HarluneWatch();
    HarluneWatch(const HarluneWatch&) = delete;
    HarluneWatch& operator=(const HarluneWatch&) = delete;

    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    int pidfd_;
    bool started_;
    bool noPidfd_ = false;  // the system gives no process descriptors
};

struct HarluneOpenOptions {
    // The program to start; by default the key `harluneProgram` of Stavik's Info.plist (a relative
    // value lies beside the Stavik library).
    std::optional<std::string> program;
    std::chrono::milliseconds timeout{5000};
};

struct HarluneOpenResult {
    bool started = false;  // a new Harlune was started
    pid_t pid = -1;        // its process id; the caller reaps it (or ignores SIGCHLD)
    std::shared_ptr<HarluneWatch> watch;  // the Harlune that took the URL
};

// Hands `url` over, or starts Harlune with it (posix_spawn with an argument vector, stdin and
// stdout on /dev/null). nullopt and the shared failure error when neither works.
STAVIK_EXPORT std::optional<HarluneOpenResult> openHarluneUrl(const std::string& url, ErrorOut* error,
                                                              const HarluneOpenOptions& options = {});

// A watch of the Harlune listening on the socket now; nullptr when none answers.
STAVIK_EXPORT std::shared_ptr<HarluneWatch> watchRunningHarlune();

// The configured program (see HarluneOpenOptions::program).
STAVIK_EXPORT std::optional<std::string> configuredHarluneProgram();

}  // namespace stavik
