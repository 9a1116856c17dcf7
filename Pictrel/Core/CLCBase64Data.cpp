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

// A character's value already moved to its place in a group of four; bit 24 marks a character
// outside the alphabet (padding included).
struct GroupTables {
    uint32_t v[4][256];
    constexpr GroupTables() : v() {
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 256; ++c) {
                unsigned d = kDecode.v[c];
                v[k][c] = d < 64 ? d << (18 - 6 * k) : 1u << 24;
            }
        }
    }
};
constexpr GroupTables kGroup;

// The two characters of every 12-bit value.
struct PairTable {
    char v[4096][2];
    constexpr PairTable() : v() {
        for (int i = 0; i < 4096; ++i) {
            v[i][0] = kAlphabet[i >> 6];
            v[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

inline void encodeGroup(const unsigned char* p, unsigned char* o) {
    const unsigned v = (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
    std::memcpy(o, kPairs.v[v >> 12], 2);
    std::memcpy(o + 2, kPairs.v[v & 0xFFF], 2);
}

}  // namespace

int64_t CLCBase64Data::calcBase64EncodeSize(int64_t n) {
    if (n <= 0) return 0;
    const int64_t max = std::numeric_limits<int64_t>::max();
    if (n / 3 > max / 5) return 0;
    int64_t chars = 4 * ((n + 2) / 3);
    int64_t lines = (chars + 63) / 64;
    return chars + 2 * lines;
}

std::size_t CLCBase64Data::encodeLines(const unsigned char* bytes, std::size_t length, unsigned char* out) {
    static_assert(kLineBytes / 3 * 4 == kLine);
    unsigned char* o = out;
    std::size_t i = 0;
    for (; i + kLineBytes <= length; i += kLineBytes) {
        const unsigned char* p = bytes + i;
        for (std::size_t g = 0; g < kLineBytes; g += 3, o += 4) encodeGroup(p + g, o);
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    std::size_t rest = length - i;
    if (rest == 0) return static_cast<std::size_t>(o - out);
    const unsigned char* p = bytes + i;
    for (; rest >= 3; rest -= 3, p += 3, o += 4) encodeGroup(p, o);
    if (rest == 1) {
        const unsigned v = unsigned{p[0]} << 16;
        o[0] = static_cast<unsigned char>(kAlphabet[v >> 18]);
        o[1] = static_cast<unsigned char>(kAlphabet[(v >> 12) & 63]);
        o[2] = '=';
        o[3] = '=';
        o += 4;
    } else if (rest == 2) {
        const unsigned v = (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8);
        o[0] = static_cast<unsigned char>(kAlphabet[v >> 18]);
        o[1] = static_cast<unsigned char>(kAlphabet[(v >> 12) & 63]);
        o[2] = static_cast<unsigned char>(kAlphabet[(v >> 6) & 63]);
        o[3] = '=';
        o += 4;
    }
    o[0] = '\r';
    o[1] = '\n';
    o += 2;
    return static_cast<std::size_t>(o - out);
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
        std::size_t n = encodeLines(bytes, length, out);
        out[n] = 0;
        *text = out;
        *textLength = n;
        return kOk;
    } catch (...) {
        return kException;
    }
}

bool CLCBase64Data::Decoder::update(const unsigned char* text, std::size_t length, unsigned char* out,
                                    std::size_t* written) {
    unsigned char* o = out;
    std::size_t i = 0;
    while (m_ok && i < length) {
        if (m_have == 0 && m_pad == 0) {
            // Whole groups while all four characters are in the alphabet.
            for (; i + 4 <= length; i += 4, o += 3) {
                const uint32_t v = kGroup.v[0][text[i]] | kGroup.v[1][text[i + 1]] | kGroup.v[2][text[i + 2]] |
                                   kGroup.v[3][text[i + 3]];
                if (v >> 24) break;
                // Four bytes stored, three kept: the next group overwrites the fourth.
                const uint32_t be = __builtin_bswap32(v << 8);
                std::memcpy(o, &be, 4);
            }
            if (i >= length) break;
        }
        const unsigned char v = kDecode.v[text[i++]];
        if (v == 255) continue;
        if (v == 64) {
            // Padding ends the last group: "xx==" or "xxx=".
            if (m_have + m_pad < 2 || ++m_pad + m_have > 4) m_ok = false;
            continue;
        }
        if (m_pad) {
            m_ok = false;
            break;
        }
        m_acc = (m_acc << 6) | v;
        if (++m_have == 4) {
            o[0] = static_cast<unsigned char>(m_acc >> 16);
            o[1] = static_cast<unsigned char>(m_acc >> 8);
            o[2] = static_cast<unsigned char>(m_acc);
            o += 3;
            m_acc = 0;
            m_have = 0;
        }
    }
    *written = static_cast<std::size_t>(o - out);
    return m_ok;
}

bool CLCBase64Data::Decoder::finish(unsigned char* out, std::size_t* written) {
    *written = 0;
    if (m_ok && m_pad) {
        if (m_have + m_pad != 4) {
            m_ok = false;
        } else if (m_have == 2) {
            out[0] = static_cast<unsigned char>(m_acc >> 4);
            *written = 1;
        } else {
            out[0] = static_cast<unsigned char>(m_acc >> 10);
            out[1] = static_cast<unsigned char>(m_acc >> 2);
            *written = 2;
        }
    } else if (m_ok && m_have != 0) {
        m_ok = false;
    }
    return m_ok;
}

int CLCBase64Data::base64Decode(const unsigned char* text, std::size_t length, unsigned char** bytes,
                                std::size_t* byteLength) {
    try {
        if (!text || length == 0 || !bytes || !byteLength) return kNoInput;
        auto* out = static_cast<unsigned char*>(std::malloc(Decoder::capacity(length)));
        if (!out) return kNoMemory;
        Decoder decoder;
        std::size_t n = 0, last = 0;
        if (!decoder.update(text, length, out, &n) || !decoder.finish(out + n, &last)) {
            std::free(out);
            return kNotConverted;
        }
        out[n + last] = 0;
        *bytes = out;
        *byteLength = n + last;
        return kOk;
    } catch (...) {
        return kException;
    }
}

}  // namespace pictrel
