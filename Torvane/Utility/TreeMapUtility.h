#pragma once
// Conversions between texts, hexadecimal texts and bytes shared by the signing-server codecs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace torvane {

class TreeMapUtility {
public:
    // The UTF-8 byte count in 2 big-endian bytes, then the UTF-8 bytes; nullopt when the text
    // has 65,536 bytes or more (the count would not fit).
    static std::optional<platform::Bytes> getNSDataString(std::string_view text);

    // The bytes a hexadecimal text spells: each pair of characters (UTF-16 units) converted as
    // strtoul converts it in base 16, keeping the low 8 bits; an odd last character stands alone.
    static platform::Bytes NSStringToNSData(std::string_view text);

    // Lower-case hexadecimal, two digits a byte.
    static std::string NSDataToNSString(std::span<const std::uint8_t> data);
};

}  // namespace torvane
