#include "platform/Json.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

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
// (printable ASCII but '"' and '\\') gets a short placeholder, and the text takes the
// placeholder's place in the value afterwards. A placeholder is trusted only where it ends up
// as a whole string value, once; otherwise the whole text is parsed as it is.
constexpr std::size_t kLongText = 64 * 1024;

struct Cut {
    std::string tag;  // the placeholder of cut i is "<tag><i>."
    std::vector<std::string_view> texts;
    std::vector<bool> placed;

    std::string placeholder(std::size_t i) const { return tag + std::to_string(i) + "."; }
};

bool standsForItself(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

std::optional<std::string> cutLongTexts(std::string_view text, Cut& cut) {
    if (text.size() < kLongText) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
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
    if (runs.empty()) return std::nullopt;
    static const char hex[] = "0123456789abcdef";
    std::random_device random;
    cut.tag = "norvo-long-text-";
    for (int k = 0; k < 16; ++k) cut.tag += hex[random() & 15];
    cut.tag += "-";
    if (text.find(cut.tag) != std::string_view::npos) return std::nullopt;
    std::string out;
    std::size_t from = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        out.append(text.substr(from, runs[k].first - from)).append(cut.placeholder(k));
        cut.texts.push_back(text.substr(runs[k].first, runs[k].second - runs[k].first));
        from = runs[k].second;
    }
    out.append(text.substr(from));
    cut.placed.assign(runs.size(), false);
    return out;
}

// Puts the cut texts back; false when a placeholder is not a whole string value or stands in a
// key or inside another text.
// `taken` (when not null) is the text left for the caller to put in place.
bool restoreLongTexts(Value& v, Cut& cut, std::pair<std::size_t, Value*>* taken) {
    if (v.isString()) {
        const std::string& s = v.string();
        if (s.find(cut.tag) == std::string::npos) return true;
        for (std::size_t k = 0; k < cut.texts.size(); ++k) {
            if (s == cut.placeholder(k)) {
                if (cut.placed[k]) return false;
                cut.placed[k] = true;
                if (taken && taken->first == k) {
                    taken->second = &v;
                } else {
                    v = Value(std::string(cut.texts[k]));
                }
                return true;
            }
        }
        return false;
    }
    if (v.isArray()) {
        for (auto& item : v.array()) {
            if (!restoreLongTexts(item, cut, taken)) return false;
        }
    } else if (v.isDictionary()) {
        for (auto& [key, item] : v.dictionary()) {
            if (key.find(cut.tag) != std::string::npos || !restoreLongTexts(item, cut, taken)) return false;
        }
    }
    return true;
}

std::optional<Value> parseWhole(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return fromJson(j);
}

// With `owned` (the text itself), the longest cut text is made from it, not copied.
std::optional<Value> parseText(std::string_view text, std::string* owned) {
    if (!nestingWithin(text, 256)) return std::nullopt;
    Cut cut;
    if (auto shorter = cutLongTexts(text, cut)) {
        auto v = parseWhole(*shorter);
        std::pair<std::size_t, Value*> taken{0, nullptr};
        for (std::size_t k = 1; k < cut.texts.size(); ++k) {
            if (cut.texts[k].size() > cut.texts[taken.first].size()) taken.first = k;
        }
        if (v && restoreLongTexts(*v, cut, owned ? &taken : nullptr) &&
            std::find(cut.placed.begin(), cut.placed.end(), false) == cut.placed.end()) {
            if (taken.second) {
                const std::string_view longest = cut.texts[taken.first];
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
