#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <utility>
#include <vector>
#include <stdexcept>

#include "PlistReader.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace platform::plist {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the property-list epoch.
constexpr double kEpochOffset = 978307200.0;

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

void setError(Error* error, int code, const std::string& text) {
    if (error) *error = Error{"PropertyList", code, {{"message", Value(text)}}};
}

// Why XML 1.0 cannot hold the text (a NUL, a control character other than tab, line feed and
// carriage return, U+FFFE or U+FFFF); nullptr when it can. The text is valid UTF-8.
const char* notXmlText(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0) return "a text holds a NUL character";
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "a text holds a control character";
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
            return "a text holds U+FFFE or U+FFFF";
        }
    }
    return nullptr;
}

bool checkText(const std::string& s, bool xml, std::string& why, const char* notUtf8) {
    if (!text::isValidUtf8(s)) {
        why = notUtf8;
        return false;
    }
    if (const char* bad = notXmlText(s); xml && bad) {
        why = bad;
        return false;
    }
    if (!xml && s.find('\0') != std::string::npos) {
        why = "a text holds a NUL character";
        return false;
    }
    return true;
}

// Long texts of an XML list are left out of libplist's tree: a short placeholder stands in for
// each, and the text, escaped as libplist escapes it, is put in its place in the output. This
// spares copying it into the tree and libplist's growth of its output by pages.
constexpr std::size_t kLargeText = 64 * 1024;

struct LargeTexts {
    std::string tag;  // random: a placeholder is "<tag><index>."
    std::vector<const std::string*> texts;

    std::string placeholder(std::size_t i) const { return tag + std::to_string(i) + "."; }
};

std::string randomTag() {
    static const char hex[] = "0123456789abcdef";
    std::random_device random;
    std::string tag = "norvo-large-text-";
    for (int i = 0; i < 16; ++i) tag += hex[random() & 15];
    return tag + "-";
}

plist_t toNode(const Value& v, std::string& why, int depth, bool xml, LargeTexts* large = nullptr) {
    if (depth > 512) {
        why = "nested too deeply";
        return nullptr;
    }
    switch (v.type()) {
    case Value::Type::Null:
        why = "a null value cannot be stored";
        return nullptr;
    case Value::Type::String:
        if (!checkText(v.string(), xml, why, "a text is not valid UTF-8")) return nullptr;
        if (large && v.string().size() >= kLargeText) {
            large->texts.push_back(&v.string());
            return plist_new_string(large->placeholder(large->texts.size() - 1).c_str());
        }
        return plist_new_string(v.string().c_str());
    case Value::Type::Integer:
        return plist_new_uint(static_cast<uint64_t>(v.integerValue()));
    case Value::Type::Real:
        return plist_new_real(v.doubleValue());
    case Value::Type::Boolean:
        return plist_new_bool(v.boolValue() ? 1 : 0);
    case Value::Type::Bytes: {
        const Bytes& b = v.bytes();
        return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case Value::Type::Date: {
        double rel = v.date().secondsSince1970 - kEpochOffset;
        double sec = std::floor(rel);
        if (!(sec >= std::numeric_limits<int32_t>::min() && sec <= std::numeric_limits<int32_t>::max())) {
            why = "a date lies outside the storable range";
            return nullptr;
        }
        auto usec = static_cast<int32_t>(std::lround((rel - sec) * 1e6));
        if (usec >= 1000000) usec = 999999;
        return plist_new_date(static_cast<int32_t>(sec), usec);
    }
    case Value::Type::Array: {
        plist_t a = plist_new_array();
        for (const auto& item : v.array()) {
            plist_t n = toNode(item, why, depth + 1, xml, large);
            if (!n) {
                plist_free(a);
                return nullptr;
            }
            plist_array_append_item(a, n);
        }
        return a;
    }
    case Value::Type::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [key, item] : v.dictionary()) {
            if (!checkText(key, xml, why, "a key is not valid UTF-8")) {
                plist_free(d);
                return nullptr;
            }
            plist_t n = toNode(item, why, depth + 1, xml, large);
            if (!n) {
                plist_free(d);
                return nullptr;
            }
            plist_dict_set_item(d, key.c_str(), n);
        }
        return d;
    }
    }
    return nullptr;
}

}  // namespace

