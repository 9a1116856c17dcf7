#pragma once
// Java's modified UTF-8, the form of texts in a serialised object stream: U+0000 as C0 80 and
// characters beyond U+FFFF as two 3-byte surrogates.

#include <optional>
#include <string>
#include <string_view>

namespace torvane::javatext {

// UTF-8 in, modified UTF-8 out; nullopt when the input is not valid UTF-8.
std::optional<std::string> encode(std::string_view utf8);

// Modified UTF-8 (plain 4-byte UTF-8 also accepted) in, UTF-8 out; nullopt when malformed
// (an unpaired surrogate included).
std::optional<std::string> decode(std::string_view modified);

}  // namespace torvane::javatext
