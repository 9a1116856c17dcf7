/*
 * Runs test child processes. spawn starts each one in its own process group, with every signal
 * reset to its default, an environment merged from this process and RunOptions, and its pid
 * reported to a reaper process. run() feeds stdin and drains stdout and stderr through poll until
 * both close or the deadline passes, then collects the exit status. Child keeps a started process
 * and stops it with SIGTERM, then SIGKILL. Each reaped pid is unwatched; pids still listed when
 * the test process's socket end closes are killed by the reaper.
 */
#include "Process.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The order matters. Inherited variables come first, then names in unsetEnvironment are removed,
// then NORVO_TEST_SECONDS is set, and o.environment is applied last, so a caller can still
// override it. For a 60000 ms timeout, 60000*9/10/1000 gives 54. For 500 ms, the integer result is
// 0 and max raises it to 1.
std::vector<std::string> buildEnvironment(const RunOptions& o) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        auto eq = s.find('=');
        if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (const auto& name : o.unsetEnvironment) env.erase(name);
    // A child's own waits end before the harness gives up on it, so that it reports what it waited for.
    env["NORVO_TEST_SECONDS"] = std::to_string(std::max<long long>(1, o.timeout.count() * 9 / 10 / 1000));
    for (const auto& [k, v] : o.environment) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// The pointers aim into the strings of v, so v must stay alive and unchanged while the result is
// used. The closing nullptr is the terminator that argv and envp arrays need.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// ---- the reaper: every child outlives its test process by a bounded time at most ----
//
// A process forked once per test process, in a session of its own, holding one end of a socket
// pair whose other end only the test process holds (close-on-exec, so no child inherits it). The
// test process tells it each child it starts and each child it has reaped. When the test process
// ends, however it ends (return, exit with peers still in static objects, abort, SIGKILL by the
// test runner), the socket reads end of file and the reaper stops every child still listed, with
// its process group: SIGTERM, a bounded wait, then SIGKILL.

constexpr int kMaxWatched = 4096;

