/*
 * Runs the Java map program as an HTTPS signing-server peer on loopback, using a PKCS#12 keystore
 * built from the filing-server peer's key and certificate, so start needs a filing peer that is
 * already up. Tests steer its answers through script.properties and read what it received from
 * requests.jsonl, both in the peer's own temporary folder. sharedSigningServer starts one peer per
 * process after the shared filing peer. SigningRunResources writes a resource folder whose
 * running-summary entries 1 to 8 point at this peer and all other entries at the filing peer.
 */
#include "SigningServerPeer.h"

#include <filesystem>

namespace testpeer {

bool SigningServerPeer::start(const FilingServerPeer& filing, std::string* error) {
    // The keystore password "peer" set by -passout below must match the last argument given to
    // MapPeer.
    const std::string keystore = dir_.file("server.p12");
    // Both input files come from the filing peer's folder, so they exist only once that peer has
    // started.
    auto made = testsupport::run({"openssl", "pkcs12", "-export", "-inkey", filing.dir().file("server.key"), "-in",
                                  filing.dir().file("server.pem"), "-out", keystore, "-passout", "pass:peer"});
    if (made.exitCode != 0) {
        if (error) *error = "openssl pkcs12: " + made.err;
        return false;
    }
    auto started = startListeningPeer(
        {JAVA_PROGRAM, "-cp", MAP_PEER_JAR, "MapPeer", "serve", dir_.path().string(), keystore, "peer"}, dir_,
        std::chrono::seconds(60), error);
    // The error text has already been filled by startListeningPeer.
    if (!started) return false;
    child_ = std::move(started->child);
    port_ = started->port;
    return true;
}

void SigningServerPeer::stop() {
    if (child_) child_->stop();
    child_.reset();
}

std::string SigningServerPeer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void SigningServerPeer::script(const std::map<std::string, std::string>& changes) {
    std::string text;
    // std::map iterates in key order, so the file lists the changes sorted by key, one key=value
    // per line.
    for (const auto& [k, v] : changes) text += k + "=" + v + "\n";
    const auto tmp = dir_.file("script.properties.tmp");
    testsupport::writeFile(tmp, text);
    // Writing to a temporary name and renaming means the peer never reads a half-written script.
    std::filesystem::rename(tmp, dir_.file("script.properties"));
    std::error_code ec;
    // The error_code form keeps a missing requests file from throwing.
    std::filesystem::remove(dir_.file("requests.jsonl"), ec);
}

std::vector<RecordedRequest> SigningServerPeer::requests() const {
    return readRecordedRequests(dir_.file("requests.jsonl"));
}

bool SigningServerPeer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return testsupport::waitUntil([&] { return requests().size() >= count; }, timeout);
}

SharedSigningServer& sharedSigningServer() {
    // A static, not a leaked object: the Java program is stopped when the test program ends.
    static SharedSigningServer s;
    // The lambda runs once, on the first call; later calls return the same result, even when the
    // first start failed.
    static const bool started = [] {
        auto& filing = sharedFilingServer();
        // Without a filing peer there is no certificate to serve, so the signing peer is not
        // started and the error names the cause.
        if (!filing.up) {
            s.error = "no filing-server peer: " + filing.error;
            return false;
        }
        s.up = s.peer.start(filing.peer, &s.error);
        return s.up;
    }();
    (void)started;
    return s;
}

SigningRunResources::SigningRunResources() {
    FilingServerPeer& filing = sharedFilingServer().peer;
    SigningServerPeer& signing = sharedSigningServer().peer;
    // The filing peer's resources are copied first; the two lists written below then replace its
    // running-summary lists.
    filing.writeTorvaneResources(dir_.path());
    for (const auto& [name, prefix] : {std::pair<std::string, std::string>{"NorvoRunningSummary", "/password/"},
                                       {"myNumberCardRunningSummary", "/card/"}}) {
        std::string entries;
        for (int n = 0; n <= 19; ++n) {
            const std::string url = n >= 1 && n <= 8 ? signing.url(prefix + std::to_string(n))
                                                     : filing.url("/summary" + prefix + std::to_string(n));
            entries += "<key>" + std::to_string(n) + "</key><string>" + url + "</string>";
        }
        testsupport::writeFile(dir_.path() / (name + ".plist"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
                                   "</dict></plist>");
    }
}

}  // namespace testpeer
