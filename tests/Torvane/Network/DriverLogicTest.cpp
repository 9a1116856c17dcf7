// Server addresses, usage-summary addresses, step records and the end of a procedure.

#include <gtest/gtest.h>

#include "ServerAddresses.h"
#include "StepRecord.h"
#include "TempDir.h"

using namespace torvane;
using D = platform::Value::Dictionary;

namespace {
void writeList(const testsupport::TempDir& dir, const std::string& name, const std::string& entries) {
    testsupport::writeFile(dir.file(name + ".plist"),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
                               "</dict></plist>");
}
}  // namespace

TEST(ServerAddresses, EntriesByNumberFromTheRoutesList) {
    testsupport::TempDir dir;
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

    const std::vector<std::pair<D, std::string>> routes = {
        {{}, "https://s.example:9443/shomei2/digest"},
        {{{"TransmissionType", "0"}}, "https://s.example:9443/shomei2/digest"},
        {{{"TransmissionType", "1"}}, "https://card.example/d"},
        {{{"TransmissionType", "2"}}, "https://card.example/d"},
    };
    for (const auto& [sendData, url] : routes) EXPECT_EQ(a.getUrlRunningSummary(1, sendData), url);
    EXPECT_EQ(a.getUrlRunningSummary(2, {}), std::nullopt);
    EXPECT_EQ(a.shomeiParseUrl({}), "https://s.example:9443/shomei2/CLJSB0010/sf/syomei/parse");
    EXPECT_EQ(a.shomeiParseUrl({{"TransmissionType", "1"}}), "https://card.example:443/shomei2/CLJSB0010/sf/syomei/parse");
    EXPECT_EQ(a.filingServerHosts(), (std::vector<std::string>{"f.example:443", "g.example:8443"}));

    testsupport::TempDir empty;
    ServerAddresses none{platform::Bundle(empty.path())};
    EXPECT_EQ(none.getURL(0), std::nullopt);
    EXPECT_EQ(none.getUrlRunningSummary(1, {}), std::nullopt);
    EXPECT_EQ(none.shomeiParseUrl({}), std::nullopt);
}

TEST(ServerAddresses, ShippedListsHoldEveryNumberTheDriverUses) {
    ServerAddresses a{platform::Bundle(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources")};
    for (int n = 0; n <= 12; ++n) EXPECT_TRUE(a.getURL(n)) << n;
    for (const char* route : {"0", "1"})
        for (int n = 1; n <= 19; ++n) EXPECT_TRUE(a.getUrlRunningSummary(n, {{"TransmissionType", route}})) << n;
}

TEST(RunningSummaryUrl, Table) {
    const std::string base = "https://s.example/sum/9";
    const std::vector<std::pair<D, std::string>> cases = {
        {{}, base + "/zoyo"},
        {{{"PastYearType", "R05"}, {"TaxType", "1"}}, base + "/R05/syotoku"},
        {{{"TaxType", "3"}}, base + "/syouhi"},
        {{{"TaxType", "2"}}, base + "/zoyo"},
        {{{"TaxType", 1}, {"PastYearType", 5}}, base + "/5/syotoku"},
        {{{"LogParameter", ""}, {"UserNo", "U1"}, {"TaxOfficeCode", "01"}}, base + "/zoyo"},
        {{{"LogParameter", "L"}, {"UserNo", "U1"}, {"TaxOfficeCode", "01"}}, base + "/zoyo/U1/01/L"},
        {{{"LogParameter", "L"}, {"UserNo", ""}, {"TaxOfficeCode", "01"}}, base + "/zoyo/01/L"},
        {{{"LogParameter", "a b/../c"}, {"PastYearType", "?#%"}}, base + "/%3F%23%25/zoyo/a%20b%2F..%2Fc"},
        {{{"LogParameter", "申告"}}, base + "/zoyo/%E7%94%B3%E5%91%8A"},
    };
    for (const auto& [sendData, url] : cases) EXPECT_EQ(runningSummaryUrl(base, sendData), url);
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
    const std::vector<std::pair<double, bool>> cases = {
        {0.0, true}, {0.3, true}, {0.999, true}, {1.0, false}, {1.2, false}, {-0.5, true}, {-1.0, false}};
    for (const auto& [elapsed, pause] : cases)
        EXPECT_EQ(terminateNeedsPause(start, platform::Date{1000.0 + elapsed}), pause) << elapsed;
    EXPECT_FALSE(terminateNeedsPause(std::nullopt, start));
}
