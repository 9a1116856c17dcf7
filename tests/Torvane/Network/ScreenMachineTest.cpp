// The run following the filing server from page to page: requests, screens, pages, result codes.

#include <gtest/gtest.h>

#include "RecordingRun.h"

using namespace torvane;
using namespace testrun;

namespace {

// All links the runs below are meant to follow are https links on this host. The refusal cases
// later use another host, a plain http link or a host name that only begins with f.example, and
// none of those is followed.
const std::string kLink = "https://f.example/link";

// One row of the request table. A fresh run is built from step and processType, given the three
// dictionaries and fed page. Afterwards it must hold exactly the listed requests, hand-over token
// and steps, with no page view and no step failure.
struct Hop {
    const char* name;
    std::int64_t processType;
    std::int64_t step;
    Value::Dictionary sendData;
    Value::Dictionary appInfo;
    Value::Dictionary receiveData;
    Pairs page;
    std::vector<Request> requests;
    std::optional<std::string> token;  // the hand-over token after the page
    std::vector<std::int64_t> steps;   // steps taken
};

}  // namespace

// Pages answered by a request to the link the page gives, with the page's hand-over token.
TEST(ScreenMachine, RequestsFollowThePages) {
    // The form fields most rows expect: only oStHktgInf, holding the T2 token that each row's page
    // gives under its tag ending in 020.
    const FormFields token{{"oStHktgInf", "T2"}};
    // Rows worth tracing. The card login posts to the XAC150 link even though XAC090 is also
    // present, while the password login uses XAC090. The user ID is whichever sendData field the
    // appInfo key names, so U1 or Z9. TransmissionType counts whether it is text or number. The
    // menu page XBB010 has no link, so the request goes to a fixed address chosen by route: /10
    // for the card route, /5 for the password route, and /12 when DisagreementErrorFlg is 1.
    const std::vector<Hop> hops = {
        {"card login", 1, 0, {{"TransmissionType", "1"}}, {}, {},
         {{"XAB020", "T2"}, {"XAC150", kLink}, {"XAC090", "https://f.example/pw"}, {"XAB010", ""}},
         {{"form", token, kLink, ""}}, "T2", {1}},
        {"password login with the user's number", 2, 2, {{"TransmissionType", "0"}, {"UserNo", "U1"}, {"TaxAccountantNo", "Z9"}},
         {{"inputPasswordUserIdentificationNoListKey", "UserNo"}, {"inputPasswordPasswordKey", "pw"}}, {},
         {{"XAB020", "T2"}, {"XAC090", kLink}, {"XAB010", ""}},
         {{"form", {{"oStHktgInf", "T2"}, {"oStInputUserId", "U1"}, {"oStInputPwd", "pw"}}, kLink, ""}}, "T2", {}},
        {"password login with the tax accountant's number", 2, 2,
         {{"TransmissionType", 0}, {"UserNo", "U1"}, {"TaxAccountantNo", "Z9"}},
         {{"inputPasswordUserIdentificationNoListKey", "TaxAccountantNo"}, {"inputPasswordPasswordKey", "pw"}}, {},
         {{"XAB020", "T2"}, {"XAC090", kLink}, {"XAB010", ""}},
         {{"form", {{"oStHktgInf", "T2"}, {"oStInputUserId", "Z9"}, {"oStInputPwd", "pw"}}, kLink, ""}}, "T2", {}},
        {"card menu", 1, 1, {}, {}, {}, {{"YUB020", "T2"}, {"YUC070", kLink}, {"YUB010", ""}},
         {{"form", token, kLink, ""}}, "T2", {}},
        {"intermediate page", 0, 1, {}, {}, {}, {{"XIB020", "T2"}, {"XIC320", kLink}, {"XIB010", ""}},
         {{"form", token, kLink, ""}}, "T2", {}},
        {"reception result without notice", 2, 4, {}, {}, {}, {{"XJB020", "T2"}, {"XJC330", kLink}, {"XJB010", ""}},
         {{"form", token, kLink, ""}}, "T2", {5}},
        {"menu after a login, card route", 1, 1, {{"TransmissionType", 1}}, {}, {}, {{"XBB020", "T2"}, {"XBB010", ""}},
         {{"form", token, "https://f.example/10", ""}}, "T2", {}},
        {"menu after a login, password route", 2, 2, {{"TransmissionType", "0"}}, {}, {}, {{"XBB020", "T2"}, {"XBB010", ""}},
         {{"form", token, "https://f.example/5", ""}}, "T2", {}},
        {"menu when the data has not arrived", 2, 2, {}, {}, {{"DisagreementErrorFlg", "1"}},
         {{"XBB020", "T2"}, {"XBB010", ""}}, {{"form", token, "https://f.example/12", ""}}, "T2", {}},
        {"send page", 2, 2, {{"SendRequestType", "2"}}, {}, {}, {{"XGB020", "T2"}, {"XGC090", kLink}, {"XGB010", ""}},
         {{"senddata", token, kLink, "2"}}, "T2", {4}},
        {"certificate upload when the data has not arrived", 2, 2, {}, {}, {{"DisagreementErrorFlg", "1"}},
         {{"XDB020", "T2"}, {"XDC100", kLink}, {"XDB010", ""}}, {{"multipart", token, kLink, ""}}, "T2", {8}},
        {"password change follows", 3, 7, {}, {}, {}, {{"XOB020", "T2"}, {"XOC050", kLink}, {"XOB010", ""}},
         {{"form", token, kLink, ""}}, "T2", {}},
        {"number registration follows", 4, 3, {}, {}, {}, {{"XOB020", "T2"}, {"XOC050", kLink}, {"XOB010", ""}},
         {{"form", token, kLink, ""}}, "T2", {}},
        {"send with a login, whatever the page", 7, 0, {{"SendRequestType", "1"}}, {}, {},
         {{"XGB020", "T2"}, {"XGC090", kLink}, {"XCB010", ""}}, {{"senddata", token, kLink, "1"}}, "T2", {4}},
    };
    // Each row gets its own run, so no token, step or request carries over from one row to the
    // next. The dictionaries are set before completeXMLParseArray because the answer to the page
    // depends on them.
    for (const Hop& h : hops) {
        SCOPED_TRACE(h.name);
        RecordingRun run(h.step, h.processType);
        run.state.setSendDataDic(h.sendData);
        run.state.setAppInfoDic(h.appInfo);
        for (const auto& [k, v] : h.receiveData) run.setReceiveDataValue(k, v);
        completeXMLParseArray(h.page, run);
        EXPECT_EQ(run.requests, h.requests);
        EXPECT_EQ(run.share.hktgInfo, h.token);
        EXPECT_EQ(run.stepsTaken, h.steps);
        // These pages must be answered by a request alone: neither a page view nor a failed step
        // may appear.
        EXPECT_TRUE(run.pages.empty());
        EXPECT_EQ(run.stepFailures, 0);
    }
}

