#pragma once
// One Harlune per user and group: the first takes the lock and listens on the Unix socket beside
// the group container; a later start hands its URL to it and ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "stavik/HarluneClient.h"

class QSocketNotifier;

namespace harlune {

class InstanceServer {
public:
    enum class Claim { Primary, HandedOver, Failed };

    // Takes the lock (then `server` listens) or hands `url`, with its `channel`, to the running
    // instance; retries for at most `timeout` while another instance is starting or ending.
    static Claim claim(const std::optional<std::string>& url, const stavik::HarluneChannel& channel,
                       std::unique_ptr<InstanceServer>* server, std::string* reason,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The channel of the URL this process was started with, when the host that started it gave
    // one (see stavik::kHarluneChannelVariable); the variable is removed.
    static stavik::HarluneChannel inheritedChannel();

    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Starts listening (once the Qt application exists): `receiver` is called on the main
    // thread with each URL received and the channel to tell its sender about the request (the
    // descriptor sent with the URL, else the connection itself), which it takes when it answers
    // Taken. The sender gets the answer's line; the channel of a URL not taken closes.
    //
    // A connection has kLineDeadline for its whole line, and at most kMaxConnections wait for
    // theirs: a newer one closes the one that has waited longest. Either is closed without an
    // answer (its sender hands the URL over again), so that no sender keeps another out.
    using Receiver = std::function<stavik::HandOverAnswer(std::string, stavik::HarluneChannel&)>;
    void setReceiver(Receiver receiver);
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::chrono::milliseconds kLineDeadline{2000};
    // Tests only: other bounds for the connections accepted from now on.
    void setLineLimits(std::size_t maxConnections, std::chrono::milliseconds lineDeadline) {
        maxConnections_ = maxConnections;
        lineDeadline_ = lineDeadline;
    }
    // Stops listening and removes the socket (the lock goes with the process). Connections not
    // yet answered hear that this Harlune ends.
    void close();

private:
    struct Connection;
    InstanceServer(int lockFd, int listenFd, std::string socketPath);
    void accept();
    void read(int fd);
    // Closes a connection whose line has not come (see setReceiver).
    void giveUp(int fd, std::uint64_t serial, const char* why);
    // Ends watching the connection; closes it with `close`.
    void drop(int fd, bool close = true);

    int lockFd_;
    int listenFd_;
    std::string socketPath_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::uint64_t accepted_ = 0;
    std::size_t maxConnections_ = kMaxConnections;
    std::chrono::milliseconds lineDeadline_ = kLineDeadline;
    Receiver receiver_;
};

}  // namespace harlune
