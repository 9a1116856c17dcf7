#pragma once
// The card-module calls the run frame, the card screens and the signing exchange make: open the
// signing or the authentication module, log in on the open one, close whichever is open, read the
// user certificate and sign a SHA-256 digest on the open module. A failed call returns the card
// error {domain, code, detail "kansuuName"}.

#include <functional>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"

namespace torvane {

struct CardModules {
    std::function<std::optional<platform::Error>()> connectSigned;
    std::function<std::optional<platform::Error>()> connectAuth;
    std::function<void()> close;
    // The card user's login with a PIN or password, which is kept nowhere.
    std::function<std::optional<platform::Error>(const std::string&)> login;
    // The user certificate ("USERCERT") in DER.
    std::function<std::optional<platform::Error>(platform::Bytes& certificate)> getUserCertificate;
    // The PKCS#1 v1.5 signature of the SHA-256 DigestInfo of `digest`.
    std::function<std::optional<platform::Error>(platform::Bytes& signature, const platform::Bytes& digest)>
        signSha256;
};

// The process's card modules (CardModulesAdapter.cpp).
CardModules defaultCardModules();

}  // namespace torvane
