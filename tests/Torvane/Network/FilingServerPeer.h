#pragma once
// The filing-server peer for tests: started per suite, scripted per test, its records read back.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Process.h"
#include "TempDir.h"

namespace testpeer {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string outcome;  // the signing-server peer's account of what it answered
    // The value of the first header of that name (case-insensitive); nullopt when absent.
    std::optional<std::string> header(const std::string& name) const;
};

// The requests recorded in a peer's "requests.jsonl" (one JSON object a line, body in "body_b64").
std::vector<RecordedRequest> readRecordedRequests(const std::filesystem::path& file);

// A loopback port on which nothing listens.
int closedLoopbackPort();

// A peer program that prints "PORT n" as its first line once it listens, its output in `dir`
// ("peer.out", "peer.err").
struct ListeningPeer {
    testsupport::Child child;
    int port = 0;
};
// Starts it; nullopt, with the reason in `error`, when it did not listen within `limit` or ended before.
std::optional<ListeningPeer> startListeningPeer(const std::vector<std::string>& argv, const testsupport::TempDir& dir,
                                                std::chrono::milliseconds limit, std::string* error);

class FilingServerPeer {
public:
    // Starts the peer; false (with the reason in `error`) when it did not come up within 30 s.
    bool start(std::string* error);
    void stop();

    int port() const { return port_; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    std::string url(const std::string& path) const;
    std::string caFile() const { return dir_.file("ca.pem"); }
    const testsupport::TempDir& dir() const { return dir_; }

    // Replaces the script the peer answers from and forgets the requests recorded so far.
    void script(const nlohmann::json& script);
    std::vector<RecordedRequest> requests() const;
    // Waits (bounded) until at least `count` requests are recorded.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Torvane's resources in `folder`, with every server address on this peer (or on `origin`,
    // "https://host:port"): entry n of "url_honban" is "/u/n", of the running-summary lists
    // "/summary/password/n" and "/summary/card/n".
    void writeTorvaneResources(const std::filesystem::path& folder, const std::string& origin = {}) const;

private:
    testsupport::TempDir dir_;
    std::optional<testsupport::Child> child_;
    int port_ = 0;
};

// One peer for the whole test process, started on first use, with Torvane's resources on it.
struct SharedFilingServer {
    FilingServerPeer peer;
    testsupport::TempDir resources;
    std::string error;  // why it did not start
    bool up = false;
};
SharedFilingServer& sharedFilingServer();

}  // namespace testpeer
