#include "harlune/InstanceServer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/Log.h"
#include "stavik/HarluneClient.h"

namespace harlune {

namespace {

// Connections taken from the listen queue at a time: the reads of those held come between.
constexpr int kAcceptsAtOnce = 16;

bool answer(int fd, stavik::HandOverAnswer answer) {
    const auto line = stavik::handOverAnswerLine(answer);
    ssize_t n;
    do {
        n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(line.size());
}

int listenOn(const std::string& path, std::string* reason) {
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *reason = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    mode_t old = ::umask(0077);
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *reason = std::string("bind/listen: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct InstanceServer::Connection {
    std::unique_ptr<QSocketNotifier> notifier;
    std::uint64_t serial = 0;  // in the order accepted
    std::string data;
    stavik::HarluneChannel channel;  // sent with the URL
};

namespace {

bool isSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

stavik::HarluneChannel InstanceServer::inheritedChannel() {
    const char* value = std::getenv(stavik::kHarluneChannelVariable);
    const bool named = value && std::string_view(value) == std::to_string(stavik::kHarluneChannelDescriptor);
    ::unsetenv(stavik::kHarluneChannelVariable);
    const int fd = stavik::kHarluneChannelDescriptor;
    if (!named || !isSocket(fd)) return {};
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return stavik::HarluneChannel(fd);
}

InstanceServer::Claim InstanceServer::claim(const std::optional<std::string>& url,
                                            const stavik::HarluneChannel& channel,
                                            std::unique_ptr<InstanceServer>* server, std::string* reason,
                                            std::chrono::milliseconds timeout) {
    auto paths = stavik::harluneInstancePaths(true, reason);
    if (!paths) return Claim::Failed;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int lockFd = ::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd < 0) {
            *reason = "lock: " + std::string(std::strerror(errno));
            return Claim::Failed;
        }
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            int listenFd = listenOn(paths->socket, reason);
            if (listenFd < 0) {
                ::close(lockFd);
                return Claim::Failed;
            }
            server->reset(new InstanceServer(lockFd, listenFd, paths->socket));
            return Claim::Primary;
        }
        ::close(lockFd);
        if (!url) {
            *reason = "Harlune already runs";
            return Claim::HandedOver;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        switch (stavik::handOverHarluneUrl(*url, std::max(left, std::chrono::milliseconds(100)), reason, nullptr,
                                           channel.fd())) {
        case stavik::HandOver::Delivered:
            return Claim::HandedOver;
        case stavik::HandOver::Failed:
            return Claim::Failed;
        case stavik::HandOver::NoInstance:
        case stavik::HandOver::Ending:
        case stavik::HandOver::Dropped:
            break;  // the other one is starting or ending; its lock goes when it has ended
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            *reason = "no running Harlune took the URL";
            return Claim::Failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

InstanceServer::InstanceServer(int lockFd, int listenFd, std::string socketPath)
    : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}

void InstanceServer::setReceiver(Receiver receiver) {
    receiver_ = std::move(receiver);
    if (notifier_ || listenFd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
}

InstanceServer::~InstanceServer() {
    close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void InstanceServer::close() {
    if (listenFd_ < 0) return;
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
    }
    // Gone first: a sender from now on starts the next Harlune. Those that came before, and
    // those whose line is still coming, hear that this one ends, and hand their URLs on.
    ::unlink(socketPath_.c_str());
    int fd;
    while ((fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
        answer(fd, stavik::HandOverAnswer::Ending);
        ::close(fd);
    }
    ::close(listenFd_);
    listenFd_ = -1;
    while (!connections_.empty()) {
        fd = connections_.begin()->first;
        answer(fd, stavik::HandOverAnswer::Ending);
        drop(fd);
    }
}

void InstanceServer::accept() {
    for (int i = 0; i < kAcceptsAtOnce && listenFd_ >= 0; ++i) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
            NORVO_LOG("URL sender refused");
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        const std::uint64_t serial = c->serial = ++accepted_;
        c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(c->notifier.get(), &QSocketNotifier::activated, [this, fd] { read(fd); });
        // Cancelled with the notifier; the serial tells a later connection on the same descriptor.
        QTimer::singleShot(lineDeadline_, c->notifier.get(),
                           [this, fd, serial] { giveUp(fd, serial, "no whole line in time"); });
        connections_[fd] = std::move(c);
        read(fd);  // the line is usually there already
        if (connections_.size() > maxConnections_) {
            auto oldest = std::min_element(connections_.begin(), connections_.end(), [](const auto& a, const auto& b) {
                return a.second->serial < b.second->serial;
            });
            giveUp(oldest->first, oldest->second->serial, "more senders wait");
        }
    }
}

void InstanceServer::giveUp(int fd, std::uint64_t serial, const char* why) {
    auto it = connections_.find(fd);
    if (it == connections_.end() || it->second->serial != serial) return;
    NORVO_LOGF("URL sender closed unanswered (%s)", why);
    drop(fd);
}

void InstanceServer::read(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    char buf[1024];
    while (true) {
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The first socket sent along is the URL's channel; anything else is closed.
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(cm) + i * sizeof(int), sizeof received);
                if (!c.channel && isSocket(received)) {
                    c.channel = stavik::HarluneChannel(received);
                } else {
                    ::close(received);
                }
            }
        }
        if (n <= 0) break;  // end or error before a whole line
        c.data.append(buf, static_cast<std::size_t>(n));
        auto nl = c.data.find('\n');
        if (nl != std::string::npos) {
            std::string url = c.data.substr(0, nl);
            if (url.empty() || url.size() > stavik::kMaxHarluneUrlLength) {
                NORVO_LOG("URL refused: empty or too long");
                answer(fd, stavik::HandOverAnswer::Refused);
                break;
            }
            // Without a channel of its own, the sender hears on this connection.
            const bool connectionIsChannel = !c.channel;
            stavik::HarluneChannel channel =
                connectionIsChannel ? stavik::HarluneChannel(fd) : std::move(c.channel);
            const auto taken = receiver_ ? receiver_(std::move(url), channel) : stavik::HandOverAnswer::Refused;
            answer(fd, taken);
            drop(fd, !connectionIsChannel);  // before a channel not taken closes
            return;
        }
        if (c.data.size() > stavik::kMaxHarluneUrlLength) {
            NORVO_LOG("URL refused: too long");
            answer(fd, stavik::HandOverAnswer::Refused);
            break;
        }
    }
    drop(fd);
}

void InstanceServer::drop(int fd, bool close) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    // Dropped from inside its own signal: deleted once the event loop is back.
    QSocketNotifier* n = it->second->notifier.release();
    n->setEnabled(false);
    n->deleteLater();
    connections_.erase(it);
    if (close) ::close(fd);
}

}  // namespace harlune
