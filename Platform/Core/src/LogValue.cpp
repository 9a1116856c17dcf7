#include "platform/LogValue.h"

#include <array>

namespace platform::logvalue {

namespace {

std::string lengthNote(std::size_t size) { return "...(" + std::to_string(size) + " bytes)"; }

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size()) {
            char c = text[at + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) break;
            ++i;
        }
        if (i == word.size()) return true;
    }
    return false;
}

}  // namespace

bool isSecretKey(std::string_view key) {
    static constexpr std::array<std::string_view, 4> kWords = {"password", "pin", "token", "secret"};
    for (std::string_view word : kWords) {
        if (containsIgnoringCase(key, word)) return true;
    }
    return false;
}

std::string_view head(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string shownText(std::string_view text) {
    if (text.size() <= kShownBytes) return std::string(text);
    return std::string(head(text, kShownBytes)) + lengthNote(text.size());
}

std::string shownText(std::string_view text, const std::function<std::string(std::string_view)>& mask) {
    // The margin lets a masked run that crosses the cut be seen whole enough to be masked.
    constexpr std::size_t kMargin = 64;
    if (text.size() <= kShownBytes) return mask(text);
    const std::string masked = mask(head(text, kShownBytes + kMargin));
    return std::string(head(masked, kShownBytes)) + lengthNote(text.size());
}

std::string shownEntry(std::string_view key, std::string_view text) {
    return isSecretKey(key) ? std::string(kMasked) : shownText(text);
}

Value shownValue(const Value& value) {
    switch (value.type()) {
    case Value::Type::String:
        return Value(shownText(value.string()));
    case Value::Type::Bytes:
        return Value("(" + std::to_string(value.bytes().size()) + " bytes of data)");
    case Value::Type::Array: {
        Value::Array out;
        out.reserve(value.array().size());
        for (const Value& item : value.array()) out.push_back(shownValue(item));
        return Value(std::move(out));
    }
    case Value::Type::Dictionary:
        return shownValue(value.dictionary());
    default:
        return value;
    }
}

Value shownValue(const Value::Dictionary& dictionary) {
    Value::Dictionary out;
    for (const auto& [key, item] : dictionary) {
        out.emplace(shownText(key), isSecretKey(key) ? Value(std::string(kMasked)) : shownValue(item));
    }
    return Value(std::move(out));
}

}  // namespace platform::logvalue
