// Server addresses, usage-summary addresses, step records and the end of a procedure.

#include <gtest/gtest.h>

#include "FirstRequest.h"
#include "ServerAddresses.h"
#include "StepRecord.h"
#include "TempDir.h"

using namespace torvane;
using D = platform::Value::Dictionary;

namespace {
void writeList(const testsupport::TempDir& dir, const std::string& name, const std::string& entries) {
    // Wraps the given key/value markup in a plist dictionary and writes it as <name>.plist.
    testsupport::writeFile(dir.file(name + ".plist"),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
                               "</dict></plist>");
}
}  // namespace

TEST(ServerAddresses, EntriesByNumberFromTheRoutesList) {
    testsupport::TempDir dir;
    // Entry 1 is absent, entry -1 shows negative keys are read, entry 7 is an integer rather than
    // a text, and entry 8 uses http.
    writeList(dir, "url_honban",
              "<key>0</key><string>https://f.example/login</string><key>-1</key><string>https://f.example/neg</string>"
              "<key>7</key><integer>7</integer><key>8</key><string>http://plain.example/x</string>"
              "<key>9</key><string>https://g.example:8443/r</string>");
    writeList(dir, "NorvoRunningSummary", "<key>1</key><string>https://s.example:9443/shomei2/digest</string>");
    writeList(dir, "myNumberCardRunningSummary", "<key>1</key><string>https://card.example/d</string>");
    ServerAddresses a{platform::Bundle(dir.path())};
    EXPECT_EQ(a.getURL(0), "https://f.example/login");
    EXPECT_EQ(a.getURL(-1), "https://f.example/neg");
    EXPECT_EQ(a.getURL(1), std::nullopt);
    EXPECT_EQ(a.getURL(7), std::nullopt);  // not a text

    // No TransmissionType or "0" takes the NorvoRunningSummary list; "1" and "2" take
    // myNumberCardRunningSummary.
    const std::vector<std::pair<D, std::string>> routes = {
        {{}, "https://s.example:9443/shomei2/digest"},
        {{{"TransmissionType", "0"}}, "https://s.example:9443/shomei2/digest"},
        {{{"TransmissionType", "1"}}, "https://card.example/d"},
        {{{"TransmissionType", "2"}}, "https://card.example/d"},
    };
    for (const auto& [sendData, url] : routes) EXPECT_EQ(a.getUrlRunningSummary(1, sendData), url);
    // Only entry 1 exists in the running-summary lists.
    EXPECT_EQ(a.getUrlRunningSummary(2, {}), std::nullopt);
    // The parse address keeps the scheme, host and port of running-summary entry 1 and swaps in a
    // fixed path.
    EXPECT_EQ(a.shomeiParseUrl({}), "https://s.example:9443/shomei2/CLJSB0010/sf/syomei/parse");
    // A URL without a port gets :443 written out.
    EXPECT_EQ(a.shomeiParseUrl({{"TransmissionType", "1"}}), "https://card.example:443/shomei2/CLJSB0010/sf/syomei/parse");
    // Only https entries count, as host:port: the http entry 8 is left out, and f.example appears
    // once although entries 0 and -1 both use it.
    EXPECT_EQ(a.filingServerHosts(), (std::vector<std::string>{"f.example:443", "g.example:8443"}));

    testsupport::TempDir empty;
    // A bundle with none of the three lists gives no addresses at all.
    ServerAddresses none{platform::Bundle(empty.path())};
    EXPECT_EQ(none.getURL(0), std::nullopt);
    EXPECT_EQ(none.getUrlRunningSummary(1, {}), std::nullopt);
    EXPECT_EQ(none.shomeiParseUrl({}), std::nullopt);
}

