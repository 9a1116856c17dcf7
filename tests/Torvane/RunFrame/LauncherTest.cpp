// Torvane started by a launcher peer: the request goes into the shared suite, the program runs
// headless with scripted alert answers, and what comes back in "ReceiveData" is checked.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/Json.h"
#include "platform/PropertyList.h"

#include "FilingServerPeer.h"

using platform::Value;
using A = Value::Array;

namespace {

const platform::Bundle& resources() {
    static platform::Bundle b(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources");
    return b;
}
std::string text(const char* key) { return resources().localizedString(key); }

struct Launch {
    std::string request;  // JSON pair list; empty: no "SendData"
    std::string waitPage;
    std::string force = "none";
};

Value launch(const Launch& l) {
    testsupport::TempDir home;
    std::vector<std::string> argv = {"python3", std::string(NORVO_PEERS_DIR) + "/torvane_launcher.py",
                                     "--program", TORVANE_PROGRAM, "--config-home", home.path().string(),
                                     "--force", l.force, "--timeout", "40"};
    if (!l.request.empty()) argv.insert(argv.end(), {"--request", l.request});
    if (!l.waitPage.empty()) argv.insert(argv.end(), {"--wait-page", l.waitPage});
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(90);
    auto r = testsupport::run(argv, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto v = platform::json::parse(r.out);
    EXPECT_TRUE(v) << r.out << r.err;
    if (!v) return Value();
    EXPECT_FALSE((*v).contains("error")) << (*v)["error"].stringValue() << "\n" << r.err;
    EXPECT_EQ((*v)["exit"], Value(0)) << r.err;
    EXPECT_EQ((*v)["suite_mode"], Value(0600));
    return *v;
}

Value p(const char* k, Value v) { return Value(A{Value(k), std::move(v)}); }

std::vector<std::string> keysOf(const Value& pairs) {
    std::vector<std::string> keys;
    if (!pairs.isArray()) return keys;
    for (const Value& e : pairs.array()) keys.push_back(e.array().at(0).stringValue());
    return keys;
}

// Every server address of the run on a filing-server peer that answers each request with a page.
// Torvane gets them through the launcher's environment.
class ServerSide : public ::testing::Environment {
    void SetUp() override {
        auto& server = testpeer::sharedFilingServer();
        ASSERT_TRUE(server.up) << server.error;
        setenv("NORVO_RESOURCES_TORVANE", server.resources.path().c_str(), 1);
        setenv("NORVO_TORVANE_CA_FILE", server.peer.caFile().c_str(), 1);
    }
};
const auto* const serverSide = ::testing::AddGlobalTestEnvironment(new ServerSide);

TEST(Launcher, EmptyRequestEndsAtOnceWith210001) {
    for (const char* request : {"", "[]"}) {
        SCOPED_TRACE(request);
        const Value r = launch({request});
        EXPECT_EQ(r["ReceiveData"], Value(A{p("ResultCode", Value(210001)), p("NoticeErrInfo", Value(text("I0035")))}));
        ASSERT_EQ(r["alerts"].array().size(), 1u);
        EXPECT_EQ(r["alerts"].array()[0]["style"], Value("critical"));
        EXPECT_EQ(r["alerts"].array()[0]["title"], Value(text("AlertTitleErr")));
        EXPECT_EQ(r["alerts"].array()[0]["message"], Value(text("I0035")));
        EXPECT_EQ(r["suite_keys"], Value(A{Value("ReceiveData")}));  // request keys gone
        EXPECT_TRUE(r["pages"].array().empty());
    }
}

TEST(Launcher, EachRequestReachesItsFirstPage) {
    const std::string forced = text("I0037");
    struct Case {
        const char* name;
        std::string request;
        std::string page;
        std::vector<std::string> keys;
        Value appProcessing;
    };
    const std::vector<std::string> k10 = {"AppProcessing", "ResultCode", "NoticeErrInfo", "SignedXml", "NouzeiSyomeiFlg"};
    const std::vector<std::string> k20 = {"AppProcessing", "ResultCode",  "NoticeErrInfo", "XMLResultData",
                                          "ReceiptNo",     "ReceiptTime", "TransferInfo",  "TetsuzukiID"};
    const Case cases[] = {
        // No card module is loadable in this build: the signing and card-login runs begin on the card error page.
        {"sign", R"([["AppProcessing","10"]])", "MessageViewController", k10, Value("10")},
        {"card login", R"([["AppProcessing",20],["TransmissionType","1"],["TransferInfo",""]])",
         "MessageViewController", k20, Value(20)},
        {"password login", R"([["AppProcessing",20],["TransmissionType",0],["TransferInfo",""]])",
         "InputPasswordViewController", k20, Value(20)},
        {"already logged in", R"([["AppProcessing","20"],["TransmissionType","1"]])", "ProcessingViewController", k20,
         Value("20")},
        {"later pair wins", R"([["AppProcessing",40],["AppProcessing",20],["TransferInfo",""]])",
         "InputPasswordViewController", k20, Value(20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value r = launch({c.request, c.page, "self"});
        EXPECT_EQ(r["pages"], Value(A{Value(c.page)}));
        const Value& back = r["ReceiveData"];
        EXPECT_EQ(keysOf(back), c.keys);
        if (!back.isArray() || back.array().size() < 3) continue;
        EXPECT_EQ(back.array()[0], p("AppProcessing", c.appProcessing));
        EXPECT_EQ(back.array()[1], p("ResultCode", Value(210002)));
        EXPECT_EQ(back.array()[2], p("NoticeErrInfo", Value(forced)));
        for (std::size_t i = 3; i < back.array().size(); ++i) EXPECT_EQ(back.array()[i].array()[1], Value(""));
    }
}

TEST(Launcher, ForcedTerminationForAnotherProcessIsIgnored) {
    const Value r = launch({R"([["AppProcessing",30]])", "ProcessingViewController", "other-then-self"});
    EXPECT_EQ(r["ended_early"], Value(false));
    const Value& back = r["ReceiveData"];
    EXPECT_EQ(keysOf(back), (std::vector<std::string>{"AppProcessing", "DisagreementErrorFlg", "ResultCode",
                                                      "NoticeErrInfo", "ReceiveNoticeDetailList", "TransferInfo",
                                                      "DirectReceiptNo", "DirectURL", "DirectTetsuzukiID", "ReceiptNo",
                                                      "ReceiptTime", "TetsuzukiID", "XMLResultData"}));
    if (keysOf(back).size() == 13) {
        EXPECT_EQ(back.array()[1], p("DisagreementErrorFlg", Value("0")));
        EXPECT_EQ(back.array()[2], p("ResultCode", Value(210002)));
    }
    EXPECT_EQ(r["alerts"].array().size(), 1u);
}

TEST(Launcher, NoScreenForOtherProcessingUntilForced) {
    const Value r = launch({R"([["AppProcessing",20],["TransmissionType",2],["TransferInfo",""]])", "", "self"});
    EXPECT_TRUE(r["pages"].array().empty());
    EXPECT_EQ(r["ReceiveData"], Value(A{Value(A{Value("AppProcessing"), Value(20)}), p("ResultCode", Value(210002)),
                                        p("NoticeErrInfo", Value(text("I0037"))), p("XMLResultData", Value("")),
                                        p("ReceiptNo", Value("")), p("ReceiptTime", Value("")),
                                        p("TransferInfo", Value("")), p("TetsuzukiID", Value(""))}));
}

TEST(Launcher, TerminationSignalStillHandsTheResultBack) {
    testsupport::TempDir home;
    const auto suite = home.path() / "group.jp.norvo.torvane.plist";
    ASSERT_TRUE(platform::plist::writeFile(
        suite.string(),
        Value(Value::Dictionary{{"SendData", Value(A{p("AppProcessing", Value(20)), p("TransferInfo", Value(""))})}})));
    testsupport::RunOptions options;
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", home.path().string()}};
    const std::string log = home.file("stderr");
    auto child = testsupport::Child::start({TORVANE_PROGRAM}, options, {}, log);
    ASSERT_TRUE(child);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(log).find("page InputPasswordViewController") != std::string::npos; },
        std::chrono::seconds(30)));
    EXPECT_EQ(child->stop(), 0);
    auto back = platform::plist::readFile(suite.string());
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["ReceiveData"], Value(A{p("ResultCode", Value(-1)), p("NoticeErrInfo", Value(""))}));
    EXPECT_FALSE(back->contains("SendData"));
}

}  // namespace
