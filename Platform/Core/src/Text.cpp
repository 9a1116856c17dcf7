#include "platform/Text.h"

#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace platform::text {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or -1 on an
// invalid sequence (then i advances by one byte).
long decodeOne(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n;
    char32_t cp;
    char32_t min;
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; min = 0x10000; }
    else { ++i; return -1; }
    for (int k = 1; k <= n; ++k) {
        if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) { ++i; return -1; }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return -1; }
    i += n + 1;
    return static_cast<long>(cp);
}

template <typename Pred>
std::string trim(std::string_view s, Pred isTrimmed) {
    // Find the first and last code points outside the set (an invalid byte counts as outside).
    std::size_t i = 0, start = s.size();
    while (i < s.size()) {
        std::size_t at = i;
        long cp = decodeOne(s, i);
        if (cp < 0 || !isTrimmed(static_cast<char32_t>(cp))) {
            start = at;
            break;
        }
    }
    if (start == s.size()) return {};
    // An ASCII byte is always a code point of its own: trailing ASCII needs no decoding.
    auto ascii = [&](std::size_t k) { return static_cast<unsigned char>(s[k]) < 0x80; };
    std::size_t end = s.size();
    while (end > start && ascii(end - 1) && isTrimmed(static_cast<char32_t>(s[end - 1]))) --end;
    if (!ascii(end - 1)) {
        end = start;
        for (i = start; i < s.size();) {
            long cp = decodeOne(s, i);
            if (cp < 0 || !isTrimmed(static_cast<char32_t>(cp))) end = i;
        }
    }
    return std::string(s.substr(start, end - start));
}

// Runs iconv over the whole input; nullopt on any invalid, incomplete or unconvertible input.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in,
                                   std::size_t* errorOffset) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (errorOffset) *errorOffset = 0;
        return std::nullopt;
    }
    std::string out;
    std::vector<char> buf(4096);
    char* inp = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    bool ok = true;
    auto drain = [&](char* outp) { out.append(buf.data(), outp - buf.data()); };
    while (ok && inLeft > 0) {
        char* outp = buf.data();
        std::size_t outLeft = buf.size();
        std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        drain(outp);
        if (r == static_cast<std::size_t>(-1)) {
            if (errno != E2BIG) ok = false;  // EILSEQ or EINVAL (truncated)
        } else if (r != 0) {
            ok = false;  // an irreversible conversion: not allowed in strict mode
        }
    }
    if (ok) {
        char* outp = buf.data();
        std::size_t outLeft = buf.size();
        if (iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<std::size_t>(-1)) ok = false;
        drain(outp);
    }
    if (!ok && errorOffset) *errorOffset = in.size() - inLeft;
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(std::string_view s) {
    // The well-formed sequences of the Unicode standard (no overlong form, no surrogate, nothing
    // above U+10FFFF), checked in place; runs of ASCII eight bytes at a time.
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    const auto end = p + s.size();
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (p < end) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (end - p < 2 || !continuation(p[1])) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
            if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return false;
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return false;
            if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<std::u16string> toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        long cp = decodeOne(s, i);
        if (cp < 0) return std::nullopt;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::optional<std::string> fromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::size_t utf16Length(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        long cp = decodeOne(s, i);
        n += cp >= 0x10000 ? 2 : 1;
    }
    return n;
}

std::optional<std::string> utf16Substring(std::string_view s, std::size_t location, std::size_t length) {
    // Walk code points, tracking UTF-16 offsets and byte offsets.
    std::size_t total = utf16Length(s);
    if (location > total || length > total - location) return std::nullopt;
    std::size_t endUnit = location + length;
    std::size_t unit = 0, i = 0;
    std::size_t startByte = s.size(), endByte = s.size();
    bool haveStart = false;
    while (i < s.size()) {
        std::size_t at = i;
        long cp = decodeOne(s, i);
        std::size_t width = cp >= 0x10000 ? 2 : 1;
        // A start inside this character's units widens down to the character.
        if (!haveStart && location < unit + width) {
            startByte = at;
            haveStart = true;
        }
        // An end inside this character's units widens up past the character.
        if (haveStart && endUnit <= unit) {
            endByte = at;
            break;
        }
        unit += width;
    }
    if (!haveStart) startByte = s.size();
    if (length == 0) endByte = startByte;
    return std::string(s.substr(startByte, endByte - startByte));
}

bool isWhitespace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isWhitespaceOrNewline(char32_t c) {
    return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimWhitespace(std::string_view s) { return trim(s, isWhitespace); }
std::string trimWhitespaceAndNewlines(std::string_view s) { return trim(s, isWhitespaceOrNewline); }

std::optional<std::string> decodeCp932(std::string_view bytes, std::size_t* errorOffset) {
    return convert("UTF-8", "CP932", bytes, errorOffset);
}

std::optional<std::string> encodeCp932(std::string_view utf8, std::size_t* errorOffset) {
    if (!isValidUtf8(utf8)) {
        if (errorOffset) {
            std::size_t i = 0;
            while (i < utf8.size()) {
                std::size_t at = i;
                if (decodeOne(utf8, i) < 0) { *errorOffset = at; break; }
            }
        }
        return std::nullopt;
    }
    return convert("CP932", "UTF-8", utf8, errorOffset);
}

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode64(const std::uint8_t* p, std::size_t n) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < n) {
        std::uint32_t v = p[i] << 16;
        if (i + 1 < n) v |= p[i + 1] << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string base64Encode(const Bytes& data) { return encode64(data.data(), data.size()); }

std::string base64Encode(std::string_view data) {
    return encode64(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::optional<Bytes> base64Decode(std::string_view text, bool ignoreWhitespace) {
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int have = 0, pad = 0;
    for (char ch : text) {
        if (ignoreWhitespace && (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')) continue;
        int v;
        if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if (ch == '+') v = 62;
        else if (ch == '/') v = 63;
        else if (ch == '=') {
            if (have < 2 || ++pad > 2) return std::nullopt;
            acc <<= 6;
            if (++have == 4) {
                out.push_back(static_cast<std::uint8_t>(acc >> 16));
                if (pad == 1) out.push_back(static_cast<std::uint8_t>((acc >> 8) & 0xFF));
                have = 0;
                acc = 0;
            }
            continue;
        } else {
            return std::nullopt;
        }
        if (pad) return std::nullopt;  // data after padding
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>((acc >> 8) & 0xFF));
            out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
            have = 0;
            acc = 0;
        }
    }
    if (have != 0) return std::nullopt;
    return out;
}

std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement) {
    if (target.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(target); at != std::string_view::npos; at = text.find(target, from)) {
        if (from == 0) out.reserve(text.size());
        out.append(text.substr(from, at - from)).append(replacement);
        from = at + target.size();
    }
    if (from == 0) return std::string(text);
    out.append(text.substr(from));
    return out;
}

std::string escapedForLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [&out](unsigned char c) {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A whole UTF-8 character is kept unless it is a C1 control (U+0080..U+009F); anything
            // else goes byte by byte.
            const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            const std::string_view character = text.substr(i, length);
            if (character.size() == length && isValidUtf8(character) &&
                !(c == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0)) {
                out += character;
                i += length;
                continue;
            }
            hex(c);
        }
        ++i;
    }
    return out;
}

double strtodC(const char* text, char** end) {
    // glibc hands out its built-in C locale here; it allocates nothing.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (!c) throw std::bad_alloc();
    return strtod_l(text, end, c);
}

}  // namespace platform::text
