#include "quellbrook/Host.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Log.h"
#include "quellbrook/ExtensionHandler.h"
#include "quellbrook/NativeMessaging.h"
#include "stavik/CLAppGroupsOperation.h"
#include "stavik/CLInitializationExit.h"
#include "stavik/Configuration.h"

namespace quellbrook {

namespace {

class Output {
public:
    explicit Output(int fd) : fd_(fd) {}

    void reply(const std::string& name, const Value::Dictionary& userInfo) {
        std::lock_guard lock(mutex_);
        if (broken_) return;
        auto frames = replyFrames(name, userInfo, ++chunkId_);
        if (!frames) {
            NORVO_LOGF("reply %s has no JSON form", name.c_str());
            frames = replyFrames(name, ExtensionHandler::createErrorInfomation(stavik::sharedFailureError()), chunkId_);
        }
        for (const auto& f : *frames) {
            if (!writeAll(f)) {
                NORVO_LOGF("NorvoScript.jsに応答送信失敗(%s:%s)", name.c_str(), std::strerror(errno));
                // The browser has closed its end: the later replies go nowhere either.
                broken_ = errno == EPIPE;
                return;
            }
        }
    }

private:
    bool writeAll(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
    std::mutex mutex_;
    std::uint64_t chunkId_ = 0;
    bool broken_ = false;
};

class BrowserPage : public Page {
public:
    BrowserPage(Output& output, std::string url) : output_(output), url_(std::move(url)) {}
    std::string url() const override { return url_; }
    void dispatchMessageToScriptWithName(const std::string& name, const Value::Dictionary& userInfo) override {
        output_.reply(name, userInfo);
    }

private:
    Output& output_;
    std::string url_;
};

// The messages of each uid run in their order, one at a time; different uids run at once on a
// bounded set of workers. Messages beyond what can run wait their turn; past kMaxWaiting waiting
// messages, or kMaxHeldBytes held by the messages read and not yet run to their end, the reader
// waits too (the browser's writes then wait in the pipe). Once the queues close (the page has
// gone), a waiting message is refused instead of run, but for the page's own clean-up, which
// still runs in its uid's turn.
class UidQueues {
public:
    using Run = std::function<void(PageMessage&)>;
    static constexpr std::size_t kWorkers = 32;
    static constexpr std::size_t kMaxWaiting = 4096;
    static constexpr std::size_t kMaxHeldBytes = std::size_t{256} << 20;

    UidQueues(Run run, Run refuse) : run_(std::move(run)), refuse_(std::move(refuse)) {}
    ~UidQueues() { join(); }

    void push(PageMessage message) {
        auto it = message.userInfo.find("uid");
        std::string uid = it != message.userInfo.end() ? it->second.stringValue() : std::string();
        const std::size_t bytes = messageBytes(message);
        std::unique_lock lock(mutex_);
        // One message alone is let in whatever it holds. Once closed, what is left to read is
        // what the input held when the page went.
        auto room = [&] {
            return closing_ || (waiting_ < kMaxWaiting && (held_ == 0 || held_ + bytes <= kMaxHeldBytes));
        };
        if (!room()) {
            NORVO_LOGF("input paused (%zu messages waiting, %zu bytes held)", waiting_, held_);
            roomLeft_.wait(lock, room);
        }
        ++waiting_;
        held_ += bytes;
        auto& queue = queues_[uid];
        queue.messages.push_back(std::move(message));
        if (!queue.running && queue.messages.size() == 1) {
            ready_.push_back(uid);
            if (ready_.size() > idle_ && workers_.size() < kWorkers) {
                workers_.emplace_back([this] { work(); });
            } else {
                readyAdded_.notify_one();
            }
        }
    }

    // The page has gone: the messages left are refused (see above), and a reader waiting for
    // room goes on with what its input still holds.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        roomLeft_.notify_all();
    }

