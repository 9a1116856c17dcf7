#include <gtest/gtest.h>

#include <string>

#include "platform/Json.h"

using platform::Value;

namespace {

TEST(Json, RoundTripsEveryJsonKind) {
    auto v = platform::json::parse(R"({"s":"申告","i":-3,"r":1.25,"b":true,"n":null,"a":[1,"x",{"k":[]}]})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["s"], Value("申告"));
    EXPECT_EQ((*v)["i"], Value(-3));
    EXPECT_EQ((*v)["r"], Value(1.25));
    EXPECT_EQ((*v)["b"], Value(true));
    EXPECT_TRUE((*v)["n"].isNull());
    EXPECT_TRUE((*v).contains("n"));
    ASSERT_EQ((*v)["a"].array().size(), 3u);
    auto text = platform::json::dump(*v);
    ASSERT_TRUE(text);
    EXPECT_EQ(platform::json::parse(*text), v);
}

TEST(Json, RefusesWhatJsonCannotHold) {
    EXPECT_FALSE(platform::json::dump(Value(platform::Bytes{1})));
    EXPECT_FALSE(platform::json::dump(Value(Value::Array{Value(platform::Date{0})})));
    EXPECT_FALSE(platform::json::dump(Value(std::string("\xff"))));
}

TEST(Json, BadTextIsAnErrorNotACrash) {
    const std::string cases[] = {"", "{", "[1,", "{\"a\":}", "\"\xff\"", "nul", std::string(100000, '['),
                                 "{\"a\":" + std::string(300, '[')};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.substr(0, 20));
        EXPECT_FALSE(platform::json::parse(c));
    }
}

}  // namespace

namespace {

// Long texts take a shorter road through the parser; the value must be the one the whole
// document gives.
TEST(Json, LongTextsReadAsTheWholeDocumentGives) {
    const std::string run(70 * 1024, 'A');
    const std::string b64 = [] {
        std::string s;
        for (int i = 0; i < 70 * 1024; ++i) s += "ABCxyz09+/="[i % 11];
        return s;
    }();
    const std::string cases[] = {
        R"({"k":")" + run + R"("})",
        R"({"a":")" + run + R"(","b":[")" + b64 + R"(",")" + run + R"("],"c":{"d":")" + b64 + R"("}})",
        R"([")" + run + R"(",1,true,null])",
        R"({")" + run + R"(":"key"})",                                  // a long key
        R"({"k":")" + run + R"(","k":")" + b64 + R"("})",                // the later duplicate wins
        R"({"k":")" + run + R"(\n\u00e9\"x"})",                         // escapes after the run
        R"({"k":"\t)" + run + R"("})",                                  // escapes before it
        R"({"k":")" + run + "\xc3\xa9" + R"("})",                       // UTF-8 after it
        R"({"k":")" + run + "\xff" + R"("})",                           // bad UTF-8 after it
        R"({"k":")" + run,                                              // unterminated
        R"({"k":")" + run + R"(" x})",                                  // garbage after it
        R"({"k":")" + run + R"("}})",
        R"({"k":"norvo-long-text-0123456789abcdef-0.", "l":")" + run + R"("})",
        R"("norvo-long-text-)" + run + R"(")",
        "\"" + run + "\"",
    };
    for (const auto& doc : cases) {
        SCOPED_TRACE(doc.substr(0, 40) + "..." + doc.substr(doc.size() - 20));
        auto j = nlohmann::json::parse(doc, nullptr, false);
        std::optional<Value> expected;
        if (!j.is_discarded()) expected = platform::json::fromJson(j);
        EXPECT_EQ(platform::json::parse(doc), expected);
        EXPECT_EQ(platform::json::parseConsuming(std::string(doc)), expected);
    }
}

}  // namespace