namespace {

std::optional<Value> parseList(std::string_view data, Error* error, const Limits& limits, bool longTexts,
                               std::string* owned = nullptr) {
    if (data.empty()) {
        setError(error, 1, "empty property list");
        return std::nullopt;
    }
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
        setError(error, 2, "property list too large");
        return std::nullopt;
    }
    std::string why;
    static constexpr std::string_view kBinaryMagic = "bplist00";
    std::optional<Value> v;
    try {
        v = data.substr(0, kBinaryMagic.size()) == kBinaryMagic ? detail::readBinary(data, limits, why)
                                                                : detail::readXml(data, limits, why, longTexts, owned);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::length_error&) {
        why = "out of memory";
    }
    if (!v) setError(error, 3, "malformed property list: " + why);
    return v;
}

}  // namespace

std::optional<Value> parse(std::string_view data, Error* error, const Limits& limits) {
    return parseList(data, error, limits, true);
}

std::optional<Value> parseShortValues(std::string_view data, Error* error, const Limits& limits) {
    return parseList(data, error, limits, false);
}

std::optional<Value> parseConsuming(std::string&& data, Error* error, const Limits& limits) {
    return parseList(data, error, limits, true, &data);
}

std::optional<Value> readFile(const std::string& path, Error* error, std::size_t maxSize, const Limits& limits) {
    std::string reason;
    auto data = files::readRegularFile(path, maxSize, &reason, files::FinalLink::Follow);
    if (!data) {
        setError(error, 4, reason);
        return std::nullopt;
    }
    return parse(*data, error, limits);
}

std::size_t valueCount(const Value& value) {
    std::size_t n = 1;
    if (value.isArray()) {
        for (const auto& item : value.array()) n += valueCount(item);
    } else if (value.isDictionary()) {
        for (const auto& [key, item] : value.dictionary()) n += 1 + valueCount(item);
    }
    return n;
}

namespace {

bool checkXmlValue(const Value& v, std::string& why, int depth) {
    if (depth > 512) {
        why = "nested too deeply";
        return false;
    }
    switch (v.type()) {
    case Value::Type::Null:
        why = "a null value cannot be stored";
        return false;
    case Value::Type::String:
        return checkText(v.string(), true, why, "a text is not valid UTF-8");
    case Value::Type::Array:
        for (const auto& item : v.array()) {
            if (!checkXmlValue(item, why, depth + 1)) return false;
        }
        return true;
    case Value::Type::Dictionary:
        for (const auto& [key, item] : v.dictionary()) {
            if (!checkText(key, true, why, "a key is not valid UTF-8") || !checkXmlValue(item, why, depth + 1)) {
                return false;
            }
        }
        return true;
    default:
        return true;
    }
}

}  // namespace

bool storable(const Value& value, std::string* why) {
    std::string reason;
    if (checkXmlValue(value, reason, 0)) return true;
    if (why) *why = reason;
    return false;
}

namespace {

// The escaped form of a text in libplist's XML output, followed by the carriage-return escape
// serialize() adds: "&", "<", ">" and CR as entities, everything else as it is.
template <class Sink>
bool emitEscaped(std::string_view text, Sink&& sink) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* entity;
        switch (text[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '\r': entity = "&#13;"; break;
        default: continue;
        }
        if (!sink(text.substr(from, i - from)) || !sink(std::string_view(entity))) return false;
        from = i + 1;
    }
    return sink(text.substr(from));
}

// The XML output in pieces: libplist's text around the long texts, and the long texts (escaped
// by emit()).
struct Output {
    std::string small;
    LargeTexts large;
    std::vector<std::pair<std::size_t, std::size_t>> cuts;  // placeholder element: where, how long

