#pragma once
// Small helpers of the encoding tests.

#include <cstdio>
#include <string>

#include "platform/Text.h"

namespace sigrune_test {

// The UTF-8 bytes of code point `c`.
inline std::string utf8(char32_t c) {
    std::string s;
    platform::text::appendUtf8(s, c);
    return s;
}

// `bytes` in upper-case hexadecimal, as the charset table printers write them.
inline std::string hex(const std::string& bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

}  // namespace sigrune_test
