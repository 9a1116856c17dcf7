/*
 * Runs test peers as child processes and talks to them only through files in their temporary
 * folders. startListeningPeer launches a program and waits for a "PORT <n>" line on its standard
 * output, and both the Python filing server and the signing peer are started this way. A test
 * replaces the peer's script by atomic rename, which also clears the recorded requests, and then
 * reads requests.jsonl as it grows. writeTorvaneResources copies the shipped resources and points
 * their three address lists at a peer. sharedFilingServer keeps one filing peer for the whole
 * process.
 */
#include "FilingServerPeer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/Text.h"

namespace testpeer {

namespace {
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // Header names are compared case-insensitively, byte by byte, ASCII only.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

// Binding to port 0 lets the system choose a free loopback port; the socket is closed before
// returning, so nothing listens on that port from this call.
int closedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (equalsIgnoringCase(k, name)) return v;
    return std::nullopt;
}

std::optional<ListeningPeer> startListeningPeer(const std::vector<std::string>& argv, const testsupport::TempDir& dir,
                                                std::chrono::milliseconds limit, std::string* error) {
    const std::string out = dir.file("peer.out");
    auto child = testsupport::Child::start(argv, {}, out, dir.file("peer.err"));
    if (!child) {
        if (error) *error = "cannot start " + argv.front();
        return std::nullopt;
    }
    int port = 0;
    bool ended = false;
    const bool up = testsupport::waitUntil(
        [&] {
            std::string text = testsupport::readFile(out);
            // The newline is required so a number still being written is not parsed; std::stoi
            // stops at it.
            if (text.rfind("PORT ", 0) == 0 && text.find('\n') != std::string::npos) {
                port = std::stoi(text.substr(5));
                return true;
            }
            // A zero wait only checks whether the child has exited, so a peer that dies ends the
            // wait early instead of using up the whole limit.
            ended = child->wait(std::chrono::milliseconds(0)).has_value();
            return ended;
        },
        limit);
    // A child that exited before printing its port counts as a failure even though the wait ended.
    if (up && !ended) return ListeningPeer{std::move(*child), port};
    if (error)
        *error = std::string(ended ? "peer ended before it listened: " : "peer did not start: ") +
                 testsupport::readFile(dir.file("peer.err"));
    return std::nullopt;
}

bool FilingServerPeer::start(std::string* error) {
    auto started = startListeningPeer({"python3", std::string(NORVO_PEERS_DIR) + "/filing_server.py", dir_.path().string()},
                                      dir_, std::chrono::seconds(30), error);
    if (!started) return false;
    child_ = std::move(started->child);
    port_ = started->port;
    return true;
}

void FilingServerPeer::stop() {
    if (child_) child_->stop();
    child_.reset();
}

std::string FilingServerPeer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void FilingServerPeer::script(const nlohmann::json& script) {
    const auto tmp = dir_.file("script.json.tmp");
    testsupport::writeFile(tmp, script.dump());
    // Renaming over the old script means the peer sees either the old or the new file, never a
    // partial one.
    std::filesystem::rename(tmp, dir_.file("script.json"));
    std::error_code ec;
    // Old requests are dropped so that counts refer only to the new script; a missing file is not
    // an error.
    std::filesystem::remove(dir_.file("requests.jsonl"), ec);
}

std::vector<RecordedRequest> readRecordedRequests(const std::filesystem::path& file) {
    std::vector<RecordedRequest> out;
    std::error_code ec;
    // No requests file yet means nothing has been recorded.
    if (!std::filesystem::exists(file, ec)) return out;
    std::istringstream lines(testsupport::readFile(file.string()));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) break;  // a line still being written
        RecordedRequest r;
        r.method = j.value("method", "");
        r.path = j.value("path", "");
        r.outcome = j.value("outcome", "");
        // Headers are stored as [name, value] pairs, keeping their order and any repeats.
        for (const auto& h : j["headers"]) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        // A body that does not decode as Base64 is left empty.
        auto body = platform::text::base64Decode(j.value("body_b64", ""));
        if (body) r.body.assign(body->begin(), body->end());
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<RecordedRequest> FilingServerPeer::requests() const { return readRecordedRequests(dir_.file("requests.jsonl")); }

bool FilingServerPeer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return testsupport::waitUntil([&] { return requests().size() >= count; }, timeout);
}

void FilingServerPeer::writeTorvaneResources(const std::filesystem::path& folder, const std::string& origin) const {
    // Copying first and writing the three lists afterwards lets the lists written below replace
    // the shipped ones.
    std::filesystem::copy(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources", folder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    const std::string base = origin.empty() ? url("") : origin;
    auto list = [&](const std::string& name, const std::string& prefix) {
        std::string entries;
        // Example: entry 5 of url_honban becomes <base>/u/5.
        for (int n = 0; n <= 19; ++n)
            entries += "<key>" + std::to_string(n) + "</key><string>" + base + prefix + std::to_string(n) + "</string>";
        testsupport::writeFile(folder / (name + ".plist"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
                                   "</dict></plist>");
    };
    list("url_honban", "/u/");
    list("NorvoRunningSummary", "/summary/password/");
    list("myNumberCardRunningSummary", "/summary/card/");
}

namespace {
SharedFilingServer* shared = nullptr;
}  // namespace

// Stopped, and its folders removed, when the process exits; the test support's watcher stops it
// however else the process ends.
SharedFilingServer& sharedFilingServer() {
    static SharedFilingServer* s = [] {
        // The server is allocated rather than static so that the atexit handler below controls
        // when it is stopped and destroyed.
        shared = new SharedFilingServer;
        shared->up = shared->peer.start(&shared->error);
        // The resource folder is written only when the peer came up; otherwise the error is kept
        // for tests to report.
        if (shared->up) shared->peer.writeTorvaneResources(shared->resources.path());
        std::atexit([] {
            shared->peer.stop();
            delete shared;
        });
        return shared;
    }();
    return *s;
}

}  // namespace testpeer
