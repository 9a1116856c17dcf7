#pragma once
// A locale whose decimal separator is a comma (de_DE.UTF-8), built with localedef into a folder of
// its own, so that no installed locale is needed.

#include <map>
#include <optional>
#include <string>

#include "TempDir.h"

namespace testsupport {

class CommaDecimalLocale {
public:
    // Builds the locale; built() is false when localedef cannot (no locale sources), why() says why.
    CommaDecimalLocale();
    // Puts the C locale and LOCPATH back when enter() changed them.
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool built() const { return built_; }
    const std::string& why() const { return why_; }

    // LOCPATH and LC_ALL that put the locale in force in a child process.
    std::map<std::string, std::string> environment() const;

    // Puts the locale in force in this process (LOCPATH, setlocale(LC_ALL)); false, with why(),
    // when a number is not then written with a comma.
    bool enter();

private:
    TempDir dir_;
    bool built_ = false;
    bool entered_ = false;
    std::string why_;
    std::optional<std::string> oldLocpath_;
};

}  // namespace testsupport
