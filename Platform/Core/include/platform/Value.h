#pragma once
// A dynamically typed value: text, integer, real, boolean, bytes, date, array or dictionary,
// with the conversions the platform's string and number objects offer.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;

// A point in time, seconds since 1970-01-01T00:00:00Z (may be fractional).
struct Date {
    double secondsSince1970 = 0;
    static Date now();
    bool operator==(const Date&) const = default;
};

class Value {
public:
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;
    enum class Type { Null, String, Integer, Real, Boolean, Bytes, Date, Array, Dictionary };

    Value() = default;
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(bool b) : v_(b) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isString() const { return type() == Type::String; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal() || isBoolean(); }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Direct access; throws std::bad_variant_access when the kind differs.
    const std::string& string() const { return std::get<std::string>(v_); }
    const Bytes& bytes() const { return std::get<Bytes>(v_); }
    const Date& date() const { return std::get<Date>(v_); }
    const Array& array() const { return std::get<Array>(v_); }
    Array& array() { return std::get<Array>(v_); }
    const Dictionary& dictionary() const { return std::get<Dictionary>(v_); }
    Dictionary& dictionary() { return std::get<Dictionary>(v_); }

    // Conversions as the platform makes them. A text is parsed; a number converts;
    // any other kind gives 0, false or the empty text.
    std::int64_t integerValue() const;  // clamped to the 64-bit range
    int intValue() const;               // clamped to the 32-bit range
    double doubleValue() const;
    bool boolValue() const;
    std::string stringValue() const;    // text as is; the text of a number; "" otherwise

    // Dictionary lookup; null Value when absent or when this is not a dictionary.
    const Value& operator[](const std::string& key) const;
    bool contains(const std::string& key) const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::string, std::int64_t, double, bool, Bytes, Date, Array, Dictionary> v_;
};

// The platform's conversions of a text.
std::int64_t integerValueOf(std::string_view text);
int intValueOf(std::string_view text);
double doubleValueOf(std::string_view text);
bool boolValueOf(std::string_view text);
// The text of a number: integers in decimal, reals in their shortest round-trip form.
std::string textOfInteger(std::int64_t i);
std::string textOfReal(double d);

}  // namespace platform
