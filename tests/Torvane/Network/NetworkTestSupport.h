/*
 * RecordingDelegate turns each network-manager callback into an Outcome. Each Outcome is tagged
 * with its kind and the calling thread, and is appended under a mutex. Every waiter is then woken,
 * so a test can block in waitFor until enough callbacks have arrived and then take a copy with
 * outcomes(). RecordingRunFrame answers send and receive lookups from two public maps. It counts
 * failure pages with the same lock-and-notify pattern.
 */
#pragma once
// A delegate that records outcomes and a run frame that records failure pages, for the HTTP client tests.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NetworkManager.h"

namespace testpeer {

// Fields that the callback's kind does not set keep their defaults: code -1, url empty, body
// empty. thread lets a test check which thread delivered the callback.
struct Outcome {
    enum Kind { Success, HttpFailed, XmlFailed } kind = Success;
    platform::Bytes body;
    platform::Error error;
    long code = -1;
    std::string url;
    std::thread::id thread;
};

class RecordingDelegate : public torvane::NetworkManagerDelegate {
public:
    void networkResultHttpFailed(long code, const platform::Error& error) override {
        Outcome o{Outcome::HttpFailed, {}, error, code, {}, std::this_thread::get_id()};
        add(std::move(o));
    }
    void requestXMLSuccess(const platform::Bytes& data) override {
        add(Outcome{Outcome::Success, data, {}, -1, {}, std::this_thread::get_id()});
    }
    void requestXMLHttpFailed(const std::string& url, const platform::Error& error) override {
        add(Outcome{Outcome::XmlFailed, {}, error, -1, url, std::this_thread::get_id()});
    }
    // Counts outcomes of every kind together. Returns true once at least count have arrived, or
    // false if the timeout passes first. The predicate is checked under the lock, so outcomes
    // added before the wait began still count.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> l(mutex_);
        return cv_.wait_for(l, timeout, [&] { return outcomes_.size() >= count; });
    }
    // Returns a copy, so the caller can inspect it without holding the lock while callbacks keep
    // arriving.
    std::vector<Outcome> outcomes() {
        std::lock_guard<std::mutex> g(mutex_);
        return outcomes_;
    }

private:
    void add(Outcome o) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            outcomes_.push_back(std::move(o));
        }
        // Notifies after the lock is released, so woken waiters can take the mutex straight away.
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Outcome> outcomes_;
};

class RecordingRunFrame : public torvane::NetworkRunFrame {
public:
    std::map<std::string, std::string> sendData;
    std::map<std::string, std::string> receiveData;

    // An absent key gives nullopt rather than an empty string, so the code under test can tell
    // missing from empty.
    std::optional<std::string> sendDataText(const std::string& key) const override { return find(sendData, key); }
    std::optional<std::string> receiveDataText(const std::string& key) const override { return find(receiveData, key); }
    void showHttpFailurePage() override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            ++pages_;
        }
        cv_.notify_all();
    }
    // Counts calls to showHttpFailurePage the same way waitFor counts outcomes.
    bool waitForPages(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> l(mutex_);
        return cv_.wait_for(l, timeout, [&] { return pages_ >= count; });
    }
    int pages() {
        std::lock_guard<std::mutex> g(mutex_);
        return pages_;
    }

private:
    static std::optional<std::string> find(const std::map<std::string, std::string>& m, const std::string& key) {
        auto it = m.find(key);
        return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int pages_ = 0;
};

}  // namespace testpeer
