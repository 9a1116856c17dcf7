#pragma once
// Suite files made on the fly: a launcher's request and a key of its own that an answer keeps,
// as XML written by hand or as a binary list built object by object.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace suitefiles {

using platform::Value;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A binary property list built object by object; references are one byte, offsets eight.
class BinaryList {
public:
    std::uint8_t ascii(std::string_view text) { return add(marker(0x5, text.size()) + std::string(text)); }
    // `units` UTF-16 units of `unit`.
    std::uint8_t utf16(char16_t unit, std::size_t units) {
        std::string o = marker(0x6, units);
        o.reserve(o.size() + 2 * units);
        for (std::size_t i = 0; i < units; ++i) o += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
        return add(std::move(o));
    }
    std::uint8_t array(const std::vector<std::uint8_t>& refs) {
        return add(marker(0xA, refs.size()) + std::string(refs.begin(), refs.end()));
    }
    std::uint8_t dictionary(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& entries) {
        std::string o = marker(0xD, entries.size());
        for (const auto& e : entries) o += static_cast<char>(e.first);
        for (const auto& e : entries) o += static_cast<char>(e.second);
        return add(std::move(o));
    }
    // The list with `top` at its top.
    std::string bytes(std::uint8_t top) const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const std::string& o : objects_) {
            offsets.push_back(out.size());
            out += o;
        }
        const std::uint64_t table = out.size();
        for (std::uint64_t o : offsets) out += be(o, 8);
        out += std::string(6, '\0') + '\x08' + '\x01';
        return out + be(objects_.size(), 8) + be(top, 8) + be(table, 8);
    }

private:
    static std::string be(std::uint64_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    }
    static std::string marker(std::uint8_t type, std::uint64_t count) {
        if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
        return std::string(1, static_cast<char>(type << 4 | 0xF)) + '\x13' + be(count, 8);
    }
    std::uint8_t add(std::string object) {
        objects_.push_back(std::move(object));
        return static_cast<std::uint8_t>(objects_.size() - 1);
    }
    std::vector<std::string> objects_;
};

// A suite as the launcher leaves it: the request, and a key of its own (`filler`) that an answer
// keeps.
inline const Value kSendData(Value::Array{Value(Value::Array{Value("AppProcessing"), Value("10")})});

inline Value suiteWith(Value filler) {
    return Value(Value::Dictionary{{"SendData", kSendData}, {"Filler", std::move(filler)}});
}

inline std::string xmlSuite(const std::string& fillerElement, const std::string& after = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>SendData</key>"
           "<array><array><string>AppProcessing</string><string>10</string></array></array>"
           "<key>Filler</key>" +
           fillerElement + "</dict></plist>\n" + after;
}

// The same suite in a binary list, its filler an array of `copies` references to one text of
// `units` times `unit`, and a text of `pad` bytes.
inline std::string binarySuite(char16_t unit, std::size_t units, int copies, std::size_t pad = 0) {
    BinaryList b;
    const auto text = unit < 0x80 ? b.ascii(std::string(units, static_cast<char>(unit))) : b.utf16(unit, units);
    std::vector<std::uint8_t> refs(copies, text);
    refs.push_back(b.ascii(std::string(pad, 'a')));
    const auto filler = b.array(refs);
    const auto pairList = b.array({b.array({b.ascii("AppProcessing"), b.ascii("10")})});
    return b.bytes(b.dictionary({{b.ascii("SendData"), pairList}, {b.ascii("Filler"), filler}}));
}

}  // namespace suitefiles
