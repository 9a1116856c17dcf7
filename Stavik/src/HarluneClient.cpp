#include "stavik/HarluneClient.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Internal.h"
#include "platform/Log.h"

extern char** environ;

namespace stavik {

namespace {

void setReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

void setTimeouts(int fd, std::chrono::milliseconds timeout) {
    auto ms = std::max<long long>(timeout.count(), 1);
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool isSendableUrl(const std::string& url) {
    return !url.empty() && url.size() <= kMaxHarluneUrlLength && url.find('\n') == std::string::npos &&
           url.find('\0') == std::string::npos;
}

const int anchor = 0;

// The words of the request channel as they travel.
constexpr std::pair<RequestWord, std::string_view> kWords[] = {
    {RequestWord::Taken, "taken"},       {RequestWord::PanelOpen, "panel-open"},
    {RequestWord::PanelClosed, "panel-closed"},
    {RequestWord::Answered, "answered"}, {RequestWord::GivenUp, "given-up"},
    {RequestWord::Dropped, "dropped"},
};

// Harlune's answers to a hand-over as they travel.
constexpr std::pair<HandOverAnswer, std::string_view> kAnswers[] = {
    {HandOverAnswer::Taken, "OK\n"},
    {HandOverAnswer::Refused, "NO\n"},
    {HandOverAnswer::Ending, "ENDING\n"},
};
constexpr std::size_t kLongestAnswer = 7;

// Harlune's answer line, read a byte at a time: the request's words may follow it on the same
// connection. Empty when the connection closed first (`closed`) or no line came in time.
std::string readAnswer(int fd, bool* closed) {
    std::string line;
    *closed = false;
    while (line.size() < kLongestAnswer) {
        char c;
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
        if (n <= 0) {
            *closed = line.empty();  // ended or reset, a Harlune that did not read the URL
            return {};
        }
        line += c;
        if (c == '\n') return line;
    }
    return {};
}

// Sends the URL's line, with `channel` attached when there is one.
bool sendUrl(int fd, const std::string& line, int channel) {
    if (channel < 0) return sendAll(fd, line);
    iovec iov{const_cast<char*>(line.data()), line.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &channel, sizeof channel);
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n > 0 && sendAll(fd, line.substr(static_cast<std::size_t>(n)));
}

std::string stavikLibraryFolder() {
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string() : p.parent_path().string();
}

}  // namespace

std::optional<HarluneInstancePaths> harluneInstancePaths(bool create, std::string* reason) {
    auto groupId = appGroupIdentifier();
    if (!groupId) {
        setReason(reason, "no bundleGroupId");
        return std::nullopt;
    }
    // The folder "<group id>.harlune" beside the container, with the same checks.
    auto folder = groupContainerPath(*groupId + ".harlune", create, reason);
    if (!folder) return std::nullopt;
    HarluneInstancePaths paths{*folder, *folder + "/lock", *folder + "/socket"};
    if (paths.socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
        setReason(reason, "socket path too long: " + paths.socket);
        return std::nullopt;
    }
    return paths;
}

namespace {

int openPidfd(pid_t pid) {
    if (pid <= 0) return -1;
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The process id of the Harlune listening on the socket, without handing anything over.
std::optional<pid_t> listeningHarlune() {
    auto paths = harluneInstancePaths(false);
    if (!paths) return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    setTimeouts(fd, std::chrono::seconds(2));  // a listener that takes no connection blocks connect
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, paths->socket.c_str(), paths->socket.size() + 1);
    std::optional<pid_t> pid;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid() && cred.pid > 0) {
        pid = cred.pid;
    }
    ::close(fd);
    return pid;
}

}  // namespace

HarluneWatch::HarluneWatch(pid_t pid, bool started) : pid_(pid), pidfd_(openPidfd(pid)), started_(started) {
    noPidfd_ = pidfd_ < 0 && errno != ESRCH;
}

HarluneWatch::~HarluneWatch() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool HarluneWatch::running() {
    if (pidfd_ < 0) {
        // No process descriptors here (an old kernel or a filter): ask by process id.
        if (pid_ <= 0 || !noPidfd_) return false;
        return ::kill(pid_, 0) == 0 || errno == EPERM;
    }
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    if (started_) {
        // One that ended after handing the URL over: watch the Harlune that took it.
        started_ = false;
        if (auto other = listeningHarlune(); other && *other != pid_) {
            ::close(pidfd_);
            pid_ = *other;
            pidfd_ = openPidfd(pid_);
            noPidfd_ = pidfd_ < 0 && errno != ESRCH;
            return running();
        }
    }
    return false;
}

HarluneChannel& HarluneChannel::operator=(HarluneChannel&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        ended_ = other.ended_;
    }
    return *this;
}

