// The XML wrappers in the attachment library's form: the handler collects "ID" values, only a
// fatal error ends a parse, and nothing is read from outside.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CLCSAX2Parser.h"
#include "CLCSAXParseHandler.h"
#include "CLCXSax.h"
#include "TempDir.h"

using namespace xmltest_pictrel;

namespace {

// Holds whether Parse succeeded and the IDs the handler gathered, kept even when the parse failed.
struct Collected {
    bool parsed = false;
    std::map<std::string, std::string> ids;
};

// A fresh parser and handler are built per call, and Initialize must come first because
// SetParseHandler fails on a parser that was not initialised. The IDs are read even after a failed
// parse.
Collected collect(const std::string& text) {
    Collected result;
    CLCSAX2Parser parser;
    EXPECT_TRUE(parser.Initialize());
    CLCSAXParseHandler handler;
    EXPECT_TRUE(parser.SetParseHandler(&handler, nullptr, nullptr, &handler, nullptr, nullptr));
    result.parsed = parser.Parse(text.c_str(), "soft", "UTF-8");
    handler.GetIDMap(result.ids);
    return result;
}

}  // namespace

// The cases show that a repeated ID is kept once, a lowercase id or a prefixed gen:ID is ignored,
// an empty ID becomes the key "", and every value is empty. A well-formedness error still leaves
// the IDs seen before it.
TEST(XmlAttachmentForm, CollectsIdAttributesOfEveryElement) {
    struct Case {
        const char* name;
        std::string text;
        bool parsed;
        std::map<std::string, std::string> ids;
    } cases[] = {
        {"ids at every depth",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><D xmlns=\"urn:p\" xmlns:gen=\"urn:g\">"
         "<IT><ZEIMUSHO ID=\"ZEIMUSHO\"><gen:a ID=\"NOZEISHA_ID\"/></ZEIMUSHO><X id=\"lower\" gen:ID=\"prefixed\"/>"
         "<Y ID=\"\"/><Z ID=\"ZEIMUSHO\"/></IT></D>",
         true, {{"", ""}, {"NOZEISHA_ID", ""}, {"ZEIMUSHO", ""}}},
        {"no ids", "<D><a/></D>", true, {}},
        {"undeclared prefix is fatal", "<D><gen:a ID=\"A\"/></D>", false, {}},
        {"not well formed", "<D><a ID=\"A\"></D>", false, {{"A", ""}}},
        {"invalid but well formed: no validation here",
         "<!DOCTYPE D [<!ELEMENT D EMPTY>]><D><a ID=\"A\"/></D>", true, {{"A", ""}}},
    };
    for (const auto& c : cases) {
        auto result = collect(c.text);
        EXPECT_EQ(result.parsed, c.parsed) << c.name;
        EXPECT_EQ(result.ids, c.ids) << c.name;
    }
}

// The ID's value is an external entity naming a temporary file. The test passes only if that
// file's text never reaches any collected ID.
TEST(XmlAttachmentForm, ASecretBehindTheDoctypeIsNeverRead) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path() / "secret.txt", "SECRET-ID");
    std::string text = "<!DOCTYPE D [<!ENTITY s SYSTEM \"file://" + dir.file("secret.txt") +
                       "\">]><D><a ID=\"&s;\"/></D>";
    auto result = collect(text);
    for (const auto& [id, value] : result.ids) EXPECT_EQ(id.find("SECRET"), std::string::npos);
}

// SetParseHandler refuses a parser that was never initialised, and CLCXSax fails to parse before
// Initialize. A second Initialize still succeeds, and a parse error's message carries its line and
// column.
TEST(XmlAttachmentForm, HandlersNeedAReader) {
    CLCSAX2Parser parser;
    CLCSAXParseHandler handler;
    EXPECT_FALSE(parser.SetParseHandler(&handler, nullptr, nullptr, &handler, nullptr, nullptr));
    CLCXSax sax;
    EXPECT_FALSE(sax.Parse("<a/>", "t", "UTF-8"));
    ASSERT_TRUE(sax.Initialize());
    EXPECT_TRUE(sax.Initialize());
    EXPECT_TRUE(sax.Parse("<a/>", "t", "UTF-8"));
    EXPECT_FALSE(sax.Parse("<a>", "t", "UTF-8"));
    EXPECT_NE(sax.GetErrorMessage().find("(行番号: 1, 列番号: "), std::string::npos) << sax.GetErrorMessage();
}
