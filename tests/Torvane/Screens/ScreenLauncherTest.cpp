// The program started by the launcher peer, its screens filled in and pressed by the launcher's
// screen script: every first-screen choice reaching its screen, OK reaching the driver's first
// request at the filing-server peer, Cancel and the question ending the run; the typed values
// never appear in what the program or the launcher print.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FilingServerPeer.h"
#include "LauncherPeer.h"
#include "Process.h"
#include "SoftHsmCard.h"
#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/Json.h"

using platform::Value;
using A = Value::Array;

namespace {

// Every case in every test here runs against this one shared filing-server peer. Its state
// outlives a case, so each case scripts it again before launching, and launch checks that it came
// up.
testpeer::SharedFilingServer& server() { return testpeer::sharedFilingServer(); }

// Looks up the expected alert text in the program's own strings under Torvane/Resources rather
// than copying it, so a changed message changes the expectation too. The bundle is built on the
// first call and kept for every later one.
std::string text(const char* key) {
    static platform::Bundle b(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources");
    return b.localizedString(key);
}

// The value the password login cases type; every case with a request checks that it never appears
// in what was printed.
const char* const kLoginPassword = "pass4word9Qz";

// One launcher run, filled in brace order by the tests: request, screen script, answers, force,
// waitForRequest, environment, waitPage. launch turns each into a launcher flag and leaves out the
// flag for an empty string or a false wait.
struct Launch {
    std::string request;
    std::string screens;  // the screen script; empty: none
    std::string answers;
    // Passed as --force even when empty; the cases here give "signal", "self" or "none".
    std::string force;
    bool waitForRequest = false;
    // Extra variables for the program, such as a card's setup. launch sets three more after
    // copying these, so those three win over any variable of the same name.
    std::map<std::string, std::string> environment = {};
    std::string waitPage;  // the page the run reaches before it is ended; empty: none
};

struct Outcome {
    Value report;
    std::string printed;  // the launcher's stdout and stderr (Torvane's stderr passes through it)
};

// Builds the argument list, always starting with --request and --force, then appends each optional
// pair in a fixed order. It runs the launcher on TORVANE_PROGRAM and returns its report with
// everything it printed. The server check is EXPECT, not ASSERT, so the run still happens when the
// peer is down, and the case fails with the peer's error attached.
Outcome launch(const Launch& l) {
    EXPECT_TRUE(server().up) << server().error;
    std::vector<std::string> arguments = {"--request", l.request, "--force", l.force};
    if (!l.screens.empty()) arguments.insert(arguments.end(), {"--screens", l.screens});
    if (!l.answers.empty()) arguments.insert(arguments.end(), {"--answers", l.answers});
    // The wait file is the shared peer's requests.jsonl, the same path for every run.
    if (l.waitForRequest) arguments.insert(arguments.end(), {"--wait-file", server().peer.dir().file("requests.jsonl")});
    if (!l.waitPage.empty()) arguments.insert(arguments.end(), {"--wait-page", l.waitPage});
    testsupport::RunOptions options;
    options.environment = l.environment;
    // Set after the caller's variables: the program takes its resources from the shared server's
    // copy and the peer's CA file, and the reception-result delay is set to zero.
    options.environment["NORVO_RESOURCES_TORVANE"] = server().resources.path().string();
    options.environment["NORVO_TORVANE_CA_FILE"] = server().peer.caFile();
    options.environment["TORVANE_RECEPTION_RESULT_DELAY_MS"] = "0";
    Outcome o;
    o.report = testpeer::runLauncher(TORVANE_PROGRAM, arguments, options, &o.printed);
    return o;
}

// The report keeps ReceiveData as an array of [key, value] pairs rather than a dictionary, so a
// key is found by scanning. The first two-element pair whose first element equals key gives its
// second element; a non-array or no match gives a null Value. Example:
// [["ResultCode",-1],["NoticeErrInfo",""]] with "ResultCode" gives -1.
Value valueOf(const Value& pairs, const std::string& key) {
    if (pairs.isArray())
        for (const Value& e : pairs.array())
            if (e.isArray() && e.array().size() == 2 && e.array()[0] == Value(key)) return e.array()[1];
    return Value();
}

// Builds the expected "pages" array. pages({}) is an empty array, which is what a run that shows
// no screen reports.
A pages(std::initializer_list<const char*> names) {
    A a;
    for (const char* n : names) a.push_back(Value(n));
    return a;
}

// Type `secret` into the masked field of `screen` and press OK.
std::string typeAndOk(const char* screen, const std::string& secret) {
    // Builds a one-screen script by plain concatenation with no JSON escaping, so screen and
    // secret must not contain a quote or a backslash. The two steps run in order: type into
    // passwordSecureTextField, then press okButton.
    return std::string(R"([{"screen":")") + screen + R"(","steps":[{"type":"passwordSecureTextField","text":")" +
           secret + R"("},{"press":"okButton"}]}])";
}

