#include "harlune/SignalHandler.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "harlune/Results.h"

namespace harlune {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGXCPU, SIGXFSZ};

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kTerminationSignals) sigaddset(&set, s);
    return set;
}

// Everything the crash handler needs, made before it can run.
struct PreparedFailure {
    char path[PATH_MAX];
    char tempPath[PATH_MAX];
    std::string bytes;
};

std::atomic<PreparedFailure*> prepared{nullptr};

void signalHandler(int sig) {
    int savedErrno = errno;
    if (PreparedFailure* p = prepared.exchange(nullptr)) {
        int fd = ::open(p->tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            platform::files::writeAll(fd, p->bytes);
            ::fsync(fd);
            ::close(fd);
            ::rename(p->tempPath, p->path);
        }
    }
    static const char text[] = "Harlune: crash signal, failure written\n";
    platform::files::writeAll(STDERR_FILENO, std::string_view(text, sizeof text - 1));
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    ::raise(sig);
}

}  // namespace

void blockTerminationSignals() {
    sigset_t set = terminationSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void installCrashHandlers() {
    struct sigaction sa {};
    sa.sa_handler = signalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int s : kCrashSignals) ::sigaction(s, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

void installSignalHandlers(std::function<void(int)> onSignal) {
    installCrashHandlers();
    std::thread([onSignal = std::move(onSignal)] {
        sigset_t set = terminationSet();
        int sig = 0;
        while (::sigwait(&set, &sig) != 0) {
        }
        NORVO_LOGF("signal No =(%d)", sig);
        if (onSignal) onSignal(sig);
        ::_exit(128 + sig);
    }).detach();
}

void prepareCrashFailure(const std::string& storePath, const platform::Value::Dictionary& store) {
    auto p = std::make_unique<PreparedFailure>();
    std::string temp = storePath + ".crash";
    if (storePath.size() >= sizeof p->path || temp.size() >= sizeof p->tempPath) return;
    platform::Value::Dictionary failed = store;
    for (const auto& [key, value] : sharedFailureKeys()) failed[key] = value;
    auto bytes = platform::plist::serialize(platform::Value(std::move(failed)));
    if (!bytes) return;
    std::memcpy(p->path, storePath.c_str(), storePath.size() + 1);
    std::memcpy(p->tempPath, temp.c_str(), temp.size() + 1);
    p->bytes = std::move(*bytes);
    delete prepared.exchange(p.release());
}

void clearCrashFailure() { delete prepared.exchange(nullptr); }

}  // namespace harlune
