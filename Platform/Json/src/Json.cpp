#include "platform/Json.h"

#include "platform/Text.h"

namespace platform::json {

Value fromJson(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
        return Value(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        Value::Array a;
        a.reserve(j.size());
        for (const auto& item : j) a.push_back(fromJson(item));
        return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        Value::Dictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) d.insert_or_assign(it.key(), fromJson(it.value()));
        return Value(std::move(d));
    }
    default: return Value();
    }
}

std::optional<nlohmann::json> toJson(const Value& v) {
    switch (v.type()) {
    case Value::Type::Null: return nlohmann::json(nullptr);
    case Value::Type::String:
        if (!text::isValidUtf8(v.string())) return std::nullopt;
        return nlohmann::json(v.string());
    case Value::Type::Integer: return nlohmann::json(v.integerValue());
    case Value::Type::Real: return nlohmann::json(v.doubleValue());
    case Value::Type::Boolean: return nlohmann::json(v.boolValue());
    case Value::Type::Bytes:
    case Value::Type::Date: return std::nullopt;
    case Value::Type::Array: {
        auto a = nlohmann::json::array();
        for (const auto& item : v.array()) {
            auto j = toJson(item);
            if (!j) return std::nullopt;
            a.push_back(std::move(*j));
        }
        return a;
    }
    case Value::Type::Dictionary: {
        auto o = nlohmann::json::object();
        for (const auto& [key, item] : v.dictionary()) {
            if (!text::isValidUtf8(key)) return std::nullopt;
            auto j = toJson(item);
            if (!j) return std::nullopt;
            o[key] = std::move(*j);
        }
        return o;
    }
    }
    return std::nullopt;
}

namespace {

// Nesting depth of arrays and objects, strings skipped; guards the recursive conversions.
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<Value> parse(std::string_view text) {
    if (!nestingWithin(text, 256)) return std::nullopt;
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return fromJson(j);
}

std::optional<std::string> dump(const Value& v) {
    auto j = toJson(v);
    if (!j) return std::nullopt;
    return j->dump();
}

}  // namespace platform::json
