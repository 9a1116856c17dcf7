#pragma once
// Work queues over the Qt event loop: the main thread (serial, in call order), a cancellable delay
// on the main thread, and worker threads. Needs a QCoreApplication.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace torvane::Dispatch {

// Runs `work` on the main thread on a later turn of its event loop; callable from any thread.
void main(std::function<void()> work);

// Cancels a delayed piece of work that has not started yet.
class Delay {
public:
    Delay() = default;
    void cancel() {
        if (cancelled_) cancelled_->store(true);
    }

private:
    friend Delay after(std::chrono::milliseconds, std::function<void()>);
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Runs `work` on the main thread after `delay`; callable from any thread.
Delay after(std::chrono::milliseconds delay, std::function<void()> work);

// Runs `work` on a worker thread.
void worker(std::function<void()> work);

// True on the main (GUI) thread.
bool isMainThread();

}  // namespace torvane::Dispatch