TEST(ServerAddresses, ShippedListsHoldEveryNumberTheDriverUses) {
    ServerAddresses a{platform::Bundle(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources")};
    // Entries 0 to 12 of url_honban are the numbers the driver asks for.
    for (int n = 0; n <= 12; ++n) EXPECT_TRUE(a.getURL(n)) << n;
    // Both routes must hold running-summary entries 1 to 19.
    for (const char* route : {"0", "1"})
        for (int n = 1; n <= 19; ++n) EXPECT_TRUE(a.getUrlRunningSummary(n, {{"TransmissionType", route}})) << n;
}

TEST(RunningSummaryUrl, Table) {
    const std::string base = "https://s.example/sum/9";
    // PastYearType comes first, then the tax segment: TaxType "1" gives syotoku, "3" gives syouhi,
    // and "2" or none gives zoyo. Numbers are read as their decimal text. A non-empty LogParameter
    // adds UserNo (when not empty), TaxOfficeCode and LogParameter; an empty one adds none of
    // them.
    const std::vector<std::pair<D, std::string>> cases = {
        {{}, base + "/zoyo"},
        {{{"PastYearType", "R05"}, {"TaxType", "1"}}, base + "/R05/syotoku"},
        {{{"TaxType", "3"}}, base + "/syouhi"},
        {{{"TaxType", "2"}}, base + "/zoyo"},
        {{{"TaxType", 1}, {"PastYearType", 5}}, base + "/5/syotoku"},
        {{{"LogParameter", ""}, {"UserNo", "U1"}, {"TaxOfficeCode", "01"}}, base + "/zoyo"},
        {{{"LogParameter", "L"}, {"UserNo", "U1"}, {"TaxOfficeCode", "01"}}, base + "/zoyo/U1/01/L"},
        {{{"LogParameter", "L"}, {"UserNo", ""}, {"TaxOfficeCode", "01"}}, base + "/zoyo/01/L"},
        {{{"LogParameter", "a b/../c"}, {"PastYearType", "?#%"}}, base + "/%3F%23%25/zoyo/a%20b/../c"},
        // The path set stays; blanks, controls, quotes and brackets do not.
        {{{"LogParameter", "k=v;a,b+c:d@e!$&'()*~._-"}}, base + "/zoyo/k=v;a,b+c:d@e!$&'()*~._-"},
        {{{"LogParameter", "\t\"<>\\^`{|}[]"}}, base + "/zoyo/%09%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
        {{{"LogParameter", "申告"}}, base + "/zoyo/%E7%94%B3%E5%91%8A"},
    };
    for (const auto& [sendData, url] : cases) EXPECT_EQ(runningSummaryUrl(base, sendData), url);
    // A missing or empty suffix returns the address unchanged.
    EXPECT_EQ(appendRunnningSummaryUrlString("u", std::nullopt), "u");
    EXPECT_EQ(appendRunnningSummaryUrlString("u", std::string()), "u");
}

TEST(StepRecord, Table) {
    using R = RetryScreen;
    struct Case {
        std::int64_t n;
        D sendData;
        StepRecord record;
    };
    // The last field always repeats the number. Only number 4 depends on the request:
    // AppProcessing 20 chooses the screen by TransmissionType, 30 gives SignedCertLogin, and 10
    // gives neither screen nor third field. Numbers 0 and 10 fall outside the table and give the
    // unknown-error view.
    const std::vector<Case> cases = {
        {1, {}, {"E0009", R::UserCertLogin, 7, 1}},
        {2, {}, {"E0009", R::UserCertLogin, 7, 2}},
        {3, {}, {"E0010", R::AuthNumRegister, 1, 3}},
        {4, {{"AppProcessing", "20"}, {"TransmissionType", "1"}}, {"E0011", R::UserCertLogin, 2, 4}},
        {4, {{"AppProcessing", "20"}, {"TransmissionType", "0"}}, {"E0011", R::InputPassword, 2, 4}},
        {4, {{"AppProcessing", "30"}}, {"E0011", R::SignedCertLogin, 3, 4}},
        {4, {{"AppProcessing", "10"}}, {"E0011", std::nullopt, std::nullopt, 4}},
        {5, {}, {"E0012", R::ReceptionResultDriver, 3, 5}},
        {6, {}, {"E0009", R::InputPassword, 7, 6}},
        {7, {}, {"E0013", R::ChangePassword, 4, 7}},
        {8, {}, {"E0014", R::SignedCertLogin, 5, 8}},
        {9, {}, {"E0014", R::SignedCertLogin, 5, 9}},
        {0, {}, {"UNKNOWN_ERROR_MESSAGE_VIEW", std::nullopt, std::nullopt, 0}},
        {10, {}, {"UNKNOWN_ERROR_MESSAGE_VIEW", std::nullopt, std::nullopt, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(stepRecord(c.n, c.sendData), c.record) << c.n;
}

TEST(HttpFailureRetryScreen, Table) {
    using R = RetryScreen;
    // AppProcessing 20 gives UserCertLogin only with TransmissionType "1" and InputPassword
    // otherwise, including when it is absent. 10 gives SignedCertLogin, 30 gives
    // ReceptionResultDriver, and any other value or none gives None.
    const std::vector<std::pair<D, R>> cases = {
        {{{"AppProcessing", "20"}, {"TransmissionType", "1"}}, R::UserCertLogin},
        {{{"AppProcessing", "20"}, {"TransmissionType", "0"}}, R::InputPassword},
        {{{"AppProcessing", "20"}}, R::InputPassword},
        {{{"AppProcessing", "10"}, {"TransmissionType", "1"}}, R::SignedCertLogin},
        {{{"AppProcessing", "30"}}, R::ReceptionResultDriver},
        {{{"AppProcessing", "40"}}, R::None},
        {{}, R::None},
    };
    for (const auto& [sendData, screen] : cases) EXPECT_EQ(httpFailureRetryScreen(sendData), screen);
}

TEST(TerminateProcessing, PausesOnlyWithinTheFirstWholeSecond) {
    const platform::Date start{1000.0};
    // A pause is needed only while the elapsed time truncates to zero whole seconds: 0.999 and
    // -0.5 pause, 1.0 and -1.0 do not.
    const std::vector<std::pair<double, bool>> cases = {
        {0.0, true}, {0.3, true}, {0.999, true}, {1.0, false}, {1.2, false}, {-0.5, true}, {-1.0, false}};
    for (const auto& [elapsed, pause] : cases)
        EXPECT_EQ(terminateNeedsPause(start, platform::Date{1000.0 + elapsed}), pause) << elapsed;
    // Without a start time there is never a pause.
    EXPECT_FALSE(terminateNeedsPause(std::nullopt, start));
}

namespace {
// One row of the expected first request: the request kind, address, form fields, failure text key,
// retry screen, function number, step text key and process name for one process type and its
// inputs.
struct FirstRequestCase {
    const char* name;
    std::int64_t type;
    D sendData;
    D receiveData;
    bool dairi;
    FirstRequest::Kind kind;
    std::optional<std::string> url;
    FormFields fields;
    std::optional<std::string> failureKey;
    std::optional<RetryScreen> retry;
    std::optional<std::int64_t> kinou;
    std::optional<std::string> stepKey;
    std::optional<std::int64_t> processName;
};
}  // namespace

TEST(FirstRequest, EachProcessType) {
    testsupport::TempDir dir;
    std::string honban, card, password;
    // url_honban entries 0 to 12 point at f.example/u/<n>, so each expected address shows which
    // entry was chosen.
    for (int n = 0; n <= 12; ++n)
        honban += "<key>" + std::to_string(n) + "</key><string>https://f.example/u/" + std::to_string(n) + "</string>";
    // The card and password lists hold entries 1 to 8 at distinct paths, so a digest address also
    // shows which route was taken.
    for (int n = 1; n <= 8; ++n) {
        card += "<key>" + std::to_string(n) + "</key><string>https://s.example/card/" + std::to_string(n) + "</string>";
        password += "<key>" + std::to_string(n) + "</key><string>https://s.example/pw/" + std::to_string(n) + "</string>";
    }
    writeList(dir, "url_honban", honban);
    writeList(dir, "myNumberCardRunningSummary", card);
    writeList(dir, "NorvoRunningSummary", password);
    ServerAddresses addresses{platform::Bundle(dir.path())};

    using K = FirstRequest::Kind;
    using R = RetryScreen;
    const D ap10{{"AppProcessing", "10"}, {"TransmissionType", "1"}, {"Report", "UkVQT1JU"}, {"SignedXml", "U0lHTkVE"}};
    const D ap20card{{"AppProcessing", "20"}, {"TransmissionType", "1"}, {"TransferInfo", "LAUNCH"}, {"SignedXml", "U0lH"}};
    const D ap20pw{{"AppProcessing", "20"}, {"TransmissionType", "0"}, {"TransferInfo", "LAUNCH"}};
    const D ap30{{"AppProcessing", "30"}, {"TransmissionType", "0"}, {"TransferInfo", "LAUNCH"}, {"ReceiptNo", "R1"}};
    // Built from card entry 1's host with the default port written out, as shomeiParseUrl does.
    const std::string parse = "https://s.example:443/shomei2/CLJSB0010/sf/syomei/parse";
    // Type 0 signs: a report takes card entry 1, the certificate document takes password entry 7,
    // dairi gives a second signature with no address, and a missing report is refused. Types 1 to
    // 4 and 7 use url_honban entries whose number depends on the route, and type 6 on
    // AppProcessing 30 gives a delayed form whose oStHktgInf is TransferInfo, not hktgInfo. A
    // resend uses TransferInfo only while DisagreementErrorFlg is "0". Types 5 and 8 give nothing.
    const std::vector<FirstRequestCase> cases = {
        {"sign a report", 0, ap10, {}, false, K::DigestRequest, "https://s.example/card/1", {}, "E0008", R::SignedCertLogin, 7, "I0002", std::nullopt},
        {"sign the certificate document", 0, ap20pw, {}, false, K::DigestRequest, "https://s.example/pw/7", {}, "E0008", R::SignedCertLogin, 7, "I0002", std::nullopt},
        {"second signature", 0, ap10, {}, true, K::SecondSignature, std::nullopt, {}, "E0008", R::SignedCertLogin, 7, "I0002", std::nullopt},
        {"sign without report", 0, {{"AppProcessing", "10"}}, {}, false, K::MissingValue, "https://s.example/pw/1", {}, "E0008", R::SignedCertLogin, 7, "I0002", std::nullopt},
        {"card login", 1, ap20card, {}, false, K::XmlFetch, "https://f.example/u/0", {}, std::nullopt, std::nullopt, std::nullopt, "I0001", 1},
        {"password login", 2, ap20pw, {}, false, K::XmlFetch, "https://f.example/u/1", {}, "E0009", R::InputPassword, 7, "I0001", 6},
        {"password change", 3, ap20pw, {}, false, K::Form, "https://f.example/u/3",
         {{"oStHktgInf", "HK"}, {"oStOldPwd", "old1pass"}, {"oStNewPwd", "new1pass"}, {"oStNewPwdKknn", "new1pass"}},
         "E0013", R::ChangePassword, 4, "I0006", 7},
        {"number registration, card", 4, ap20card, {}, false, K::Form, "https://f.example/u/9",
         {{"oStHktgInf", "HK"}, {"oStNziPwd", "123456"}, {"oStNziKnShmNm", "ﾉﾙｳﾞｫ ﾀﾛｳ"}}, "E0010", R::AuthNumRegister, 1, "I0003", 3},
        {"number registration, password", 4, ap20pw, {}, false, K::Form, "https://f.example/u/4",
         {{"oStHktgInf", "HK"}, {"oStNziPwd", "123456"}, {"oStNziKnShmNm", "ﾉﾙｳﾞｫ ﾀﾛｳ"}}, "E0010", R::AuthNumRegister, 1, "I0003", 3},
        {"reception result", 6, ap30, {}, false, K::DelayedForm, std::nullopt,
         {{"oStHktgInf", "LAUNCH"}, {"oStUkeNum", "R1"}, {"oStTtdkId", ""}}, "E0012", std::nullopt, 3, "I0005", 5},
        {"digest of the stored document", 6, ap20card, {}, false, K::DigestRequest, parse, {}, "E0012", std::nullopt, 3, "I0002", std::nullopt},
        {"send", 7, ap20card, {}, false, K::Form, "https://f.example/u/10", {{"oStHktgInf", "HK"}}, std::nullopt, std::nullopt, std::nullopt, "I0004", 4},
        {"resend", 7, [&] { auto d = ap20pw; d["SendRequestType"] = "2"; return d; }(), {{"DisagreementErrorFlg", "0"}}, false,
         K::Form, "https://f.example/u/5", {{"oStHktgInf", "LAUNCH"}}, std::nullopt, std::nullopt, std::nullopt, "I0004", 4},
        {"resend after disagreement", 7, [&] { auto d = ap20pw; d["SendRequestType"] = "2"; return d; }(), {{"DisagreementErrorFlg", "1"}}, false,
         K::Form, "https://f.example/u/5", {{"oStHktgInf", "HK"}}, std::nullopt, std::nullopt, std::nullopt, "I0004", 4},
        {"unused type", 5, ap20pw, {}, false, K::None, std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"type above 7", 8, ap20pw, {}, false, K::None, std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverInputs in;
        in.sendData = c.sendData;
        in.receiveData = c.receiveData;
        // These app values feed the password-change and number-registration fields.
        in.appInfo = {{"ChangePasswordCorrentPasswordKey", "old1pass"}, {"ChangePasswordUpdatePasswordKey", "new1pass"},
                      {"AuthNumRegisterAuthNumKey", "123456"}, {"AuthNumRegisterUserNameKey", "ﾉﾙｳﾞｫ ﾀﾛｳ"}};
        in.dairiCountFlg = c.dairi;
        in.hktgInfo = "HK";
        // The certificate document is supplied through this callback.
        in.certificateDocument = [] { return std::optional<std::string>("<?xml?><DATA/>"); };
        auto r = firstRequest(c.type, in, addresses);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.url, c.url);
        EXPECT_EQ(r.fields, c.fields);
        EXPECT_EQ(r.failureTextKey, c.failureKey);
        EXPECT_EQ(r.retryScreen, c.retry);
        EXPECT_EQ(r.kinouName, c.kinou);
        EXPECT_EQ(r.stepTextKey, c.stepKey);
        EXPECT_EQ(r.processName, c.processName);
    }

    // Details the table does not show.
    DriverInputs in;
    in.sendData = ap10;
    EXPECT_EQ(firstRequest(0, in, addresses).documentBase64, "UkVQT1JU");  // the report as the launcher gave it
    in.sendData = ap20pw;
    in.certificateDocument = [] { return std::optional<std::string>("<?xml?>証"); };
    // For AppProcessing 20 the document is the Base64 of the callback's text, not a request value.
    EXPECT_EQ(firstRequest(0, in, addresses).documentBase64, "PD94bWw/PuiovA==");
    in.sendData = ap20card;
    // For type 6 on the card route the document is the SignedXml value as given.
    EXPECT_EQ(firstRequest(6, in, addresses).documentBase64, "U0lH");
    in.receiveData = {{"DisagreementErrorFlg", "1"}};
    auto send = firstRequest(7, in, addresses);
    // After a disagreement, a send names SignedCertLogin and function number 2 for what follows
    // it.
    EXPECT_EQ(send.retryScreenAfter, R::SignedCertLogin);
    EXPECT_EQ(send.kinouNameAfter, 2);
    in.sendData = ap30;
    in.receptionResultDelay = std::chrono::milliseconds(50);
    // The delay is taken from receptionResultDelay as given.
    EXPECT_EQ(firstRequest(6, in, addresses).delay, std::chrono::milliseconds(50));
    // The reception-result address follows the route at the moment of sending.
    EXPECT_EQ(receptionResultUrl(ap30, addresses), "https://f.example/u/6");
    EXPECT_EQ(receptionResultUrl(ap20card, addresses), "https://f.example/u/11");
    // A password change without its values is refused, not sent with gaps.
    in.appInfo.clear();
    auto refused = firstRequest(3, in, addresses);
    EXPECT_EQ(refused.kind, K::MissingValue);
    // The refusal names the first required app value that is missing.
    EXPECT_EQ(refused.missingValue, "ChangePasswordCorrentPasswordKey");
    EXPECT_TRUE(refused.fields.empty());
}
