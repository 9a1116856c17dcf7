// Wire forms built without sending: form-value escaping and the form body.

#include <gtest/gtest.h>

#include "HttpRequest.h"

using namespace torvane;

// Each case pairs an input with the escaped text expected, or with nullopt where the input is not
// well-formed UTF-8 and escapeFormValue must refuse it. Space becomes "+", letters, digits and
// "-_.~" pass unchanged, and "*" is escaped. The halfwidth yen is expected as "%5C", while the
// fullwidth yen keeps its three UTF-8 bytes.
TEST(FormEscaping, Table) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a b", "a+b"},
        {"a+b", "a%2Bb"},
        {"¥100", "%5C100"},
        {"￥100", "%EF%BF%A5100"},
        {"x*y~z", "x%2Ay~z"},
        {"あ", "%E3%81%82"},
        {"A-Z_a.z~09", "A-Z_a.z~09"},
        {":/?#[]@!$&'()*+,;=", "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        {"%20", "%2520"},
        {"\r\n\t", "%0D%0A%09"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
        {"\xFF", std::nullopt},
        {"\xE3\x81", std::nullopt},
        {"\xED\xA0\x80", std::nullopt},  // a surrogate written as UTF-8
    };
    // Streaming `in` into the failure message names the case that failed.
    for (const auto& [in, out] : cases) EXPECT_EQ(escapeFormValue(in), out) << in;
}

TEST(FormBody, FieldsInOrderWithTheTokenMarker) {
    EXPECT_EQ(formBody({}), "");
    EXPECT_EQ(formBody({{"k", ""}}), "k=");
    // Only a value exactly equal to "HktgInf" is written as "oStHktgInf". "hktginf" differs in
    // case and is kept. Fields go in the order given, not sorted.
    EXPECT_EQ(formBody({{"b", "2"}, {"a", "HktgInf"}, {"c", "hktginf"}}), "b=2&a=oStHktgInf&c=hktginf");
    // Keys go as they are.
    EXPECT_EQ(formBody({{"a b", "c"}}), "a b=c");
    // A single value that is not UTF-8 makes the whole body nullopt; the other fields are not sent
    // on their own.
    EXPECT_EQ(formBody({{"ok", "1"}, {"bad", "\xC0\xAF"}}), std::nullopt);
}

TEST(UploadBody, RefusesDocumentsThatAreNotStrictBase64OfUtf8) {
    EXPECT_EQ(uploadBody("t", false, "f", std::nullopt).fault, BuildFault::DocumentMissing);
    // The first text lacks one padding character. The second is correctly padded but has a
    // trailing newline, which strict decoding refuses.
    EXPECT_EQ(uploadBody("t", false, "f", std::string("PD94bWw/Pg=")).fault, BuildFault::DocumentNotBase64);
    EXPECT_EQ(uploadBody("t", false, "f", std::string("PD94bWw/Pg==\n")).fault, BuildFault::DocumentNotBase64);
    // This is well-formed base64, but the bytes it decodes to are not valid UTF-8.
    EXPECT_EQ(uploadBody("t", false, "f", std::string("gqA=")).fault, BuildFault::DocumentNotUtf8);
    auto empty = uploadBody("t", false, "f", std::string(""));
    EXPECT_EQ(empty.fault, BuildFault::None);
    // An empty document still gets its part headers and blank lines. The closing delimiter has 29
    // dashes, two more than the boundary announced in Content-Type.
    EXPECT_TRUE(empty.body.ends_with("Content-Type: text/xml\r\n\r\n\r\n\r\n" + std::string(29, '-') + "7d6232113029c--"));
}