// A send with login (process type 7) that meets the send page becomes an ordinary type 2 run and
// logs I0004. The page has no pair ending in 010, so no screen ID is recorded.
TEST(ScreenMachine, SendWithLoginGoesOnAsALoginDriver) {
    RecordingRun run(0, 7);
    completeXMLParseArray(Pairs{{"XGB020", "T"}, {"XGC090", kLink}}, run);
    EXPECT_EQ(run.processType(), 2);
    EXPECT_EQ(run.messages, (std::vector<std::string>{"I0004"}));
    EXPECT_EQ(run.share.screenId, std::nullopt);
}

// Pages answered by a screen of the run, or by the page that says why the screen is not offered.
TEST(ScreenMachine, ScreensOfTheLoginChain) {
    // Each of the three pages is tried twice, once with the user's number chosen and once with the
    // tax accountant's number, to show that the second choice gets a refusal page instead of the
    // screen.
    struct Case {
        const char* id;
        const char* tokenTag;
        const char* linkTag;
        std::int64_t step;
        NextView screen;
        const char* refusal;  // the message when the tax accountant's number was chosen
    };
    // The step recorded with each screen: 7 for ChangePassword, 3 for AuthNumRegister and 8 for
    // UserNumCheck.
    for (const Case& c : std::vector<Case>{{"XCB010", "XCB020", "XCC110", 7, NextView::ChangePassword,
                                            "変更用の番号がまだ登録されていません。\n（TA-EM417777）"},
                                           {"XSB010", "XSB020", "XSC100", 3, NextView::AuthNumRegister,
                                            "納税者確認番号が登録されていません。\n（TA-EM413777）"},
                                           {"XDB010", "XDB020", "XDC100", 8, NextView::UserNumCheck,
                                            "電子証明書が登録されていません。\n（TA-EM418777）"}}) {
        SCOPED_TRACE(c.id);
        const Pairs page{{c.tokenTag, "T3"}, {c.linkTag, kLink}, {c.id, ""}};
        RecordingRun user(0, 2);
        user.state.setSendDataDic({{"AppProcessing", "20"}});
        user.state.setAppInfoDic({{"inputPasswordUserIdentificationNoListKey", "UserNo"}});
        completeXMLParseArray(page, user);
        EXPECT_EQ(user.screens, (std::vector<NextView>{c.screen}));
        // Once the screen is chosen, the shared data holds the page's token T3, the page's own ID
        // and the value of its link tag.
        EXPECT_EQ(user.share, (ShareData{"T3", c.id, kLink, {}}));
        EXPECT_EQ(user.stepsTaken, (std::vector<std::int64_t>{c.step}));

        RecordingRun accountant(0, 2);
        // AppProcessing is the number 20 here and the text "20" in the user run above; the refusal
        // must follow either way.
        accountant.state.setSendDataDic({{"AppProcessing", 20}});
        accountant.state.setAppInfoDic({{"inputPasswordUserIdentificationNoListKey", "TaxAccountantNo"}});
        completeXMLParseArray(page, accountant);
        EXPECT_TRUE(accountant.screens.empty());
        ASSERT_EQ(accountant.pages.size(), 1u);
        // The refusal page has a single OK button (ok 1), and no screen is opened.
        EXPECT_EQ(accountant.pages[0].ok, 1);
        EXPECT_EQ(accountant.pages[0].message, c.refusal);
        EXPECT_EQ(accountant.resultCode(), 0);  // these pages leave the result code
    }
    // The certificate page refuses the tax accountant's number only for "AppProcessing" 20.
    RecordingRun signing(0, 0);
    // With AppProcessing 30 the certificate page is offered even when the tax accountant's number
    // is chosen. The screen opens although this page carries no link.
    signing.state.setSendDataDic({{"AppProcessing", "30"}});
    signing.state.setAppInfoDic({{"inputPasswordUserIdentificationNoListKey", "TaxAccountantNo"}});
    completeXMLParseArray(Pairs{{"XDB020", "T"}, {"XDB010", ""}}, signing);
    EXPECT_EQ(signing.screens, (std::vector<NextView>{NextView::UserNumCheck}));
}