HarluneChannel::~HarluneChannel() {
    if (fd_ >= 0) ::close(fd_);
}

void HarluneChannel::tell(RequestWord word) const {
    if (fd_ < 0) return;
    for (const auto& [w, text] : kWords) {
        if (w != word) continue;
        const std::string line = std::string(text) + "\n";
        while (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
        }
    }
}

std::vector<RequestWord> HarluneChannel::heard(bool* ended) {
    std::vector<RequestWord> words;
    char buf[256];
    while (fd_ >= 0 && !ended_) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            ended_ = true;  // closed, or reset by a process that died
            break;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            const std::string_view line(buffer_.data(), nl);
            for (const auto& [w, text] : kWords) {
                if (line == text) words.push_back(w);
            }
            buffer_.erase(0, nl + 1);
        }
        if (buffer_.size() > sizeof buf) buffer_.clear();  // no word is that long
    }
    if (ended) *ended = ended_;
    return words;
}

std::string_view handOverAnswerLine(HandOverAnswer answer) {
    for (const auto& [a, line] : kAnswers) {
        if (a == answer) return line;
    }
    return {};
}

HandOver handOverHarluneUrl(const std::string& url, std::chrono::milliseconds timeout, std::string* reason,
                            pid_t* serverPid, int channel, HarluneChannel* connection) {
    if (!isSendableUrl(url)) {
        setReason(reason, "not a URL that can be handed over");
        return HandOver::Failed;
    }
    auto paths = harluneInstancePaths(false, reason);
    if (!paths) return HandOver::NoInstance;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setReason(reason, std::string("socket: ") + std::strerror(errno));
        return HandOver::Failed;
    }
    setTimeouts(fd, timeout);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, paths->socket.c_str(), paths->socket.size() + 1);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        setReason(reason, std::string("connect: ") + std::strerror(err));
        return err == ENOENT || err == ECONNREFUSED ? HandOver::NoInstance : HandOver::Failed;
    }
    if (serverPid) {
        ucred cred{};
        socklen_t len = sizeof cred;
        *serverPid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : -1;
    }
    const bool sent = sendUrl(fd, url + "\n", channel);
    const int sendError = sent ? 0 : errno;
    HandOver outcome = HandOver::Failed;
    // A Harlune that ends may have answered, and closed, before the URL was all sent.
    if (sent || sendError == EPIPE || sendError == ECONNRESET) {
        if (sent) ::shutdown(fd, SHUT_WR);
        bool closed = false;
        const std::string answer = readAnswer(fd, &closed);
        if (sent && answer == handOverAnswerLine(HandOverAnswer::Taken)) {
            outcome = HandOver::Delivered;
        } else if (answer == handOverAnswerLine(HandOverAnswer::Ending)) {
            outcome = HandOver::Ending;
            setReason(reason, "Harlune ends");
        } else if (closed) {
            outcome = HandOver::Dropped;
            setReason(reason, "Harlune closed the connection without an answer");
        } else if (answer == handOverAnswerLine(HandOverAnswer::Refused)) {
            setReason(reason, "Harlune refused the URL");
        } else {
            setReason(reason, "no answer from Harlune");
        }
    } else {
        setReason(reason, std::string("send: ") + std::strerror(sendError));
    }
    // The connection of a URL that Harlune took, or may take late, carries its words.
    if (sent && channel < 0 && connection && (outcome == HandOver::Delivered || outcome == HandOver::Failed)) {
        *connection = HarluneChannel(fd);
    } else {
        ::close(fd);
    }
    return outcome;
}

std::shared_ptr<HarluneWatch> watchRunningHarlune() {
    auto pid = listeningHarlune();
    return pid ? std::make_shared<HarluneWatch>(*pid, false) : nullptr;
}

