// Start-up decisions, the card-module seam, the forced-termination check, the result handed back
// and the shared suite file, without windows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppState.h"
#include "BinaryPlist.h"
#include "Process.h"
#include "RunFrame.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "platform/Json.h"
#include "platform/PropertyList.h"

using platform::Value;
using torvane::AppState;
using A = Value::Array;
using D = Value::Dictionary;

namespace {

// Builds one two-element array of a key and its value, the form each entry of SendData takes in
// these tests.
Value pair(const char* k, Value v) { return Value(A{Value(k), std::move(v)}); }

// ---- the launcher's request and the first screen ----

TEST(Request, ReadsPairsAndRefusesWhatHoldsNone) {
    // Each case gives what SendData holds, whether readRequest should call it usable, and the
    // dictionary it should leave behind.
    struct Case {
        const char* name;
        Value sendData;
        bool usable;
        D request;
    };
    // The cases show these rules. A later pair overwrites an earlier one and keeps the value's
    // type, so 30 stays a number. Entries are skipped when they are not arrays, lack a string key
    // or have one element. A three-element array still counts, using only its first two. An array
    // holding no valid pair is refused just like an absent or empty one.
    const Case cases[] = {
        {"absent", Value(), false, {}},
        {"empty array", Value(A{}), false, {}},
        {"not an array", Value(D{{"AppProcessing", Value(10)}}), false, {}},
        {"later pair wins", Value(A{pair("AppProcessing", Value("10")), pair("AppProcessing", Value(30))}), true,
         {{"AppProcessing", Value(30)}}},
        {"malformed skipped",
         Value(A{Value("junk"), Value(A{Value(1), Value(2)}), Value(A{Value("x")}), pair("TransferInfo", Value("")),
                 Value(A{Value("UserNo"), Value("123"), Value("extra")})}),
         true,
         {{"TransferInfo", Value("")}, {"UserNo", Value("123")}}},
        {"only malformed", Value(A{Value(A{Value("x")}), Value(7)}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D request;
        // readRequest's result and the dictionary it fills are checked together. A refused case
        // must also leave the request empty.
        EXPECT_EQ(torvane::readRequest(c.sendData, request), c.usable);
        EXPECT_EQ(request, c.request);
    }
}

// AppProcessing 10 always gives SignedCertLogin. For 20, TransmissionType 1 gives UserCertLogin
// only when TransferInfo is the empty string, and ProcessingSend otherwise. TransmissionType 0 or
// absent gives InputPassword only with that empty string; a missing TransferInfo or a number 0
// gives ProcessingSend. TransmissionType 2 gives None. Numbers and their text forms are treated
// alike.
TEST(Request, FirstScreenByProcessingTransmissionAndLogin) {
    using F = torvane::FirstScreen;
    struct Case {
        D request;
        F screen;
    };
    const Case cases[] = {
        {{{"AppProcessing", Value(10)}}, F::SignedCertLogin},
        {{{"AppProcessing", Value("10")}, {"TransmissionType", Value(7)}}, F::SignedCertLogin},
        {{{"AppProcessing", Value(20)}, {"TransmissionType", Value(1)}, {"TransferInfo", Value("")}}, F::UserCertLogin},
        {{{"AppProcessing", Value("20")}, {"TransmissionType", Value("1")}, {"TransferInfo", Value("")}}, F::UserCertLogin},
        {{{"AppProcessing", Value(20)}, {"TransmissionType", Value(1)}}, F::ProcessingSend},
        {{{"AppProcessing", Value(20)}, {"TransmissionType", Value(1)}, {"TransferInfo", Value("tok")}}, F::ProcessingSend},
        {{{"AppProcessing", Value(20)}, {"TransmissionType", Value(0)}, {"TransferInfo", Value("")}}, F::InputPassword},
        {{{"AppProcessing", Value(20)}, {"TransferInfo", Value("")}}, F::InputPassword},
        {{{"AppProcessing", Value(20)}, {"TransmissionType", Value(0)}}, F::ProcessingSend},
        {{{"AppProcessing", Value(20)}, {"TransmissionType", Value(0)}, {"TransferInfo", Value(0)}}, F::ProcessingSend},
        {{{"AppProcessing", Value(20)}, {"TransmissionType", Value(2)}, {"TransferInfo", Value("")}}, F::None},
        {{{"AppProcessing", Value(30)}}, F::ProcessingReception},
        {{{"AppProcessing", Value(40)}}, F::NoProcedure},
        {{{"AppProcessing", Value("99")}}, F::NoProcedure},
        {{{"AppProcessing", Value("")}}, F::NoProcedure},
        {{{"AppProcessing", Value("abc")}}, F::NoProcedure},
        {{}, F::NoProcedure},
    };
    // The cases carry no names, so the trace shows their index when one fails.
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(torvane::chooseFirstScreen(c.request), c.screen);
    }
}

// ---- the card module behind its seam ----

class CardOpen : public ::testing::Test {
protected:
    // Writes a strings table into the temporary folder that the bundle below reads, so that
    // messages come from these four known texts. NoticeErrInfo is seeded with "previous" so a case
    // can tell whether a failure overwrote it.
    void SetUp() override {
        platform::plist::writeFile(dir.file("Localizable.strings"),
                                   Value(D{{"E0001", Value("no card")},
                                           {"E0002", Value("unknown card")},
                                           {"E0008", Value("card failure")},
                                           {"UNKNOWN_ERROR_MESSAGE_VIEW", Value("UNKNOWN")}}));
        // Clears state left by an earlier case, since the failure test calls SetUp again inside
        // one test.
        state.reset();
        state.setReceiveDataValue("NoticeErrInfo", Value("previous"));
    }
    // Fake card modules: each connect records its name and returns the given error, with nullopt
    // meaning success, and close records "close". The lambdas capture this, so they must not
    // outlive the fixture.
    torvane::CardModules modules(std::optional<platform::Error> error) {
        torvane::CardModules m;
        m.connectSigned = [this, error] { calls.push_back("signed"); return error; };
        m.connectAuth = [this, error] { calls.push_back("auth"); return error; };
        m.close = [this] { calls.push_back("close"); };
        return m;
    }
    // Builds a card failure with the given code and a kansuuName entry. The expected codes below
    // are matched against this pair.
    static platform::Error cardError(std::int64_t code, int kansuu) {
        return platform::Error{"initializefailure", code, {{"kansuuName", Value(kansuu)}}};
    }
    // dir is declared before bundle, so the folder already exists when bundle is built from its
    // path. Members are initialised in declaration order.
    testsupport::TempDir dir;
    platform::Bundle bundle{dir.path()};
    AppState state;
    std::vector<std::string> calls;
};

// On success openCardModule returns no page. It closes before connecting, and true picks the
// signed module while false picks the auth module. A success also clears the reconnection flag and
// leaves NoticeErrInfo as it was.
TEST_F(CardOpen, SuccessOpensTheRightModuleAfterClosing) {
    state.setPkcsReConnectionFlg(true);
    auto m = modules(std::nullopt);
    EXPECT_FALSE(torvane::openCardModule(m, true, state, bundle));
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "signed"}));
    EXPECT_FALSE(state.pkcsReConnectionFlg());
    calls.clear();
    EXPECT_FALSE(torvane::openCardModule(m, false, state, bundle));
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "auth"}));
    EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").stringValue(), "previous");
}

