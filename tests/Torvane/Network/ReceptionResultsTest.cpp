// The reception pages of the filing server read into the run's result, with the real state and
// composer; the requests they start are recorded.

#include <gtest/gtest.h>

#include "RecordingRun.h"

using namespace torvane;
using namespace testrun;
using A = Value::Array;

namespace {

// A server text not in the message lists, composed with the given digit and process name.
std::string unlisted(const std::string& text, int digit, int processName) {
    return text + "\n（TA-EM4" + std::to_string(digit) + std::to_string(processName) + "888）";
}

Pairs uploadPage(const std::vector<std::pair<std::string, std::string>>& lines) {
    Pairs pairs = {{"XHC160", "R-100"}, {"XHC170", "T-7"}};
    for (const auto& [label, value] : lines) {
        pairs.push_back({"XHC060", label});
        pairs.push_back({"XHC070", value});
    }
    return pairs;
}

Pairs receptionPage(const std::vector<std::pair<std::string, std::string>>& lines) {
    Pairs pairs = {{"XU00S100", ""}, {"XJB020", "handover-2"}, {"XJC330", "https://f.example/next"}};
    for (const auto& [label, value] : lines) {
        pairs.push_back({"ULA00020", label});
        pairs.push_back({"ULA00030", value});
    }
    return pairs;
}

}  // namespace

TEST(ReceptionResults, BlankTexts) {
    for (const char* blank : {"", " ", "\u3000"}) EXPECT_TRUE(isBlankText(blank)) << blank;
    for (const char* text : {"  ", "\u3000\u3000", " a", "a", "\t", "\u3000 "}) EXPECT_FALSE(isBlankText(text)) << text;
}

// The upload-result page (step 4) and the receipt page (step 8) without error information.
TEST(ReceptionResults, UploadAndReceiptPagesWithoutError) {
    struct Case {
        std::int64_t step;
        std::string errorInfo;
        std::int64_t summary;
    };
    for (const Case& c : std::vector<Case>{{4, "", 9}, {4, " ", 9}, {4, "\u3000", 9}, {8, "", 15}, {8, " ", 15}}) {
        RecordingRun run(c.step);
        const auto page = c.step == 4 ? uploadPage({{"受付日時", "2026/12/12 10:00"}, {"エラー情報", c.errorInfo}})
                                      : Pairs{{"XEC050", "受付日時"}, {"XEC060", "2026/12/12 10:00"},
                                                      {"XEC050", "エラー情報"}, {"XEC060", c.errorInfo}};
        immediateNotificationParser(page, run);
        EXPECT_EQ(run.resultCode(), 0) << c.step;
        EXPECT_EQ(run.get("ReceiptTime"), Value("2026/12/12 10:00"));
        EXPECT_EQ(run.summaries, (std::vector<std::int64_t>{c.summary}));
        EXPECT_TRUE(run.requests.empty());
        EXPECT_TRUE(run.pages.empty());
        if (c.step == 4) {
            EXPECT_EQ(run.get("ReceiptNo"), Value("R-100"));
            EXPECT_EQ(run.get("TetsuzukiID"), Value("T-7"));
        }
    }
}

// Error information: recorded with its code; at the receipt page the user sees it and the run fails.
TEST(ReceptionResults, ErrorInformationOnUploadAndReceiptPages) {
    {
        RecordingRun run(4);
        immediateNotificationParser(uploadPage({{"エラー情報", "  "}}), run);  // two blanks are not blank
        EXPECT_EQ(run.resultCode(), 413199);
        EXPECT_EQ(run.get("NoticeErrInfo"), Value("  <BR>（TA-EM414888）"));
        EXPECT_EQ(run.summaries, (std::vector<std::int64_t>{10}));
        EXPECT_TRUE(run.pages.empty());
    }
    {
        RecordingRun run(8);
        immediateNotificationParser(Pairs{{"XEC050", "エラー情報"}, {"XEC060", "申告に誤りがあります"}}, run);
        EXPECT_EQ(run.pages, (std::vector<testrun::Page>{{1, 0, unlisted("申告に誤りがあります", 1, 8), "", NextView::None}}));
        EXPECT_TRUE(run.state.pkcsReConnectionFlg());
        EXPECT_EQ(run.resultCode(), -1);
        EXPECT_EQ(run.summaries, (std::vector<std::int64_t>{16}));
    }
}