// In process types 3 and 4 the next page is not requested at once. An information page appears
// instead, with ok 3 and cancel 0, naming the screen that follows, and the page's link is kept for
// that screen. The menu page XBB010 has no link, so the kept link is the fixed address /5.
TEST(ScreenMachine, InformationPagesOfPasswordChangeAndNumberRegistration) {
    struct Case {
        std::int64_t type;
        Pairs page;
        const char* key;
        NextView next;
        std::optional<std::string> link;
    };
    for (const Case& c : std::vector<Case>{
             {3, {{"XSB020", "T"}, {"XSC100", kLink}, {"XSB010", ""}}, "I0008", NextView::AuthNumRegister, kLink},
             {3, {{"XDB020", "T"}, {"XDC100", kLink}, {"XDB010", ""}}, "I0009", NextView::UserNumCheck, kLink},
             {3, {{"XBB020", "T"}, {"XBB010", ""}}, "I0010", NextView::SendWithLogin, "https://f.example/5"},
             {4, {{"XDB020", "T"}, {"XDC100", kLink}, {"XDB010", ""}}, "I0011", NextView::UserNumCheck, kLink},
             {4, {{"XBB020", "T"}, {"XBB010", ""}}, "I0012", NextView::SendWithLogin, "https://f.example/5"}}) {
        SCOPED_TRACE(c.key);
        RecordingRun run(0, c.type);
        completeXMLParseArray(c.page, run);
        // The expected message comes from the run's own localizedString, so the check holds
        // whatever text each key maps to.
        EXPECT_EQ(run.pages, (std::vector<testrun::Page>{{3, 0, run.localizedString(c.key), "", c.next}}));
        EXPECT_EQ(run.share.linkInfo, c.link);
        EXPECT_TRUE(run.requests.empty());
    }
}

