#pragma once
// Small helpers of the encoding tests.

#include <cstdio>
#include <string>
#include <vector>

#include "JavaEncodings.h"
#include "PageDocument.h"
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

// Every encoding name the signer takes: the names Java's parser opens that it does not refuse.
inline std::vector<std::string> acceptedEncodingNames() {
    static const struct {
        const char* name;
        bool readOtherwise;
    } names[] = {
#include "JavaCharsetNames.inc"
    };
    sigrune::registerPageEncodings();
    std::vector<std::string> accepted;
    for (const auto& n : names) {
        if (sigrune::javaEncodingRefusal(n.name).empty()) accepted.push_back(n.name);
    }
    return accepted;
}

}  // namespace sigrune_test