std::optional<std::string> configuredHarluneProgram() {
    const platform::Value info(detail::stavikInfo());
    const platform::Value& v = info["harluneProgram"];
    if (!v.isString() || v.string().empty()) return std::nullopt;
    if (v.string()[0] == '/') return v.string();
    std::string folder = stavikLibraryFolder();
    if (folder.empty()) return std::nullopt;
    return (std::filesystem::path(folder) / v.string()).lexically_normal().string();
}

namespace {

// The environment of a started Harlune: this one's, naming the channel's descriptor.
std::vector<std::string> harluneEnvironment() {
    const std::string prefix = std::string(kHarluneChannelVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    }
    env.push_back(prefix + std::to_string(kHarluneChannelDescriptor));
    return env;
}

}  // namespace

std::optional<HarluneOpenResult> openHarluneUrl(const std::string& url, ErrorOut* error,
                                                const HarluneOpenOptions& options,
                                                std::shared_ptr<HarluneChannel>* unacknowledged) {
    detail::reset(error);
    if (!isSendableUrl(url)) {
        NORVO_LOG("Harlune URL is empty, too long or holds a line end");
        detail::fail(error);
        return std::nullopt;
    }
    // A URL that a Harlune did not look at goes to the next one: the one that ends has removed
    // its socket by then, so the next attempt finds another Harlune or none.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    for (int attempt = 0;; ++attempt) {
        std::string reason;
        pid_t server = -1;
        HarluneChannel connection;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const HandOver outcome = handOverHarluneUrl(url, std::max(left, std::chrono::milliseconds(100)), &reason,
                                                    &server, -1, &connection);
        if (outcome == HandOver::NoInstance) break;
        if (outcome == HandOver::Delivered) {
            return HarluneOpenResult{false, -1, std::make_shared<HarluneWatch>(server, false),
                                     std::make_shared<HarluneChannel>(std::move(connection))};
        }
        if (outcome == HandOver::Ending && options.endingAnswers) {
            NORVO_LOGF("Harlune (pid %d) ends: nothing more to ask it", static_cast<int>(server));
            HarluneOpenResult ending{false, -1, std::make_shared<HarluneWatch>(server, false), nullptr};
            ending.ending = true;
            return ending;
        }
        if (outcome == HandOver::Failed || std::chrono::steady_clock::now() >= deadline) {
            NORVO_LOGF("Harlune did not take the URL (%s)", reason.c_str());
            if (unacknowledged && connection) {
                *unacknowledged = std::make_shared<HarluneChannel>(std::move(connection));
            }
            detail::fail(error);
            return std::nullopt;
        }
        NORVO_LOGF("Harlune (pid %d) did not look at the URL (%s): handed over again", static_cast<int>(server),
                   reason.c_str());
        // Not in a tight loop while something keeps dropping it.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto program = options.program ? options.program : configuredHarluneProgram();
    if (!program || program->empty() || (*program)[0] != '/') {
        NORVO_LOG("no Harlune program configured");
        detail::fail(error);
        return std::nullopt;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        NORVO_LOGF("Harlune could not be started (socketpair: %s)", std::strerror(errno));
        detail::fail(error);
        return std::nullopt;
    }
    if (ends[1] == kHarluneChannelDescriptor) {
        // dup2 onto itself would leave it closed on exec.
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kHarluneChannelDescriptor + 1);
        ::close(ends[1]);
        ends[1] = moved;
    }
    auto channel = std::make_shared<HarluneChannel>(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kHarluneChannelDescriptor);
    std::vector<char*> argv{const_cast<char*>(program->c_str()), const_cast<char*>(url.c_str()), nullptr};
    std::vector<std::string> env = harluneEnvironment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = ends[1] < 0 ? errno
                         : ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (ends[1] >= 0) ::close(ends[1]);
    if (rc != 0) {
        NORVO_LOGF("Harlune could not be started (%s: %s)", program->c_str(), std::strerror(rc));
        detail::fail(error);
        return std::nullopt;
    }
    // Watched from now on: the caller may reap it at any time.
    return HarluneOpenResult{true, pid, std::make_shared<HarluneWatch>(pid, true), std::move(channel)};
}

}  // namespace stavik