// The receipt of an upload: the notice is asked for after the wait, at the link of that moment.
TEST(ScreenMachine, ReceiptSchedulesTheReceptionNotice) {
    // A password-route run at step 4 meets the receipt page of an upload.
    RecordingRun run(4, 2);
    completeXMLParseArray(Pairs{{"XEB020", "T5"},
                                {"XEC120", kLink},
                                {"XEC130", "R-77"},
                                {"XEC140", "PROC"},
                                {"XEC050", "受付日時"},
                                {"XEC060", "2026/12/12 09:00"},
                                {"XEB010", ""}},
                          run);
    // The receipt moves the run to step 8 and logs I0007. It stores ReceiptNo from XEC130 and
    // ReceiptTime from XEC060, records summary 15 and leaves the result code at 0.
    EXPECT_EQ(run.stepsTaken, (std::vector<std::int64_t>{8}));
    EXPECT_EQ(run.messages, (std::vector<std::string>{"I0007"}));
    EXPECT_EQ(run.get("ReceiptNo"), Value("R-77"));
    EXPECT_EQ(run.get("ReceiptTime"), Value("2026/12/12 09:00"));
    EXPECT_EQ(run.resultCode(), 0);
    EXPECT_EQ(run.summaries, (std::vector<std::int64_t>{15}));
    // The scheduled notice carries the token, XEC130 as oStUkeNum and XEC140 as oStTtdkId. It is
    // only queued at this point: no request has gone out yet.
    const FormFields notice{{"oStHktgInf", "T5"}, {"oStUkeNum", "R-77"}, {"oStTtdkId", "PROC"}};
    EXPECT_EQ(run.scheduled, (std::vector<FormFields>{notice}));
    EXPECT_TRUE(run.requests.empty());

    // sendReceptionNotice reads share.linkInfo when it is called, not when the notice was
    // scheduled, so changing the link in between moves the request to /later.
    run.share.linkInfo = "https://f.example/later";
    sendReceptionNotice(notice, run);
    EXPECT_EQ(run.requests, (std::vector<Request>{{"form", notice, "https://f.example/later", ""}}));
    // A link to another host is refused when the notice is sent: the request count stays at one
    // and the step fails once.
    run.share.linkInfo = "https://elsewhere.example/";
    sendReceptionNotice(notice, run);
    EXPECT_EQ(run.requests.size(), 1u);
    EXPECT_EQ(run.stepFailures, 1);
}

// An upload result carrying a receipt number (XHC160) ends the run. XMLResultData and ReceiptNo
// are stored, the code stays 0, the run ends once and summary 9 is recorded.
TEST(ScreenMachine, UploadResultEndsTheRunUnlessTheServerAsksAgain) {
    RecordingRun done(2, 2);
    completeXMLParseArray(Pairs{{"XHB020", "T"}, {"XHC160", "R-1"}, {"XHB010", ""}}, done);
    EXPECT_EQ(done.get("XMLResultData"), Value("PHJlcGx5Lz4="));
    EXPECT_EQ(done.get("ReceiptNo"), Value("R-1"));
    EXPECT_EQ(done.resultCode(), 0);
    EXPECT_EQ(done.terminations, 1);
    EXPECT_EQ(done.summaries, (std::vector<std::int64_t>{9}));

    // When the result page carries error info instead, the HUU0176E text gives result code 414176.
    // The run does not end; it asks again with a form holding the token, sent to the fixed address
    // /0.
    RecordingRun again(2, 2);
    completeXMLParseArray(Pairs{{"XHB020", "T"}, {"XHC060", "エラー情報"}, {"XHC070", "HUU0176E:期限切れ"}, {"XHB010", ""}},
                          again);
    EXPECT_EQ(again.resultCode(), 414176);
    EXPECT_EQ(again.terminations, 0);
    EXPECT_EQ(again.requests, (std::vector<Request>{{"form", {{"oStHktgInf", "T"}}, "https://f.example/0", ""}}));
}

