// Torvane started by a launcher peer: the request goes into the shared suite, the program runs
// headless with scripted alert answers, and what comes back in "ReceiveData" is checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AppState.h"
#include "BinaryPlist.h"
#include "CommaDecimalLocale.h"
#include "Process.h"
#include "ResultCodeManager.h"
#include "SoftHsmCard.h"
#include "SuiteFiles.h"
#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/Json.h"
#include "platform/PropertyList.h"

#include "FilingServerPeer.h"

using platform::Value;
using A = Value::Array;

namespace {

// Builds the bundle once, on the first call, from the source tree's Torvane/Resources, and hands
// the same object to every later caller. Expected texts are looked up through it rather than
// written out, so a changed string in those resources changes what the tests expect too.
const platform::Bundle& resources() {
    static platform::Bundle b(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources");
    return b;
}
// Each alert or notice text a test expects is the localized string of a key, such as I0035 or
// I0037, taken from the shared resources.
std::string text(const char* key) { return resources().localizedString(key); }

// The fields are listed in the order tests give them in braces, as in launch({request, page,
// "self", environment}), so reordering them would silently shift those arguments.
struct Launch {
    std::string request;  // JSON pair list; empty: no "SendData"
    std::string waitPage = {};
    std::string force = "none";
    std::map<std::string, std::string> environment = {};  // added to Torvane's
    std::vector<std::string> extra = {};                   // further launcher arguments
};

// Runs the launcher script under python3 with a new temporary config home for each call, so no
// suite or lock file carries over from one run to the next. It returns the launcher's JSON report,
// or a default Value when the output does not parse, after the failure has been recorded.
Value launch(const Launch& l) {
    testsupport::TempDir home;
    std::vector<std::string> argv = {"python3", std::string(NORVO_PEERS_DIR) + "/torvane_launcher.py",
                                     "--program", TORVANE_PROGRAM, "--config-home", home.path().string(),
                                     "--force", l.force, "--timeout", "40"};
    // With an empty request the --request argument is left out altogether, which is how a run with
    // no "SendData" is made.
    if (!l.request.empty()) argv.insert(argv.end(), {"--request", l.request});
    // Without --wait-page the launcher is given no page to wait for.
    if (!l.waitPage.empty()) argv.insert(argv.end(), {"--wait-page", l.waitPage});
    // Extra arguments, such as --suite-file with its path, are appended after the fixed ones.
    argv.insert(argv.end(), l.extra.begin(), l.extra.end());
    testsupport::RunOptions options;
    // The launcher is given 40 seconds and the run wrapper 90, so the launcher's own timeout ends
    // the run first and can still report.
    options.timeout = std::chrono::seconds(90);
    options.environment = l.environment;
    auto r = testsupport::run(argv, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto v = platform::json::parse(r.out);
    EXPECT_TRUE(v) << r.out << r.err;
    if (!v) return Value();
    EXPECT_FALSE((*v).contains("error")) << (*v)["error"].stringValue() << "\n" << r.err;
    EXPECT_EQ((*v)["exit"], Value(0)) << r.err;
    // 0600 is an octal literal, so the report's mode must equal 384, owner read and write only.
    EXPECT_EQ((*v)["suite_mode"], Value(0600));
    // Neither Torvane nor the launcher leaves the suite's lock file behind.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "group.jp.norvo.torvane.plist.lock"));
    // Every report is checked the same way before the caller sees it: launcher exit 0, parseable
    // JSON, no "error" key, Torvane exit 0, and the suite mode.
    return *v;
}

// One "ReceiveData" entry, a two-element array of key and value; for example p("ResultCode",
// Value(-1)) gives ["ResultCode", -1].
Value p(const char* k, Value v) { return Value(A{Value(k), std::move(v)}); }

// When the value is not an array, the result is an empty list, so a comparison with the expected
// keys fails instead of indexing into a non-array.
std::vector<std::string> keysOf(const Value& pairs) {
    std::vector<std::string> keys;
    if (!pairs.isArray()) return keys;
    for (const Value& e : pairs.array()) keys.push_back(e.array().at(0).stringValue());
    return keys;
}

// Every server address of the run on a filing-server peer that answers each request with a page.
// Torvane gets them through the launcher's environment.
class ServerSide : public ::testing::Environment {
    // Runs once, before any test. When the shared server is not up, the ASSERT returns before
    // either variable is set.
    void SetUp() override {
        auto& server = testpeer::sharedFilingServer();
        ASSERT_TRUE(server.up) << server.error;
        setenv("NORVO_RESOURCES_TORVANE", server.resources.path().c_str(), 1);
        setenv("NORVO_TORVANE_CA_FILE", server.peer.caFile().c_str(), 1);
    }
};
// The registration happens during static initialization, before the tests run. Google Test takes
// ownership of the environment object.
const auto* const serverSide = ::testing::AddGlobalTestEnvironment(new ServerSide);

TEST(Launcher, EmptyRequestEndsAtOnceWith210001) {
    // Both a missing "SendData" ("") and an empty pair list ("[]") must end in the same way.
    for (const char* request : {"", "[]"}) {
        SCOPED_TRACE(request);
        // Only the request is given, so there is no wait page and the force mode is "none".
        const Value r = launch({request});
        EXPECT_EQ(r["ReceiveData"], Value(A{p("ResultCode", Value(210001)), p("NoticeErrInfo", Value(text("I0035")))}));
        ASSERT_EQ(r["alerts"].array().size(), 1u);
        EXPECT_EQ(r["alerts"].array()[0]["style"], Value("critical"));
        EXPECT_EQ(r["alerts"].array()[0]["title"], Value(text("AlertTitleErr")));
        EXPECT_EQ(r["alerts"].array()[0]["message"], Value(text("I0035")));
        // After the run, the suite holds "ReceiveData" and nothing else.
        EXPECT_EQ(r["suite_keys"], Value(A{Value("ReceiveData")}));  // request keys gone
        EXPECT_TRUE(r["pages"].array().empty());
    }
}

// A request that names no procedure ends the run at once, as the empty request does: no screen,
// no forced termination needed.
TEST(Launcher, UnknownProcedureEndsAtOnceWith210001) {
    // Values that name no procedure: a number with no procedure, an empty string, text, and "40".
    for (const char* appProcessing : {"99", "", "abc", "40"}) {
        SCOPED_TRACE(appProcessing);
        // For "99", the request becomes [["AppProcessing","99"],["TransferInfo",""]].
        const Value r = launch({std::string(R"([["AppProcessing",")") + appProcessing + R"("],["TransferInfo",""]])"});
        EXPECT_EQ(r["ReceiveData"], Value(A{p("ResultCode", Value(210001)), p("NoticeErrInfo", Value(text("I0035")))}));
        ASSERT_EQ(r["alerts"].array().size(), 1u);
        EXPECT_EQ(r["alerts"].array()[0]["message"], Value(text("I0035")));
        EXPECT_EQ(r["suite_keys"], Value(A{Value("ReceiveData")}));
        EXPECT_TRUE(r["pages"].array().empty());
    }
}

// A suite that cannot be read ends the run as the empty request does, with its result written and
// the suite moved aside: a pipe in its place blocks nothing, a list that would expand to gigabytes
// or to more values than a suite may hold ends nothing.
TEST(Launcher, UnreadableSuiteEndsAsTheEmptyRequest) {
    testsupport::TempDir dir;
    const std::string expanding = dir.file("expanding.plist");
    testsupport::writeFile(expanding, testsupport::sharedReferencePlist("SendData", 3000, 3000, 60000));
    const std::string many = dir.file("many.plist");
    testsupport::writeFile(many, testsupport::sharedReferencePlist("SendData", 500, 500, 1));
    // Each case is a pair of launcher arguments, and its second element names the case in the
    // trace.
    const std::vector<std::vector<std::string>> cases = {
        {"--suite-link", "fifo"}, {"--suite-link", "/dev/zero"}, {"--suite-file", expanding}, {"--suite-file", many}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[1]);
        Launch l{"[[\"AppProcessing\", \"30\"]]"};
        l.extra = c;
        const Value r = launch(l);
        EXPECT_EQ(r["ReceiveData"], Value(A{p("ResultCode", Value(210001)), p("NoticeErrInfo", Value(text("I0035")))}));
        EXPECT_EQ(r["suite_keys"], Value(A{Value("ReceiveData")}));
        // Exactly one file is moved aside for each unreadable suite.
        EXPECT_EQ(r["aside"].array().size(), 1u);
    }
}

// Suites the program could not answer, at the file bounds, end the run the same way: their
// result is written and they are moved aside.
TEST(Launcher, SuitesThatCouldNotBeAnsweredEndAsTheEmptyRequest) {
    using namespace suitefiles;
    testsupport::TempDir dir;
    std::string values = "<array>";
    // The count starts from the values an empty-array suite already holds, and each <true/> adds
    // one more. The finished suite therefore holds exactly 250,000 values.
    for (std::size_t n = platform::plist::valueCount(suiteWith(Value(A{}))); n < 250000; ++n) values += "<true/>";
    const std::pair<const char*, std::string> suites[] = {
        {"250,000 values", xmlSuite(values + "</array>")},
        {"33 MiB of >", xmlSuite("<string>" + std::string(33 * kMiB, '>') + "</string>")},
        {"30 MiB of &", binarySuite(u'&', 30 * kMiB, 1)},
        {"32 MiB of UTF-16 three times", binarySuite(u'あ', 16 * kMiB, 3)},
    };
    for (const auto& [name, bytes] : suites) {
        SCOPED_TRACE(name);
        // Every case writes over the same suite file in the same directory.
        const std::string file = dir.file("suite.plist");
        testsupport::writeFile(file, bytes);
        Launch l{"[[\"AppProcessing\", \"30\"]]"};
        l.extra = {"--suite-file", file};
        const Value r = launch(l);
        EXPECT_EQ(r["ReceiveData"], Value(A{p("ResultCode", Value(210001)), p("NoticeErrInfo", Value(text("I0035")))}));
        EXPECT_EQ(r["suite_keys"], Value(A{Value("ReceiveData")}));
        EXPECT_EQ(r["aside"].array().size(), 1u);
    }
}

TEST(Launcher, EachRequestReachesItsFirstPage) {
    // With force "self", each run ends by forced termination once its page shows. Each result
    // therefore carries 210002 and this text.
    const std::string forced = text("I0037");
    struct Case {
        const char* name;
        std::string request;
        std::string page;
        std::vector<std::string> keys;
        Value appProcessing;
        const char* before = nullptr;  // a page shown before `page`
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
        // The peer's reply is no page of the run: the sending driver ends on its failure page.
        {"already logged in", R"([["AppProcessing","20"],["TransmissionType","1"]])", "MessageViewController", k20,
         Value("20"), "ProcessingViewController"},
        {"later pair wins", R"([["AppProcessing",40],["AppProcessing",20],["TransferInfo",""]])",
         "InputPasswordViewController", k20, Value(20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value r = launch({c.request, c.page, "self"});
        // A case with a `before` page must show exactly two pages, in that order; any other case
        // must show only its own page.
        EXPECT_EQ(r["pages"], c.before ? Value(A{Value(c.before), Value(c.page)}) : Value(A{Value(c.page)}));
        const Value& back = r["ReceiveData"];
        EXPECT_EQ(keysOf(back), c.keys);
        // The element checks are skipped when there are fewer than three pairs, so the indexing
        // below stays inside the array. The key check has already reported the mismatch.
        if (!back.isArray() || back.array().size() < 3) continue;
        EXPECT_EQ(back.array()[0], p("AppProcessing", c.appProcessing));
        EXPECT_EQ(back.array()[1], p("ResultCode", Value(210002)));
        EXPECT_EQ(back.array()[2], p("NoticeErrInfo", Value(forced)));
        // Every pair after the first three is returned with an empty string as its value.
        for (std::size_t i = 3; i < back.array().size(); ++i) EXPECT_EQ(back.array()[i].array()[1], Value(""));
    }
}

// A launcher's request holding a real (plistlib writes <real>1.5</real>) reads the same when
// Torvane runs in a comma-decimal locale: the request is not set aside as unreadable, and the run
// reaches its first screen.
TEST(Launcher, RequestWithARealReadsAlikeInACommaDecimalLocale) {
    testsupport::CommaDecimalLocale german;
    // The test is skipped, not failed, when the comma-decimal locale cannot be built on this
    // machine.
    if (!german.built()) GTEST_SKIP() << german.why();
    Launch l{R"([["AppProcessing",20],["TransmissionType",0],["TransferInfo",""],["Version",1.5]])",
             "InputPasswordViewController", "self"};
    l.environment = german.environment();
    const Value r = launch(l);
    // An empty "aside" list shows that the request holding 1.5 was read and not set aside as
    // unreadable.
    EXPECT_TRUE(r["aside"].array().empty());
    EXPECT_EQ(r["pages"], Value(A{Value("InputPasswordViewController")}));
    const Value& back = r["ReceiveData"];
    EXPECT_EQ(keysOf(back), (std::vector<std::string>{"AppProcessing", "ResultCode", "NoticeErrInfo", "XMLResultData",
                                                      "ReceiptNo", "ReceiptTime", "TransferInfo", "TetsuzukiID"}));
    // The indexing is guarded in the same way, so a short result fails the key check instead of
    // reading past the end.
    if (back.isArray() && back.array().size() > 1) {
        EXPECT_EQ(back.array()[0], p("AppProcessing", Value(20)));
        EXPECT_EQ(back.array()[1], p("ResultCode", Value(210002)));
    }
}

TEST(Launcher, ForcedTerminationForAnotherProcessIsIgnored) {
    // "other-then-self" first forces the termination of another process, which must be ignored,
    // and then this run's own.
    const Value r = launch({R"([["AppProcessing",30]])", "ProcessingViewController", "other-then-self"});
    EXPECT_EQ(r["ended_early"], Value(false));
    const Value& back = r["ReceiveData"];
    EXPECT_EQ(keysOf(back), (std::vector<std::string>{"AppProcessing", "DisagreementErrorFlg", "ResultCode",
                                                      "NoticeErrInfo", "ReceiveNoticeDetailList", "TransferInfo",
                                                      "DirectReceiptNo", "DirectURL", "DirectTetsuzukiID", "ReceiptNo",
                                                      "ReceiptTime", "TetsuzukiID", "XMLResultData"}));
    // Positions are checked only when all 13 keys came back, so that index 2 exists.
    if (keysOf(back).size() == 13) {
        EXPECT_EQ(back.array()[1], p("DisagreementErrorFlg", Value("0")));
        EXPECT_EQ(back.array()[2], p("ResultCode", Value(210002)));
    }
    EXPECT_EQ(r["alerts"].array().size(), 1u);
}

TEST(Launcher, NoScreenForOtherProcessingUntilForced) {
    // No wait page is given, because this procedure shows no screen; the run still ends by the
    // forced termination.
    const Value r = launch({R"([["AppProcessing",20],["TransmissionType",2],["TransferInfo",""]])", "", "self"});
    EXPECT_TRUE(r["pages"].array().empty());
    EXPECT_EQ(r["ReceiveData"], Value(A{Value(A{Value("AppProcessing"), Value(20)}), p("ResultCode", Value(210002)),
                                        p("NoticeErrInfo", Value(text("I0037"))), p("XMLResultData", Value("")),
                                        p("ReceiptNo", Value("")), p("ReceiptTime", Value("")),
                                        p("TransferInfo", Value("")), p("TetsuzukiID", Value(""))}));
}

TEST(Launcher, TerminationSignalStillHandsTheResultBack) {
    // The launcher is bypassed: the test writes the suite itself under an XDG_CONFIG_HOME of its
    // own and starts Torvane directly.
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
    // The run is stopped only after the log names the password page, so the signal arrives while a
    // screen is showing.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(log).find("page InputPasswordViewController") != std::string::npos; },
        std::chrono::seconds(30)));
    // The child must exit with status 0 after being stopped. The suite must then hold ResultCode
    // -1 with an empty notice, and no "SendData".
    EXPECT_EQ(child->stop(), 0);
    auto back = platform::plist::readFile(suite.string());
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["ReceiveData"], Value(A{p("ResultCode", Value(-1)), p("NoticeErrInfo", Value(""))}));
    EXPECT_FALSE(back->contains("SendData"));
}

// ---- card modules: SoftHSM2 cards, directly and through the fault-injecting module ----

const std::string kMissingModule = "/nonexistent/norvo-card-module.so";
// Each variable points Torvane at one card module: the first for signing, the second for card
// login.
const char* const kSignVariable = "NORVO_PKCS11_JPKIPKCS11SIGN";
const char* const kAuthVariable = "NORVO_PKCS11_JPKIPKCS11AUTH";
// A signing request is AppProcessing 10; a card login is AppProcessing 20 with TransmissionType
// "1".
const std::string kSignRequest = R"([["AppProcessing",10]])";
const std::string kCardLoginRequest = R"([["AppProcessing",20],["TransmissionType","1"],["TransferInfo",""]])";

// The environment that gives Torvane one card module; the other module cannot be loaded.
std::map<std::string, std::string> cardEnvironment(bool signing, const cardtest::SoftHsmCard& card,
                                                   const std::string& module) {
    // A signing run gets the module for signing and a path that cannot load for login; a login run
    // gets the reverse.
    return {{"SOFTHSM2_CONF", card.config()},
            {kSignVariable, signing ? module : kMissingModule},
            {kAuthVariable, signing ? kMissingModule : module}};
}

// "NoticeErrInfo" as the composer records it: a card error text with kinou number 1, or, without
// a text, the message screen's fallback page (screen type 8).
std::string recordedNotice(const char* key, int kansuu, int errorNo) {
    // A freshly reset state and composer are made for each call, so the recorded notice depends
    // only on the arguments.
    torvane::AppState state;
    state.reset();
    torvane::ResultCodeManager composer(state, resources());
    if (key) {
        composer.getPkcsErrorMessage(text(key), 1, kansuu, errorNo);
    } else {
        composer.getAppErrorMessage(text("UNKNOWN_ERROR_MESSAGE_VIEW"), 6, 8, 1);
    }
    // The expectation is whatever the composer writes, read back from the state, rather than a
    // string written out in the test.
    return state.receiveDataValue("NoticeErrInfo").string();
}

// Turns a value into JSON text for failure messages, or "?" when it cannot be dumped.
std::string shown(const Value& v) { return platform::json::dump(v).value_or("?"); }

// A final piece without a trailing newline is dropped, and an empty file gives no lines.
std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::string all = testsupport::readFile(file), line;
    for (char c : all) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// Members are built in declaration order: dir first, so both cards can be created inside it. Each
// test gets fresh cards.
class LauncherCards : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    cardtest::SoftHsmCard signCard = cardtest::SoftHsmCard::signCard(dir.path());
    cardtest::SoftHsmCard authCard = cardtest::SoftHsmCard::authCard(dir.path());
};

TEST_F(LauncherCards, CardRunsReachTheirLoginScreenAndTheModuleClosesAtExit) {
    struct Case {
        const char* name;
        std::string request;
        bool signing;
        bool throughFaultModule;
        const char* page;
    };
    const Case cases[] = {
        {"sign", kSignRequest, true, false, "SignedCertLoginViewController"},
        {"card login", kCardLoginRequest, false, false, "UserCertLoginViewController"},
        {"sign, calls logged", kSignRequest, true, true, "SignedCertLoginViewController"},
        {"card login, calls logged", kCardLoginRequest, false, true, "UserCertLoginViewController"},
    };
    // The counter gives each case its own log file, calls-1 to calls-4, so the counts never mix
    // between cases.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir.file("calls-" + std::to_string(++run));
        auto environment = cardEnvironment(c.signing, c.signing ? signCard : authCard,
                                           c.throughFaultModule ? cardtest::faultModule() : cardtest::kSoftHsmModule);
        // Only the fault-injecting module writes the log of calls.
        if (c.throughFaultModule) environment["NORVO_PKCS11_FAULT_LOG"] = log;
        // Force "signal" ends the run with a signal once the login page shows, so the result is
        // ResultCode -1 with an empty notice.
        const Value r = launch({c.request, c.page, "signal", environment});
        EXPECT_EQ(r["pages"], Value(A{Value(c.page)}));
        EXPECT_TRUE(r["alerts"].array().empty());
        EXPECT_EQ(r["ReceiveData"], Value(A{p("ResultCode", Value(-1)), p("NoticeErrInfo", Value(""))}))
            << shown(r["ReceiveData"]);
        // A run through the module directly has no call log, so only its page and result are
        // checked.
        if (!c.throughFaultModule) continue;
        // One opening, closed once when the run ends.
        const auto calls = lines(log);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_Initialize"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_Finalize"), 1);
        // The ASSERT comes before back(), which must not be called on an empty list.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "C_Finalize");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "C_CloseSession"), 1);
    }
}

