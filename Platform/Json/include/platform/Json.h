#pragma once
// Bridge between Value and JSON.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Value.h"

namespace platform::json {

// JSON null becomes a null Value; integers become Integer (unsigned above the 64-bit signed
// range become Real), other numbers Real.
Value fromJson(const nlohmann::json& j);
// Bytes and dates have no JSON form: nullopt, as the platform's serialiser refuses them.
std::optional<nlohmann::json> toJson(const Value& v);

// Text forms; a parse error or invalid UTF-8 gives nullopt.
std::optional<Value> parse(std::string_view text);
// The same; the longest text of the value may be made from `text`'s storage (left unspecified).
std::optional<Value> parseConsuming(std::string&& text);
std::optional<std::string> dump(const Value& v);

}  // namespace platform::json