TEST(ScreenMachine, MenuAfterTheReceptionResult) {
    // The server asked for the page again: the run ends without a page.
    for (const char* code : {"414176", "414251"}) {
        // At step 9, a NoticeErrInfo that ends in either bracketed code makes the menu page end
        // the run without showing anything.
        RecordingRun run(9, 2);
        run.setReceiveDataValue("NoticeErrInfo", Value(std::string("x（TA-EM") + code + "）"));
        completeXMLParseArray(Pairs{{"XBB020", "T"}, {"XGC090", kLink}, {"XBB010", ""}}, run);
        EXPECT_EQ(run.terminations, 1);
        EXPECT_TRUE(run.pages.empty());
    }
    // After the reception result of a receipt: the notice page with the receipt's lines, then a new
    // send with the login. A line without a value is left out, label and all.
    struct Case {
        const char* receiptTime;
        const char* lines;
    };
    // Label and value are separated by a full-width space. An empty receipt time drops the whole
    // second line, including its newline.
    for (const Case& c : std::vector<Case>{{"2026/12/12 09:00:00", "受付番号　R-5\n受付日時　2026/12/12 09:00:00"},
                                           {"", "受付番号　R-5"}}) {
        SCOPED_TRACE(c.receiptTime);
        RecordingRun run(9, 2);
        run.state.setSendDataDic({{"AppProcessing", "20"}});
        run.setReceiveDataValue("ReceiptNo", Value("R-5"));
        run.setReceiveDataValue("ReceiptTime", Value(c.receiptTime));
        // After the notice page, the menu is handled as a send with login: I0004 is logged, step 4
        // is taken and the XGC090 link is kept.
        completeXMLParseArray(Pairs{{"XBB020", "T"}, {"XGC090", kLink}, {"XBB010", ""}}, run);
        EXPECT_EQ(run.messages, (std::vector<std::string>{"I0004"}));
        EXPECT_EQ(run.stepsTaken, (std::vector<std::int64_t>{4}));
        ASSERT_EQ(run.pages.size(), 1u);
        EXPECT_EQ(run.pages[0].message, "申告データを受け付けました。");
        EXPECT_EQ(run.pages[0].completion, c.lines);
        EXPECT_EQ(run.pages[0].next, NextView::SendWithLogin);
        EXPECT_EQ(run.share.linkInfo, kLink);
    }
}

// A reception result at step 8 with error info (title in ULA00020, text in ULA00030) moves the run
// to step 9 and fails it with -1. The page shows the text plus code 415888, DirectURL is set to
// the empty text, and nothing is sent.
TEST(ScreenMachine, ReceptionResultPageOfAReceiptWithNotice) {
    RecordingRun run(8, 2);
    completeXMLParseArray(Pairs{{"XU00S100", ""},
                                {"XJB020", "T"},
                                {"ULA00020", "エラー情報"},
                                {"ULA00030", "誤りがあります"},
                                {"XJB010", ""}},
                          run);
    EXPECT_EQ(run.stepsTaken, (std::vector<std::int64_t>{9}));
    EXPECT_EQ(run.resultCode(), -1);
    ASSERT_EQ(run.pages.size(), 1u);
    EXPECT_EQ(run.pages[0].message, "誤りがあります\n（TA-EM415888）");
    EXPECT_EQ(run.get("DirectURL"), Value(""));
    EXPECT_TRUE(run.requests.empty());
}

