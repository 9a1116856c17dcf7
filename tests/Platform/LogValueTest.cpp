// Values as logged: a bounded head and the length of a long text, nothing under a secret's key.
#include <gtest/gtest.h>

#include <string>

#include "platform/LogValue.h"

namespace {

using platform::Value;
namespace lv = platform::logvalue;

TEST(LogValue, SecretKeysInAnyCase) {
    const struct {
        const char* key;
        bool secret;
    } cases[] = {
        {"password", true}, {"Password", true},  {"PASSWORD", true},   {"userPassWord2", true},
        {"pin", true},      {"PIN", true},       {"cardPinCode", true}, {"token", true},
        {"hktgToken", true}, {"TOKEN_ID", true}, {"secret", true},     {"clientSecretKey", true},
        {"", false},        {"uid", false},      {"filePath", false},  {"pi", false},
        {"pass", false},    {"tok", false},      {"passw0rd", false},  {"ｐａｓｓｗｏｒｄ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lv::isSecretKey(c.key), c.secret) << c.key;
}

TEST(LogValue, LongTextsShowTheirHeadAndLength) {
    std::string kana;
    for (int i = 0; i < 100; ++i) kana += "あ";  // 300 bytes; the cut falls inside a character
    const struct {
        std::string text, shown;
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {std::string(256, 'x'), std::string(256, 'x')},
        {std::string(257, 'x'), std::string(256, 'x') + "...(257 bytes)"},
        {std::string(10u << 20, 'x'), std::string(256, 'x') + "...(10485760 bytes)"},
        {kana, kana.substr(0, 255) + "...(300 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(lv::shownText(c.text), c.shown);
        EXPECT_EQ(lv::shownEntry("Value", c.text), c.shown);
        EXPECT_EQ(lv::shownEntry("Password", c.text), "********");
    }
}

// The mask sees the head and a little beyond, so a run that crosses the cut is masked too.
TEST(LogValue, MaskAppliesAcrossTheCut) {
    // Runs of twelve digits or more become "[run]".
    const auto hideRuns = [](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            std::size_t end = i;
            while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
            if (end == i) {
                out += s[i++];
                continue;
            }
            out += end - i >= 12 ? std::string("[run]") : std::string(s.substr(i, end - i));
            i = end;
        }
        return out;
    };
    const struct {
        std::string text, shown;
    } cases[] = {
        {std::string(250, 'a') + std::string(40, '7') + std::string(1000, 'b'),
         std::string(250, 'a') + "[run]b...(1290 bytes)"},
        {std::string(250, 'a') + std::string(11, '7') + std::string(1000, 'b'),
         std::string(250, 'a') + std::string(6, '7') + "...(1261 bytes)"},
        {"123456789012", "[run]"},
    };
    for (const auto& c : cases) EXPECT_EQ(lv::shownText(c.text, hideRuns), c.shown);
}

TEST(LogValue, ValuesAreMaskedAtEveryDepth) {
    const std::string longText(300, 'x');
    const Value v(Value::Dictionary{
        {"Password", Value("1234")},
        {"nested", Value(Value::Array{Value(Value::Dictionary{{"cardPIN", Value(Value::Dictionary{{"a", Value(1)}})},
                                                               {"n", Value(7)}})})},
        {"reportData", Value(longText)},
        {"data", Value(platform::Bytes(5000, 1))},
        {"uid", Value("u1")},
        {std::string(300, 'k'), Value(true)},
    });
    const Value expected(Value::Dictionary{
        {"Password", Value("********")},
        {"nested", Value(Value::Array{Value(Value::Dictionary{{"cardPIN", Value("********")}, {"n", Value(7)}})})},
        {"reportData", Value(std::string(256, 'x') + "...(300 bytes)")},
        {"data", Value("(5000 bytes of data)")},
        {"uid", Value("u1")},
        {std::string(256, 'k') + "...(300 bytes)", Value(true)},
    });
    EXPECT_EQ(lv::shownValue(v), expected);
    EXPECT_EQ(lv::shownValue(v.dictionary()), expected);
}

}  // namespace
