#include "platform/Json.h"

#include <utility>
#include <vector>

#include "platform/LongTexts.h"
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


// Long string literals are taken out before the parser sees them, which would build each byte by
// byte and copy it twice: a literal of at least kLongText characters that stand for themselves
// (printable ASCII but '"' and '\\') gets a placeholder (platform/LongTexts.h).
constexpr std::size_t kLongText = 64 * 1024;

bool standsForItself(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

std::vector<std::pair<std::size_t, std::size_t>> longLiterals(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    if (text.size() < kLongText) return runs;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i++] != '"') continue;
        const std::size_t start = i;
        while (i < text.size() && standsForItself(text[i])) ++i;
        if (i < text.size() && text[i] == '"' && i - start >= kLongText) runs.emplace_back(start, i);
        // The rest of the literal, escapes included.
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        ++i;
    }
    return runs;
}

std::optional<Value> parseWhole(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return fromJson(j);
}

// With `owned` (the text itself), the longest cut text is made from it, not copied.
std::optional<Value> parseText(std::string_view text, std::string* owned) {
    if (!nestingWithin(text, 256)) return std::nullopt;
    const auto runs = longLiterals(text);
    LongTextCut cut;
    std::string shorter;
    if (!runs.empty() && cut.cut(text, runs, shorter)) {
        auto v = parseWhole(shorter);
        std::pair<std::size_t, Value*> taken{0, nullptr};
        for (std::size_t k = 1; k < runs.size(); ++k) {
            if (cut.texts()[k].size() > cut.texts()[taken.first].size()) taken.first = k;
        }
        if (v && cut.restore(*v, true, owned ? &taken : nullptr)) {
            if (taken.second) {
                const std::string_view longest = cut.texts()[taken.first];
                owned->erase(0, static_cast<std::size_t>(longest.data() - owned->data()));
                owned->resize(longest.size());
                *taken.second = Value(std::move(*owned));
            }
            return v;
        }
    }
    return parseWhole(text);
}

}  // namespace

std::optional<Value> parse(std::string_view text) { return parseText(text, nullptr); }

std::optional<Value> parseConsuming(std::string&& text) { return parseText(text, &text); }

std::optional<std::string> dump(const Value& v) {
    auto j = toJson(v);
    if (!j) return std::nullopt;
    return j->dump();
}

}  // namespace platform::json
