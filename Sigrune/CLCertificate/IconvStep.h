#pragma once
// One conversion through iconv from its initial state, for the encoding handlers.

#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Converts `in` into `out` through `cd` from its initial state, as far as both go; the error
// that stopped it (EILSEQ for a descriptor iconv_open could not make), or 0. `in` and `out` are
// advanced past what was converted.
inline int convert(iconv_t cd, const unsigned char*& in, std::size_t& inLeft, unsigned char*& out,
                   std::size_t& outLeft) {
    if (cd == reinterpret_cast<iconv_t>(-1)) return EILSEQ;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(reinterpret_cast<const char*>(in));
    char* op = reinterpret_cast<char*>(out);
    const std::size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
    const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
    in = reinterpret_cast<const unsigned char*>(ip);
    out = reinterpret_cast<unsigned char*>(op);
    return error;
}

// All of `in` converted into `out` (at most `growth` bytes for each byte of `in`); false when it
// does not all go.
inline bool convertAll(iconv_t cd, std::string_view in, std::string& out, std::size_t growth) {
    out.resize(in.size() * growth + 8);
    const auto* ip = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t inLeft = in.size();
    auto* begin = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* op = begin;
    std::size_t outLeft = out.size();
    const bool all = convert(cd, ip, inLeft, op, outLeft) == 0 && inLeft == 0;
    out.resize(static_cast<std::size_t>(op - begin));
    return all;
}

}  // namespace NORVO_LIB_NS