// Two server messages are answered at once: the page is asked for again with the current token,
// and nothing else of the page is done.
TEST(ReceptionResults, ExpiredOrStoppedUserNumberAsksAgain) {
    struct Case {
        std::int64_t step;
        std::string message;
        std::string url;
        std::int64_t code;
    };
    for (const Case& c : std::vector<Case>{{4, "HUU0176E:有効期限切れ", "https://f.example/0", 414176},
                                           {8, "HUU0251E:停止", "https://f.example/8", 414251}}) {
        RecordingRun run(c.step);
        immediateNotificationParser(uploadPage({{"エラー情報", c.message}, {"受付日時", "t"}}), run);
        EXPECT_EQ(run.summaries, (std::vector<std::int64_t>{11})) << c.message;
        EXPECT_EQ(run.requests, (std::vector<Request>{{"form", {{"oStHktgInf", "tok-1"}}, c.url, ""}}));
        EXPECT_EQ(run.resultCode(), c.code);
        EXPECT_TRUE(run.pages.empty());
        EXPECT_TRUE(run.get("ReceiptTime").isNull());  // a later line is not visited
    }
    RecordingRun noToken(4);
    noToken.share.hktgInfo.reset();
    immediateNotificationParser(uploadPage({{"エラー情報", "HUU0176E:x"}}), noToken);
    ASSERT_EQ(noToken.requests.size(), 1u);
    EXPECT_EQ(noToken.requests[0].fields, (FormFields{{"oStHktgInf", ""}}));
}

// A label stays in force until the next of its family; an empty label stores nothing; lines are
// visited in page order; a later value under one label wins.
TEST(ReceptionResults, NoticeLabelsOfTheUploadAndReceiptPages) {
    RecordingRun run(4);
    immediateNotificationParser(Pairs{{"XHC070", "before any label"},
                                              {"XHC060", "受付日時"},
                                              {"XHC070", "first"},
                                              {"XHC070", "second"},
                                              {"XEC050", ""},
                                              {"XEC060", "HUU0176E:x"},
                                              {"XHC060", ""},
                                              {"XHC070", "HUU0251E:y"}},
                                run);
    EXPECT_EQ(run.get("ReceiptTime"), Value("second"));
    EXPECT_EQ(run.resultCode(), 0);
    EXPECT_TRUE(run.requests.empty());
    EXPECT_EQ(run.summaries, (std::vector<std::int64_t>{9}));

    // The date comes first on the page, so it is stored before the follow-up ends the visit.
    RecordingRun ordered(4);
    immediateNotificationParser(uploadPage({{"受付日時", "t1"}, {"エラー情報", "HUU0176E:x"}}), ordered);
    EXPECT_EQ(ordered.get("ReceiptTime"), Value("t1"));
    EXPECT_EQ(ordered.requests.size(), 1u);
}

TEST(ReceptionResults, NoReceptionResultPageWritesNothing) {
    RecordingRun run(5);
    const Value::Dictionary before = run.state.receiveDataDic();
    EXPECT_FALSE(uketsukeKekkaParse(Pairs{{"ULA00020", "受付番号"}, {"ULA00030", "1"}, {"XJD470", ""}}, run));
    EXPECT_EQ(run.state.receiveDataDic(), before);
    EXPECT_TRUE(run.summaries.empty());
    EXPECT_TRUE(run.shareData.empty());
}

TEST(ReceptionResults, ReceptionResultWithoutError) {
    for (std::int64_t step : {5, 9}) {
        RecordingRun run(step);
        run.setReceiveDataValue("ResultCode", Value(-1));
        run.setReceiveDataValue("TetsuzukiID", Value("kept"));
        run.setReceiveDataValue("ReceiptNo", Value("old"));
        // The marker may also stand as a text.
        Pairs page = receptionPage({{"受付日時", "2026/12/12"}, {"氏名", "ノルボ"}});
        page[0] = {"XSC010", "XU00S100"};
        EXPECT_FALSE(uketsukeKekkaParse(page, run));
        EXPECT_EQ(run.resultCode(), 0);
        EXPECT_EQ(run.get("NoticeErrInfo"), Value(""));
        EXPECT_EQ(run.get("TransferInfo"), Value("handover-2"));
        EXPECT_EQ(run.get("ReceiptTime"), Value("2026/12/12"));
        EXPECT_TRUE(run.get("ReceiptNo").isNull());  // no such line: removed
        EXPECT_EQ(run.get("TetsuzukiID"), Value("kept"));
        EXPECT_EQ(run.get("ReceiveNoticeDetailList"),
                  Value(A{Value(A{"受付日時", "2026/12/12"}), Value(A{"氏名", "ノルボ"})}));
        EXPECT_EQ(run.summaries, (std::vector<std::int64_t>{step == 9 ? 17 : 12}));
        EXPECT_EQ(run.shareData, (std::vector<ShareData>{{"handover-2", {}, {}, {}}}));
    }
    RecordingRun fresh(5);
    uketsukeKekkaParse(receptionPage({}), fresh);
    EXPECT_EQ(fresh.get("TetsuzukiID"), Value(""));
}

