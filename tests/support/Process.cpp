#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> buildEnvironment(const RunOptions& o) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        auto eq = s.find('=');
        if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (const auto& name : o.unsetEnvironment) env.erase(name);
    for (const auto& [k, v] : o.environment) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts a child in its own process group; fds[i] < 0 means /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& o, int in, int out, int err,
            const std::vector<int>& closeInChild) {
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
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, dfl;
    sigemptyset(&none);
    sigfillset(&dfl);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = argv;
    auto argp = pointers(args);
    auto envs = buildEnvironment(o);
    auto envp = pointers(envs);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    return pid;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& o) {
    RunResult r;
    int pin[2], pout[2], perr[2];
    if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC) || pipe2(perr, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = spawn(argv, o, pin[0], pout[1], perr[1], {});
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    if (pid < 0) {
        close(pin[1]);
        close(pout[0]);
        close(perr[0]);
        r.exitCode = 127;
        r.err = "cannot start " + argv[0];
        return r;
    }
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int inFd = pin[1];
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
        int pr = poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
        if (pr < 0 && errno != EINTR) break;
        if (pr <= 0) continue;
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
    if (r.timedOut) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.exitCode = -1;
        return r;
    }
    // Output closed; the child may still be finishing.
    while (true) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (Clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timedOut = true;
            r.exitCode = -1;
            return r;
        }
        usleep(5000);
    }
    r.exitCode = decodeStatus(status);
    return r;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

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

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    if (pid_ < 0) return std::nullopt;
    auto deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t w = waitpid(pid_, &status, WNOHANG);
        if (w == pid_) {
            status_ = decodeStatus(status);
            return status_;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        usleep(5000);
    }
}

int Child::stop(std::chrono::milliseconds grace) {
    if (pid_ < 0) return -1;
    if (!status_) {
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        if (!wait(grace)) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = decodeStatus(status);
        }
    }
    pid_ = -1;
    return *status_;
}

}  // namespace testsupport