// Each failure gives a page with the button types, the dialog message and the NoticeErrInfo text.
// The dialog uses "\n" where the notice uses "<BR>".
TEST_F(CardOpen, FailuresGiveTheirPageAndCloseTheModule) {
    struct Case {
        std::int64_t code;
        int kansuu;
        std::int64_t ok, cancel;
        std::string message, notice;
    };
    // In each case the two digits after 51 in the expected code equal the kansuu given, and the
    // last two follow the error code. Codes 7 and 0x32 fall back to the UNKNOWN text, give both
    // button types as 0 and leave NoticeErrInfo at "previous".
    const Case cases[] = {
        {6, 3, 3, 2, "card failure\n（TA-EM510301）", "card failure<BR>（TA-EM510301）"},
        {224, 7, 3, 0, "no card\n（TA-EM510702）", "no card<BR>（TA-EM510702）"},
        {225, 5, 3, 0, "unknown card\n（TA-EM510504）", "unknown card<BR>（TA-EM510504）"},
        {7, 1, 0, 0, "UNKNOWN", "previous"},
        {0x32, 6, 0, 0, "UNKNOWN", "previous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Resets the strings table and state between cases. gtest runs SetUp only once per TEST_F.
        SetUp();
        calls.clear();
        auto m = modules(cardError(c.code, c.kansuu));
        auto page = torvane::openCardModule(m, false, state, bundle);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->okType, c.ok);
        EXPECT_EQ(page->cancelType, c.cancel);
        EXPECT_EQ(page->message, c.message);
        EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").stringValue(), c.notice);
        // A failed connect is followed by a second close, and the reconnection flag is set so the
        // next open knows a reconnection is due.
        EXPECT_EQ(calls, (std::vector<std::string>{"close", "auth", "close"}));
        EXPECT_TRUE(state.pkcsReConnectionFlg());
    }
}

