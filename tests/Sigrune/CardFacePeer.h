#pragma once
// The virtual card-face card behind a private pcscd: card files made per test with openssl, a
// card speaking the vpcd reader's socket protocol on loopback, and pcscd on a socket of the
// test's own folder (reached through PCSCLITE_CSOCK_NAME, set for the whole test process), in a
// mount namespace of its own where /run/pcscd is an empty tmpfs (pcscd_launch.py).
// Every process is started and stopped by its id; every wait is bounded.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Process.h"
#include "TempDir.h"

namespace cardface {

struct CardOptions {
    std::vector<std::string> makeArgs;    // options of make_card.py
    std::vector<int> cardSlots{0};        // reader slots holding the card
    std::vector<int> refuseSelectSlots;   // slots holding a card that refuses the SELECT
    bool readers = true;                  // false: pcscd without any reader
};

// Points the test process at the private pcscd socket of `dir`; call before any PC/SC call.
void usePrivateSocket(const testsupport::TempDir& dir);
std::string socketPath(const testsupport::TempDir& dir);

// The message of a start that failed: the processes that have ended and their exit status,
// what did not happen (with the time waited when nothing ended), the processes still running,
// and the last `lines` lines of each log that is not empty.
struct StartReport {
    std::string missing;
    std::chrono::seconds waited{0};
    std::vector<std::pair<std::string, std::optional<int>>> processes;  // name, status once ended
    std::vector<std::pair<std::string, std::string>> logs;              // name, whole text
};
std::string formatReport(const StartReport& report, std::size_t lines = 20);

// Runs make_card.py into `folder`; false (with the output in `error`) when it fails.
bool makeCard(const std::string& folder, const std::vector<std::string>& args, std::string* error);

// A resource folder for Sigrune holding the issuers' key file of `cardFolder` and the settings.
std::string makeResources(const testsupport::TempDir& dir, const std::string& cardFolder);

class CardFacePeer {
public:
    CardFacePeer() = default;
    CardFacePeer(const CardFacePeer&) = delete;
    CardFacePeer& operator=(const CardFacePeer&) = delete;
    ~CardFacePeer();

    // Makes the card, starts the card and pcscd, and waits until the readers are up (and the
    // card is seen in its slots), each step with its own bound. False with the reason in
    // `error` on failure: the step that did not come and the last lines of the peers' logs.
    bool start(const testsupport::TempDir& dir, const CardOptions& options, std::string* error);
    void stop();
    // After a failed start: why pcscd cannot run on this machine at all (no /run/pcscd and no
    // private mount namespace to make one in), to skip on; empty for any other failure.
    const std::string& unavailable() const { return unavailable_; }

    const std::string& cardFolder() const { return cardFolder_; }
    // The commands the card received, one "slot > APDU" and "slot < SW" line each (PIN masked).
    std::string apduLog() const;
    std::vector<std::string> commands() const;  // the "slot > APDU" lines
    pid_t pcscdPid() const { return pcscd_ ? pcscd_->pid() : -1; }

private:
    StartReport report(const testsupport::TempDir& dir, const std::string& missing, bool waited);

    std::optional<testsupport::Child> card_;
    std::optional<testsupport::Child> pcscd_;
    std::optional<testsupport::Child> probe_;
    std::string cardFolder_;
    std::string logPath_;
    std::string unavailable_;
};

}  // namespace cardface
