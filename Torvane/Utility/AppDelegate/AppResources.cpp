/*
 * Loads Torvane's bundle once, on first use, and looks message keys up in it.
 */
#include "AppResources.h"

namespace torvane {

const platform::Bundle& torvaneBundle() {
    static const platform::Bundle bundle = platform::Bundle::forProgram("Torvane");
    return bundle;
}

std::string localizedString(const std::string& key) { return torvaneBundle().localizedString(key); }

}  // namespace torvane