    template <class Sink>
    bool emit(Sink&& sink) const {
        std::size_t from = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            const auto [at, length] = cuts[i];
            if (!sink(std::string_view(small).substr(from, at - from)) || !sink(std::string_view("<string>")) ||
                !emitEscaped(*large.texts[i], sink) || !sink(std::string_view("</string>"))) {
                return false;
            }
            from = at + length;
        }
        return sink(std::string_view(small).substr(from));
    }
};

std::optional<std::string> libplistOutput(plist_t root, Format format, Error* error) {
    char* out = nullptr;
    uint32_t len = 0;
    if (format == Format::Xml) {
        plist_to_xml(root, &out, &len);
    } else {
        plist_to_bin(root, &out, &len);
    }
    if (!out) {
        setError(error, 7, "cannot serialise property list");
        return std::nullopt;
    }
    // A carriage return inside a text would come back as a line feed (XML line-end
    // normalisation); as a character reference it comes back as itself. The writer's own line
    // ends are line feeds, so every CR here is part of a text.
    std::string s = format == Format::Xml ? text::replacingOccurrences(std::string_view(out, len), "\r", "&#13;")
                                          : std::string(out, len);
    if (format == Format::Xml) plist_to_xml_free(out);
    else plist_to_bin_free(out);
    return s;
}

std::optional<std::string> serializeWhole(const Value& value, Format format, Error* error) {
    std::string why;
    plist_t root = toNode(value, why, 0, format == Format::Xml);
    if (!root) {
        setError(error, 6, why);
        return std::nullopt;
    }
    PlistPtr holder(root);
    return libplistOutput(root, format, error);
}

// The XML output with the long texts cut out; nullopt with `error` unset when a placeholder is
// not found exactly once where a text stands (the caller then serialises the whole tree).
std::optional<Output> serializeCut(const Value& value, Error* error, bool& failed) {
    Output out;
    out.large.tag = randomTag();
    std::string why;
    plist_t root = toNode(value, why, 0, true, &out.large);
    if (!root) {
        setError(error, 6, why);
        failed = true;
        return std::nullopt;
    }
    PlistPtr holder(root);
    auto small = libplistOutput(root, Format::Xml, error);
    if (!small) {
        failed = true;
        return std::nullopt;
    }
    out.small = std::move(*small);
    std::size_t tags = 0;
    for (auto at = out.small.find(out.large.tag); at != std::string::npos; at = out.small.find(out.large.tag, at + 1)) {
        ++tags;
    }
    if (tags != out.large.texts.size()) return std::nullopt;
    std::size_t from = 0;
    for (std::size_t i = 0; i < out.large.texts.size(); ++i) {
        const std::string element = "<string>" + out.large.placeholder(i) + "</string>";
        auto at = out.small.find(element, from);
        if (at == std::string::npos) return std::nullopt;
        out.cuts.emplace_back(at, element.size());
        from = at + element.size();
    }
    return out;
}

