/*
 * Builds a de_DE.UTF-8 locale with localedef into the object's own temporary folder. Child
 * processes use it through the LOCPATH and LC_ALL pair from environment(). This process uses it
 * through enter(), which checks the result by formatting 1.5. The destructor undoes enter() only
 * when enter() got past the build check: it puts back the C locale and restores or unsets LOCPATH.
 */
#include "CommaDecimalLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Process.h"

namespace testsupport {

namespace {
constexpr const char* kName = "de_DE.UTF-8";
}

CommaDecimalLocale::CommaDecimalLocale() {
    auto made = run({"localedef", "-i", "de_DE", "-f", "UTF-8", dir_.file(kName)});
    // localedef exits non-zero for warnings too, having built the locale.
    built_ = made.exitCode == 0 || std::filesystem::exists(dir_.path() / kName);
    if (!built_) why_ = "localedef cannot build " + std::string(kName) + ": " + made.err;
}

CommaDecimalLocale::~CommaDecimalLocale() {
    if (!entered_) return;
    std::setlocale(LC_ALL, "C");
    oldLocpath_ ? setenv("LOCPATH", oldLocpath_->c_str(), 1) : unsetenv("LOCPATH");
}

std::map<std::string, std::string> CommaDecimalLocale::environment() const {
    return {{"LOCPATH", dir_.path().string()}, {"LC_ALL", kName}};
}

bool CommaDecimalLocale::enter() {
    if (!built_) return false;
    if (!entered_) {
        // LOCPATH is saved only on the first enter(), so a second call cannot overwrite the saved
        // value with the one the first call set.
        if (const char* old = std::getenv("LOCPATH")) oldLocpath_ = old;
        entered_ = true;
    }
    setenv("LOCPATH", dir_.path().c_str(), 1);
    if (!std::setlocale(LC_ALL, kName)) {
        why_ = std::string("setlocale refuses ") + kName;
        return false;
    }
    // setlocale can succeed and still leave a period as separator; "%.1f" of 1.5 must come out as
    // "1,5" for the locale to count as entered.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::string(probe) != "1,5") {
        why_ = std::string("1.5 is written ") + probe + " in " + kName;
        return false;
    }
    return true;
}

}  // namespace testsupport