// Each test gets a fresh temporary directory and both soft-HSM cards made in it. Members
// initialise in declaration order, so dir exists before either card uses its path.
class ScreenLauncher : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    cardtest::SoftHsmCard signCard = cardtest::SoftHsmCard::signCard(dir.path());
    cardtest::SoftHsmCard authCard = cardtest::SoftHsmCard::authCard(dir.path());
};

// Every row of the first-screen table, through the real screens.
TEST_F(ScreenLauncher, EveryFirstScreenRowReachesItsScreenAndItsFirstRequest) {
    // One row of the first-screen table: the request, the script that fills its screen, the pages
    // expected in order, and the first request the peer must receive, if any.
    struct Case {
        const char* name;
        std::string request;
        std::string screens;
        A pages;
        const char* method;  // nullptr: no request reaches the server
        const char* path;
        std::string body;
        int card;  // 0 none, 1 the signing card, 2 the authentication card
    };
    // Appended as an extra pair to the first case's request, so that case carries a Report entry;
    // the value is passed through as it stands.
    const std::string report = R"(["Report","PERBVEE+PC9EQVRBPg=="])";
    const Case cases[] = {
        {"10: signing password screen, then the signing driver", R"([["AppProcessing","10"],)" + report + "]",
         typeAndOk("SignedCertLoginViewController", cardtest::kSignPin),
         pages({"SignedCertLoginViewController", "ProcessingViewController", "MessageViewController"}), "POST", "/summary/password/1", "", 1},
        {"20, card, not logged in: PIN screen, then the card-login driver",
         R"([["AppProcessing",20],["TransmissionType","1"],["TransferInfo",""]])",
         typeAndOk("UserCertLoginViewController", cardtest::kAuthPin),
         pages({"UserCertLoginViewController", "ProcessingViewController", "MessageViewController"}), "GET", "/u/0", "", 2},
        {"20, card, logged in: sending driver", R"([["AppProcessing","20"],["TransmissionType","1"]])", "",
         pages({"ProcessingViewController", "MessageViewController"}), "POST", "/u/10", "oStHktgInf=", 0},
        {"20, password, not logged in: password login screen, then its driver",
         R"([["AppProcessing","20"],["TransmissionType",0],["TransferInfo",""],["UserNo","1234567890123456"]])",
         typeAndOk("InputPasswordViewController", kLoginPassword),
         pages({"InputPasswordViewController", "ProcessingViewController", "MessageViewController"}), "GET", "/u/1", "", 0},
        {"20, no transmission type: the password route",
         R"([["AppProcessing","20"],["TransferInfo",""],["UserNo","1234567890123456"]])",
         typeAndOk("InputPasswordViewController", kLoginPassword),
         pages({"InputPasswordViewController", "ProcessingViewController", "MessageViewController"}), "GET", "/u/1", "", 0},
        {"20, password, logged in: sending driver",
         R"([["AppProcessing","20"],["TransmissionType","0"],["TransferInfo","X"]])", "",
         pages({"ProcessingViewController", "MessageViewController"}), "POST", "/u/5", "oStHktgInf=", 0},
        {"30: reception-result driver", R"([["AppProcessing",30],["TransferInfo","L"],["ReceiptNo","R"]])", "",
         pages({"ProcessingViewController", "MessageViewController"}), "POST", "/u/6", "oStHktgInf=L&oStUkeNum=R&oStTtdkId=", 0},
        {"20 with transmission type 2: nothing", R"([["AppProcessing","20"],["TransmissionType","2"],["TransferInfo",""]])",
         "", pages({}), nullptr, nullptr, "", 0},
    };
    // Numbers each case's call log (calls-1, calls-2, and so on), so the single-login check reads
    // only the calls of its own run.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every request gets status 200 and the body "<ok/>", in every case alike.
        server().peer.script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
        const std::string log = dir.file("calls-" + std::to_string(++run));
        std::map<std::string, std::string> environment;
        // Card 1 gives the signing card with true as the second argument; card 2 gives the
        // authentication card with false. Card 0 leaves the environment empty, so the program gets
        // no card setup.
        if (c.card) environment = cardtest::programCardEnvironment(c.card == 1 ? signCard : authCard, c.card == 1, log);
        // The peer's reply is no page of the run: the run ends on the step's failure page.
        const Outcome o = launch({c.request, c.screens, "", c.method ? "signal" : "self", c.method != nullptr, environment,
                                  c.method ? "MessageViewController" : ""});
        const Value& r = o.report;
        // Compares the whole page list, order included; on failure the report's pages are printed
        // as JSON.
        EXPECT_EQ(r["pages"], Value(c.pages)) << platform::json::dump(r["pages"]).value_or("");
        const auto requests = server().peer.requests();
        if (!c.method) {
            // No screen: only the launcher's forced termination ends the run.
            ASSERT_EQ(r["alerts"].array().size(), 1u);
            EXPECT_EQ(r["alerts"].array()[0]["message"], Value(text("I0037")));
            EXPECT_TRUE(requests.empty());
            // ResultCode is read through valueOf because ReceiveData is a pair list, not a
            // dictionary.
            EXPECT_EQ(valueOf(r["ReceiveData"], "ResultCode"), Value(210002));
            continue;
        }
        // A run that sends a request must show no alert at all; on failure the alert list is
        // printed as JSON.
        EXPECT_TRUE(r["alerts"].array().empty()) << platform::json::dump(r["alerts"]).value_or("");
        // ASSERT ends this case before requests[0] is read from an empty list. Only the first
        // request is compared; any later ones are ignored.
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].path, c.path);
        // An empty body in the table means the body is not compared; the GET cases and the signing
        // case give one.
        if (!c.body.empty()) {
            EXPECT_EQ(requests[0].body, c.body);
        }
        // What was typed is never printed, by the program or by the launcher.
        for (const char* secret : {cardtest::kSignPin, kLoginPassword}) {
            EXPECT_EQ(o.printed.find(secret), std::string::npos) << secret;
        }
        if (c.card) {
            // Logged in once on the card.
            const std::string calls = testsupport::readFile(log);
            // Finds the first C_Login with user=1, then searches again from one past it. Any later
            // C_Login of any kind fails the check, so the card was logged into exactly once.
            const std::size_t login = calls.find("C_Login user=1 length=");
            EXPECT_NE(login, std::string::npos);
            EXPECT_EQ(calls.find("C_Login", login + 1), std::string::npos);
        }
    }
}

