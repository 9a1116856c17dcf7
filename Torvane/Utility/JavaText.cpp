#include "JavaText.h"

#include "platform/Text.h"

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

}  // namespace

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
