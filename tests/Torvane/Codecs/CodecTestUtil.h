#pragma once
// Small helpers for the codec tests: bytes from spaced hexadecimal, text as bytes.

#include <cctype>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace codectest {

// "74 00 07" or "740007" -> bytes; characters other than hexadecimal digits are skipped.
inline platform::Bytes hex(std::string_view s) {
    platform::Bytes out;
    int high = -1;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline platform::Bytes bytes(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

inline platform::Bytes cat(std::initializer_list<platform::Bytes> parts) {
    platform::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A text in string form: 74, 2-byte length, bytes.
inline platform::Bytes str(std::string_view s) {
    return cat({{0x74, static_cast<std::uint8_t>(s.size() >> 8), static_cast<std::uint8_t>(s.size())}, bytes(s)});
}

inline platform::Bytes be32(std::size_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

// The byte[] class descriptor in full, as the first array of a stream carries it.
inline const platform::Bytes kXmlHeader = hex("75 72 00 02 5B 42 AC F3 17 F8 06 08 54 E0 02 00 00 78 70");

inline platform::Bytes xmlForm(std::string_view s) { return cat({kXmlHeader, be32(s.size()), bytes(s)}); }
inline platform::Bytes byteForm(std::uint16_t handleLow, const platform::Bytes& b) {
    return cat({{0x75, 0x71, 0x00, 0x7E, static_cast<std::uint8_t>(handleLow >> 8), static_cast<std::uint8_t>(handleLow)},
                be32(b.size()), b});
}

}  // namespace codectest
