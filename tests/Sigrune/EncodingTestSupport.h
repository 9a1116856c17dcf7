#pragma once
// Small helpers of the encoding tests.

#include <iconv.h>
#include <strings.h>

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

// `text` in `encoding` through iconv; "" when it cannot be written. Shift_JIS as Java writes
// ASCII (iconv's SHIFT_JIS has no tilde or backslash): Windows-31J, the same for these texts.
inline std::string iconvTo(const std::string& encoding, const std::string& text) {
    const bool shiftJis = strcasecmp(encoding.c_str(), "Shift_JIS") == 0;
    iconv_t cd = iconv_open(shiftJis ? "CP932" : encoding.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size(), outLeft = out.size();
    char* op = out.data();
    const bool ok = iconv(cd, &in, &inLeft, &op, &outLeft) != static_cast<std::size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &op, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out.resize(static_cast<std::size_t>(op - out.data()));
    return ok ? out : "";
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
