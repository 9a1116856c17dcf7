#pragma once
// The virtual card-face card behind a private pcscd: card files made per test with openssl, a
// card speaking the vpcd reader's socket protocol on loopback, and pcscd on a socket of the
// test's own folder (reached through PCSCLITE_CSOCK_NAME, set for the whole test process).
// Every process is started and stopped by its id; every wait is bounded.

#include <optional>
#include <string>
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
    // card is seen in its slots). Empty with the reason in `error` on failure.
    bool start(const testsupport::TempDir& dir, const CardOptions& options, std::string* error);
    void stop();

    const std::string& cardFolder() const { return cardFolder_; }
    // The commands the card received, one "slot > APDU" and "slot < SW" line each (PIN masked).
    std::string apduLog() const;
    std::vector<std::string> commands() const;  // the "slot > APDU" lines
    pid_t pcscdPid() const { return pcscd_ ? pcscd_->pid() : -1; }

private:
    std::optional<testsupport::Child> card_;
    std::optional<testsupport::Child> pcscd_;
    std::string cardFolder_;
    std::string logPath_;
};

}  // namespace cardface
