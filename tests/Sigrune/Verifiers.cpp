#include "Verifiers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "Process.h"

namespace sigrune_test {

namespace {

testsupport::RunOptions longRun() {
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(110);
    return options;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool hasLine(const std::string& block, const std::string& line) {
    for (const std::string& l : linesOf(block)) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace

std::vector<Xmlsec1Verdict> xmlsec1VerifyEach(const std::vector<std::string>& files, const std::string& caPem,
                                              const std::string& idElement) {
    std::vector<Xmlsec1Verdict> verdicts(files.size());
    std::size_t next = 0;
    while (next < files.size()) {
        std::vector<std::string> argv = {"xmlsec1", "--verify", "--trusted-pem", caPem, "--id-attr:id", idElement};
        argv.insert(argv.end(), files.begin() + static_cast<std::ptrdiff_t>(next), files.end());
        const auto r = testsupport::run(argv, longRun());
        // A file's report ends with its "Manifests References" line. A run that stops names the
        // file it stopped at: after that file's report, or as the end of a report of its own.
        auto stoppedAt = [&](const std::string& text, std::size_t file) {
            return file < files.size() &&
                   text.find("failed to verify file \"" + files[file] + "\"") != std::string::npos;
        };
        std::vector<std::string> blocks;
        std::string block;
        for (const std::string& line : linesOf(r.out + r.err)) {
            block += line + "\n";
            if (line.rfind("Manifests References", 0) == 0) {
                blocks.push_back(block);
                block.clear();
            }
        }
        if (!block.empty()) {
            if (!blocks.empty() && stoppedAt(block, next + blocks.size() - 1)) blocks.back() += block;
            else blocks.push_back(block);
        }
        const std::size_t reported = next + blocks.size();
        const bool complete = r.exitCode == 0 && reported == files.size();
        const bool stoppedInOrder = r.exitCode != 0 && !r.timedOut && !blocks.empty() &&
                                    stoppedAt(blocks.back(), reported - 1);
        if (!complete && !stoppedInOrder) {
            // Reports that cannot be told apart: every file left fails with the whole output.
            for (std::size_t i = next; i < files.size(); ++i) {
                verdicts[i].output = "xmlsec1 exit " + std::to_string(r.exitCode) + "\n" + r.out + r.err;
            }
            break;
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            Xmlsec1Verdict& v = verdicts[next + i];
            v.output = blocks[i];
            v.ok = (complete || i + 1 < blocks.size()) && hasLine(blocks[i], "OK") &&
                   hasLine(blocks[i], "SignedInfo References (ok/all): 1/1");
        }
        next = reported;
    }
    return verdicts;
}

std::vector<std::string> javaVerifyEach(const std::vector<std::string>& files, const std::string& caPem,
                                        bool withReading) {
    std::vector<std::string> verdicts(files.size());
    if (files.empty()) return verdicts;
    // One start for every file; the quick compiler and one collector thread take the least time
    // on a busy machine.
    std::vector<std::string> argv = {JAVA_PROGRAM, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-cp",
                                     XMLDSIG_VERIFIER_JAR, "XmlDsigVerifier"};
    if (withReading) argv.push_back("--read");
    argv.push_back(caPem);
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = testsupport::run(argv, longRun());
    // With several files each line begins with its file's name and a tab.
    for (const std::string& line : linesOf(r.out)) {
        bool placed = false;
        for (std::size_t i = 0; i < files.size() && !placed; ++i) {
            if (files.size() == 1) {
                verdicts[i] += line + "\n";
                placed = true;
            } else if (line.rfind(files[i] + "\t", 0) == 0) {
                verdicts[i] += line.substr(files[i].size() + 1) + "\n";
                placed = true;
            }
        }
        // A line of no file's: every file's verdict shows it.
        if (!placed) {
            for (std::string& v : verdicts) v += "unplaced: " + line + "\n";
        }
    }
    if (r.exitCode != 0 && r.exitCode != 1) {
        for (std::string& v : verdicts) v += "java exit " + std::to_string(r.exitCode) + ": " + r.err;
    }
    return verdicts;
}

struct JavaServer::Process {
    std::optional<testsupport::Child> child;
};

JavaServer::JavaServer(const std::string& dir, const std::string& caPem, const std::string& p12,
                       const std::string& password)
    : process_(std::make_unique<Process>()) {
    const std::string requests = dir + "/java-requests", answers = dir + "/java-answers";
    errPath_ = dir + "/java-stderr.txt";
    if (::mkfifo(requests.c_str(), 0600) != 0 || ::mkfifo(answers.c_str(), 0600) != 0) {
        fault_ = "cannot make the FIFOs in " + dir;
        return;
    }
    // A server that ends leaves a broken pipe: an error of the write, not the end of the test.
    ::signal(SIGPIPE, SIG_IGN);
    process_->child = testsupport::Child::start({JAVA_PROGRAM, "-XX:+UseSerialGC", "-cp", XMLDSIG_VERIFIER_JAR,
                                                 "XmlDsigVerifier", "--serve", caPem, p12, password, requests, answers},
                                                {}, dir + "/java-stdout.txt", errPath_);
    if (!process_->child) {
        fault_ = "cannot start " JAVA_PROGRAM;
        return;
    }
    // The write end opens once the server has opened its read end.
    const bool opened = testsupport::waitUntil(
        [&] {
            requests_ = ::open(requests.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return requests_ >= 0 || process_->child->wait(std::chrono::milliseconds(0)).has_value();
        },
        std::chrono::seconds(60));
    if (!opened || requests_ < 0) {
        fault_ = "the Java server did not open its requests: " + textOf(errPath_);
        return;
    }
    ::fcntl(requests_, F_SETFL, ::fcntl(requests_, F_GETFL) & ~O_NONBLOCK);
    answers_ = ::open(answers.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (answers_ < 0) fault_ = "cannot open " + answers;
}

JavaServer::~JavaServer() {
    // The end of its requests ends the server.
    if (requests_ >= 0) ::close(requests_);
    if (process_->child && !process_->child->wait(std::chrono::seconds(20))) process_->child->stop();
    if (answers_ >= 0) ::close(answers_);
}

std::vector<std::string> JavaServer::ask(const std::string& command, const std::string& file,
                                         std::chrono::milliseconds timeout) {
    if (!fault_.empty()) return {"ERROR java: " + fault_};
    const std::string request = command + "\t" + file + "\n";
    for (std::size_t written = 0; written < request.size();) {
        const ssize_t n = ::write(requests_, request.data() + written, request.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fault_ = "the Java server ended";
            return {"ERROR java: " + fault_};
        }
        written += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> lines;
    while (true) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line == "END") return lines;
            lines.push_back(std::move(line));
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{answers_, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        char buffer[65536];
        const ssize_t n = ready > 0 ? ::read(answers_, buffer, sizeof buffer) : 0;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            fault_ = ready == 0 ? "the Java server gave no answer in time" : "the Java server ended";
            fault_ += ": " + textOf(errPath_);
            process_->child->stop();
            return {"ERROR java: " + fault_};
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace sigrune_test