// Both opens give the E0008 text; only the bracketed code differs between the signed and the auth
// module.
TEST_F(CardOpen, ProgramWiringReportsAModuleThatCannotBeLoaded) {
    // The program's card modules: without a loadable module each open fails with code 6.
    auto m = torvane::defaultCardModules();
    auto page = torvane::openCardModule(m, true, state, bundle);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->message, "card failure\n（TA-EM510201）");
    page = torvane::openCardModule(m, false, state, bundle);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->message, "card failure\n（TA-EM510101）");
}

// ---- the forced-termination check ----

TEST(ForcedTermination, OnlyForThisProcess) {
    // Each suite maps to whether a process whose ID is 4242 should stop.
    struct Case {
        D suite;
        bool stop;
    };
    // The flag is accepted as true or as the text "YES". The process ID is matched as a number or
    // as exact text, so " 4242" with a leading space does not match. A missing ID, a false flag or
    // a missing flag never stops the process.
    const Case cases[] = {
        {{{"forceTerminateAPP_flg", Value(true)}, {"forceTerminateAPP_processID", Value("4242")}}, true},
        {{{"forceTerminateAPP_flg", Value(true)}, {"forceTerminateAPP_processID", Value(4242)}}, true},
        {{{"forceTerminateAPP_flg", Value("YES")}, {"forceTerminateAPP_processID", Value("4242")}}, true},
        {{{"forceTerminateAPP_flg", Value(true)}, {"forceTerminateAPP_processID", Value("4243")}}, false},
        {{{"forceTerminateAPP_flg", Value(true)}, {"forceTerminateAPP_processID", Value(" 4242")}}, false},
        {{{"forceTerminateAPP_flg", Value(true)}}, false},
        {{{"forceTerminateAPP_flg", Value(false)}, {"forceTerminateAPP_processID", Value("4242")}}, false},
        {{{"forceTerminateAPP_processID", Value("4242")}}, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(torvane::forcedTerminationRequested(c.suite, 4242), c.stop);
    }
}

// ---- the result handed back ----

std::vector<std::string> keysOf(const A& pairs) {
    // Collects the first element of each pair in order, since the tests compare the exact key
    // order.
    std::vector<std::string> keys;
    // at() throws if a pair has no first element, and string() assumes that element is text.
    for (const Value& p : pairs) keys.push_back(p.array().at(0).string());
    return keys;
}
// Returns the value of the first pair with this key, or a null Value when no pair has it.
Value valueOf(const A& pairs, const std::string& key) {
    for (const Value& p : pairs)
        if (p.array().at(0).string() == key) return p.array().at(1);
    return Value();
}

// receiveDataPairs builds the ordered key/value pairs handed back from the request, the result
// dictionary and the token, if one is held.
TEST(HandBack, KeySetsAndValues) {
    struct Case {
        const char* name;
        D request;
        D result;
        std::optional<std::string> token;
        std::vector<std::string> keys;
        std::vector<std::pair<std::string, Value>> values;
    };
    // Key order for a finished AppProcessing 20. Any key missing from the result is still listed,
    // with an empty string, as XMLResultData shows in the sent case.
    const std::vector<std::string> keys20 = {"AppProcessing", "ResultCode",  "NoticeErrInfo", "XMLResultData",
                                             "ReceiptNo",     "ReceiptTime", "TransferInfo",  "TetsuzukiID"};
    const std::vector<std::string> keys30 = {
        "AppProcessing",   "DisagreementErrorFlg", "ResultCode",  "NoticeErrInfo", "ReceiveNoticeDetailList",
        "TransferInfo",    "DirectReceiptNo",      "DirectURL",   "DirectTetsuzukiID",
        "ReceiptNo",       "ReceiptTime",          "TetsuzukiID", "XMLResultData"};
    const Value details(A{pair("label", Value("value"))});
    // With ResultCode -1, or with an empty or unknown request, only ResultCode and NoticeErrInfo
    // are handed back. ResultCode 0 empties the message and hands back the token. With a failure,
    // the token goes back only when the message carries TA-EM414251; otherwise TransferInfo is
    // empty. For 30, DirectURL and TransferInfo are empty even when a token is held.
    const Case cases[] = {
        {"cancel on the first screen", {{"AppProcessing", Value(20)}}, {{"ResultCode", Value(-1)}, {"NoticeErrInfo", Value("")}},
         "tok", {"ResultCode", "NoticeErrInfo"}, {{"ResultCode", Value(-1)}, {"NoticeErrInfo", Value("")}}},
        {"sent", {{"AppProcessing", Value(20)}},
         {{"ResultCode", Value(0)}, {"NoticeErrInfo", Value("old message")}, {"ReceiptNo", Value("R1")}}, "tok", keys20,
         {{"AppProcessing", Value(20)}, {"NoticeErrInfo", Value("")}, {"TransferInfo", Value("tok")},
          {"ReceiptNo", Value("R1")}, {"XMLResultData", Value("")}}},
        {"sent, no token held", {{"AppProcessing", Value(20)}}, {{"ResultCode", Value(0)}}, std::nullopt, keys20,
         {{"TransferInfo", Value("")}}},
        {"414251 in the message", {{"AppProcessing", Value(20)}},
         {{"ResultCode", Value(414251)}, {"NoticeErrInfo", Value("x<BR>（TA-EM414251）")}}, "tok", keys20,
         {{"TransferInfo", Value("tok")}, {"NoticeErrInfo", Value("x<BR>（TA-EM414251）")}}},
        {"other message", {{"AppProcessing", Value(20)}},
         {{"ResultCode", Value(418199)}, {"NoticeErrInfo", Value("x（TA-EM418199）")}}, "tok", keys20,
         {{"TransferInfo", Value("")}}},
        {"forced during 30", {{"AppProcessing", Value(30)}},
         {{"ResultCode", Value(210002)}, {"NoticeErrInfo", Value("stopped")}, {"DisagreementErrorFlg", Value("0")},
          {"ReceiveNoticeDetailList", details}},
         "tok", keys30,
         {{"ResultCode", Value(210002)}, {"NoticeErrInfo", Value("stopped")}, {"DisagreementErrorFlg", Value("0")},
          {"DirectURL", Value("")}, {"TransferInfo", Value("")}, {"ReceiveNoticeDetailList", details}}},
        {"empty request", {}, {{"ResultCode", Value(210001)}, {"NoticeErrInfo", Value("none")}}, std::nullopt,
         {"ResultCode", "NoticeErrInfo"}, {{"ResultCode", Value(210001)}, {"NoticeErrInfo", Value("none")}}},
        {"blank message", {{"AppProcessing", Value(10)}},
         {{"ResultCode", Value(418221)}, {"NoticeErrInfo", Value("\u3000 \t ")}}, std::nullopt,
         {"AppProcessing", "ResultCode", "NoticeErrInfo", "SignedXml", "NouzeiSyomeiFlg"},
         {{"NoticeErrInfo", Value("")}}},
        {"text 10 stays text, line breaks kept", {{"AppProcessing", Value("10")}},
         {{"ResultCode", Value(5)}, {"NoticeErrInfo", Value(" \tmsg\n ")}, {"SignedXml", Value("PFg+")}}, std::nullopt,
         {"AppProcessing", "ResultCode", "NoticeErrInfo", "SignedXml", "NouzeiSyomeiFlg"},
         {{"AppProcessing", Value("10")}, {"NoticeErrInfo", Value("msg\n")}, {"SignedXml", Value("PFg+")},
          {"NouzeiSyomeiFlg", Value("")}}},
        {"other processing", {{"AppProcessing", Value(40)}}, {{"ResultCode", Value(0)}}, "tok",
         {"ResultCode", "NoticeErrInfo"}, {{"ResultCode", Value(0)}, {"NoticeErrInfo", Value("")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const A pairs = torvane::receiveDataPairs(c.request, c.result, c.token);
        EXPECT_EQ(keysOf(pairs), c.keys);
        for (const auto& [k, v] : c.values) EXPECT_EQ(valueOf(pairs, k), v) << k;
        // Every entry must be a key/value array of exactly two elements.
        for (const Value& p : pairs) EXPECT_EQ(p.array().size(), 2u);
    }
}

// ---- the shared suite file ----

std::string python() { return "python3"; }
// A Python helper run as a separate process. It reads and writes the suite file the way a launcher
// would, so both sides must agree on its format and locking.
std::string suitePeer() { return std::string(NORVO_PEERS_DIR) + "/suite_peer.py"; }

// The first part checks that the suite is written readable only by its owner and that the helper
// reads back the same values. The second part checks the hand-back and the clearing that follows
// it.
TEST(Suite, WritesAFileALauncherReads) {
    testsupport::TempDir dir;
    auto suite = torvane::UserDefaults::atPath(dir.path() / "s.plist");
    ASSERT_TRUE(suite.setObject("SendData", Value(A{pair("AppProcessing", Value("10"))})));
    ASSERT_TRUE(suite.setObject("forceTerminateAPP_flg", Value(true)));
    struct stat st{};
    ASSERT_EQ(::stat(suite.path().c_str(), &st), 0);
    // 0600 means read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto r = testsupport::run({python(), suitePeer(), "dump", suite.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto v = platform::json::parse(r.out);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["SendData"], Value(A{pair("AppProcessing", Value("10"))}));
    EXPECT_EQ((*v)["forceTerminateAPP_flg"], Value(true));

    // The hand-back takes the request keys away, leaves the launcher's own keys, adds the result.
    ASSERT_TRUE(suite.setObject("resProcessID", Value("77")));
    // resProcessID is removed as well as SendData, though it was set after SendData.
    ASSERT_TRUE(torvane::writeReceiveData(suite, A{pair("ResultCode", Value(-1))}));
    const D after = suite.dictionaryRepresentation();
    EXPECT_FALSE(after.count("SendData"));
    EXPECT_FALSE(after.count("resProcessID"));
    EXPECT_TRUE(after.count("forceTerminateAPP_flg"));
    EXPECT_EQ(after.at("ReceiveData"), Value(A{pair("ResultCode", Value(-1))}));
    // Clears ReceiveData once the result has been handed over.
    ASSERT_TRUE(torvane::initializeCombinationData(suite));
    EXPECT_FALSE(suite.dictionaryRepresentation().count("ReceiveData"));
}

TEST(Suite, UnreadableFileIsKeptAside) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "s.plist";
    // A plist cut off in the middle cannot be parsed.
    testsupport::writeFile(path, "<?xml version=\"1.0\"?><plist><dict><key>SendData</key><arr");
    auto suite = torvane::UserDefaults::atPath(path);
    // Reading a file that cannot be parsed gives no value rather than an error, and it does not
    // move the file yet.
    EXPECT_TRUE(suite.objectForKey("SendData").isNull());
    // The first change moves the unreadable file aside under a name starting
    // "s.plist.unreadable-", with its bytes unchanged, and then writes a fresh suite.
    ASSERT_TRUE(suite.setObject("ReceiveData", Value(A{})));
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        // rfind with position 0 is a prefix test: it can only match at the start of the name.
        if (e.path().filename().string().rfind("s.plist.unreadable-", 0) == 0) {
            ++aside;
            EXPECT_EQ(testsupport::readFile(e.path()), "<?xml version=\"1.0\"?><plist><dict><key>SendData</key><arr");
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(suite.objectForKey("ReceiveData"), Value(A{}));
}

// Whatever stands where the suite should be, reading it neither blocks nor ends the program: it
// reads as empty, and the next change moves it aside (the link itself, not its target) and
// writes a new suite.
TEST(Suite, HostileFilesReadAsEmptyAndAreMovedAside) {
    // Each case builds something at the suite path that a plain read to end of file would hang on,
    // run out of memory on or fail to parse.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& suite, const std::filesystem::path& dir)> make;
    } cases[] = {
        {"link to a pipe", [](const auto& suite, const auto& dir) {
             // Opening a pipe for reading waits for a writer, so the test would hang if reading
             // opened it that way.
             ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
             std::filesystem::create_symlink(dir / "fifo", suite);
         }},
        {"a pipe", [](const auto& suite, const auto&) { ASSERT_EQ(::mkfifo(suite.c_str(), 0600), 0); }},
        {"link to an endless device", [](const auto& suite, const auto&) {
             // /dev/zero never reaches end of file.
             std::filesystem::create_symlink("/dev/zero", suite);
         }},
        {"a folder", [](const auto& suite, const auto&) { std::filesystem::create_directory(suite); }},
        {"larger than the cap", [](const auto& suite, const auto&) {
             testsupport::writeFile(suite, "");
             // A file made of zeros one byte over kMaxSuiteBytes, enough to trip the size cap.
             std::filesystem::resize_file(suite, torvane::UserDefaults::kMaxSuiteBytes + 1);
         }},
        {"references that expand to gigabytes", [](const auto& suite, const auto&) {
             testsupport::writeFile(suite, testsupport::sharedReferencePlist("SendData", 900, 900, 60000));
         }},
        {"references to more values than the cap", [](const auto& suite, const auto&) {
             testsupport::writeFile(suite, testsupport::sharedReferencePlist("SendData", 500, 500, 1));
         }},
        {"references to more text than the file cap", [](const auto& suite, const auto&) {
             testsupport::writeFile(suite, testsupport::sharedReferencePlist("SendData", 7, 1, 20u << 20));
         }},
        {"more small elements than the cap", [](const auto& suite, const auto&) {
             std::string xml = "<plist><dict><key>SendData</key><array>";
             // The file stays small, but it holds three times kMaxSuiteValues values, so only a
             // count of values can refuse it.
             for (std::size_t i = 0; i < 3 * torvane::UserDefaults::kMaxSuiteValues; ++i) xml += "<true/>";
             testsupport::writeFile(suite, xml + "</array></dict></plist>");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto path = dir.path() / "s.plist";
        c.make(path, dir.path());
        auto suite = torvane::UserDefaults::atPath(path);
        EXPECT_TRUE(suite.dictionaryRepresentation().empty());
        EXPECT_TRUE(suite.objectForKey("SendData").isNull());
        ASSERT_TRUE(suite.setObject("ReceiveData", Value(A{pair("ResultCode", Value(210001))})));
        // symlink_status does not follow links. This checks that the path itself is now a regular
        // file, not a link still pointing at the pipe or device.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(suite.objectForKey("ReceiveData"), Value(A{pair("ResultCode", Value(210001))}));
        int aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            aside += e.path().filename().string().rfind("s.plist.unreadable-", 0) == 0;
        // Exactly one file set aside per case shows that reading did not move anything and the
        // change moved it once.
        EXPECT_EQ(aside, 1);
    }
}

// Two unreadable files moved aside within one second are both kept.
TEST(Suite, UnreadableFilesInOneSecondAreAllKept) {
    // The two writes must fall within one second for the test to mean anything. If the clock ticks
    // between them, it retries in a fresh folder, up to 20 times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        testsupport::TempDir dir;
        const auto path = dir.path() / "s.plist";
        auto suite = torvane::UserDefaults::atPath(path);
        const std::time_t start = std::time(nullptr);
        for (const char* bad : {"<plist><dict>one", "<plist><dict>two"}) {
            // Each round makes the suite unreadable again, so each change moves a different file
            // aside.
            testsupport::writeFile(path, bad);
            ASSERT_TRUE(suite.setObject("ReceiveData", Value(A{})));
        }
        if (std::time(nullptr) != start) continue;  // not within one second: try again
        std::vector<std::string> kept;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (e.path().filename().string().rfind("s.plist.unreadable-", 0) == 0) kept.push_back(testsupport::readFile(e.path()));
        }
        // Directory order is unspecified, so the kept contents are sorted before the comparison.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<std::string>{"<plist><dict>one", "<plist><dict>two"}));
        return;
    }
    FAIL() << "no two changes within one second";
}

// A change whose result the reader would refuse is not written; the suite stays as it was.
TEST(Suite, ChangeBeyondTheLimitsLeavesTheSuite) {
    // Checks that update refuses, leaving the file's bytes untouched, a change that would exceed
    // kMaxSuiteValues, and accepts one under it.
    testsupport::TempDir dir;
    auto suite = torvane::UserDefaults::atPath(dir.path() / "s.plist");
    ASSERT_TRUE(suite.setObject("SendData", Value(A{pair("AppProcessing", Value("10"))})));
    const std::string before = testsupport::readFile(suite.path());
    // The dictionary, the key and the list hold three values beside the list's own.
    const auto handBack = [&](std::size_t count) {
        // update applies the change to a copy of the dictionary and returns false when the result
        // is refused.
        return suite.update([&](D& d) {
            d.erase("SendData");
            d["ReceiveData"] = Value(A(count, Value(true)));
        });
    };
    // With kMaxSuiteValues - 2 elements in the list, the total is one value over the cap, so the
    // change is refused.
    EXPECT_FALSE(handBack(torvane::UserDefaults::kMaxSuiteValues - 2));
    EXPECT_TRUE(testsupport::readFile(suite.path()) == before);
    // A hand-back within the cap is written.
    ASSERT_TRUE(handBack(3));
    EXPECT_EQ(suite.dictionaryRepresentation(), (D{{"ReceiveData", Value(A(3, Value(true)))}}));
}

// The Python helper adds py0 to py149 while this process adds cc0 to cc149 at the same time. All
// 300 keys must survive, so no change may be written from a copy read before the other side's last
// write.
TEST(Suite, ChangesOfTwoProgramsAtOnceAreAllKept) {
    testsupport::TempDir dir;
    auto suite = torvane::UserDefaults::atPath(dir.path() / "s.plist");
    const int n = 150;
    auto peer = testsupport::Child::start({python(), suitePeer(), "add", suite.path().string(), "py", std::to_string(n)});
    ASSERT_TRUE(peer);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(suite.setObject("cc" + std::to_string(i), Value(i)));
    // Waits up to 60 seconds for the helper, which must exit with status 0.
    auto status = peer->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    const D d = suite.dictionaryRepresentation();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(d.count("py" + std::to_string(i)), 1u) << i;
        EXPECT_EQ(d.count("cc" + std::to_string(i)), 1u) << i;
    }
    // Checks that no lock file is left beside the suite once both programs finish.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "s.plist.lock"));
}

// A change removes its lock file before it lets the lock go and reading makes none, so nothing
// stays beside the suite; one left by a process killed inside a change goes with the next change.
TEST(Suite, NoLockFileStaysBehind) {
    testsupport::TempDir dir;
    auto suite = torvane::UserDefaults::atPath(dir.path() / "s.plist");
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Reading a suite that does not exist gives an empty dictionary and creates no file.
    EXPECT_TRUE(suite.dictionaryRepresentation().empty());
    EXPECT_TRUE(files().empty());
    ASSERT_TRUE(suite.setObject("SendData", Value(A{pair("AppProcessing", Value("10"))})));
    EXPECT_FALSE(suite.objectForKey("SendData").isNull());
    EXPECT_EQ(files(), std::vector<std::string>{"s.plist"});

    // Stands in for a lock file left by a process killed inside a change.
    testsupport::writeFile(dir.path() / "s.plist.lock", "");
    ASSERT_TRUE(suite.removeObjectForKey("SendData"));
    EXPECT_EQ(files(), std::vector<std::string>{"s.plist"});
}

// An absolute XDG_CONFIG_HOME is used as given. A relative one is ignored, as the XDG base
// directory rules require, and the path falls back to HOME/.config. The variables stay changed for
// the rest of the run.
TEST(Suite, PathFollowsXdgConfigHome) {
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(torvane::UserDefaults::pathForSuite("g"), std::filesystem::path("/tmp/xdg-test/g.plist"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(torvane::UserDefaults::pathForSuite("g"), std::filesystem::path("/home/someone/.config/g.plist"));
}

// ---- the strings table shipped with the program ----

TEST(Resources, StringsTableHoldsEveryKeyAndNoTextHoldsAnother) {
    // Reads the strings table shipped in the source tree, not the one the card tests write.
    auto v = platform::plist::readFile(std::string(NORVO_SOURCE_DIR) + "/Torvane/Resources/Localizable.strings");
    ASSERT_TRUE(v && v->isDictionary());
    const D& table = v->dictionary();
    for (const char* key :
         {"AlertTitleErr", "AppTitleLabel", "ButtonOk", "ButtonCancel", "UNKNOWN_ERROR_MESSAGE_VIEW", "I0035", "I0037",
          "Q0001", "E0001", "E0002", "E0008", "E0015", "E0016", "E0017", "E0030", "WindowTitle_MacCom01",
          "WindowTitle_MacCom02", "WindowTitle_MacOpr01", "WindowTitle_MacOpr02", "WindowTitle_MacOpr03",
          "WindowTitle_MacOpr04", "WindowTitle_MacOpr05", "WindowTitle_MacOpr06"}) {
        // Each listed key must be present and hold non-empty text.
        ASSERT_TRUE(table.count(key)) << key;
        EXPECT_TRUE(table.at(key).isString() && !table.at(key).string().empty()) << key;
    }
    // Every pair of distinct keys is compared both ways. A text found inside another text fails,
    // and so do two keys holding the same text.
    for (const auto& [k1, v1] : table) {
        for (const auto& [k2, v2] : table) {
            if (k1 != k2) {
                EXPECT_EQ(v1.string().find(v2.string()), std::string::npos) << k1 << " holds " << k2;
            }
        }
    }
    // The two message lists must parse and hold a dictionary at the top.
    for (const char* list : {"NorvoMessageList", "NorvoCustomMessage"}) {
        auto l = platform::plist::readFile(std::string(NORVO_SOURCE_DIR) + "/Torvane/Resources/" + list + ".plist");
        EXPECT_TRUE(l && l->isDictionary()) << list;
    }
}

}  // namespace
