#pragma once
// Values as they may appear in a log: a bounded prefix of each, and nothing of a value whose key
// names a secret.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform::logvalue {

// Bytes of a value a log shows; the rest is given by its length.
inline constexpr std::size_t kShownBytes = 256;
// What stands for a value under a secret's key.
inline constexpr std::string_view kMasked = "********";

// Whether the key's name contains "password", "pin", "token" or "secret", in any case.
bool isSecretKey(std::string_view key);

// The first `bytes` bytes of `text` or fewer, never ending inside a UTF-8 character.
std::string_view head(std::string_view text, std::size_t bytes);

// The text whole when it has at most kShownBytes bytes; else its head and "...(<size> bytes)".
std::string shownText(std::string_view text);
// As shownText(text), with `mask` (which hides parts of a text, such as long digit runs) applied to
// the text, or to its head and the 64 bytes beyond the cut, before it is cut.
std::string shownText(std::string_view text, const std::function<std::string(std::string_view)>& mask);
// kMasked under a secret's key, else shownText(text).
std::string shownEntry(std::string_view key, std::string_view text);
// The value with every text shortened as above, data replaced by its length, and every value
// under a secret's key (at any depth) replaced by kMasked.
Value shownValue(const Value& value);
Value shownValue(const Value::Dictionary& dictionary);

}  // namespace platform::logvalue
