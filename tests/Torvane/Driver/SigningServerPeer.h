#pragma once
// The signing-server peer for tests: the Java map peer serving HTTPS on loopback with a
// certificate of the filing-server peer's test CA, so that one trusted CA serves both.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FilingServerPeer.h"
#include "Process.h"
#include "TempDir.h"

namespace testpeer {

class SigningServerPeer {
public:
    // Starts the peer with the filing-server peer's certificate; false (with the reason) when it
    // did not come up within 60 s.
    bool start(const FilingServerPeer& filing, std::string* error);
    void stop();

    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // Replaces the answer changes ("digest.CLJCC17" = "zz", "signed.remove" = "CLJCC09", ...) and
    // forgets the requests recorded so far.
    void script(const std::map<std::string, std::string>& changes);
    std::vector<RecordedRequest> requests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    testsupport::TempDir dir_;
    std::optional<testsupport::Child> child_;
    int port_ = 0;
};

// One peer for the whole test process, beside the shared filing-server peer.
struct SharedSigningServer {
    SigningServerPeer peer;
    std::string error;
    bool up = false;
};
SharedSigningServer& sharedSigningServer();

// Resources of a run: the signing requests (running-summary entries 1 to 8 of both routes) go to
// the shared signing-server peer, everything else to the shared filing-server peer.
class SigningRunResources {
public:
    SigningRunResources();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

}  // namespace testpeer
