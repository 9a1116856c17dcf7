#include "JavaText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace torvane::javatext {

namespace {

void put3(std::string& out, char32_t u) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
}

void putUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put3(out, c);
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

#if defined(__x86_64__)
// UTF-8 checked 16 bytes at a time with table lookups on the high and low nibbles of each byte
// and of the byte before it; an error bit survives only where a pair of bytes is malformed.
// Sequences longer than two bytes are checked by the positions that must hold continuations.
class Utf8Blocks {
public:
    // Whole 16-byte blocks.
    __attribute__((target("ssse3"))) void feed(const unsigned char* p, std::size_t blocks) {
        for (std::size_t b = 0; b < blocks; ++b, p += 16) {
            __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(input) == 0) {
                error_ = _mm_or_si128(error_, incomplete_);
                incomplete_ = _mm_setzero_si128();
            } else {
                error_ = _mm_or_si128(error_, pairs(input, prev_));
                // A lead byte among the last three whose sequence runs past the block.
                const __m128i max = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                  static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                                  static_cast<char>(0xC0 - 1));
                incomplete_ = _mm_subs_epu8(input, max);
            }
            prev_ = input;
        }
    }

    // The last bytes (fewer than 16), then the verdict.
    __attribute__((target("ssse3"))) bool finish(const unsigned char* p, std::size_t n) {
        if (n > 0) {
            unsigned char last[16] = {};  // padded with ASCII, which ends any sequence left open
            std::memcpy(last, p, n);
            feed(last, 1);
        }
        error_ = _mm_or_si128(error_, incomplete_);
        return _mm_movemask_epi8(_mm_cmpeq_epi8(error_, _mm_setzero_si128())) == 0xFFFF;
    }

private:
    static constexpr char TOO_SHORT = 1 << 0;   // lead not followed by a continuation
    static constexpr char TOO_LONG = 1 << 1;    // continuation after ASCII
    static constexpr char OVERLONG_3 = 1 << 2;  // E0 80..9F
    static constexpr char TOO_LARGE = 1 << 3;   // F4 90.., F5..
    static constexpr char SURROGATE = 1 << 4;   // ED A0..BF
    static constexpr char OVERLONG_2 = 1 << 5;  // C0, C1
    static constexpr char TOO_LARGE_1000 = 1 << 6;
    static constexpr char OVERLONG_4 = 1 << 6;  // F0 80..8F
    static constexpr char TWO_CONTS = static_cast<char>(1 << 7);  // continuation after continuation
    static constexpr char CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

    __attribute__((target("ssse3"))) static __m128i pairs(__m128i input, __m128i prev) {
        const __m128i nibble = _mm_set1_epi8(0x0F);
        __m128i prev1 = _mm_alignr_epi8(input, prev, 15);
        const __m128i byte1High = _mm_setr_epi8(
            TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,  // ASCII
            TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,                                      // continuation
            TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
            TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
        const __m128i byte1Low = _mm_setr_epi8(
            CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000);
        const char cont8 = TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4;
        const char cont9 = TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE;
        const char contAB = TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE;
        const __m128i byte2High = _mm_setr_epi8(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                                                TOO_SHORT, TOO_SHORT, cont8, cont9, contAB, contAB, TOO_SHORT,
                                                TOO_SHORT, TOO_SHORT, TOO_SHORT);
        __m128i special = _mm_and_si128(
            _mm_and_si128(_mm_shuffle_epi8(byte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                          _mm_shuffle_epi8(byte1Low, _mm_and_si128(prev1, nibble))),
            _mm_shuffle_epi8(byte2High, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
        // Two continuations in a row are right only as the third or fourth byte of a sequence.
        __m128i prev2 = _mm_alignr_epi8(input, prev, 14);
        __m128i prev3 = _mm_alignr_epi8(input, prev, 13);
        __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        __m128i must = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
        return _mm_xor_si128(must, special);
    }

    __m128i prev_ = _mm_setzero_si128();
    __m128i incomplete_ = _mm_setzero_si128();
    __m128i error_ = _mm_setzero_si128();
};
#endif

}  // namespace

std::optional<std::string> copyUtf8(std::string_view bytes) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) {
        // Checked and copied in parts small enough to be copied from the cache they were read into.
        constexpr std::size_t kPart = 16 * 1024;
        auto p = reinterpret_cast<const unsigned char*>(bytes.data());
        std::string out;
        out.reserve(bytes.size());
        Utf8Blocks check;
        std::size_t whole = bytes.size() / 16 * 16;
        for (std::size_t i = 0; i < whole; i += kPart) {
            std::size_t n = std::min(kPart, whole - i);
            check.feed(p + i, n / 16);
            out.append(bytes.data() + i, n);
        }
        if (!check.finish(p + whole, bytes.size() - whole)) return std::nullopt;
        out.append(bytes.substr(whole));
        return out;
    }
#endif
    if (!platform::text::isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

std::optional<std::string> encode(std::string_view utf8) {
    if (!platform::text::isValidUtf8(utf8)) return std::nullopt;
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b == 0) {
            out += "\xC0\x80";
            i += 1;
        } else if (b >= 0xF0) {
            char32_t c = ((b & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
                         (utf8[i + 3] & 0x3Fu);
            c -= 0x10000;
            put3(out, 0xD800 + (c >> 10));
            put3(out, 0xDC00 + (c & 0x3FF));
            i += 4;
        } else {
            std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
            out.append(utf8.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::string> decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    auto cont = [&](std::size_t k) { return k < in.size() && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80; };
    auto at = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(in[k]); };
    char32_t high = 0;  // a high surrogate waiting for its low half
    for (std::size_t i = 0; i < in.size();) {
        char32_t b = at(i), c;
        std::size_t n;
        if (b < 0x80) {
            c = b, n = 1;
        } else if (b >= 0xC0 && b < 0xE0 && cont(i + 1)) {
            c = ((b & 0x1F) << 6) | (at(i + 1) & 0x3F), n = 2;
            if (c < 0x80 && c != 0) return std::nullopt;  // overlong, except C0 80
        } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
            c = ((b & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F), n = 3;
            if (c < 0x800) return std::nullopt;
        } else if (b >= 0xF0 && b < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            c = ((b & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
            n = 4;
            if (c < 0x10000 || c > 0x10FFFF) return std::nullopt;
        } else {
            return std::nullopt;
        }
        i += n;
        if (c >= 0xD800 && c < 0xDC00) {
            if (high) return std::nullopt;
            high = c;
            continue;
        }
        if (c >= 0xDC00 && c < 0xE000) {
            if (!high) return std::nullopt;
            c = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
            high = 0;
        } else if (high) {
            return std::nullopt;
        }
        putUtf8(out, c);
    }
    if (high) return std::nullopt;
    return out;
}

}  // namespace torvane::javatext
