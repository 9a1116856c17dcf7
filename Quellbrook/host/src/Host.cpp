#include "quellbrook/Host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Log.h"
#include "quellbrook/ExtensionHandler.h"
#include "quellbrook/NativeMessaging.h"
#include "stavik/CLInitializationExit.h"
#include "stavik/Configuration.h"

namespace quellbrook {

namespace {

class Output {
public:
    explicit Output(int fd) : fd_(fd) {}

    void reply(const std::string& name, const Value::Dictionary& userInfo) {
        std::lock_guard lock(mutex_);
        auto frames = replyFrames(name, userInfo, ++chunkId_);
        if (!frames) {
            NORVO_LOGF("reply %s has no JSON form", name.c_str());
            frames = replyFrames(name, ExtensionHandler::createErrorInfomation(stavik::sharedFailureError()), chunkId_);
        }
        for (const auto& f : *frames) {
            if (!writeAll(f)) {
                NORVO_LOGF("NorvoScript.jsに応答送信失敗(%s:%s)", name.c_str(), std::strerror(errno));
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

// The messages of each uid run in their order on one thread of that uid; different uids run at
// once.
class UidQueues {
public:
    using Run = std::function<void(const PageMessage&)>;
    explicit UidQueues(Run run) : run_(std::move(run)) {}

    void push(PageMessage message) {
        auto it = message.userInfo.find("uid");
        std::string uid = it != message.userInfo.end() ? it->second.stringValue() : std::string();
        std::lock_guard lock(mutex_);
        joinFinished();
        auto& queue = queues_[uid];
        queue.push_back(std::move(message));
        if (queue.size() == 1) threads_.emplace_back([this, uid] { drain(uid); });
    }

    void join() {
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    // Joins the threads whose queues ran empty (they have let go of the lock for good).
    void joinFinished() {
        for (auto id : finished_) {
            auto it = std::find_if(threads_.begin(), threads_.end(), [id](auto& t) { return t.get_id() == id; });
            if (it == threads_.end()) continue;
            it->join();
            threads_.erase(it);
        }
        finished_.clear();
    }

    void drain(const std::string& uid) {
        std::unique_lock lock(mutex_);
        while (true) {
            auto& queue = queues_[uid];
            if (queue.empty()) {
                queues_.erase(uid);
                finished_.push_back(std::this_thread::get_id());
                return;
            }
            PageMessage& message = queue.front();
            lock.unlock();
            run_(message);
            lock.lock();
            queues_[uid].pop_front();
        }
    }

    Run run_;
    std::mutex mutex_;
    std::map<std::string, std::deque<PageMessage>> queues_;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> finished_;
};

}  // namespace

int runHost(int inputFd, int outputFd) {
    // Before any thread starts: the switch sets an environment variable.
    stavik::CLInitializationExit().switchDebugOutput();
    Output output(outputFd);
    auto stop = std::make_shared<StopSignal>();
    ExtensionHandler handler({
        .harluneStarted = [](pid_t pid) { std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach(); },
        .stop = stop,
    });
    UidQueues queues([&](const PageMessage& m) {
        BrowserPage page(output, m.page);
        handler.messageReceivedWithName(m.name, page, m.userInfo);
    });

    const ReadFunction read = [inputFd](char* buffer, std::size_t size) -> long {
        while (true) {
            ssize_t n = ::read(inputFd, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
        }
    };
    int status = 0;
    std::string body;
    while (true) {
        FrameStatus s = readFrame(read, body);
        if (s != FrameStatus::Message) {
            if (s != FrameStatus::End) {
                NORVO_LOGF("native message refused (%s)", s == FrameStatus::TooLong     ? "too long"
                                                          : s == FrameStatus::Truncated ? "truncated"
                                                                                        : "read error");
                status = 1;
            }
            break;
        }
        auto message = decodePageMessage(body);
        if (!message) {
            NORVO_LOG("native message is not a page message");
            continue;
        }
        queues.push(std::move(*message));
    }
    stop->stop();
    queues.join();
    return status;
}

}  // namespace quellbrook
