#pragma once
// Opens a "Harlune://Function?uid=..." URL: hands it to the running Harlune over its Unix socket,
// or starts Harlune with the URL as its argument when none runs.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What Harlune tells the host of a request it was handed, one word a line. The host hears it on
// the connection it handed the URL over on (kept open after the acknowledgement), or on a socket
// it gave the Harlune it started. Harlune closes its end once it has done with the request, and
// the end goes with the process: the host learns at once, whatever happens to the uid folder.
enum class RequestWord {
    Taken,        // the store holds the request and Harlune runs it
    PanelOpen,    // the request's panel is on screen
    PanelClosed,  // and gone again
    Answered,     // the answer is in the store
    GivenUp,      // Harlune cannot write the answer (the uid folder stays locked, no room)
    Dropped,      // Harlune ends without having run it: the store holds it untouched
};

// One end of that channel; closed with the object.
class STAVIK_EXPORT HarluneChannel {
public:
    HarluneChannel() = default;
    explicit HarluneChannel(int fd) : fd_(fd) {}
    HarluneChannel(HarluneChannel&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), ended_(other.ended_) {}
    HarluneChannel& operator=(HarluneChannel&& other) noexcept;
    HarluneChannel(const HarluneChannel&) = delete;
    HarluneChannel& operator=(const HarluneChannel&) = delete;
    ~HarluneChannel();

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Harlune's side: sends `word` without waiting; a host that has gone is no error.
    void tell(RequestWord word) const;
    // The host's side: the words that have come, without waiting; `ended` once the other end is
    // closed (unknown lines are skipped).
    std::vector<RequestWord> heard(bool* ended);

private:
    int fd_ = -1;
    std::string buffer_;
    bool ended_ = false;
};

// A Harlune started with a URL as its argument finds the host's end of the channel of that URL
// as this descriptor, named by this variable.
inline constexpr const char* kHarluneChannelVariable = "HARLUNE_CHANNEL_FD";
inline constexpr int kHarluneChannelDescriptor = 3;

// Harlune's answer to a URL handed over on its socket, one line: "OK" (queued: the channel tells
// the rest), "NO" (refused: an empty or too long line, or too many URLs wait), "ENDING" (this
// Harlune ends and runs nothing more). A connection closed without an answer was not looked at
// either: Harlune ended, or the sender took too long to send its line.
enum class HandOverAnswer { Taken, Refused, Ending };
STAVIK_EXPORT std::string_view handOverAnswerLine(HandOverAnswer answer);

enum class HandOver {
    Delivered,    // the running Harlune queued the URL
    NoInstance,   // nothing listens on the socket
    Ending,       // the Harlune there ends and did not take the URL
    Dropped,      // the connection closed without an answer: the URL was not looked at
    Failed,       // refused, or no answer in time
};

// One attempt to hand `url` to the running Harlune; waits at most `timeout` for its answer.
// With `serverPid`, the process id of the Harlune that took it. With a `channel`, it goes along
// with the URL and Harlune reports on it; otherwise, with `connection`, the connection stays
// open for Harlune's reports once the URL is sent, acknowledged or not.
STAVIK_EXPORT HandOver handOverHarluneUrl(const std::string& url, std::chrono::milliseconds timeout,
                                          std::string* reason = nullptr, pid_t* serverPid = nullptr,
                                          int channel = -1, HarluneChannel* connection = nullptr);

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
    // For all attempts together: a URL that a Harlune does not look at (it ends, or dropped the
    // connection) goes to the next Harlune, or to one started for it, within this time.
    std::chrono::milliseconds timeout{5000};
    // For a URL that asks Harlune to end or to let go (EndProcess, SignRelease): a Harlune that
    // ends has done what it asks, and none is started for it then.
    bool endingAnswers = false;
};

struct HarluneOpenResult {
    bool started = false;  // a new Harlune was started
    pid_t pid = -1;        // its process id; the caller reaps it (or ignores SIGCHLD)
    std::shared_ptr<HarluneWatch> watch;  // the Harlune that took the URL (or ends, see `ending`)
    std::shared_ptr<HarluneChannel> channel;  // what it tells of the request
    bool ending = false;   // with endingAnswers: the Harlune there ends; nothing took the URL
};

// Hands `url` over, or starts Harlune with it (posix_spawn with an argument vector, stdin and
// stdout on /dev/null, the channel as kHarluneChannelDescriptor). nullopt and the shared failure
// error when neither works; with `unacknowledged`, a URL sent but not acknowledged leaves its
// channel there (a Harlune that takes it late still reports on it).
STAVIK_EXPORT std::optional<HarluneOpenResult> openHarluneUrl(
    const std::string& url, ErrorOut* error, const HarluneOpenOptions& options = {},
    std::shared_ptr<HarluneChannel>* unacknowledged = nullptr);

// A watch of the Harlune listening on the socket now; nullptr when none answers.
STAVIK_EXPORT std::shared_ptr<HarluneWatch> watchRunningHarlune();

// The configured program (see HarluneOpenOptions::program).
STAVIK_EXPORT std::optional<std::string> configuredHarluneProgram();

}  // namespace stavik
