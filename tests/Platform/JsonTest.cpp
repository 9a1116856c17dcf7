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
