// CLAppGroupsOperation: the wait for the answer to a request.

#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Internal.h"
#include "StoreParts.h"
#include "platform/Log.h"

namespace stavik {

using platform::Value;
using detail::storeVersion;

void CLAppGroupsOperation::polling(ErrorOut* error) { checkResponse(1000, 3600, error); }

void CLAppGroupsOperation::endPolling(ErrorOut* error) { checkResponse(100, 20, error); }

namespace {

// Wakes a wait when the store of a uid folder is replaced (every change renames a new store into
// place). Without inotify (no instance left) the pause lasts the whole step.
class StoreWatch {
public:
    enum class Woken { Changed, StepOver, Stopped };

    StoreWatch(const std::string& dir, const std::string& storeName) : storeName_(storeName) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            NORVO_LOGF("no inotify for the store (%s)", std::strerror(errno));
            return;
        }
        if (::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                                      IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StoreWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;

    // Waits at most `step` for the store to be replaced or `stopFd` to become readable; `wakeFd`
    // readable ends it as a change does.
    Woken wait(std::chrono::milliseconds step, int stopFd, int wakeFd) {
        const auto end = std::chrono::steady_clock::now() + step;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Woken::StepOver;
            pollfd fds[3] = {{stopFd, POLLIN, 0}, {fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int rc = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (rc < 0 && errno != EINTR) {
                std::this_thread::sleep_for(left);
                return Woken::StepOver;
            }
            if (rc <= 0) continue;
            if (fds[0].revents) return Woken::Stopped;
            if (fds[2].revents) return Woken::Changed;
            if (fds[1].revents && drain()) return Woken::Changed;
        }
    }

private:
    // Reads the pending events; true when one names the store or the folder itself went.
    bool drain() {
        alignas(inotify_event) char buf[8192];
        bool changed = false;
        while (true) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
                    changed = true;
                    if (e->mask & IN_IGNORED) {
                        ::close(fd_);  // nothing more to watch: the rest of the steps are sleeps
                        fd_ = -1;
                        return true;
                    }
                } else if (e->len > 0 && storeName_ == e->name) {
                    changed = true;
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
        return changed;
    }

    std::string storeName_;
    int fd_ = -1;
};

}  // namespace

void CLAppGroupsOperation::checkResponse(std::uint32_t interval, std::uint32_t retry, ErrorOut* error) {
    detail::reset(error);
    try {
        const auto step = std::chrono::milliseconds(interval);
        const auto deadline = std::chrono::steady_clock::now() + step * static_cast<std::uint64_t>(retry);
        // Watched before the first read: a store replaced after it wakes the first pause.
        std::optional<StoreWatch> watch;
        if (!sleeper_) {
            watch.emplace(appDirFullPath_, containerProperty_.substr(containerProperty_.find_last_of('/') + 1));
        }
        bool foreignSeen = false;
        bool peerGone = false;
        while (true) {
            // "result" and the id it answers are short: long arguments are not copied out, and a
            // store this object wrote itself is not read back.
            std::optional<Value::Dictionary> store;
            const bool ownWrite = written_ && storeVersion(containerProperty_) == written_->version;
            if (ownWrite) {
                store = written_->answer;
            } else {
                store = readStore(false);
            }
            if (!store) {
                NORVO_LOG("ポーリング処理に失敗");
                detail::fail(error);
                return;
            }
            if (store->count("result")) {
                // Only the answer to this very request ends the wait, not a late one of an
                // earlier request of the uid.
                if (!expectedRequestId_) return;
                auto answered = store->find(kResultRequestIdKey);
                if (answered != store->end() && answered->second.isString() &&
                    answered->second.string() == *expectedRequestId_) {
                    return;
                }
                if (!foreignSeen) NORVO_LOG("result of an earlier request ignored");
                foreignSeen = true;
            }
            // Nobody answers a request that another process has taken out of the store.
            if (expectedRequestId_ && !ownWrite) {
                auto held = store->find(kRequestIdKey);
                if (held == store->end() || held->second != Value(*expectedRequestId_)) {
                    NORVO_LOG("ポーリング処理に失敗(the request has left the store)");
                    detail::fail(error);
                    return;
                }
            }
            if (peerGone) {
                NORVO_LOG("ポーリング処理に失敗(the answering process has ended)");
                detail::fail(error);
                return;
            }
            if (sleeper_) {
                sleeper_(step);
            } else if (watch->wait(std::min(step, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now())),
                                   stopFd_, wakeFd_) == StoreWatch::Woken::Stopped) {
                NORVO_LOG("ポーリング処理に失敗(the wait was stopped)");
                detail::fail(error);
                return;
            }
            if (peerCheck_ && !peerCheck_()) {
                peerGone = true;  // one last read: it may have answered before it ended
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                NORVO_LOG("ポーリングタイムアウト");
                detail::fail(error);
                return;
            }
        }
    }
    STAVIK_CATCH("ポーリング処理に失敗")
}

}  // namespace stavik
