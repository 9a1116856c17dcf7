#pragma once
// Torvane's bundle: resources in "Torvane.resources" beside the program.

#include <string>

#include "platform/Bundle.h"

namespace torvane {

const platform::Bundle& torvaneBundle();
// The text of a message key in the default strings table; a missing key yields the key itself.
std::string localizedString(const std::string& key);

}  // namespace torvane