// Server messages, the error screens and the result screens.
TEST(ScreenMachine, ServerMessageScreens) {
    // Each message page carries the server text under XOC020, a send page's token and link, and
    // XGB010 holding SU00S190. A text like SU00S190 is not taken as a screen candidate.
    const auto messagePage = [](const std::string& text) {
        return Pairs{{"XOC020", text}, {"XGB020", "T"}, {"XGC090", kLink}, {"XGB010", "SU00S190"}};
    };
    {
        // At step 5 of type 6, the expired-login message gives code 400023 and copies TransferInfo
        // from the send data. NoticeErrInfo gets a notice that begins with a fixed phrase and has
        // the code filled in, with no % left over. The run then ends without a request.
        RecordingRun run(5, 6);
        run.state.setSendDataDic({{"TransferInfo", "launcher-token"}});
        completeXMLParseArray(messagePage("HUU0023E ログインの有効期限が切れました。"), run);
        EXPECT_EQ(run.resultCode(), 400023);
        EXPECT_EQ(run.get("TransferInfo"), Value("launcher-token"));
        const std::string notice = run.get("NoticeErrInfo").stringValue();
        EXPECT_TRUE(notice.starts_with("受付結果の確認中に")) << notice;
        EXPECT_NE(notice.find("400023"), std::string::npos) << notice;
        EXPECT_EQ(notice.find('%'), std::string::npos) << notice;
        EXPECT_EQ(run.terminations, 1);
        EXPECT_TRUE(run.requests.empty());
    }
    {
        // The same duplicate-filing text is judged by step. At step 4 it ends the run with code
        // 418221 and summary 14, and shows no page.
        RecordingRun outside(4, 2);
        completeXMLParseArray(messagePage("既に同じ内容の申告が受け付けられています。"), outside);
        EXPECT_EQ(outside.resultCode(), 418221);
        EXPECT_EQ(outside.summaries, (std::vector<std::int64_t>{14}));
        EXPECT_EQ(outside.terminations, 1);
        EXPECT_TRUE(outside.pages.empty());

        // At step 8 the same text shows a page that asks for a retry and lacks the hint about the
        // lower part of the screen. The code is -1, the summary is 19, and NoticeErrInfo is stored
        // on a single line.
        RecordingRun receipt(8, 2);
        completeXMLParseArray(messagePage("既に同じ内容の申告が受け付けられています。"), receipt);
        EXPECT_EQ(receipt.resultCode(), -1);
        EXPECT_EQ(receipt.summaries, (std::vector<std::int64_t>{19}));
        ASSERT_EQ(receipt.pages.size(), 1u);
        EXPECT_NE(receipt.pages[0].message.find("再度処理してください。"), std::string::npos);
        EXPECT_EQ(receipt.pages[0].message.find("画面下の案内"), std::string::npos);
        EXPECT_EQ(receipt.get("NoticeErrInfo").stringValue().find('\n'), std::string::npos);
    }
    {
        // A notice that is no error: the page goes on as any other.
        RecordingRun run(2, 2);
        // This informational message does not stop the page: the send page is answered with a
        // senddata request and the code stays 0.
        completeXMLParseArray(messagePage("HUU0063I 受付結果を確認できます。"), run);
        EXPECT_EQ(run.requests, (std::vector<Request>{{"senddata", {{"oStHktgInf", "T"}}, kLink, ""}}));
        EXPECT_EQ(run.resultCode(), 0);
    }
    {
        // A text the run does not recognise fails with -1. It shows a one-button page with the
        // text followed by code 412888, and nothing is sent.
        RecordingRun run(2, 2);
        completeXMLParseArray(messagePage("予期しないメッセージ"), run);
        EXPECT_EQ(run.resultCode(), -1);
        EXPECT_EQ(run.pages, (std::vector<testrun::Page>{{1, 0, "予期しないメッセージ\n（TA-EM412888）", "", NextView::None}}));
        EXPECT_TRUE(run.requests.empty());
    }
}

