#include "platform/Value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Text.h"

namespace platform {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::size_t skipSpace(std::string_view t, std::size_t i) {
    while (i < t.size() && isAsciiSpace(t[i])) ++i;
    return i;
}

const Value& nullValue() {
    static const Value v;
    return v;
}

}  // namespace

Date Date::now() {
    using namespace std::chrono;
    return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

std::int64_t integerValueOf(std::string_view t) {
    std::size_t i = skipSpace(t, 0);
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT64_MIN is reachable.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    bool overflow = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        int d = t[i] - '0';
        if (overflow) continue;
        if (acc < (min + d) / 10) {
            overflow = true;
            continue;
        }
        acc = acc * 10 - d;
    }
    if (overflow) return negative ? min : std::numeric_limits<std::int64_t>::max();
    if (negative) return acc;
    if (acc == min) return std::numeric_limits<std::int64_t>::max();
    return -acc;
}

int intValueOf(std::string_view t) {
    std::int64_t v = integerValueOf(t);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

double doubleValueOf(std::string_view t) {
    std::size_t i = skipSpace(t, 0);
    std::string s(t.substr(i));
    const char* begin = s.c_str();
    char* end = nullptr;
    double d = text::strtodC(begin, &end);
    if (end == begin) return 0.0;
    return d;
}

bool boolValueOf(std::string_view t) {
    std::size_t i = skipSpace(t, 0);
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < t.size() && t[i] == '0') ++i;
    if (i >= t.size()) return false;
    char c = t[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string textOfInteger(std::int64_t i) { return std::to_string(i); }

std::string textOfReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(d));
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::int64_t Value::integerValue() const {
    switch (type()) {
    case Type::String: return integerValueOf(string());
    case Type::Integer: return std::get<std::int64_t>(v_);
    case Type::Boolean: return std::get<bool>(v_) ? 1 : 0;
    case Type::Real: {
        double d = std::get<double>(v_);
        if (std::isnan(d)) return 0;
        if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    default: return 0;
    }
}

int Value::intValue() const {
    std::int64_t v = integerValue();
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

double Value::doubleValue() const {
    switch (type()) {
    case Type::String: return doubleValueOf(string());
    case Type::Integer: return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Real: return std::get<double>(v_);
    case Type::Boolean: return std::get<bool>(v_) ? 1.0 : 0.0;
    default: return 0.0;
    }
}

bool Value::boolValue() const {
    switch (type()) {
    case Type::String: return boolValueOf(string());
    case Type::Integer: return std::get<std::int64_t>(v_) != 0;
    case Type::Real: return std::get<double>(v_) != 0.0;
    case Type::Boolean: return std::get<bool>(v_);
    default: return false;
    }
}

std::string Value::stringValue() const {
    switch (type()) {
    case Type::String: return string();
    case Type::Integer: return textOfInteger(std::get<std::int64_t>(v_));
    case Type::Real: return textOfReal(std::get<double>(v_));
    case Type::Boolean: return std::get<bool>(v_) ? "1" : "0";
    default: return {};
    }
}

const Value& Value::operator[](const std::string& key) const {
    if (!isDictionary()) return nullValue();
    const auto& d = dictionary();
    auto it = d.find(key);
    return it == d.end() ? nullValue() : it->second;
}

bool Value::contains(const std::string& key) const {
    return isDictionary() && dictionary().count(key) != 0;
}

}  // namespace platform
