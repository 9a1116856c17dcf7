#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "CommaDecimalLocale.h"
#include "platform/Json.h"
#include "platform/Value.h"

using platform::Value;

namespace {

struct IntCase {
    const char* text;
    std::int64_t integer;
    int int32;
};

TEST(ValueConversions, IntegerOfText) {
    const IntCase cases[] = {
        {"42", 42, 42},
        {"  \t\n-17abc", -17, -17},
        {"+8", 8, 8},
        {"", 0, 0},
        {"abc", 0, 0},
        {"- 5", 0, 0},
        {"3.99", 3, 3},
        {"00012", 12, 12},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<int>::max()},
        {"9223372036854775808", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<int>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<int>::min()},
        {"-99999999999999999999999", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<int>::min()},
        {"2147483648", 2147483648LL, std::numeric_limits<int>::max()},
        {"\xEF\xBC\x91", 0, 0},  // a full-width digit is not a digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value(c.text).integerValue(), c.integer);
        EXPECT_EQ(Value(c.text).intValue(), c.int32);
    }
}

TEST(ValueConversions, BooleanOfText) {
    const std::pair<const char*, bool> cases[] = {
        {"Y", true}, {"yes", true}, {"T", true}, {"true", true}, {"1", true}, {"9", true},
        {"  -007", true}, {"+0001", true}, {"0", false}, {"000", false}, {"N", false},
        {"false", false}, {"", false}, {" ", false}, {"-0", false}, {"x1", false}, {"0x1", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Value(text).boolValue(), expected);
    }
}

TEST(ValueConversions, TextOfNumbers) {
    EXPECT_EQ(Value(210001).stringValue(), "210001");
    EXPECT_EQ(Value(-1).stringValue(), "-1");
    EXPECT_EQ(Value(2.5).stringValue(), "2.5");
    EXPECT_EQ(Value(0.1).stringValue(), "0.1");
    EXPECT_EQ(Value(3.0).stringValue(), "3");
    EXPECT_EQ(Value(true).stringValue(), "1");
    EXPECT_EQ(Value(platform::Bytes{1, 2}).stringValue(), "");
}

TEST(ValueConversions, NumbersOfNonTexts) {
    EXPECT_EQ(Value(7.9).integerValue(), 7);
    EXPECT_EQ(Value(1e300).integerValue(), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(Value(0.5).boolValue());
    EXPECT_FALSE(Value().boolValue());
    EXPECT_DOUBLE_EQ(Value(" 1.5e3x").doubleValue(), 1500.0);
    EXPECT_EQ(Value(Value::Array{}).integerValue(), 0);
}

// The real of a text is read as the C locale reads it, and the text of a real written so, in any
// locale: a comma-decimal LC_NUMERIC changes neither, nor JSON's reals.
TEST(ValueConversions, RealsReadAndWriteAlikeInACommaDecimalLocale) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, double> reads[] = {
        {"1.5", 1.5},   {" \t\n-0.25kg", -0.25}, {"1,5", 1.0},      {"1.5.2", 1.5},       {".5", 0.5},
        {"2.5e-3", 0.0025}, {"0x1.8p1", 3.0},     {"-Infinity", -inf}, {"1e999", inf},     {"", 0.0},
        {"abc", 0.0},   {",5", 0.0},
    };
    const auto check = [&](const char* where) {
        for (const auto& [text, expected] : reads) {
            SCOPED_TRACE(std::string(where) + ": [" + text + "]");
            EXPECT_EQ(Value(text).doubleValue(), expected);
            EXPECT_EQ(platform::doubleValueOf(text), expected);
        }
        EXPECT_TRUE(std::isnan(Value(" nan").doubleValue())) << where;
        EXPECT_EQ(Value(1.5).stringValue(), "1.5") << where;
        EXPECT_EQ(Value(-2.25e-7).stringValue(), "-2.25e-07") << where;
        // JSON (server replies, native messages) too.
        EXPECT_EQ(platform::json::parse("[1.5, -2.5e-3]"), Value(Value::Array{Value(1.5), Value(-0.0025)})) << where;
        EXPECT_EQ(platform::json::dump(Value(Value::Array{Value(1.5)})), "[1.5]") << where;
    };
    check("C locale");
    testsupport::CommaDecimalLocale german;
    if (!german.built()) GTEST_SKIP() << german.why();
    ASSERT_TRUE(german.enter()) << german.why();
    check("de_DE.UTF-8");
}

TEST(ValueAccess, DictionaryLookupIsSafe) {
    Value d(Value::Dictionary{{"a", Value(1)}});
    EXPECT_EQ(d["a"].integerValue(), 1);
    EXPECT_TRUE(d["missing"].isNull());
    EXPECT_TRUE(Value("text")["a"].isNull());
    EXPECT_TRUE(d.contains("a"));
    EXPECT_FALSE(d.contains("b"));
}

}  // namespace
