#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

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

plist_t toNode(const Value& v, std::string& why, int depth) {
    if (depth > 512) {
        why = "nested too deeply";
        return nullptr;
    }
    switch (v.type()) {
    case Value::Type::Null:
        why = "a null value cannot be stored";
        return nullptr;
    case Value::Type::String:
        if (!text::isValidUtf8(v.string())) {
            why = "a text is not valid UTF-8";
            return nullptr;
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
            plist_t n = toNode(item, why, depth + 1);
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
            if (!text::isValidUtf8(key)) {
                why = "a key is not valid UTF-8";
                plist_free(d);
                return nullptr;
            }
            plist_t n = toNode(item, why, depth + 1);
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

std::optional<Value> parse(std::string_view data, Error* error) {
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
    std::optional<Value> v = data.substr(0, kBinaryMagic.size()) == kBinaryMagic ? detail::readBinary(data, why)
                                                                                : detail::readXml(data, why);
    if (!v) setError(error, 3, "malformed property list: " + why);
    return v;
}

std::optional<Value> readFile(const std::string& path, Error* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        setError(error, 4, "cannot open " + path);
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        setError(error, 5, "cannot read " + path);
        return std::nullopt;
    }
    return parse(ss.str(), error);
}

std::optional<std::string> serialize(const Value& value, Format format, Error* error) {
    std::string why;
    plist_t root = toNode(value, why, 0);
    if (!root) {
        setError(error, 6, why);
        return std::nullopt;
    }
    PlistPtr holder(root);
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
    std::string s(out, len);
    if (format == Format::Xml) plist_to_xml_free(out);
    else plist_to_bin_free(out);
    // An XML reader turns a literal CR (and CR LF) into LF: text keeps its CR as a reference.
    if (format == Format::Xml && s.find('\r') != std::string::npos) {
        std::string escaped;
        escaped.reserve(s.size() + 64);
        for (char c : s) {
            if (c == '\r') {
                escaped += "&#13;";
            } else {
                escaped += c;
            }
        }
        s.swap(escaped);
    }
    return s;
}

bool writeFile(const std::string& path, const Value& value, Format format, Error* error, unsigned mode) {
    auto data = serialize(value, format, error);
    if (!data) return false;
    std::string reason;
    if (!files::writeFileAtomically(path, *data, mode, &reason)) {
        setError(error, 8, reason);
        return false;
    }
    return true;
}

}  // namespace platform::plist
