// The card-module calls of the run frame, wired to the card access linked into the program.
// This build links no card access: every open fails as a module that cannot be loaded
// (code 6, kansuu number 1 for the authentication module, 2 for the signing module).

#include "CardModules.h"

namespace torvane {

namespace {
platform::Error moduleNotLoaded(int kansuuName) {
    return platform::Error{"getfunctionListfailure", 6, {{"kansuuName", platform::Value(kansuuName)}}};
}
}  // namespace

CardModules defaultCardModules() {
    CardModules modules;
    modules.connectSigned = [] { return std::optional<platform::Error>(moduleNotLoaded(2)); };
    modules.connectAuth = [] { return std::optional<platform::Error>(moduleNotLoaded(1)); };
    modules.close = [] {};
    return modules;
}

}  // namespace torvane
