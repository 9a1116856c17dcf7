#pragma once
// One Harlune per user and group: the first takes the lock and listens on the Unix socket beside
// the group container; a later start hands its URL to it and ends.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace harlune {

class InstanceServer {
public:
    enum class Claim { Primary, HandedOver, Failed };

    // Takes the lock (then `server` listens) or hands `url` to the running instance; retries for
    // at most `timeout` while another instance is starting or ending.
    static Claim claim(const std::optional<std::string>& url, std::unique_ptr<InstanceServer>* server,
                       std::string* reason, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Starts listening (once the Qt application exists): `receiver` is called on the main
    // thread with each URL received, and the sender gets "OK" after it returns.
    void setReceiver(std::function<void(std::string)> receiver);
    // Stops listening and removes the socket (the lock goes with the process).
    void close();

private:
    struct Connection;
    InstanceServer(int lockFd, int listenFd, std::string socketPath);
    void accept();
    void read(int fd);
    void drop(int fd);

    int lockFd_;
    int listenFd_;
    std::string socketPath_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::function<void(std::string)> receiver_;
};

}  // namespace harlune
