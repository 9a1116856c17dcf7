// The message composer: every composition as one table of (inputs -> text, NoticeErrInfo, ResultCode).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AppState.h"
#include "ResultCodeManager.h"
#include "TempDir.h"
#include "platform/PropertyList.h"

using platform::Value;
using torvane::AppState;
using torvane::ResultCodeManager;

namespace {

// The fixture writes three property-list tables into a temporary directory and builds a Bundle
// over that directory, so every ResultCodeManager made from `bundle` reads these tables.
class ComposerTest : public ::testing::Test {
protected:
    // SetUp is also called by hand for each table row, which rewrites the files and resets `state`
    // so that no row sees what an earlier row left.
    void SetUp() override {
        using D = Value::Dictionary;
        // The strings table holds the fallback text and the texts for keys E0015 to E0017. Without
        // it, the keys come back as they are, as MissingTablesLeaveOnlyTheCodes shows.
        platform::plist::writeFile(dir.file("Localizable.strings"),
                                   Value(D{{"UNKNOWN_ERROR_MESSAGE_VIEW", Value("UNKNOWN")},
                                           {"E0015", Value("E15")},
                                           {"E0016", Value("E16")},
                                           {"E0017", Value("E17")}}));
        // The message list is keyed by eight-character ids. Values ending a sentence with U+3002
        // let the first-sentence lookup in getCustomMessage match text that continues past that
        // mark.
        platform::plist::writeFile(dir.file("NorvoMessageList.plist"),
                                   Value(D{{"HUU0176E", Value("HUU0176E expired")},
                                           {"HUU0251E", Value("HUU0251E stopped")},
                                           {"HUU0203W", Value("Already received\u3002 more words")},
                                           {"SU00S180", Value("SU00S180 closed")},
                                           {"XU00S260", Value("XU00S260 halted")},
                                           {"XU00S270", Value("XU00S270 cannot continue")},
                                           {"HUBH0123", Value("Bank failed\u3002")},
                                           {"ABC01234", Value("Two sentences\u3002 first")},
                                           {"NOCU0001", Value("No custom here")}}));
        // These custom texts replace the listed message. NOCU0001 is left out so that the "no
        // custom" rows keep their own text. HTML_KAIGYO in the 176 entry becomes a line feed in
        // the returned text and <BR> in the notice.
        platform::plist::writeFile(dir.file("NorvoCustomMessage.plist"),
                                   Value(D{{"HUU0176E", Value("C176HTML_KAIGYOline2")},
                                           {"HUU0251E", Value("C251")},
                                           {"HUU0203W", Value("C203")},
                                           {"SU00S180", Value("C180")},
                                           {"XU00S260", Value("C260")},
                                           {"XU00S270", Value("C270")},
                                           {"HUBH0123", Value("CBank")},
                                           {"ABC01234", Value("CTwo")}}));
        // NoticeErrInfo is seeded with "previous" so the rows can show which compositions leave it
        // untouched (empty or missing text) and which overwrite it.
        state.reset();
        state.setReceiveDataValue("NoticeErrInfo", Value("previous"));
    }
    // `dir` is declared before `bundle`, and members are built in declaration order, so the
    // directory already exists when `bundle` takes its path.
    testsupport::TempDir dir;
    platform::Bundle bundle{dir.path()};
    AppState state;
};

// L opens the code suffix: a line feed, then a full-width opening parenthesis and "TA-EM". In the
// NoticeErrInfo values the line feed appears as <BR> instead.
const std::string L = "\n\xEF\xBC\x88TA-EM";  // LF and "（TA-EM"
const std::string R = "\xEF\xBC\x89";         // "）"

// Kind picks which of the four composer methods a row calls.
enum class Kind { App, Shomei, Norvo, Pkcs };

struct Case {
    const char* name;
    Kind kind;
    // A missing text and an empty text give the same result in the rows: the fallback text, with
    // NoticeErrInfo left as "previous".
    std::optional<std::string> text;
    // getNorvoErrorMessage takes only the first two numbers, so `c` is 0 and unused in Norvo rows.
    int a, b, c;                 // the numbers in the order of the operation's arguments
    // The flag and `kinou` are written into `state` before the manager is built, so both are in
    // place for the call.
    bool flag;                   // codeErrHasReceiveNoticeInfoFlg before
    int kinou;                   // appErrorKinouName
    std::string expected;
    std::string notice;          // "NoticeErrInfo" after
    // The expected value is -1 wherever the composition is not meant to record a code. Only some
    // Norvo rows expect a nonzero code.
    int resultCode;              // "ResultCode" after
    bool flagAfter;
};

TEST_F(ComposerTest, Compositions) {
    // The rows' codes start with 2 for App, 3 for Shomei, 4 for Norvo and 5 for Pkcs. Among the
    // Norvo rows, an id is taken only when an ASCII or full-width colon sits at UTF-16 index 8.
    // The leading four-byte character counts as two units, which is what puts its colon at index
    // 8. XU00S270 with kinou 6 overwrites the notice with the fallback text. A true flag survives
    // only the SU00S180 and marker rows.
    const Case cases[] = {
        {"app", Kind::App, "T", 6, 2, 1, false, 0, "T" + L + "206201" + R, "T<BR>（TA-EM206201）", -1, false},
        {"app wide numbers", Kind::App, "T", 123, 8, 1, false, 0, "T" + L + "2123801" + R, "T<BR>（TA-EM2123801）", -1, false},
        {"app negative", Kind::App, "T", -1, 7, 2, false, 0, "T" + L + "2-1702" + R, "T<BR>（TA-EM2-1702）", -1, false},
        {"app none", Kind::App, std::nullopt, 6, 2, 1, false, 0, "UNKNOWN", "previous", -1, false},
        {"app empty", Kind::App, "", 6, 2, 1, false, 0, "UNKNOWN", "previous", -1, false},
        {"shomei", Kind::Shomei, "S", 1, 1, 4, false, 0, "S" + L + "310104" + R, "S<BR>（TA-EM310104）", -1, false},
        {"shomei empty", Kind::Shomei, "", 1, 1, 4, false, 0, "UNKNOWN", "previous", -1, false},
        {"pkcs", Kind::Pkcs, "P", 2, 1, 1, false, 0, "P" + L + "520101" + R, "P<BR>（TA-EM520101）", -1, false},
        {"pkcs none", Kind::Pkcs, std::nullopt, 1, 2, 1, false, 0, "UNKNOWN", "previous", -1, false},
        {"norvo empty", Kind::Norvo, "", 1, 5, 0, false, 0, "UNKNOWN", "previous", -1, false},
        {"176 full-width colon", Kind::Norvo, "HUU0176E\xEF\xBC\x9A" "anything", 1, 5, 0, false, 0,
         "C176\nline2" + L + "414176" + R, "C176<BR>line2<BR>（TA-EM414176）", 414176, false},
        {"176 ascii colon", Kind::Norvo, "HUU0176E:x", 1, 5, 0, false, 0, "C176\nline2" + L + "414176" + R,
         "C176<BR>line2<BR>（TA-EM414176）", 414176, false},
        {"251", Kind::Norvo, "HUU0251E:x", 1, 5, 0, false, 0, "C251" + L + "414251" + R, "C251<BR>（TA-EM414251）", 414251, false},
        {"203 first sentence", Kind::Norvo, "HUU0203W:Already received\u3002 other words", 1, 5, 0, false, 0,
         "C203" + L + "418221" + R, "C203<BR>（TA-EM418221）", 418221, false},
        {"colon not at 8", Kind::Norvo, "XX:HUU0176E:x", 3, 5, 0, false, 0, "XX:HUU0176E:x" + L + "435888" + R,
         "XX:HUU0176E:x<BR>（TA-EM435888）", -1, false},
        {"first colon elsewhere, second at 8", Kind::Norvo, "A:CDEFGH:x", 3, 5, 0, false, 0,
         "A:CDEFGH:x" + L + "435888" + R, "A:CDEFGH:x<BR>（TA-EM435888）", -1, false},
        {"full-width first colon elsewhere, second at 8", Kind::Norvo, "A\xEF\xBC\x9A" "CDEFGH:x", 3, 5, 0, false, 0,
         "A\xEF\xBC\x9A" "CDEFGH:x" + L + "435888" + R, "A\xEF\xBC\x9A" "CDEFGH:x<BR>（TA-EM435888）", -1, false},
        {"position in UTF-16 units", Kind::Norvo, "\xF0\xA0\x80\x8B" "ABCDEF:x", 3, 5, 0, false, 0,
         "\xF0\xA0\x80\x8B" "ABCDEF:x" + L + "415888" + R, "\xF0\xA0\x80\x8B" "ABCDEF:x<BR>（TA-EM415888）", -1, false},
        {"HUBH second digit", Kind::Norvo, "HUBH0123:Bank failed\u3002 more", 1, 2, 0, false, 0,
         "CBank" + L + "422012" + R, "CBank<BR>（TA-EM422012）", -1, false},
        {"bare screen id", Kind::Norvo, "SU00S180", 1, 3, 0, false, 0, "C180" + L + "413610" + R,
         "C180<BR>（TA-EM413610）", -1, false},
        {"260", Kind::Norvo, "XU00S260", 1, 3, 0, false, 0, "C260" + L + "413611" + R, "C260<BR>（TA-EM413611）", -1, false},
        {"270 kinou 7", Kind::Norvo, "XU00S270", 1, 3, 0, false, 7, "C270" + L + "413621" + R, "C270<BR>（TA-EM413621）", -1, false},
        {"270 kinou 5", Kind::Norvo, "XU00S270", 1, 3, 0, false, 5, "C270" + L + "413626" + R, "C270<BR>（TA-EM413626）", -1, false},
        {"270 kinou 6", Kind::Norvo, "XU00S270", 1, 3, 0, false, 6, "UNKNOWN", "UNKNOWN", -1, false},
        {"flag kept by 180", Kind::Norvo, "SU00S180", 1, 3, 0, true, 0, "C180" + L + "413610" + R, "C180<BR>（TA-EM413610）", -1, true},
        {"flag, no custom", Kind::Norvo, "NOCU0001:No custom here", 1, 3, 0, true, 0,
         "NOCU0001:No custom here" + L + "418199" + R, "NOCU0001:No custom here<BR>（TA-EM418199）", 418199, false},
        {"flag, other id", Kind::Norvo, "ABC01234:Two sentences\u3002 then more", 1, 3, 0, true, 0,
         "CTwo" + L + "418199" + R, "CTwo<BR>（TA-EM418199）", 418199, false},
        {"other id", Kind::Norvo, "ABC01234:Two sentences\u3002", 1, 3, 0, false, 0, "CTwo" + L + "413123" + R,
         "CTwo<BR>（TA-EM413123）", -1, false},
        {"id and nothing", Kind::Norvo, "ABCD1234:", 3, 5, 0, false, 0, "ABCD1234:" + L + "415888" + R,
         "ABCD1234:<BR>（TA-EM415888）", -1, false},
        {"listed, custom missing", Kind::Norvo, "No custom here", 1, 4, 0, false, 0,
         "No custom here" + L + "414888" + R, "No custom here<BR>（TA-EM414888）", -1, false},
        {"process 10", Kind::Norvo, "plain", 1, 10, 0, false, 0, "plain" + L + "41108" "88" + R, "plain<BR>（TA-EM4110888）", -1, false},
        {"line break", Kind::Norvo, "a\nb", 1, 1, 0, false, 0, "a\nb" + L + "411888" + R, "a<BR>b<BR>（TA-EM411888）", -1, false},
        {"marker 15", Kind::Norvo, "NoRegistrationRequestChangePWNumber", 1, 7, 0, false, 0, "E15" + L + "417777" + R,
         "E15<BR>（TA-EM417777）", -1, false},
        {"marker 16", Kind::Norvo, "NoRegistrationRequestNouzeiCheckNumber", 1, 7, 0, true, 0, "E16" + L + "417777" + R,
         "E16<BR>（TA-EM417777）", -1, true},
        {"marker 17", Kind::Norvo, "NoRegistrationRequestCert", 2, 9, 0, false, 0, "E17" + L + "429777" + R,
         "E17<BR>（TA-EM429777）", -1, false},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags any failure with the row's name, because every row runs inside this
        // one test.
        SCOPED_TRACE(c.name);
        // GoogleTest already ran SetUp before the body, so the first row repeats it. Each later
        // row needs the repeat to drop the previous row's ResultCode, notice and flag.
        SetUp();
        state.setCodeErrHasReceiveNoticeInfoFlg(c.flag);
        state.setAppErrorKinouName(c.kinou);
        // A fresh manager per row keeps any id recorded by an earlier lookup from carrying over.
        ResultCodeManager m(state, bundle);
        std::string got;
        switch (c.kind) {
            case Kind::App: got = m.getAppErrorMessage(c.text, c.a, c.b, c.c); break;
            case Kind::Shomei: got = m.getShomeiServerErrorMessage(c.text, c.a, c.b, c.c); break;
            case Kind::Pkcs: got = m.getPkcsErrorMessage(c.text, c.a, c.b, c.c); break;
            case Kind::Norvo: got = m.getNorvoErrorMessage(c.text, c.a, c.b); break;
        }
        EXPECT_EQ(got, c.expected);
        // Every row reads all four outcomes, including the state side effects, not only the
        // returned text.
        EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").stringValue(), c.notice);
        EXPECT_EQ(state.receiveDataValue("ResultCode").integerValue(), c.resultCode);
        EXPECT_EQ(state.codeErrHasReceiveNoticeInfoFlg(), c.flagAfter);
    }
}

// With an empty directory none of the three tables exists, so composition falls back to raw keys
// and the unreplaced text.
TEST_F(ComposerTest, MissingTablesLeaveOnlyTheCodes) {
    testsupport::TempDir empty;
    platform::Bundle bare(empty.path());
    // This shares the fixture's `state`, which SetUp has already reset and seeded.
    ResultCodeManager m(state, bare);
    // A missing strings table yields the keys themselves.
    EXPECT_EQ(m.getNorvoErrorMessage(std::string("HUU0176E:x"), 1, 5), "HUU0176E:x" + L + "415888" + R);
    // With the tables in place this same text recorded 414176. Without them the ResultCode stays
    // -1, so the custom-table hit appears to be what records it.
    EXPECT_EQ(state.receiveDataValue("ResultCode").integerValue(), -1);
    // The marker still maps to its strings key, E0017, which is returned unchanged because no
    // strings table exists.
    EXPECT_EQ(ResultCodeManager(state, bare).getNorvoErrorMessage(std::string("NoRegistrationRequestCert"), 1, 5),
              "E0017" + L + "415777" + R);
    // The fallback for missing text is likewise the key UNKNOWN_ERROR_MESSAGE_VIEW itself.
    EXPECT_EQ(ResultCodeManager(state, bare).getAppErrorMessage(std::nullopt, 1, 1, 1), "UNKNOWN_ERROR_MESSAGE_VIEW");
}

// getCustomMessage looks up the message-list entry whose text matches the input's first sentence
// (up to U+3002), returns that entry's custom text, and records the id for norvoErrorId.
TEST_F(ComposerTest, CustomLookupTakesTheFirstSentence) {
    ResultCodeManager m(state, bundle);
    EXPECT_EQ(m.getCustomMessage("Two sentences\u3002 whatever follows\u3002"), std::optional<std::string>("CTwo"));
    EXPECT_EQ(m.norvoErrorId(), std::optional<std::string>("ABC01234"));
    // A new manager is used for each lookup so that the id recorded by `m` cannot carry over into
    // the next check.
    ResultCodeManager n(state, bundle);
    // Input with no U+3002 is compared whole and still matches "Two sentences。", the list entry
    // for ABC01234.
    EXPECT_EQ(n.getCustomMessage("Two sentences"), std::optional<std::string>("CTwo"));
    ResultCodeManager o(state, bundle);
    // Empty input matches nothing, so no custom text is returned and no id is recorded.
    EXPECT_EQ(o.getCustomMessage(""), std::nullopt);
    EXPECT_EQ(o.norvoErrorId(), std::nullopt);
}

}  // namespace