TEST(ScreenMachine, ErrorScreensEndTheReply) {
    // The error page is the end: no upload follows, even for a driver that uploads on any page.
    for (const Pairs& page : {Pairs{{"XGB020", "T"}, {"XGC090", kLink}, {"XNB010", "SU00S180"}},
                              Pairs{{"XGB020", "T"}, {"XGC090", kLink}, {"XU00S260", ""}}}) {
        // Type 7 uploads on any page, yet both error pages stop it. They are XNB010 holding
        // SU00S180, and XU00S260. The old NoticeErrInfo is cleared and the page has a single
        // button.
        RecordingRun run(4, 7);
        run.setReceiveDataValue("NoticeErrInfo", Value("old"));
        completeXMLParseArray(page, run);
        EXPECT_TRUE(run.requests.empty());
        ASSERT_EQ(run.pages.size(), 1u);
        EXPECT_EQ(run.pages[0].ok, 1);
        EXPECT_EQ(run.get("NoticeErrInfo"), Value(""));
        EXPECT_EQ(run.resultCode(), -1);
    }
    // A later screen ID of the list wins: this is an XU00S270 page, with the retry road.
    RecordingRun run(2, 2);
    // With error kinou 1 set, the XU00S270 page offers a retry: ok 3, cancel 2 and next
    // ContinueView. Its message is the step's failure text followed by a code. The XAB010 earlier
    // in the list does not lead to a login request.
    run.state.setAppErrorKinouName(1);
    completeXMLParseArray(Pairs{{"XAB020", "T"}, {"XAC090", kLink}, {"XAB010", ""}, {"XU00S270", ""}}, run);
    EXPECT_TRUE(run.requests.empty());
    EXPECT_EQ(run.stepsTaken, (std::vector<std::int64_t>{2}));
    ASSERT_EQ(run.pages.size(), 1u);
    EXPECT_EQ(run.pages[0].ok, 3);
    EXPECT_EQ(run.pages[0].cancel, 2);
    EXPECT_EQ(run.pages[0].next, NextView::ContinueView);
    EXPECT_TRUE(run.pages[0].message.starts_with("step failure text\n（TA-EM")) << run.pages[0].message;
    EXPECT_EQ(run.get("NoticeErrInfo"), Value(""));
    EXPECT_EQ(run.resultCode(), -1);

    // Without a code for the step the page only quits.
    RecordingRun unknown(2, 2);
    // With no error kinou set, the same page has only OK and no next view.
    completeXMLParseArray(Pairs{{"XU00S270", ""}}, unknown);
    ASSERT_EQ(unknown.pages.size(), 1u);
    EXPECT_EQ(unknown.pages[0].ok, 1);
    EXPECT_EQ(unknown.pages[0].next, NextView::None);
    EXPECT_EQ(unknown.resultCode(), -1);
}

TEST(ScreenMachine, ReceptionResultScreens) {
    // Every result page holds token T, XU00S100 and XJB010 with SU00S100. Any extra pairs are
    // appended after these.
    const auto resultPage = [](std::vector<std::array<std::string, 2>> extra) {
        Pairs p{{"XJB020", "T"}, {"XU00S100", ""}, {"XJB010", "SU00S100"}};
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    };
    {
        // With XJD470 present, the direct notice is requested at step 5. XJD500 and XJD510 become
        // oStUkeNum and oStTtdkId. A link ending in Kakutei is used with that ending removed, so
        // /directKakutei becomes /direct, and the run does not end.
        RecordingRun run(5, 6);
        completeXMLParseArray(resultPage({{"XJD470", ""},
                                          {"XJD500", "D-1"},
                                          {"XJD510", "DT"},
                                          {"XJD550", "https://f.example/directKakutei"}}),
                              run);
        EXPECT_EQ(run.requests,
                  (std::vector<Request>{
                      {"form", {{"oStHktgInf", "T"}, {"oStUkeNum", "D-1"}, {"oStTtdkId", "DT"}}, "https://f.example/direct", ""}}));
        EXPECT_EQ(run.terminations, 0);
    }
    {
        // A direct-notice link without the Kakutei ending is requested exactly as given.
        RecordingRun run(5, 6);
        completeXMLParseArray(resultPage({{"XJD470", ""}, {"XJD550", "https://f.example/plain"}}), run);
        ASSERT_EQ(run.requests.size(), 1u);
        EXPECT_EQ(run.requests[0].url, "https://f.example/plain");
    }
    {
        // A direct-notice link to another host is not followed.
        RecordingRun run(5, 6);
        completeXMLParseArray(resultPage({{"XJD470", ""}, {"XJD550", "https://elsewhere.example/d"}}), run);
        EXPECT_TRUE(run.requests.empty());
        EXPECT_EQ(run.stepFailures, 1);
    }
    {
        // Without XJD470 there is no direct notice, so the run ends with code 0.
        RecordingRun run(5, 6);
        completeXMLParseArray(resultPage({}), run);
        EXPECT_EQ(run.terminations, 1);
        EXPECT_EQ(run.resultCode(), 0);
    }
    {
        // The "not yet accepted" error gives -1 and clears NoticeErrInfo. It then offers the I0014
        // page with ok 3 and cancel 2, leading to UserNumCheck.
        RecordingRun run(5, 6);
        completeXMLParseArray(
            resultPage({{"ULA00020", "エラー情報"}, {"ULA00030", "電子申告等データはまだ受け付けられていません。"}}), run);
        EXPECT_EQ(run.resultCode(), -1);
        EXPECT_EQ(run.get("NoticeErrInfo"), Value(""));
        EXPECT_EQ(run.pages, (std::vector<testrun::Page>{{3, 2, run.localizedString("I0014"), "", NextView::UserNumCheck}}));
    }
    {
        // At another step the page is not read as a reception result and goes on to the chain.
        RecordingRun run(4, 6);
        completeXMLParseArray(resultPage({}), run);
        EXPECT_EQ(run.get("TransferInfo"), Value());
        EXPECT_EQ(run.stepFailures, 1);
    }
    // The SU00S110 page settles a direct notice that was stored earlier. With XJC500 present,
    // DirectURL gets Kakutei appended and DirectReceiptNo is kept; without it, both are cleared.
    // The run ends in both cases.
    for (bool offered : {false, true}) {
        RecordingRun run(5, 6);
        run.setReceiveDataValue("DirectURL", Value("https://f.example/d"));
        run.setReceiveDataValue("DirectReceiptNo", Value("D"));
        Pairs page{{"XJB010", "SU00S110"}};
        if (offered) page.push_back({"XJC500", ""});
        completeXMLParseArray(page, run);
        EXPECT_EQ(run.get("DirectURL"), Value(offered ? "https://f.example/dKakutei" : ""));
        EXPECT_EQ(run.get("DirectReceiptNo"), Value(offered ? "D" : ""));
        EXPECT_EQ(run.terminations, 1);
    }
}

