// Searches over reply pair lists and the check of the signing server's first reply.

#include <gtest/gtest.h>

#include "ServerReplySearch.h"

using namespace torvane;
using Pairs = std::vector<std::array<std::string, 2>>;

TEST(ReplySearch, TagOrTextMatchesWholeAndExactly) {
    const Pairs reply = {{"XOC020", "HUU0176E error"}, {"SCREEN", "XAB010"}, {"XOC020", "second"}, {"ROOT", ""}};
    struct Case {
        std::optional<std::string> tagInfo;
        bool found;
        std::string element;
    };
    const std::vector<Case> cases = {
        {"XOC020", true, "HUU0176E error"},  // the first pair of a repeated tag
        {"XAB010", true, "XAB010"},          // found as a text: the text itself
        {"SCREEN", true, "XAB010"},
        {"xoc020", false, ""},
        {"HUU0176E", false, ""},  // no prefix matching
        {"", true, ""},           // the empty text of ROOT
        {std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tagInfo.value_or("<absent>"));
        std::optional<std::string_view> info;
        if (c.tagInfo) info = *c.tagInfo;
        EXPECT_EQ(searchXMLTag(reply, info), c.found);
        if (c.tagInfo) {
            EXPECT_EQ(getXMLElement(reply, *c.tagInfo), c.element);
        }
    }
    EXPECT_FALSE(searchXMLTag(Pairs{}, std::string_view("XAB010")));
    EXPECT_EQ(getXMLElement(Pairs{}, "XAB010"), "");
    // A text of an earlier pair and the tag of a later one: the tag info itself.
    EXPECT_EQ(getXMLElement(Pairs{{"A", "B"}, {"B", "value"}}, "B"), "B");
}

TEST(ReplySearch, ScreenIdIsTheLastCandidateInTableOrder) {
    const std::vector<std::pair<Pairs, std::optional<std::string>>> cases = {
        {{}, std::nullopt},
        {{{"X", "nothing"}}, std::nullopt},
        {{{"XAB010", "a"}}, "XAB010"},
        {{{"XCB010", ""}, {"XAB010", ""}}, "XCB010"},                   // reply order does not matter
        {{{"F", "XAB010"}}, "XAB010"},                                  // a field holding an ID counts
        {{{"XAB010", ""}, {"XU00S270", ""}}, "XU00S270"},               // error page after page IDs
        {{{"YZB010", ""}, {"XU00S270", ""}}, "YZB010"},
        {{{"SU00S190", ""}}, std::nullopt},                             // service pages are no candidates
        {{{"xab010", ""}}, std::nullopt},
    };
    for (const auto& [reply, id] : cases) EXPECT_EQ(searchScreenID(reply), id);
}

TEST(ReplySearch, ValueAfterTitle) {
    const Pairs reply = {{"XBC050", "before"}, {"LABEL", "受付番号"}, {"X", "受付番号"}, {"XBC050", "12345"}};
    EXPECT_EQ(getXMLElementFromTitle(reply, "受付番号"), "12345");
    EXPECT_EQ(getXMLElementFromTitle(reply, "missing"), "");
    // The title pair itself is not examined for XBC050.
    EXPECT_EQ(getXMLElementFromTitle(Pairs{{"XBC050", "T"}, {"XBC050", "next"}}, "T"), "next");
    EXPECT_EQ(getXMLElementFromTitle(Pairs{{"XBC050", "T"}}, "T"), "");
}

TEST(DigestReplyCheck, Table) {
    using D = platform::Value::Dictionary;
    const std::string doc = "<?xml version=\"1.0\"?><a>あ</a>";  // 31 bytes, 29 characters
    struct Case {
        const char* name;
        D reply;
        D sendData;
        bool dairi;
        std::optional<DigestReplyFault> fault;
    };
    const std::vector<Case> cases = {
        {"sending run is not checked", {}, {{"AppProcessing", "20"}}, false, std::nullopt},
        {"reception run is not checked", {}, {{"AppProcessing", 30}}, false, std::nullopt},
        {"second signature is not checked", {}, {{"AppProcessing", "10"}}, true, std::nullopt},
        {"missing document", {}, {{"AppProcessing", "10"}}, false, DigestReplyFault{"E0018", 4}},
        {"empty document", {{"CLJCC02", ""}}, {{"AppProcessing", "10"}}, false, DigestReplyFault{"E0018", 4}},
        {"upper-case declaration", {{"CLJCC02", "<?XML version=\"1.0\"?>"}}, {{"AppProcessing", "10"}}, false,
         DigestReplyFault{"E0019", 5}},
        {"leading blank", {{"CLJCC02", " " + doc}}, {{"AppProcessing", "10"}}, false, DigestReplyFault{"E0019", 5}},
        {"size in characters", {{"CLJCC02", doc}}, {{"AppProcessing", "10"}, {"Reportsize", "29"}}, false,
         DigestReplyFault{"E0020", 6}},
        {"no size", {{"CLJCC02", doc}}, {{"AppProcessing", "10"}}, false, DigestReplyFault{"E0020", 6}},
        {"size in bytes", {{"CLJCC02", doc}}, {{"AppProcessing", "10"}, {"Reportsize", "31"}}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkDigestReply(c.reply, c.sendData, c.dairi), c.fault);
        int shown = 0;
        EXPECT_EQ(isNormalXML(c.reply, c.sendData, c.dairi, [&](const DigestReplyFault&) { ++shown; }), !c.fault);
        EXPECT_EQ(shown, c.fault ? 1 : 0);
    }
}
