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

HandOver handOverHarluneUrl(const std::string& url, std::chrono::milliseconds timeout, std::string* reason,
                            pid_t* serverPid) {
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
    HandOver outcome = HandOver::Failed;
    if (serverPid) {
        ucred cred{};
        socklen_t len = sizeof cred;
        *serverPid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : -1;
    }
    if (sendAll(fd, url + "\n")) {
        ::shutdown(fd, SHUT_WR);
        char answer[8] = {};
        std::size_t got = 0;
        while (got < 3) {
            ssize_t n = ::recv(fd, answer + got, 3 - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 3 && std::memcmp(answer, "OK\n", 3) == 0) {
            outcome = HandOver::Delivered;
        } else {
            setReason(reason, "no answer from Harlune");
        }
    } else {
        setReason(reason, std::string("send: ") + std::strerror(errno));
    }
    ::close(fd);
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

std::optional<HarluneOpenResult> openHarluneUrl(const std::string& url, ErrorOut* error,
                                                const HarluneOpenOptions& options) {
    detail::reset(error);
    if (!isSendableUrl(url)) {
        NORVO_LOG("Harlune URL is empty, too long or holds a line end");
        detail::fail(error);
        return std::nullopt;
    }
    std::string reason;
    pid_t server = -1;
    switch (handOverHarluneUrl(url, options.timeout, &reason, &server)) {
    case HandOver::Delivered:
        return HarluneOpenResult{false, -1, std::make_shared<HarluneWatch>(server, false)};
    case HandOver::Failed:
        NORVO_LOGF("Harlune did not take the URL (%s)", reason.c_str());
        detail::fail(error);
        return std::nullopt;
    case HandOver::NoInstance:
        break;
    }
    auto program = options.program ? options.program : configuredHarluneProgram();
    if (!program || program->empty() || (*program)[0] != '/') {
        NORVO_LOG("no Harlune program configured");
        detail::fail(error);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program->c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        NORVO_LOGF("Harlune could not be started (%s: %s)", program->c_str(), std::strerror(rc));
        detail::fail(error);
        return std::nullopt;
    }
    // Watched from now on: the caller may reap it at any time.
    return HarluneOpenResult{true, pid, std::make_shared<HarluneWatch>(pid, true)};
}

}  // namespace stavik
