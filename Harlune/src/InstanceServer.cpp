#include "harlune/InstanceServer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Log.h"
#include "stavik/HarluneClient.h"

namespace harlune {

namespace {

// Connections read at once; more wait in the listen queue (as long as the kernel allows) until
// one of these ends.
constexpr std::size_t kMaxConnections = 64;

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
    std::string data;
};

InstanceServer::Claim InstanceServer::claim(const std::optional<std::string>& url,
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
        switch (stavik::handOverHarluneUrl(*url, std::max(left, std::chrono::milliseconds(100)), reason)) {
        case stavik::HandOver::Delivered:
            return Claim::HandedOver;
        case stavik::HandOver::Failed:
            return Claim::Failed;
        case stavik::HandOver::NoInstance:
            break;  // the other one is starting or ending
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

void InstanceServer::setReceiver(std::function<void(std::string)> receiver) {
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
    ::unlink(socketPath_.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
    while (!connections_.empty()) drop(connections_.begin()->first);
}

void InstanceServer::accept() {
    while (listenFd_ >= 0) {
        if (connections_.size() >= kMaxConnections) {
            notifier_->setEnabled(false);  // again when a connection ends
            return;
        }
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
        c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(c->notifier.get(), &QSocketNotifier::activated, [this, fd] { read(fd); });
        connections_[fd] = std::move(c);
    }
}

void InstanceServer::read(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    char buf[1024];
    while (true) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) break;  // end or error before a whole line
        c.data.append(buf, static_cast<std::size_t>(n));
        auto nl = c.data.find('\n');
        if (nl != std::string::npos) {
            std::string url = c.data.substr(0, nl);
            if (url.empty() || url.size() > stavik::kMaxHarluneUrlLength) break;
            if (receiver_) receiver_(std::move(url));
            ::send(fd, "OK\n", 3, MSG_NOSIGNAL);
            break;
        }
        if (c.data.size() > stavik::kMaxHarluneUrlLength) {
            NORVO_LOG("URL too long");
            break;
        }
    }
    drop(fd);
}

void InstanceServer::drop(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    // Dropped from inside its own signal: deleted once the event loop is back.
    QSocketNotifier* n = it->second->notifier.release();
    n->setEnabled(false);
    n->deleteLater();
    connections_.erase(it);
    ::close(fd);
    if (notifier_ && listenFd_ >= 0 && !notifier_->isEnabled()) notifier_->setEnabled(true);
}

}  // namespace harlune
