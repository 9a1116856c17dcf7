#pragma once
// Strict readers for XML and binary property lists (libplist is used for writing only:
// its 2.2 readers accept truncated XML and abort on malformed binary input).

#include <optional>
#include <string>
#include <string_view>

#include "platform/PropertyList.h"
#include "platform/Value.h"

namespace platform::plist::detail {

// With `longTexts` false, long texts that need no decoding may come back empty. With `owned`
// (the storage of `data`), the longest such text may be made from it.
std::optional<Value> readXml(std::string_view data, const Limits& limits, std::string& why, bool longTexts = true,
                             std::string* owned = nullptr);
std::optional<Value> readBinary(std::string_view data, const Limits& limits, std::string& why);

}  // namespace platform::plist::detail
