#pragma once
// The run frame's decisions, free of windows: reading the launcher's request, choosing the first
// screen, opening a card module for a card screen, the forced-termination check and the result
// handed back in the shared suite.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "AppState.h"
#include "CardModules.h"
#include "platform/Bundle.h"
#include "platform/Value.h"

namespace torvane {

class UserDefaults;

// Identifier of the application group whose suite Torvane shares with its launcher.
inline constexpr const char* kSharedSuiteName = "group.jp.norvo.torvane";

// Fills `request` from "SendData", a list of [key, value] pairs (a later pair wins). Elements that
// are not an array of at least two items with a text key are skipped. False when no usable pair
// is there: the run then ends as for an empty request.
bool readRequest(const platform::Value& sendData, AppState::Dictionary& request);

// NoProcedure: an "AppProcessing" that names no procedure; the run cannot start.
enum class FirstScreen {
    None,
    NoProcedure,
    SignedCertLogin,
    UserCertLogin,
    InputPassword,
    ProcessingSend,
    ProcessingReception
};
FirstScreen chooseFirstScreen(const AppState::Dictionary& request);

// What the message page shows when a card module cannot be opened.
struct CardOpenFailure {
    std::int64_t okType = 0;
    std::int64_t cancelType = 0;
    std::string message;  // composed, or empty for a card error outside the table
};

// Opens the signing module (`signing`) or the authentication module, closing any open module
// first. On success clears `pkcsReConnectionFlg` and returns nullopt; on failure composes and
// records the message, closes the module, sets `pkcsReConnectionFlg` and returns the page values.
std::optional<CardOpenFailure> openCardModule(CardModules& modules, bool signing, AppState& state,
                                              const platform::Bundle& bundle);

// True when the suite asks for the termination of process `pid`.
bool forcedTerminationRequested(const AppState::Dictionary& suite, pid_t pid);

// The "ReceiveData" pair list for the request and result; `hktgInfo` is the server login's
// hand-over token held at exit.
platform::Value::Array receiveDataPairs(const AppState::Dictionary& request, const AppState::Dictionary& result,
                                        const std::optional<std::string>& hktgInfo);

// Removes "resProcessID", "SendData" and "ReceiveData" from the suite.
bool initializeCombinationData(UserDefaults& suite);
// Removes the request keys and stores "ReceiveData" in one transaction.
bool writeReceiveData(UserDefaults& suite, const platform::Value::Array& pairs);

}  // namespace torvane
