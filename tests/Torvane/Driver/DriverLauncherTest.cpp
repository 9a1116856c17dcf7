// The procedure driver in the program started by a launcher: its first request reaches the
// filing-server peer, and a failed request ends the run with the failure handed back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FilingServerPeer.h"
#include "LauncherPeer.h"
#include "platform/Bundle.h"

using platform::Value;
using A = Value::Array;

namespace {

// Every launch in this file shares one filing-server peer. Each case rescripts it before
// launching, so it does not inherit the previous case's replies.
testpeer::SharedFilingServer& server() { return testpeer::sharedFilingServer(); }

// Builds the expected failure texts from the same localized resources the program reads.
std::string text(const char* key) {
    // The bundle is static, so it is built once on the first call and reused by every later
    // lookup.
    static platform::Bundle b(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources");
    return b.localizedString(key);
}

// Options for one launch. With the defaults, the program trusts the peer and does not wait for a
// recorded request.
struct Launch {
    std::string request;
    std::string waitPage;
    std::string force;
    bool trusted = true;  // the peer's CA given to the program
    bool waitForRequest = false;
};

// Runs the program through the launcher and returns the Value the runner reports, which holds
// "pages", "ReceiveData" and "suite_keys". EXPECT rather than ASSERT lets a dead peer report its
// error and still let the launch fail visibly.
Value launch(const Launch& l) {
    EXPECT_TRUE(server().up) << server().error;
    std::vector<std::string> arguments = {"--request", l.request, "--wait-page", l.waitPage, "--force", l.force};
    if (l.waitForRequest) {
        // The wait file is the peer's request log, so the program waits until the peer has
        // recorded the request.
        arguments.insert(arguments.end(), {"--wait-file", server().peer.dir().file("requests.jsonl")});
    }
    testsupport::RunOptions options;
    options.environment = {{"NORVO_RESOURCES_TORVANE", server().resources.path().string()},
                           {"TORVANE_RECEPTION_RESULT_DELAY_MS", "0"}};
    if (l.trusted) {
        options.environment["NORVO_TORVANE_CA_FILE"] = server().peer.caFile();
    } else {
        // Unsetting the variable, rather than leaving it out, stops a value inherited from the
        // test's own environment from making the peer trusted.
        options.unsetEnvironment = {"NORVO_TORVANE_CA_FILE"};
    }
    return testpeer::runLauncher(TORVANE_PROGRAM, arguments, options);
}

// Builds one two-element pair, e.g. p("ResultCode", Value(-1)) gives ["ResultCode", -1].
Value p(const char* k, Value v) { return Value(A{Value(k), std::move(v)}); }

// The value of `key` in a pair list; null when absent.
Value valueOf(const Value& pairs, const std::string& key) {
    // A non-array yields null. Entries that are not exactly two elements are skipped, and the
    // first entry whose key matches wins.
    if (pairs.isArray())
        for (const Value& e : pairs.array())
            if (e.isArray() && e.array().size() == 2 && e.array()[0] == Value(key)) return e.array()[1];
    return Value();
}

}  // namespace

TEST(DriverLauncher, FirstRequestOfTheRunReachesTheServer) {
    struct Case {
        const char* name;
        std::string request;
        std::string path, body;
    };
    const Case cases[] = {
        {"reception result", R"([["AppProcessing","30"],["TransferInfo","L"],["ReceiptNo","R 1"],["TetsuzukiID","T"]])",
         "/u/6", "oStHktgInf=L&oStUkeNum=R+1&oStTtdkId=T"},
        {"resend on the card route",
         R"([["AppProcessing","20"],["TransmissionType","1"],["SendRequestType","2"],["TransferInfo","LOGIN"]])",
         "/u/10", "oStHktgInf=LOGIN"},
    };
    // Each case scripts a plain 200 reply, so the run's outcome depends only on which request the
    // driver sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().peer.script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
        // "self" as the force and waitForRequest true: the run ends itself only after the peer has
        // logged the request.
        const Value r = launch({c.request, "MessageViewController", "self", true, true});
        const auto requests = server().peer.requests();
        // Exactly one request shows the driver made its first request and nothing before it.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].body, c.body);
        // The reply, no page of the run, reached the driver: the step's failure page, then the forced end.
        EXPECT_EQ(r["pages"], Value(A{Value("ProcessingViewController"), Value("MessageViewController")}));
        EXPECT_EQ(valueOf(r["ReceiveData"], "ResultCode"), Value(210002));
    }
}

TEST(DriverLauncher, FailedRequestEndsTheRunWithTheFailure) {
    struct Case {
        const char* name;
        std::string request;
        nlohmann::json reply;
        bool trusted;
        std::string code;
    };
    const std::string resend =
        R"([["AppProcessing","20"],["TransmissionType","1"],["SendRequestType","2"],["TransferInfo","LOGIN"]])";
    // Both resend cases use a trusted peer that fails by status or by dropping. The third case
    // fails only because the peer's CA is withheld.
    const Case cases[] = {
        {"status 500", resend, {{"status", 500}}, true, "TA-EM202702"},
        {"dropped connection", resend, {{"drop", true}}, true, "TA-EM202702"},
        {"untrusted certificate", R"([["AppProcessing",30],["TransferInfo","L"]])", {{"status", 200}}, false,
         "TA-EM203702"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().peer.script({{"default", c.reply}});
        // "signal" as the force and no wait file: the failure alone drives the run to its end.
        const Value r = launch({c.request, "MessageViewController", "signal", c.trusted, false});
        EXPECT_EQ(r["pages"], Value(A{Value("ProcessingViewController"), Value("MessageViewController")}));
        // ReceiveData must be exactly these two pairs in this order. The message is E0030's text
        // followed by the case's code in brackets.
        EXPECT_EQ(r["ReceiveData"], Value(A{p("ResultCode", Value(-1)),
                                            p("NoticeErrInfo", Value(text("E0030") + "<BR>（" + c.code + "）"))}));
        // Only ReceiveData is written to the suite the launcher reads back.
        EXPECT_EQ(r["suite_keys"], Value(A{Value("ReceiveData")}));
    }
}