bool hasLargeText(const Value& v) {
    switch (v.type()) {
    case Value::Type::String:
        return v.string().size() >= kLargeText;
    case Value::Type::Array:
        for (const auto& item : v.array()) {
            if (hasLargeText(item)) return true;
        }
        return false;
    case Value::Type::Dictionary:
        for (const auto& [key, item] : v.dictionary()) {
            if (hasLargeText(item)) return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace

namespace {

// libplist's XML layout: one element a line after as many tabs as its depth; "&", "<" and ">"
// escaped, and CR by serialize(); data as base64 lines of 76 - 8 * min(depth, 8) characters,
// each after min(depth, 8) tabs.
constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kXmlTail = "</plist>\n";
constexpr std::size_t kLongestReal = 24;  // "-1.7976931348623157e+308"

std::size_t escapedSize(std::string_view text) {
    std::size_t size = text.size();
    for (char c : text) {
        if (c == '&' || c == '\r') size += 4;
        else if (c == '<' || c == '>') size += 3;
    }
    return size;
}

// The lines of a value at `depth`, its own line ends included.
std::size_t xmlValueSize(const Value& v, std::size_t depth) {
    // An element on one line: "<name>content</name>\n".
    const auto line = [depth](std::size_t name, std::size_t content) { return depth + 2 * name + 5 + content + 1; };
    switch (v.type()) {
    case Value::Type::Null:
        return 0;
    case Value::Type::String:
        return line(6, escapedSize(v.string()));
    case Value::Type::Integer:
        return line(7, std::to_string(v.integerValue()).size());
    case Value::Type::Real:
        return line(4, kLongestReal);
    case Value::Type::Boolean:
        return depth + (v.boolValue() ? 7 : 8) + 1;
    case Value::Type::Date:
        return line(4, 20);
    case Value::Type::Bytes: {
        const std::size_t indent = std::min<std::size_t>(depth, 8);
        const std::size_t width = 76 - 8 * indent;
        const std::size_t base64 = (v.bytes().size() + 2) / 3 * 4;
        const std::size_t lines = (base64 + width - 1) / width;
        return depth + 7 + base64 + lines * (indent + 1) + depth + 8;
    }
    case Value::Type::Array: {
        if (v.array().empty()) return depth + 9;
        std::size_t size = depth + 8 + depth + 9;
        for (const Value& item : v.array()) size += xmlValueSize(item, depth + 1);
        return size;
    }
    case Value::Type::Dictionary: {
        if (v.dictionary().empty()) return depth + 8;
        std::size_t size = depth + 7 + depth + 8;
        for (const auto& [key, item] : v.dictionary()) {
            size += depth + 1 + 11 + escapedSize(key) + 1 + xmlValueSize(item, depth + 1);
        }
        return size;
    }
    }
    return 0;
}

}  // namespace

std::size_t xmlSize(const Value& value) { return kXmlHead.size() + xmlValueSize(value, 0) + kXmlTail.size(); }

std::optional<std::string> serialize(const Value& value, Format format, Error* error) {
    if (format == Format::Xml && hasLargeText(value)) {
        bool failed = false;
        if (auto out = serializeCut(value, error, failed)) {
            std::size_t size = 0;
            out->emit([&](std::string_view piece) { return size += piece.size(), true; });
            std::string s;
            s.reserve(size);
            out->emit([&](std::string_view piece) { return s.append(piece), true; });
            return s;
        }
        if (failed) return std::nullopt;
    }
    return serializeWhole(value, format, error);
}

bool writeFile(const std::string& path, const Value& value, Format format, Error* error, unsigned mode) {
    std::string reason;
    std::optional<Output> cut;
    if (format == Format::Xml && hasLargeText(value)) {
        bool failed = false;
        cut = serializeCut(value, error, failed);
        if (failed) return false;
    }
    bool written;
    if (cut) {
        // Straight from the texts into the file, through a buffer of whole pages.
        written = files::writeFileAtomically(
            path,
            [&](int fd) {
                std::string buffer;
                buffer.reserve(1 << 20);
                auto sink = [&](std::string_view piece) {
                    if (buffer.size() + piece.size() > buffer.capacity()) {
                        if (!files::writeAll(fd, buffer)) return false;
                        buffer.clear();
                        if (piece.size() >= buffer.capacity()) return files::writeAll(fd, piece);
                    }
                    buffer.append(piece);
                    return true;
                };
                return cut->emit(sink) && files::writeAll(fd, buffer);
            },
            mode, &reason);
    } else {
        auto data = serializeWhole(value, format, error);
        if (!data) return false;
        written = files::writeFileAtomically(path, *data, mode, &reason);
    }
    if (!written) {
        setError(error, 8, reason);
        return false;
    }
    return true;
}

}  // namespace platform::plist