// Error information: every line composed, joined by "<BR>", and the next server message gets 418199.
TEST(ReceptionResults, ReceptionResultWithErrorLines) {
    for (std::int64_t step : {5, 9}) {
        RecordingRun run(step);
        EXPECT_FALSE(uketsukeKekkaParse(
            receptionPage({{"受付番号", "R-9"}, {"エラー情報", "第一の誤り"}, {"エラー情報", "HUBH0001E:第二"}}), run));
        const std::string expected = "第一の誤り<BR>（TA-EM415888）<BR>HUBH0001E:第二<BR>（TA-EM425888）";
        EXPECT_EQ(run.get("NoticeErrInfo"), Value(expected));
        EXPECT_EQ(run.get("DisagreementErrorFlg"), Value("0"));
        EXPECT_EQ(run.resultCode(), 418199);
        EXPECT_TRUE(run.state.codeErrHasReceiveNoticeInfoFlg());
        EXPECT_EQ(run.get("ReceiptNo"), Value("R-9"));
        EXPECT_EQ(run.summaries, (std::vector<std::int64_t>{step == 9 ? 18 : 13}));
        // The lines are handed back as received.
        EXPECT_EQ(run.get("ReceiveNoticeDetailList"),
                  Value(A{Value(A{"受付番号", "R-9"}), Value(A{"エラー情報", "第一の誤り"}),
                          Value(A{"エラー情報", "HUBH0001E:第二"})}));
    }
}

TEST(ReceptionResults, FilingDataNotYetReceived) {
    RecordingRun run(5);
    run.setReceiveDataValue("ResultCode", Value(-1));
    uketsukeKekkaParse(receptionPage({{"エラー情報", std::string(kNotYetReceived) + "しばらくお待ちください。"}}), run);
    EXPECT_EQ(run.get("DisagreementErrorFlg"), Value("1"));
    EXPECT_FALSE(run.state.codeErrHasReceiveNoticeInfoFlg());
    EXPECT_EQ(run.resultCode(), -1);  // as the composer left it
    ASSERT_EQ(run.shareData.size(), 2u);
    EXPECT_EQ(run.shareData[1], (ShareData{"handover-2", "SU00S100", "https://f.example/next", {}}));
}

TEST(ReceptionResults, DirectReceptionNotice) {
    RecordingRun run(5);
    run.setReceiveDataValue("DirectURL", Value("old"));
    Pairs page = receptionPage({});
    page.push_back({"XJD470", ""});
    page.push_back({"XJD500", "D-1"});
    page.push_back({"XJD510", "DT"});
    page.push_back({"XJD550", "https://f.example/direct"});
    EXPECT_TRUE(uketsukeKekkaParse(page, run));
    EXPECT_EQ(run.get("DirectReceiptNo"), Value("D-1"));
    EXPECT_EQ(run.get("DirectTetsuzukiID"), Value("DT"));
    EXPECT_EQ(run.get("DirectURL"), Value("https://f.example/direct"));
    EXPECT_EQ(run.shareData.back(), (ShareData{"handover-2", "SU00S100", "https://f.example/direct", {}}));

    RecordingRun bare(5);
    EXPECT_TRUE(uketsukeKekkaParse(Pairs{{"XU00S100", ""}, {"XJD470", ""}}, bare));
    for (const char* key : {"DirectReceiptNo", "DirectTetsuzukiID", "DirectURL", "TransferInfo"})
        EXPECT_EQ(bare.get(key), Value("")) << key;
}

// The two walks over the lines differ: a blank label is a label for the dictionary only, and a
// value before any label belongs to neither.
TEST(ReceptionResults, DictionaryAndDetailListWalks) {
    const Pairs lines = {{"ULA00030", "orphan"}, {"ULA00020", "A"}, {"ULA00030", "1"},
                                 {"ULA00020", " "},      {"ULA00030", "2"}, {"ULA00030", "\u3000"},
                                 {"ULA00020", "A"},      {"ULA00030", "3"}};
    RecordingRun run(5);
    EXPECT_EQ(getReceiveNoticeDetailList(lines),
              (A{Value(A{"A", "1"}), Value(A{"A", "2"}), Value(A{"A", "3"})}));
    EXPECT_EQ(getUketsukeKekkaDictionary(lines, run), (Value::Dictionary{{"A", "3"}, {" ", "2"}}));
}
