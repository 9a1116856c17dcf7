#pragma once
// The card-module calls the run frame and the card screens make: open the signing or the
// authentication module, log in on the open one, close whichever is open. A failed call returns
// the card error {domain, code, detail "kansuuName"}.

#include <functional>
#include <optional>
#include <string>

#include "platform/Error.h"

namespace torvane {

struct CardModules {
    std::function<std::optional<platform::Error>()> connectSigned;
    std::function<std::optional<platform::Error>()> connectAuth;
    std::function<void()> close;
    // The card user's login with a PIN or password, which is kept nowhere.
    std::function<std::optional<platform::Error>(const std::string&)> login;
};

// The process's card modules (CardModulesAdapter.cpp).
CardModules defaultCardModules();

}  // namespace torvane
