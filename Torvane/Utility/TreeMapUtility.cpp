#include "TreeMapUtility.h"

#include <cstdlib>

#include "platform/Text.h"

namespace torvane {

std::optional<platform::Bytes> TreeMapUtility::getNSDataString(std::string_view text) {
    if (text.size() > 0xFFFF) return std::nullopt;
    platform::Bytes out;
    out.reserve(2 + text.size());
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

platform::Bytes TreeMapUtility::NSStringToNSData(std::string_view text) {
    // Positions count UTF-16 units as the platform's text does; a unit outside ASCII is a
    // character strtoul stops at.
    std::u16string units;
    if (auto u = platform::text::toUtf16(text)) {
        units = std::move(*u);
    } else {
        units.assign(text.begin(), text.end());
        for (auto& c : units) c &= 0xFF;
    }
    auto narrow = [](char16_t c) -> char { return c != 0 && c < 0x80 ? static_cast<char>(c) : 'g'; };
    platform::Bytes out;
    out.reserve(units.size() / 2 + 1);
    for (std::size_t i = 0; i < units.size(); i += 2) {
        char pair[3] = {narrow(units[i]), i + 1 < units.size() ? narrow(units[i + 1]) : '\0', '\0'};
        out.push_back(static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16) & 0xFF));
    }
    return out;
}

std::string TreeMapUtility::NSDataToNSString(std::span<const std::uint8_t> data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace torvane