// A link of a page that leads anywhere but the filing server, or a page the step has no answer
// for, ends on the step's failure page instead of leaving the run waiting.
TEST(ScreenMachine, RefusedLinksAndUnansweredPagesFailTheStep) {
    // Every case runs at step 2; the first column sets the process type. The last three are page
    // IDs handled in other process types but not in the one given, and XYZ is an ID no process
    // handles.
    const std::vector<std::pair<std::int64_t, Pairs>> cases = {
        {2, {{"XAB020", "T"}, {"XAC090", "https://elsewhere.example/login"}, {"XAB010", ""}}},
        {2, {{"XAB020", "T"}, {"XAC090", "http://f.example/login"}, {"XAB010", ""}}},
        {1, {{"XIB020", "T"}, {"XIB010", ""}}},  // no link at all
        {2, {{"XGB020", "T"}, {"XGC090", "https://f.example.evil/"}, {"XGB010", ""}}},
        {2, {{"XYZ", "unknown page"}}},
        {3, {{"XAB010", ""}}},  // no such page in the password change
        {5, {{"XAB010", ""}}},
        {6, {{"XBB010", ""}}},
    };
    for (const auto& [type, page] : cases) {
        // Each trace names its case by the tag of the page's last pair.
        SCOPED_TRACE(page.back()[0]);
        RecordingRun run(2, type);
        completeXMLParseArray(page, run);
        EXPECT_TRUE(run.requests.empty());
        EXPECT_EQ(run.stepFailures, 1);
    }
}

// fillPlaceholders puts the number in place of %d and %ld, and the next text in place of each %@.
// A %@ with no text left becomes empty, and an empty format stays empty. Every other % sequence
// stays as written. Inserted text is not read again, so "%@%d" with the text "%d" comes out as
// just "%d".
TEST(ScreenMachine, PlaceholdersAreFilledNeverInterpreted) {
    struct Case {
        std::string format;
        std::optional<std::int64_t> number;
        std::vector<std::string> texts;
        std::string filled;
    };
    for (const Case& c : std::vector<Case>{
             {"（TA-EM%d）", 400023, {}, "（TA-EM400023）"},
             {"（TA-EM%ld）", 400023, {}, "（TA-EM400023）"},
             {"番号 %@ 日時 %@", std::nullopt, {"R-1", "2026"}, "番号 R-1 日時 2026"},
             {"番号 %@ 日時 %@", std::nullopt, {"R-1"}, "番号 R-1 日時 "},
             {"%s %n %x 100% %", 7, {"%@"}, "%s %n %x 100% %"},
             {"%@%d", std::nullopt, {"%d"}, "%d"},
             {"", 1, {"a"}, ""},
         })
        EXPECT_EQ(fillPlaceholders(c.format, c.number, c.texts), c.filled) << c.format;
}
