#include "CLCBase64Data.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace pictrel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLine = 64;

// 0-63 for the alphabet, 64 for "=", 255 for everything else.
struct DecodeTable {
    unsigned char v[256];
    constexpr DecodeTable() : v() {
        for (auto& x : v) x = 255;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
        v[static_cast<unsigned char>('=')] = 64;
    }
};
constexpr DecodeTable kDecode;

}  // namespace

int64_t CLCBase64Data::calcBase64EncodeSize(int64_t n) {
    if (n <= 0) return 0;
    const int64_t max = std::numeric_limits<int64_t>::max();
    if (n / 3 > max / 5) return 0;
    int64_t chars = 4 * ((n + 2) / 3);
    int64_t lines = (chars + 63) / 64;
    return chars + 2 * lines;
}

int CLCBase64Data::base64Encode(const unsigned char* bytes, std::size_t length, unsigned char** text,
                                std::size_t* textLength) {
    try {
        if (!bytes || length == 0 || !text || !textLength) return kNoInput;
        if (length > static_cast<std::size_t>(std::numeric_limits<int64_t>::max())) return kNoMemory;
        auto size = static_cast<std::size_t>(calcBase64EncodeSize(static_cast<int64_t>(length)));
        if (size == 0) return kNoMemory;
        auto* out = static_cast<unsigned char*>(std::malloc(size + 1));
        if (!out) return kNoMemory;
        unsigned char* o = out;
        std::size_t column = 0;
        std::size_t i = 0;
        auto put4 = [&](unsigned a, unsigned b, unsigned c, unsigned d) {
            o[0] = static_cast<unsigned char>(a);
            o[1] = static_cast<unsigned char>(b);
            o[2] = static_cast<unsigned char>(c);
            o[3] = static_cast<unsigned char>(d);
            o += 4;
            column += 4;
            if (column == kLine) {
                *o++ = '\r';
                *o++ = '\n';
                column = 0;
            }
        };
        for (; i + 3 <= length; i += 3) {
            unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
            put4(kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]);
        }
        if (length - i == 1) {
            unsigned v = unsigned{bytes[i]} << 16;
            put4(kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '=');
        } else if (length - i == 2) {
            unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8);
            put4(kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '=');
        }
        if (column != 0) {
            *o++ = '\r';
            *o++ = '\n';
        }
        *o = 0;
        *text = out;
        *textLength = static_cast<std::size_t>(o - out);
        return kOk;
    } catch (...) {
        return kException;
    }
}

int CLCBase64Data::base64Decode(const unsigned char* text, std::size_t length, unsigned char** bytes,
                                std::size_t* byteLength) {
    try {
        if (!text || length == 0 || !bytes || !byteLength) return kNoInput;
        auto* out = static_cast<unsigned char*>(std::malloc(length / 4 * 3 + 4));
        if (!out) return kNoMemory;
        unsigned char* o = out;
        unsigned acc = 0;
        int have = 0;
        int pad = 0;
        bool ok = true;
        for (std::size_t i = 0; i < length && ok; ++i) {
            unsigned char v = kDecode.v[text[i]];
            if (v == 255) continue;
            if (v == 64) {
                // Padding ends the last group: "xx==" or "xxx=".
                if (have + pad < 2 || ++pad + have > 4) ok = false;
                continue;
            }
            if (pad) {
                ok = false;
                break;
            }
            acc = (acc << 6) | v;
            if (++have == 4) {
                o[0] = static_cast<unsigned char>(acc >> 16);
                o[1] = static_cast<unsigned char>(acc >> 8);
                o[2] = static_cast<unsigned char>(acc);
                o += 3;
                acc = 0;
                have = 0;
            }
        }
        if (ok && pad) {
            if (have + pad != 4) {
                ok = false;
            } else if (have == 2) {
                *o++ = static_cast<unsigned char>(acc >> 4);
            } else {
                o[0] = static_cast<unsigned char>(acc >> 10);
                o[1] = static_cast<unsigned char>(acc >> 2);
                o += 2;
            }
        } else if (ok && have != 0) {
            ok = false;
        }
        if (!ok) {
            std::free(out);
            return kNotConverted;
        }
        *o = 0;
        *bytes = out;
        *byteLength = static_cast<std::size_t>(o - out);
        return kOk;
    } catch (...) {
        return kException;
    }
}

}  // namespace pictrel