    // Closes, then ends the workers once every message is done.
    void join() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            ending_ = true;
        }
        readyAdded_.notify_all();
        roomLeft_.notify_all();
        for (auto& t : workers_) t.join();
        workers_.clear();
    }

private:
    struct Queue {
        std::deque<PageMessage> messages;
        bool running = false;  // a worker runs its front message
    };

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            readyAdded_.wait(lock, [this] { return !ready_.empty() || ending_; });
            --idle_;
            if (ready_.empty()) return;
            std::string uid = std::move(ready_.front());
            ready_.pop_front();
            auto& queue = queues_[uid];
            queue.running = true;
            PageMessage message = std::move(queue.messages.front());
            queue.messages.pop_front();
            --waiting_;
            roomLeft_.notify_one();
            const bool refused = closing_ && !ExtensionHandler::runsAfterItsPage(message.name);
            lock.unlock();
            const std::size_t bytes = messageBytes(message);
            (refused ? refuse_ : run_)(message);
            lock.lock();
            held_ -= bytes;
            roomLeft_.notify_one();
            auto& after = queues_[uid];
            after.running = false;
            if (after.messages.empty()) {
                queues_.erase(uid);
            } else {
                ready_.push_back(uid);  // its next message, after the uids already waiting
            }
        }
    }

    Run run_;
    Run refuse_;
    std::mutex mutex_;
    std::condition_variable readyAdded_;
    std::condition_variable roomLeft_;
    std::map<std::string, Queue> queues_;
    std::deque<std::string> ready_;  // uids with a message and no worker
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    std::size_t waiting_ = 0;
    std::size_t held_ = 0;  // bytes of the messages pushed and not yet run to their end
    bool closing_ = false;
    bool ending_ = false;  // no message comes any more
};

// Sees the page go as it goes: the browser's end of the input hangs up, whether or not the reader
// waits for room and whatever the input still holds. The page's waits then end and its messages
// left are refused, as at the end of the input.
class HangUpWatch {
public:
    HangUpWatch(int inputFd, StopSignal& stop, UidQueues& queues)
        : thread_([inputFd, &stop, &queues] {
              pollfd fds[2] = {{inputFd, POLLRDHUP, 0}, {stop.descriptor(), POLLIN, 0}};
              int n;
              while ((n = ::poll(fds, 2, -1)) < 0 && errno == EINTR) {
              }
              if (n > 0 && (fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR))) {
                  NORVO_LOG("the page has gone (its input hung up)");
                  stop.stop();
                  queues.close();
              }
          }),
          stop_(stop) {}
    // Ends with the stop signal.
    ~HangUpWatch() {
        stop_.stop();
        thread_.join();
    }

private:
    std::thread thread_;
    StopSignal& stop_;
};

}  // namespace

int runHost(int inputFd, int outputFd) {
    // Before any thread starts: the switch sets an environment variable.
    stavik::CLInitializationExit().switchDebugOutput();
    // This tab's page folders stay while the host runs, whatever other tabs' StartProcess clear.
    stavik::CLAppGroupsOperation::holdLiveFolders(true);
    Output output(outputFd);
    auto stop = std::make_shared<StopSignal>();
    ExtensionHandler handler({
        .harluneStarted = [](pid_t pid) { std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach(); },
        .stop = stop,
    });
    UidQueues queues(
        [&](PageMessage& m) {
            BrowserPage page(output, m.page);
            handler.messageReceivedWithName(m.name, page, std::move(m.userInfo));
        },
        [&](PageMessage& m) {
            BrowserPage page(output, m.page);
            handler.refuseMessage(m.name, page);
        });
    // Answered all the same, under the name it seems to carry.
    auto refuse = [&](const std::string& name) {
        BrowserPage page(output, {});
        handler.refuseMessage(name, page);
    };
    HangUpWatch watch(inputFd, *stop, queues);

    const ReadFunction read = [inputFd](char* buffer, std::size_t size) -> long {
        while (true) {
            ssize_t n = ::read(inputFd, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
        }
    };
    int status = 0;
    std::string body;
    std::string refusedName;
    while (true) {
        FrameStatus s = readFrame(read, body, kMaxIncomingMessage, &refusedName);
        if (s == FrameStatus::TooLong) {
            NORVO_LOG("native message refused (too long)");
            refuse(refusedName);
            continue;
        }
        if (s != FrameStatus::Message) {
            if (s != FrameStatus::End) {
                NORVO_LOGF("native message refused (%s)", s == FrameStatus::Truncated ? "truncated" : "read error");
                status = 1;
            }
            break;
        }
        auto message = decodeOwnedPageMessage(std::move(body), &refusedName);
        if (!message) {
            NORVO_LOG("native message is not a page message");
            refuse(refusedName);
            continue;
        }
        queues.push(std::move(*message));
    }
    stop->stop();
    queues.join();
    return status;
}

}  // namespace quellbrook