TEST_F(LauncherCards, CardOpenFailuresEndOnTheirErrorPage) {
    struct Case {
        std::string request;
        bool signing;
        // An empty module selects the fault-injecting module, and `fault` then says which call
        // fails and how.
        std::string module;  // empty: the fault module
        const char* fault;   // NORVO_PKCS11_FAULT
        const char* key;     // nullptr: no text, the fallback page
        int kansuu;
        int errorNo;
    };
    const Case cases[] = {
        {kSignRequest, true, kMissingModule, "", "E0008", 2, 1},
        {kCardLoginRequest, false, kMissingModule, "", "E0008", 1, 1},
        {kSignRequest, true, "", "C_Initialize=0x6", "E0008", 3, 1},
        {kCardLoginRequest, false, "", "C_Initialize=0x6", "E0008", 3, 1},
        {kCardLoginRequest, false, "", "slotCount=0", "E0001", 4, 2},
        {kSignRequest, true, "", "C_OpenSession=0xE0", "E0001", 7, 2},
        {kCardLoginRequest, false, "", "C_GetTokenInfo=0xE1", "E0002", 6, 4},
        // A removed card and other codes: no text of their own.
        {kCardLoginRequest, false, "", "C_OpenSession=0x32", nullptr, 0, 0},
        {kSignRequest, true, "", "C_GetSlotList.list=0x32", nullptr, 0, 0},
        {kSignRequest, true, "", "C_GetFunctionList=0x30", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // The trace names the run kind together with the fault, or the module path when the module
        // cannot load.
        SCOPED_TRACE(std::string(c.signing ? "sign " : "card login ") + (c.module.empty() ? c.fault : c.module));
        auto environment = cardEnvironment(c.signing, c.signing ? signCard : authCard,
                                           c.module.empty() ? cardtest::faultModule() : c.module);
        // The variable is set even when it is empty, in the cases whose module cannot load.
        environment["NORVO_PKCS11_FAULT"] = c.fault;
        const Value r = launch({c.request, "MessageViewController", "signal", environment});
        EXPECT_EQ(r["pages"], Value(A{Value("MessageViewController")}));
        EXPECT_TRUE(r["alerts"].array().empty());
        // The expected notice is built by recordedNotice from the same key, kansuu and errorNo. A
        // case with a null key expects the fallback page's text instead.
        EXPECT_EQ(r["ReceiveData"], Value(A{p("ResultCode", Value(-1)),
                                            p("NoticeErrInfo", Value(recordedNotice(c.key, c.kansuu, c.errorNo)))}))
            << shown(r["ReceiveData"]);
    }
}

}  // namespace
