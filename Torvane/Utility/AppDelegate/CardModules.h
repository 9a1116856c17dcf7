#pragma once
// The card-module calls the run frame makes: open the signing or the authentication module, close
// whichever is open. A failed open returns the card error {domain, code, detail "kansuuName"}.

#include <functional>
#include <optional>

#include "platform/Error.h"

namespace torvane {

struct CardModules {
    std::function<std::optional<platform::Error>()> connectSigned;
    std::function<std::optional<platform::Error>()> connectAuth;
    std::function<void()> close;
};

// The process's card modules (CardModulesAdapter.cpp).
CardModules defaultCardModules();

}  // namespace torvane