// Builds "/proc/<pid>/stat" by hand, without allocation, because the reaper calls it. The digits
// are collected in reverse, so pid 1234 gives "4321" and is copied back as "/proc/1234/stat". The
// state letter follows the last ')', since the command name inside the parentheses may itself
// contain one. A missing or empty file means gone; a file with no ')' counts as alive.
bool aliveNotZombie(pid_t pid) {
    char path[32] = "/proc/";
    char digits[16];
    int n = 0;
    for (long v = pid; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    char* at = path + 6;
    while (n > 0) *at++ = digits[--n];
    std::memcpy(at, "/stat", 6);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t got = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (got <= 0) return false;
    buf[got] = '\0';
    const char* paren = std::strrchr(buf, ')');
    return !(paren && paren[1] == ' ' && (paren[2] == 'Z' || paren[2] == 'X'));
}

// Runs in the forked reaper: async-signal-safe calls only, no allocation.
[[noreturn]] void reaperMain(int fd) {
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Hold nothing of the test process open (its output pipes above all).
    if (fd > 0) ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
    // A static array, so nothing is allocated. Once kMaxWatched pids are listed, further positive
    // records are ignored.
    static pid_t watched[kMaxWatched];
    int count = 0;
    std::int32_t records[256];
    // A read can end in the middle of a 4-byte record, so the leftover bytes stay in records for
    // the next read.
    std::size_t have = 0;  // bytes in records
    while (true) {
        ssize_t n = ::read(fd, reinterpret_cast<char*>(records) + have, sizeof records - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        const std::size_t whole = have / sizeof(std::int32_t);
        for (std::size_t i = 0; i < whole; ++i) {
            const std::int32_t r = records[i];
            // A positive record adds a pid. A negative one removes the first matching entry by
            // moving the last entry into its place, which does not keep order. An unknown pid or a
            // zero record changes nothing.
            if (r > 0 && count < kMaxWatched) {
                watched[count++] = r;
            } else if (r < 0) {
                for (int k = 0; k < count; ++k) {
                    if (watched[k] == -r) {
                        watched[k] = watched[--count];
                        break;
                    }
                }
            }
        }
        // For example, with 10 bytes received, two records are handled and the remaining 2 bytes
        // move to the front of records.
        const std::size_t rest = have % sizeof(std::int32_t);
        std::memmove(records, reinterpret_cast<char*>(records) + whole * sizeof(std::int32_t), rest);
        have = rest;
    }
    // spawn gives each child a group whose id is its own pid, so -pid also reaches descendants
    // that stayed in that group. The pid itself is also signalled in case it is no longer in its
    // group.
    for (int k = 0; k < count; ++k) {
        ::kill(-watched[k], SIGTERM);
        ::kill(watched[k], SIGTERM);
    }
    // 100 steps of 50 ms. The loop ends early once none of the watched processes is alive; a
    // zombie counts as ended.
    for (int step = 0; step < 100; ++step) {  // at most 5 s
        bool any = false;
        for (int k = 0; k < count && !any; ++k) any = aliveNotZombie(watched[k]);
        if (!any) break;
        struct timespec ts{0, 50 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    for (int k = 0; k < count; ++k) {
        ::kill(-watched[k], SIGKILL);
        ::kill(watched[k], SIGKILL);
    }
    ::_exit(0);
}

class Reaper {
public:
    static Reaper& instance() {
        static Reaper* r = new Reaper;  // never destroyed: its socket must stay open to the end
        return *r;
    }
    // The mutex keeps records from concurrent threads from interleaving their bytes. A partial
    // send continues from where it stopped. MSG_NOSIGNAL makes a send to a reaper that has exited
    // fail instead of raising SIGPIPE. On failure, or when no reaper started, the record is
    // dropped.
    void tell(std::int32_t record) {
        std::lock_guard<std::mutex> g(mutex_);
        if (fd_ < 0) return;
        const char* p = reinterpret_cast<const char*>(&record);
        std::size_t left = sizeof record;
        while (left > 0) {
            ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    pid_t pid() const { return pid_; }

private:
    // With SOCK_CLOEXEC, no spawned child inherits either end. The forked process runs reaperMain
    // with sv[1] and never returns. The parent keeps only sv[0]. If socketpair or fork fails, fd_
    // and pid_ stay -1, so tell() does nothing and reaperPid() returns -1.
    Reaper() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        pid_t pid = ::fork();
        if (pid == 0) reaperMain(sv[1]);
        ::close(sv[1]);
        if (pid < 0) {
            ::close(sv[0]);
            return;
        }
        fd_ = sv[0];
        pid_ = pid;
    }
    std::mutex mutex_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

void watch(pid_t pid) { Reaper::instance().tell(static_cast<std::int32_t>(pid)); }
void unwatch(pid_t pid) { Reaper::instance().tell(-static_cast<std::int32_t>(pid)); }

// Gives the exit code, or 128 plus the signal number (SIGKILL, 9, gives 137). Any other status
// gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts a child in its own process group; fds[i] < 0 means /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& o, int in, int out, int err,
            const std::vector<int>& closeInChild) {
    // The fds passed in are close-on-exec, so the dup2 onto 0, 1 and 2 is what survives exec; dup2
    // clears that flag on the copy.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto map = [&](int fd, int target, int flags) {
        if (fd >= 0) posix_spawn_file_actions_adddup2(&fa, fd, target);
        else posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0);
    };
    map(in, 0, O_RDONLY);
    map(out, 1, O_WRONLY);
    map(err, 2, O_WRONLY);
    for (int fd : closeInChild) posix_spawn_file_actions_addclose(&fa, fd);
    if (!o.workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.workingDirectory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of 0 makes the child's group id equal its pid. The empty mask and all
    // signals set back to their defaults mean the child does not inherit the SIGPIPE ignore that
    // run() installs.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, dfl;
    sigemptyset(&none);
    sigfillset(&dfl);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Copied because pointers() needs non-const strings.
    std::vector<std::string> args = argv;
    auto argp = pointers(args);
    auto envs = buildEnvironment(o);
    auto envp = pointers(envs);
    pid_t pid = -1;
    Reaper::instance();  // started before the first child, so that it inherits none of them
    int rc = posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    // The pid is watched only after a successful spawn; failure returns -1 with nothing listed.
    watch(pid);
    return pid;
}

}  // namespace

pid_t reaperPid() { return Reaper::instance().pid(); }

RunResult run(const std::vector<std::string>& argv, const RunOptions& o) {
    RunResult r;
    int pin[2], pout[2], perr[2];
    if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC) || pipe2(perr, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = spawn(argv, o, pin[0], pout[1], perr[1], {});
    // The parent closes the child's pipe ends, so reading stdout and stderr sees end of file once
    // the child and any descendants holding them have closed them.
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    if (pid < 0) {
        close(pin[1]);
        close(pout[0]);
        close(perr[0]);
        // 127 with an error text stands for a child that could not be started at all.
        r.exitCode = 127;
        r.err = "cannot start " + argv[0];
        return r;
    }
    // SIGPIPE is ignored for the whole test process, so writing to a child that has closed its
    // stdin fails with an error instead of killing the test; the error handling below then treats
    // the input as fully written.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int inFd = pin[1];
    // With no input, stdin is closed at once, so the child reads end of file immediately.
    if (o.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    auto deadline = Clock::now() + o.timeout;
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        int idxOut = -1, idxErr = -1, idxIn = -1;
        if (outOpen) { fds[n] = {pout[0], POLLIN, 0}; idxOut = n++; }
        if (errOpen) { fds[n] = {perr[0], POLLIN, 0}; idxErr = n++; }
        if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; idxIn = n++; }
        // Each pass waits at most 1 s and recomputes the time left, so the deadline is checked at
        // least once a second.
        int pr = poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
        if (pr < 0 && errno != EINTR) break;
        if (pr <= 0) continue;
        // A hang-up also sets revents, and the read then returns 0, which marks that stream
        // closed. A read error other than EINTR closes it too.
        auto drain = [&](int idx, int fd, std::string& into, bool& open) {
            if (idx >= 0 && fds[idx].revents) {
                ssize_t k = read(fd, buf, sizeof buf);
                if (k > 0) into.append(buf, static_cast<std::size_t>(k));
                else if (k == 0 || errno != EINTR) open = false;
            }
        };
        drain(idxOut, pout[0], r.out, outOpen);
        drain(idxErr, perr[0], r.err, errOpen);
        if (idxIn >= 0 && fds[idxIn].revents) {
            ssize_t k = write(inFd, o.input.data() + written, o.input.size() - written);
            if (k > 0) written += static_cast<std::size_t>(k);
            if (k < 0 && errno != EINTR && errno != EAGAIN) written = o.input.size();
            if (written >= o.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(pout[0]);
    close(perr[0]);
    int status = 0;
    // On timeout, the whole group is killed and reaped. The output gathered so far is kept, with
    // exitCode -1.
    if (r.timedOut) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        unwatch(pid);
        r.exitCode = -1;
        return r;
    }
    // Output closed; the child may still be finishing.
    while (true) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno == ECHILD) {  // reaped elsewhere: it has ended, its status is lost
            unwatch(pid);
            r.exitCode = -1;
            return r;
        }
        if (Clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            unwatch(pid);
            r.timedOut = true;
            r.exitCode = -1;
            return r;
        }
        usleep(5000);
    }
    unwatch(pid);
    r.exitCode = decodeStatus(status);
    return r;
}

// Setting other's pid_ to -1 makes its destructor stop nothing.
Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

// Whatever child this object held is stopped before it takes over the other's.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

Child::~Child() { stop(); }

// Output files are truncated and created with mode 0600; an empty path means /dev/null. stdin is
// always /dev/null. The parent closes its copies of the files after spawning.
std::optional<Child> Child::start(const std::vector<std::string>& argv, const RunOptions& o,
                                  const std::string& stdoutPath, const std::string& stderrPath) {
    auto openOut = [](const std::string& p) {
        return p.empty() ? -1 : open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    };
    int out = openOut(stdoutPath);
    int err = openOut(stderrPath);
    pid_t pid = spawn(argv, o, -1, out, err, {});
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (pid < 0) return std::nullopt;
    Child c;
    c.pid_ = pid;
    return c;
}

// Once a status is known it is cached, and later calls return it without waiting.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    if (pid_ < 0) return std::nullopt;
    auto deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t w = waitpid(pid_, &status, WNOHANG);
        if (w == pid_) {
            unwatch(pid_);
            status_ = decodeStatus(status);
            return status_;
        }
        if (w < 0 && errno == ECHILD) {  // reaped elsewhere (a waitpid(-1)): ended, status lost
            unwatch(pid_);
            status_ = -1;
            return status_;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        usleep(5000);
    }
}

// When the status is already known, this only clears pid_. Otherwise it sends SIGTERM, waits up to
// `grace`, then sends SIGKILL and waits without a limit. It returns -1 when no child was held.
int Child::stop(std::chrono::milliseconds grace) {
    if (pid_ < 0) return -1;
    if (!status_) {
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        if (!wait(grace)) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int status = 0;
            const bool reaped = waitpid(pid_, &status, 0) == pid_;
            unwatch(pid_);
            status_ = reaped ? decodeStatus(status) : -1;
        }
    }
    pid_ = -1;
    return *status_;
}

}  // namespace testsupport