// Each of the three login screens is cancelled twice with the answers "1001,1000". The run must
// stay on that one screen, show the Q0001 question twice, send nothing to the peer, and report
// only ReceiveData.
TEST_F(ScreenLauncher, CancelAndYesEndTheRunWithItsResult) {
    struct Case {
        const char* name;
        std::string request;
        const char* screen;
        int card;
    };
    const Case cases[] = {
        {"password login", R"([["AppProcessing","20"],["TransmissionType","0"],["TransferInfo",""]])",
         "InputPasswordViewController", 0},
        {"card PIN", R"([["AppProcessing","20"],["TransmissionType","1"],["TransferInfo",""]])",
         "UserCertLoginViewController", 2},
        {"signing password", R"([["AppProcessing","10"]])", "SignedCertLoginViewController", 1},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().peer.script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
        const std::string log = dir.file("cancel-" + std::to_string(++run));
        std::map<std::string, std::string> environment;
        if (c.card) environment = cardtest::programCardEnvironment(c.card == 1 ? signCard : authCard, c.card == 1, log);
        // Cancel, "no" to the question, then Cancel and "yes".
        const std::string screens = std::string(R"([{"screen":")") + c.screen +
                                    R"(","steps":[{"press":"cancelButton"},{"press":"cancelButton"}]}])";
        // Unlike the first test, no request is awaited and no wait page is given: the run ends
        // through the answers to the two questions.
        const Outcome o = launch({c.request, screens, "1001,1000", "none", false, environment, ""});
        const Value& r = o.report;
        EXPECT_EQ(r["pages"], Value(pages({c.screen})));
        ASSERT_EQ(r["alerts"].array().size(), 2u);
        for (const Value& a : r["alerts"].array()) EXPECT_EQ(a["message"], Value(text("Q0001")));
        // Compares ReceiveData whole, so an extra pair or a different order fails too.
        EXPECT_EQ(r["ReceiveData"], Value(A{Value(A{Value("ResultCode"), Value(-1)}),
                                            Value(A{Value("NoticeErrInfo"), Value("")})}));
        EXPECT_EQ(r["suite_keys"], Value(A{Value("ReceiveData")}));
        EXPECT_TRUE(server().peer.requests().empty());
        if (c.card) {
            // The module was closed; nothing was logged in.
            const std::string calls = testsupport::readFile(log);
            EXPECT_EQ(calls.find("C_Login"), std::string::npos);
            // "C_Finalize\n" is 11 characters, so this compares the log's last call. The size
            // guard turns a shorter log into a comparison of the whole log, which then fails,
            // instead of an out-of-range start.
            EXPECT_EQ(calls.substr(calls.size() >= 11 ? calls.size() - 11 : 0), "C_Finalize\n");
        }
    }
}

// A rule failure and a wrong PIN keep the run on the screen; the corrected value goes through.
TEST_F(ScreenLauncher, WrongValuesThenTheRightOne) {
    server().peer.script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
    const std::string log = dir.file("calls");
    // Three attempts on the PIN screen: "12a4" breaks the digits rule, and "9999" reaches the card
    // and is refused. Then checkBox is pressed, and "1234" goes into passwordTextField before OK.
    const std::string screens =
        R"([{"screen":"UserCertLoginViewController","steps":[)"
        R"({"type":"passwordSecureTextField","text":"12a4"},{"press":"okButton"},)"
        R"({"type":"passwordSecureTextField","text":"9999"},{"press":"okButton"},)"
        R"({"press":"checkBox"},{"type":"passwordTextField","text":"1234"},{"press":"okButton"}]}])";
    const Outcome o = launch({R"([["AppProcessing","20"],["TransmissionType","1"],["TransferInfo",""]])", screens, "",
                              "signal", true, cardtest::programCardEnvironment(authCard, false, log), "MessageViewController"});
    const Value& r = o.report;
    EXPECT_EQ(r["pages"],
              Value(pages({"UserCertLoginViewController", "ProcessingViewController", "MessageViewController"})));
    ASSERT_EQ(r["alerts"].array().size(), 2u);
    // I0017 is userCertRuleKey(1), the digits rule. E0004 is what cardErrorMessage gives the
    // user-certificate screen for code 0xA0, a code that also sets reconnect; ScreenRulesTest
    // checks both mappings.
    EXPECT_EQ(r["alerts"].array()[0]["message"], Value(text("I0017")));
    EXPECT_EQ(r["alerts"].array()[1]["message"], Value(text("E0004")));
    ASSERT_GE(server().peer.requests().size(), 1u);
    EXPECT_EQ(server().peer.requests()[0].path, "/u/0");
    // The second login opened the module again.
    const std::string calls = testsupport::readFile(log);
    std::size_t initialisations = 0;
    // Counts every C_Initialize in the log by restarting each search one past the last match. The
    // expected 2 is the first opening plus one more, and no others.
    for (std::size_t at = calls.find("C_Initialize"); at != std::string::npos; at = calls.find("C_Initialize", at + 1))
        ++initialisations;
    EXPECT_EQ(initialisations, 2u);
}

}  // namespace
