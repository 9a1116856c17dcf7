// The procedure driver in one process (offscreen) against the filing-server peer: the first
// request of each process type, the delayed reception-result fetch, the failure pages and the
// replies reaching the driver.

#include <gtest/gtest.h>

#include <QApplication>

#include <thread>
#include <QLabel>
#include <QProgressBar>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "AppDelegate.h"
#include "FilingServerPeer.h"
#include "MessageViewController.h"
#include "NetworkManager.h"
#include "OffscreenApp.h"
#include "ProcessingViewController.h"
#include "ResultCodeManager.h"
#include "ServerExchange.h"
#include "TreeMapDeserializer.h"
#include "TreeMapSerializer.h"
#include "platform/Text.h"

using namespace std::string_literals;
using platform::Value;
using D = Value::Dictionary;
using namespace torvane;
using testpeer::FilingServerPeer;
using testpeer::RecordedRequest;

namespace {

// A single offscreen QApplication serves every test here. It must exist before any widget is
// built.
QApplication& application() { return testsupport::offscreenApplication(); }

using testsupport::pumpUntil;

// A driver that records the replies that reach it.
class RecordingDriver : public ProcessingViewController {
public:
    using ProcessingViewController::ProcessingViewController;
    // XML replies record their pair list. The other two kinds record an empty list.
    void completeXMLParseArray(const ReplyPairList& pairs) override {
        record("xml", pairs);
        if (follow) ProcessingViewController::completeXMLParseArray(pairs);
    }
    // The run follows the pages as the program does.
    std::atomic<bool> follow{false};
    // Returns true once any reply has been recorded, or false when the limit passes. The predicate
    // also covers a reply that arrived before the wait began.
    bool waitForReply(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> l(mutex_);
        return cv_.wait_for(l, limit, [&] { return !kinds_.empty(); });
    }
    // Returns a copy of the recorded kinds, taken under the lock, in arrival order.
    std::vector<std::string> kinds() {
        std::lock_guard<std::mutex> g(mutex_);
        return kinds_;
    }
    // Holds only the pairs of the latest record. A later map or JSON reply overwrites them with an
    // empty list.
    ReplyPairList pairs() {
        std::lock_guard<std::mutex> g(mutex_);
        return pairs_;
    }

protected:
    void signingServerReply(const platform::Bytes& data) override {
        record("map", {});
        if (follow) ProcessingViewController::signingServerReply(data);
    }
    void cardMenuLoginReply(const Value& object) override {
        record("json", {});
        if (follow) ProcessingViewController::cardMenuLoginReply(object);
    }

private:
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    void record(const char* kind, const ReplyPairList& pairs) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            kinds_.push_back(kind);
            pairs_ = pairs;
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> kinds_;
    ReplyPairList pairs_;
};

// EXPECT rather than ASSERT, so a peer that failed to start reports its error while the test goes
// on to fail on the requests.
FilingServerPeer& peer() {
    EXPECT_TRUE(testpeer::sharedFilingServer().up) << testpeer::sharedFilingServer().error;
    return testpeer::sharedFilingServer().peer;
}

// The resources of a run, every address on the peer (or on `origin`).
class Resources {
public:
    // Writes a full resource set into a fresh temporary directory. Every address points at the
    // peer, or at `origin` when one is given.
    explicit Resources(const std::string& origin = {}) { peer().writeTorvaneResources(dir_.path(), origin); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

// One run of Torvane in this process: state, window, suite and the delegate, wired to the HTTP client.
class TorvaneRun {
public:
    // Wires one run. A delegate is built from window, suite, bundle and state, and connected to
    // the server exchange. Then the HTTP client is set to trust the peer, and the state and shared
    // values are cleared so nothing carries over from a previous run.
    explicit TorvaneRun(const std::filesystem::path& resources,
                        std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : bundle(resources) {
        AppDelegate::Parts parts;
        parts.window = &window;
        // An alert presenter with no scripted answers.
        parts.alerts = std::make_unique<ScriptedAlertPresenter>(std::deque<int>{});
        // The suite lives in this run's temporary directory; handedBack reads it back from the
        // same path.
        parts.userDefaults = UserDefaults::atPath(dir.path() / "suite.plist");
        parts.bundle = &bundle;
        parts.state = &state;
        parts.processId = 4242;
        // Every processing screen the delegate asks for is a RecordingDriver. It is kept in
        // `drivers` so the destructor can cancel its delayed fetch.
        parts.screens.processing = [this, delay](std::int64_t type) {
            auto driver = std::make_shared<RecordingDriver>(type);
            driver->setReceptionResultDelay(delay);
            // followPages is read when the driver is created, not later. A test must set it before
            // show() for the driver to follow pages.
            driver->follow = followPages;
            drivers.push_back(driver);
            return driver;
        };
        delegate = std::make_unique<AppDelegate>(std::move(parts));
        connectServerExchange(*delegate);
        // Starts from the current settings and only adds the peer's CA, leaving the other limits
        // as they are.
        NetworkSettings settings = NetworkManager::sharedInstance().settings();
        settings.extraCaFile = peer().caFile();
        NetworkManager::sharedInstance().setSettings(settings);
        state.reset();
        // Clears all four shared values, including the login token, so one case's token cannot
        // reach the next.
        NetworkManager::sharedInstance().updateShareData(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    // Delayed fetches are cancelled first, so none fires into the next case's peer script. The
    // client's delegate is cleared before the delegate is destroyed. The final event passes run
    // any queued callbacks while the objects they touch still exist.
    ~TorvaneRun() {
        for (auto& d : drivers) d->cancelDelayedRequest();
        NetworkManager::sharedInstance().setDelagete({});
        delegate.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // The static cast holds because the screen factory installed in the constructor only makes
    // RecordingDriver. It pumps events until the window really shows the driver.
    std::shared_ptr<RecordingDriver> show(std::int64_t type) {
        auto driver = std::static_pointer_cast<RecordingDriver>(delegate->screens().processing(type));
        delegate->changePage(driver);
        EXPECT_TRUE(pumpUntil([&] { return window.contentViewController() == driver; }));
        return driver;
    }
    // Pumps until the window's content is a MessageViewController. It returns null, with a failed
    // expectation, on timeout.
    std::shared_ptr<MessageViewController> waitForMessagePage() {
        std::shared_ptr<MessageViewController> page;
        EXPECT_TRUE(pumpUntil([&] {
            page = std::dynamic_pointer_cast<MessageViewController>(window.contentViewController());
            return page != nullptr;
        }));
        return page;
    }
    std::string text(const std::string& key) const { return bundle.localizedString(key); }
    // "ReceiveData" as the launcher reads it once the run has ended.
    Value handedBack() {
        delegate->applicationWillTerminate();
        return UserDefaults::atPath(dir.path() / "suite.plist").objectForKey("ReceiveData");
    }

    // Members are built in declaration order, so this initializer creates the application before
    // `window` is constructed.
    bool applicationReady = (application(), true);  // before any widget
    testsupport::TempDir dir;
    platform::Bundle bundle;
    AppState state;
    MainWindow window;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<std::shared_ptr<RecordingDriver>> drivers;
    bool followPages = false;
};

// Builds a two-element pair for comparing ReceiveData arrays.
Value pair(const char* key, Value v) { return Value(Value::Array{Value(key), std::move(v)}); }

std::string base64(const std::string& s) { return platform::text::base64Encode(s); }

// Parses a recorded body as a serialized map. A body that fails to parse gives an empty
// dictionary, so the comparison fails instead of the test crashing.
D mapOf(const RecordedRequest& r) {
    platform::Bytes body(r.body.begin(), r.body.end());
    return TreeMapDeserializer().getTreeMap(body).value_or(D{});
}

// The fixed fields of each digest map. Each case adds its own CLJCC02 entry, the base64 of the
// document.
const D kDigestFields = {{"CLJCC03", "TRANSFORM_C14N_OMIT_COMMENTS"},
                         {"CLJCC10", "SignedHash"},
                         {"CLJCC13", "CLJCC14"},
                         {"CLJCC19", "SHA-256"}};

}  // namespace

// Each test gets its own resource directory and a peer scripted to answer 200 by default.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        peer().script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
    }
    Resources resources;
};

// The first request of each process type, as the filing server receives it, and the step the
// driver records before it.
TEST_F(Driver, FirstRequestOfEachProcessType) {
    // The non-ASCII text makes the base64 in the digest cover multi-byte UTF-8.
    const std::string document = "<?xml version=\"1.0\"?><DATA>申告</DATA>";
    const D card{{"AppProcessing", "20"}, {"TransmissionType", "1"}};
    const D password{{"AppProcessing", "20"}, {"TransmissionType", "0"}};
    // The values contain characters a form must encode. "old/1" becomes "old%2F1", "new+1" becomes
    // "new%2B1", a space becomes "+", and the token "H&K" becomes "H%26K".
    const D appInfo{{"ChangePasswordCorrentPasswordKey", "old/1"}, {"ChangePasswordUpdatePasswordKey", "new+1"},
                    {"AuthNumRegisterAuthNumKey", "012345"}, {"AuthNumRegisterUserNameKey", "ﾉﾙ A"}};
    struct Case {
        const char* name;
        std::int64_t type;
        D sendData;
        D receiveData;
        std::string method, path;
        std::string form;  // the form body; empty for a signing-server map
        D map;             // the map of a digest request
        std::string stepText, failureText, retryScreen;
        std::int64_t kinou, processName;
    };
    // A copy of the shared fields, so adding CLJCC02 leaves kDigestFields unchanged.
    D digest = kDigestFields;
    digest["CLJCC02"] = base64(document);
    const std::vector<Case> cases = {
        {"signing a report", 0, {{"AppProcessing", "10"}, {"Report", base64(document)}}, {}, "POST",
         "/summary/password/1", "", digest, "I0002", "E0008", "SignedCertLoginViewController", 7, 0},
        {"card login", 1, card, {}, "GET", "/u/0", "", {}, "I0001", "E0009", "UserCertLoginViewController", 7, 1},
        {"password login", 2, password, {}, "GET", "/u/1", "", {}, "I0001", "E0009", "InputPasswordViewController", 7,
         6},
        {"password change", 3, password, {}, "POST", "/u/3",
         "oStHktgInf=H%26K&oStOldPwd=old%2F1&oStNewPwd=new%2B1&oStNewPwdKknn=new%2B1", {}, "I0006", "E0013",
         "ChangePasswordViewController", 4, 7},
        {"number registration, card route", 4, card, {}, "POST", "/u/9",
         "oStHktgInf=H%26K&oStNziPwd=012345&oStNziKnShmNm=%EF%BE%89%EF%BE%99+A", {}, "I0003", "E0010",
         "AuthNumRegisterViewController", 1, 3},
        {"number registration, password route", 4, password, {}, "POST", "/u/4",
         "oStHktgInf=H%26K&oStNziPwd=012345&oStNziKnShmNm=%EF%BE%89%EF%BE%99+A", {}, "I0003", "E0010",
         "AuthNumRegisterViewController", 1, 3},
        {"reception result", 6, {{"AppProcessing", "30"}, {"TransferInfo", "L"}, {"TetsuzukiID", "T 1"}}, {}, "POST",
         "/u/6", "oStHktgInf=L&oStUkeNum=&oStTtdkId=T+1", {}, "I0005", "E0012", "ProcessingViewController", 3, 5},
        {"signed document of a send run", 6, {{"AppProcessing", "20"}, {"SignedXml", base64(document)}}, {}, "POST",
         "/shomei2/CLJSB0010/sf/syomei/parse", "", digest, "I0002", "E0012", "", 3, 0},
        {"sending, card route", 7, card, {}, "POST", "/u/10", "oStHktgInf=H%26K", {}, "I0004", "E0011",
         "UserCertLoginViewController", 2, 4},
        {"sending after a disagreement", 7, password, {{"DisagreementErrorFlg", "1"}}, "POST", "/u/5",
         "oStHktgInf=H%26K", {}, "I0004", "E0011", "SignedCertLoginViewController", 2, 4},
        {"resending", 7, {{"AppProcessing", "20"}, {"SendRequestType", "2"}, {"TransferInfo", "OWN"}}, {}, "POST",
         "/u/5", "oStHktgInf=OWN", {}, "I0004", "E0011", "InputPasswordViewController", 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A reply with a nested element. The pair list puts the child ("a", "1") before its parent
        // ("ok", "").
        peer().script({{"default", {{"status", 200}, {"body", "<ok><a>1</a></ok>"}}}});
        // A fresh run per case. It is destroyed at the end of each iteration, before the next case
        // rescripts the peer.
        TorvaneRun run(resources.path());
        run.state.setSendDataDic(c.sendData);
        run.state.setReceiveDataDic(c.receiveData);
        run.state.setAppInfoDic(appInfo);
        // Set after the constructor cleared the shared values, so it is the token in every form
        // body that carries one.
        NetworkManager::sharedInstance().setShareDataHktgInfo(std::string("H&K"));
        auto driver = run.show(c.type);

        // With the default zero delay, even the reception-result fetch goes at once, so pumping
        // until any request arrives is enough.
        ASSERT_TRUE(pumpUntil([] { return !peer().requests().empty(); }));
        const RecordedRequest r = peer().requests().front();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        // A non-empty map marks a signing-server request. Its body is checked by its first four
        // bytes and then by its deserialized content rather than as text.
        if (c.map.empty()) {
            EXPECT_EQ(r.body, c.form);
        } else {
            EXPECT_EQ(r.body.substr(0, 4), "\xAC\xED\x00\x05"s);
            EXPECT_EQ(mapOf(r), c.map);
        }
        EXPECT_EQ(r.header("User-Agent"), "servlet");

        // The page and the step recorded before the request.
        EXPECT_EQ(run.window.windowTitle().toStdString(), run.text("WindowTitle_MacCom01"));
        EXPECT_EQ(driver->titleLabel()->text().toStdString(), run.text("AppTitleLabel"));
        EXPECT_EQ(driver->procedureLabel()->text().toStdString(), run.text(c.stepText));
        EXPECT_EQ(driver->progressIndicator()->maximum(), 0);  // busy
        EXPECT_TRUE(driver->startupTime());
        EXPECT_EQ(run.state.appErrorScreenType(), 7);
        EXPECT_EQ(driver->httpErrorMessage(), run.text(c.failureText));
        auto retry = driver->continueView();
        // Cases with no retry screen expect continueView to be null, compared as an empty name.
        EXPECT_EQ(retry ? retry->className() : "", c.retryScreen);
        EXPECT_EQ(run.state.appErrorKinouName(), c.kinou);
        EXPECT_EQ(run.state.resultCodeProcessName(), c.processName);

        // The reply reaches the driver and stops there.
        ASSERT_TRUE(driver->waitForReply());
        EXPECT_EQ(driver->kinds(), std::vector<std::string>{"xml"});
        EXPECT_EQ(driver->pairs(), (ReplyPairList{{"a", "1"}, {"ok", ""}}));
        // The driver keeps the raw reply as base64, e.g. base64("<ok><a>1</a></ok>").
        EXPECT_EQ(driver->receiveXmlData(), base64("<ok><a>1</a></ok>"));
        EXPECT_EQ(run.window.contentViewController(), driver);
    }
}

// The reception-result fetch waits, reads the route when it goes, and a cancelled one never goes.
TEST_F(Driver, ReceptionResultFetchWaitsAndCanBeCancelled) {
    // A 300 ms delay holds each reception-result fetch back long enough to change the state or
    // cancel it first.
    TorvaneRun run(resources.path(), std::chrono::milliseconds(300));
    run.state.setSendDataDic({{"AppProcessing", "30"}, {"ReceiptNo", "FIRST"}});
    auto cancelled = run.show(6);
    // Nothing is sent right after show, because the fetch is still waiting.
    EXPECT_TRUE(peer().requests().empty());
    cancelled->cancelDelayedRequest();

    // A second driver of a card-route run, its route changed while it waits.
    run.state.setSendDataDic({{"AppProcessing", "30"}, {"ReceiptNo", "SECOND"}});
    auto driver = run.show(6);
    // The request path /u/11 shows the route is read when the fetch goes. Yet the body carries
    // "SECOND", which this new state lacks, so the receipt number was read at show. The token is
    // empty because the constructor cleared it.
    run.state.setSendDataDic({{"AppProcessing", "30"}, {"TransmissionType", "1"}});
    ASSERT_TRUE(pumpUntil([&] { return !peer().requests().empty(); }));
    ASSERT_TRUE(driver->waitForReply());
    // The predicate is never true, so this just pumps events for the full 300 ms, long enough for
    // the cancelled fetch to have fired.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));  // the cancelled one would have gone by now
    const auto requests = peer().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/u/11");
    EXPECT_EQ(requests[0].body, "oStHktgInf=&oStUkeNum=SECOND&oStTtdkId=");
    // The cancelled driver recorded no reply.
    EXPECT_TRUE(cancelled->kinds().empty());
}

// Every failure of a request ends on the HTTP failure page: E0030 with the step's codes, the run's
// retry screen, "ResultCode" -1 and the launcher's login token again.
TEST_F(Driver, FailuresEndOnTheHttpFailurePage) {
    // A loopback port with nothing listening, so every connection to it is refused.
    const std::string refusedOrigin = "https://127.0.0.1:" + std::to_string(testpeer::closedLoopbackPort());
    Resources refused(refusedOrigin);
    const std::string document = "<?xml version=\"1.0\"?><R/>";
    struct Case {
        const char* name;
        std::int64_t type;
        D sendData;
        // A null reply still scripts a plain 200; the failure then comes only from the client not
        // trusting the peer.
        nlohmann::json reply;  // the peer's answer; null: a server that is not trusted
        bool refusedPort;
        std::string code;         // the TA-EM code
        std::string retryScreen;  // class name; empty: none
        std::string token;        // the hand-over token after the page
        std::string newPassword = "b";
        std::size_t maxReplyBytes = 0;           // 0: the default
        std::chrono::seconds requestDeadline{0};  // 0: the default
    };
    const std::vector<Case> cases = {
        {"status 500 while sending", 7, {{"AppProcessing", "20"}, {"TransmissionType", "1"}, {"TransferInfo", "L"}},
         {{"status", 500}}, false, "TA-EM202702", "UserCertLoginViewController", "L"},
        {"status 204 at the password login", 2, {{"AppProcessing", "20"}, {"TransmissionType", "0"}},
         {{"status", 204}}, false, "TA-EM207702", "InputPasswordViewController", ""},
        {"status 404 of a password change", 3, {{"AppProcessing", "20"}, {"TransferInfo", ""}}, {{"status", 404}},
         false, "TA-EM204702", "InputPasswordViewController", ""},
        {"dropped login page", 1, {{"AppProcessing", "20"}, {"TransmissionType", "1"}, {"TransferInfo", "T"}},
         {{"drop", true}}, false, "TA-EM207702", "UserCertLoginViewController", "T"},
        {"dropped number registration", 4, {{"AppProcessing", "10"}}, {{"drop", true}}, false, "TA-EM201702",
         "SignedCertLoginViewController", ""},
        {"refused reception-result fetch", 6, {{"AppProcessing", "30"}, {"TransferInfo", "R"}}, {}, true,
         "TA-EM203702", "ProcessingViewController", "R"},
        {"untrusted signing server", 0, {{"AppProcessing", "10"}, {"Report", base64(document)}}, nullptr, false,
         "TA-EM207702", "SignedCertLoginViewController", ""},
        {"untrusted server in another run", 7, {{"AppProcessing", "40"}}, nullptr, false, "TA-EM200702", "", ""},
        {"password that is no UTF-8", 3, {{"AppProcessing", "20"}, {"TransmissionType", "1"}}, {{"status", 200}}, false,
         "TA-EM204702", "UserCertLoginViewController", "", "pa\xFFss"},
        {"reply over the size cap", 6, {{"AppProcessing", "30"}, {"TransferInfo", "R"}},
         {{"status", 200}, {"repeat", {"<a/>", 1024}}}, false, "TA-EM203702", "ProcessingViewController", "R", "b", 1024},
        {"reply trickled past the deadline", 1, {{"AppProcessing", "20"}, {"TransmissionType", "1"}, {"TransferInfo", "T"}},
         {{"status", 200}, {"trickle", {100, 0.1}}}, false, "TA-EM207702", "UserCertLoginViewController", "T", "b", 0,
         std::chrono::seconds(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer().script({{"default", c.reply.is_null() ? nlohmann::json{{"status", 200}} : c.reply}});
        TorvaneRun run(c.refusedPort ? refused.path() : resources.path());
        // Default settings carry no extra CA, so only the system's CAs are trusted and the peer's
        // certificate is rejected.
        if (c.reply.is_null()) NetworkManager::sharedInstance().setSettings({});  // the system's CAs alone
        // Limits are applied after the constructor, which overwrites the settings, and on top of
        // the settings it left, so the peer's CA stays trusted.
        if (c.maxReplyBytes || c.requestDeadline.count()) {
            auto limits = NetworkManager::sharedInstance().settings();
            if (c.maxReplyBytes) limits.maxReplyBytes = c.maxReplyBytes;
            if (c.requestDeadline.count()) limits.requestDeadline = c.requestDeadline;
            NetworkManager::sharedInstance().setSettings(limits);
        }
        run.state.setSendDataDic(c.sendData);
        run.state.setAppInfoDic({{"ChangePasswordCorrentPasswordKey", "a"},
                                 {"ChangePasswordUpdatePasswordKey", c.newPassword},
                                 {"AuthNumRegisterAuthNumKey", "1"},
                                 {"AuthNumRegisterUserNameKey", "N"}});
        // Starts at 0, so the -1 checked later shows the failure wrote it.
        run.state.setReceiveDataValue("ResultCode", Value(0));
        // A token, screen ID and link are preset, so the test can show the link and screen ID
        // cleared and the token reset. For "status 500 while sending" the token ends as "L", the
        // case's TransferInfo, not "OLD".
        NetworkManager::sharedInstance().updateShareData(std::string("OLD"), std::string("XAB010"),
                                                         peer().url("/next"), std::nullopt);
        auto driver = run.show(c.type);
        auto page = run.waitForMessagePage();
        ASSERT_TRUE(page);

        AppState scratch;
        // A scratch state keeps this computation off the run's own state. The number is two digits
        // of the code: "TA-EM202702" gives substr(6, 2) = "02", which is 2.
        const std::string expected = ResultCodeManager(scratch, run.bundle)
                                         .getAppErrorMessage(run.text("E0030"), std::stoi(c.code.substr(6, 2)), 7, 2);
        // Guards the expectation itself: the computed message must contain the case's code.
        EXPECT_NE(expected.find(c.code), std::string::npos) << expected;
        EXPECT_EQ(page->setMessage(), expected);
        // Without a retry screen the page falls back to the unknown error, and OK quits.
        EXPECT_EQ(page->oKButtonType(), c.retryScreen.empty() ? 1 : 3);
        EXPECT_EQ(page->cancelButtonType(), 2);
        EXPECT_EQ(page->nextView() ? page->nextView()->className() : "", c.retryScreen);
        if (auto next = std::dynamic_pointer_cast<ProcessingViewController>(page->nextView())) {
            // A retry to the processing screen starts it again with screen type 6.
            EXPECT_EQ(next->currentScreenType(), 6);
        }
        EXPECT_EQ(NetworkManager::sharedInstance().getHktgInfo(), c.token);
        EXPECT_EQ(NetworkManager::sharedInstance().getLinkInfo(), std::nullopt);
        EXPECT_EQ(NetworkManager::sharedInstance().getScreenId(), std::nullopt);
        EXPECT_TRUE(driver->kinds().empty());
        // The non-UTF-8 password case: the step fails before any request reaches the peer.
        if (c.newPassword != "b") {
            EXPECT_TRUE(peer().requests().empty());  // never sent raw
        }

        // Quitting on the page hands back the failure alone.
        const std::string recorded = c.retryScreen.empty()
                                         ? run.text("UNKNOWN_ERROR_MESSAGE_VIEW") + "<BR>（TA-EM206801）"
                                         : run.text("E0030") + "<BR>（" + c.code + "）";
        EXPECT_EQ(run.handedBack(),
                  Value(Value::Array{pair("ResultCode", Value(-1)), pair("NoticeErrInfo", Value(recorded))}));
    }
}

// A step whose request lacks a value it needs ends on the step's own failure page.
TEST_F(Driver, MissingValueEndsOnTheStepFailurePage) {
    struct Case {
        const char* name;
        std::int64_t type;
        D sendData;
        std::string failureText, code, retryScreen;
    };
    const std::vector<Case> cases = {
        {"password change without the new password", 3, {{"AppProcessing", "20"}}, "E0013", "TA-EM204707",
         "ChangePasswordViewController"},
        {"signing without the report", 0, {{"AppProcessing", "10"}}, "E0008", "TA-EM207700",
         "SignedCertLoginViewController"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TorvaneRun run(resources.path());
        run.state.setSendDataDic(c.sendData);
        run.show(c.type);
        auto page = run.waitForMessagePage();
        ASSERT_TRUE(page);
        // The case's code appears somewhere in the message.
        EXPECT_NE(page->setMessage().find(c.code), std::string::npos) << page->setMessage();
        // rfind at position 0 equals 0 only when the message begins with the step's failure text.
        EXPECT_EQ(page->setMessage().rfind(run.text(c.failureText), 0), 0u) << page->setMessage();
        EXPECT_EQ(page->nextView() ? page->nextView()->className() : "", c.retryScreen);
        EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(-1));
        // The missing value stops the step before anything is sent.
        EXPECT_TRUE(peer().requests().empty());
    }
}

// Each kind of reply reaches its place in the driver: XML pages as their pair list.
TEST_F(Driver, RepliesReachTheDriver) {
    // A four-byte prefix followed by JSON text. Both fit in a std::string because its length is
    // given explicitly.
    const std::string map = std::string("\xAC\xED\x00\x05", 4) + "{\"Result\":\"ok\"}";
    struct Case {
        const char* name;
        std::string body;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"signing-server map", map, "map"},
        {"card-menu login", "{\"Result\":\"ok\",\"HktgInf\":\"H\"}", "json"},
        {"filing-server page", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R><SCREEN>XAB010</SCREEN></R>", "xml"},
        {"JSON that is no object", "[1]", "failure"},
        {"broken JSON", " {\"Result\": \"ok\",", "failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The body travels as base64, so the binary prefix of the map reply reaches the peer
        // unchanged.
        peer().script({{"default", {{"status", 200}, {"body_b64", base64(c.body)}}}});
        TorvaneRun run(resources.path());
        run.state.setSendDataDic({{"AppProcessing", "20"}, {"TransmissionType", "1"}});
        auto driver = run.show(1);
        // Replies the driver cannot use, JSON that is no object or broken JSON, are checked for
        // the failure page and nothing recorded.
        if (c.kind == "failure") {
            // The step cannot go on: the HTTP failure page, never a waiting page left spinning.
            auto page = run.waitForMessagePage();
            ASSERT_TRUE(page);
            EXPECT_EQ(page->setMessage().rfind(run.text("E0030"), 0), 0u) << page->setMessage();
            EXPECT_EQ(page->nextView() ? page->nextView()->className() : "", "UserCertLoginViewController");
            EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(-1));
            EXPECT_TRUE(driver->kinds().empty());
            EXPECT_FALSE(driver->receiveXmlData().has_value());
            continue;
        }
        ASSERT_TRUE(driver->waitForReply());
        EXPECT_EQ(driver->kinds(), std::vector<std::string>{c.kind});
        if (c.kind == "xml") {
            EXPECT_EQ(driver->pairs(), (ReplyPairList{{"SCREEN", "XAB010"}, {"R", ""}}));
            // The screen ID is found in the pair list by the driver's own search.
            EXPECT_EQ(driver->searchScreenID(driver->pairs()), "XAB010");
        }
    }
}

// updateMessage from a worker thread: the texts reach the step label on the GUI thread in the
// order they were set, and an update for a driver that is gone by then is dropped.
TEST_F(Driver, UpdateMessageFromAWorkerReachesTheLabel) {
    TorvaneRun run(resources.path());
    run.state.setSendDataDic({{"AppProcessing", "30"}});
    auto driver = run.show(6);
    // Waits for the first request, so the driver is mid-step when updates arrive.
    ASSERT_TRUE(pumpUntil([] { return !peer().requests().empty(); }));
    // A second driver with its view built, used to show that an update for a driver destroyed
    // before the GUI thread runs is dropped.
    auto gone = std::make_shared<ProcessingViewController>(6);
    gone->view();
    std::thread worker([&] {
        for (const char* key : {"I0001", "I0004", "I0002"}) driver->updateMessage(key);
        gone->updateMessage("I0003");
    });
    worker.join();
    // Released after the worker queued its update but before any events are pumped, so the update
    // finds the driver gone.
    gone.reset();
    // The last key set is I0002, so the label ending on its text shows the updates were applied in
    // order.
    ASSERT_TRUE(pumpUntil([&] { return driver->procedureLabel()->text().toStdString() == run.text("I0002"); }));
    // Extra event passes; the label must still read I0002, so no late update overwrote it.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(driver->procedureLabel()->text().toStdString(), run.text("I0002"));
}

// The usage summary of the run's route reaches the server with what a path cannot hold encoded.
TEST_F(Driver, UsageSummaryReachesTheServer) {
    TorvaneRun run(resources.path());
    run.state.setSendDataDic({{"AppProcessing", "30"}, {"TransmissionType", "1"}, {"PastYearType", "R05"},
                              {"TaxType", "3"}, {"LogParameter", "a b/c"}, {"UserNo", "U1"}, {"TaxOfficeCode", "0%1"}});
    // The driver is not shown. Only the summary request is built, from the send data, and sent.
    auto driver = std::make_shared<ProcessingViewController>(6);
    driver->getRunnningSummaryUrlParameter(driver->getUrlRunningSummary(12));
    ASSERT_TRUE(peer().waitForRequests(1));
    const auto r = peer().requests().front();
    EXPECT_EQ(r.method, "GET");
    // "0%1" is sent as "0%251" and "a b/c" as "a%20b/c". The space becomes "%20" rather than "+",
    // and the slash is kept.
    EXPECT_EQ(r.path, "/summary/card/12/R05/syouhi/U1/0%251/a%20b/c");
}

// The run's wiring to the HTTP client: links only to the filing server's hosts, and the login
// token held at exit handed back to the launcher.
TEST_F(Driver, RunIsWiredToTheHttpClient) {
    TorvaneRun run(resources.path());
    NetworkManager& network = NetworkManager::sharedInstance();
    // An https link on the peer's own address is followable. Another host, or plain http on the
    // same port, is not.
    EXPECT_TRUE(network.isFollowableLink(peer().url("/norvo/next")));
    EXPECT_FALSE(network.isFollowableLink("https://elsewhere.example/norvo/next"));
    EXPECT_FALSE(network.isFollowableLink("http://127.0.0.1:" + std::to_string(peer().port()) + "/norvo/next"));

    run.state.setSendDataDic({{"AppProcessing", "20"}, {"TransferInfo", "LAUNCHER"}});
    run.state.setReceiveDataValue("ResultCode", Value(0));
    // Set after TransferInfo "LAUNCHER", so the handed-back TransferInfo must be this later token,
    // "SERVER".
    network.updateShareData(std::string("SERVER"), std::nullopt, std::nullopt, std::nullopt);
    const Value back = run.handedBack();
    ASSERT_TRUE(back.isArray());
    EXPECT_TRUE(std::find(back.array().begin(), back.array().end(), pair("TransferInfo", Value("SERVER"))) !=
                back.array().end());
}

// Links of the filing server's pages carry the login token (and the password at the login): the
// run follows one only to the filing server; any other ends on the step's failure page and the
// other host receives nothing.
TEST_F(Driver, PageLinksAreFollowedOnlyToTheFilingServer) {
    const std::string port = std::to_string(peer().port());
    // localhost reaches the same peer, so a refusal here depends on the host name alone.
    const std::string elsewhere = "https://localhost:" + port + "/elsewhere";  // the same peer under another name
    const std::string plain = "http://127.0.0.1:" + port + "/plain";
    const D password{{"AppProcessing", "20"}, {"TransmissionType", "0"}, {"UserNo", "U1"}};
    const D card{{"AppProcessing", "20"}, {"TransmissionType", "1"}};
    const D appInfo{{"inputPasswordUserIdentificationNoListKey", "UserNo"}, {"inputPasswordPasswordKey", "pw-9"}};
    struct Case {
        const char* name;
        std::int64_t type;
        D sendData;
        std::string firstPath;
        std::string page;
        std::string followedPath;  // empty: the link is refused
        std::string form;
    };
    // Wraps the page fields in a minimal XML document.
    const auto page = [](const std::string& body) { return "<?xml version=\"1.0\"?><P>" + body + "</P>"; };
    const std::vector<Case> cases = {
        {"password login to another host", 2, password, "/u/1",
         page("<XAB010/><XAB020>T2</XAB020><XAC090>" + elsewhere + "</XAC090>"), "", ""},
        {"card login to another host", 1, card, "/u/0",
         page("<XAB010/><XAB020>T2</XAB020><XAC150>" + elsewhere + "</XAC150>"), "", ""},
        {"intermediate page over plain http", 2, password, "/u/1",
         page("<XIB010/><XIB020>T2</XIB020><XIC320>" + plain + "</XIC320>"), "", ""},
        {"intermediate page with no link", 2, password, "/u/1", page("<XIB010/><XIB020>T2</XIB020>"), "", ""},
        {"password login to the filing server", 2, password, "/u/1",
         page("<XAB010/><XAB020>T2</XAB020><XAC090>" + peer().url("/next") + "</XAC090>"), "/next",
         "oStHktgInf=T2&oStInputUserId=U1&oStInputPwd=pw-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first path answers with the case's page; any other request gets a plain page.
        peer().script({{"routes", {{c.firstPath, {{"status", 200}, {"body", c.page}}}}},
                       {"default", {{"status", 200}, {"body", "<ok/>"}}}});
        TorvaneRun run(resources.path());
        // Set before show so the drivers created from here on forward replies and follow the
        // pages.
        run.followPages = true;
        run.state.setSendDataDic(c.sendData);
        run.state.setAppInfoDic(appInfo);
        auto driver = run.show(c.type);
        if (c.followedPath.empty()) {
            auto failure = run.waitForMessagePage();
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->oKButtonType(), 3);
            // The failure page retries through the driver's own continue view.
            EXPECT_EQ(failure->nextView(), driver->continueView());
            EXPECT_EQ(run.state.receiveDataValue("ResultCode").integerValue(), -1);
            const auto requests = peer().requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].path, c.firstPath);
        } else {
            ASSERT_TRUE(peer().waitForRequests(2));
            const auto requests = peer().requests();
            EXPECT_EQ(requests[1].path, c.followedPath);
            // The form carries the page's token T2, the user number found through the appInfo key,
            // and the password from appInfo.
            EXPECT_EQ(requests[1].body, c.form);
            // Its reply, a page with no answer, ends the step before the run does.
            EXPECT_TRUE(run.waitForMessagePage());
        }
    }
}

// The upload-result page keeps the receipt and, after the reception-result wait, posts the
// reception notice to the page's link.
TEST_F(Driver, UploadResultSendsTheReceptionNoticeAfterTheWait) {
    // The page carries token T3, receipt "R-77", "PROC 1" and the notice link on the peer.
    const std::string page = "<?xml version=\"1.0\"?><P><XEB010/><XEB020>T3</XEB020><XEC120>" + peer().url("/notice") +
                             "</XEC120><XEC130>R-77</XEC130><XEC140>PROC 1</XEC140></P>";
    peer().script({{"routes", {{"/u/1", {{"status", 200}, {"body", page}}}}},
                   {"default", {{"status", 200}, {"body", "<ok/>"}}}});
    // A 200 ms reception-result delay, so the notice is posted only after the wait.
    TorvaneRun run(resources.path(), std::chrono::milliseconds(200));
    run.followPages = true;
    run.state.setSendDataDic({{"AppProcessing", "20"}, {"TransmissionType", "0"}});
    run.show(2);
    const auto notice = [] {
        for (const auto& r : peer().requests())
            if (r.path == "/notice") return std::optional<RecordedRequest>(r);
        return std::optional<RecordedRequest>();
    };
    ASSERT_TRUE(pumpUntil([&] { return notice().has_value(); }));
    EXPECT_EQ(notice()->method, "POST");
    // The space in "PROC 1" is form-encoded as "+".
    EXPECT_EQ(notice()->body, "oStHktgInf=T3&oStUkeNum=R-77&oStTtdkId=PROC+1");
    EXPECT_EQ(run.state.receiveDataValue("ReceiptNo").stringValue(), "R-77");
    // The notice's reply, a page with no answer, ends the step before the run does.
    EXPECT_TRUE(run.waitForMessagePage());
}

// Addresses that a reply hands over (the card-menu login's YUC080 and YUC090, the stored link of
// a "not yet received" result or of the certificate registration) carry the login token and the
// signed challenge or document: each is used only on the filing server. The same peer under
// another name receives nothing, and the step ends on its failure page.
TEST_F(Driver, ReplyAddressesGoOnlyToTheFilingServer) {
    // The peer's own origin and the same peer under the localhost name. Each case runs once on
    // each.
    const std::string filingServer = peer().url("");
    const std::string otherName = "https://localhost:" + std::to_string(peer().port());
    const auto answer = [](const std::string& body) {
        return nlohmann::json{{"status", 200}, {"body_b64", base64(body)}};
    };
    // A serialized signed reply built once. A failed serialization fails the expectation and gives
    // an empty body.
    const auto signedReply = [] {
        auto map = TreeMapSerializer().getTreeMap(
            Value(Value::Array{Value("CLJCC01"), Value("OK"), Value("CLJCC09"), Value("<signed/>")}));
        EXPECT_TRUE(map);
        return map ? std::string(map->begin(), map->end()) : std::string();
    }();
    // The menu link always points at the filing server. YUC080 and YUC090 point at the given
    // origin.
    const auto cardMenuPage = [](const std::string& origin) {
        return "<?xml version=\"1.0\"?><P><YUB010/><YUB020>T2</YUB020><YUC070>" + peer().url("/menu") +
               "</YUC070><YUC080>" + origin + "/yuc080</YUC080><YUC090>" + origin + "/yuc090</YUC090></P>";
    };
    const D card{{"AppProcessing", "20"}, {"TransmissionType", "1"}};
    const D certificate{{"AppProcessing", "20"}, {"TransmissionType", "0"}, {"UserNo", "1234567890123456"},
                        {"UserName", "N"}, {"UserLocation1", "L"}, {"TaxOfficeCode", "01101"}};
    struct Case {
        const char* name;
        std::int64_t type;
        D sendData;
        D receiveData;
        bool storedLink;  // the link stored from an earlier page; else the addresses come in this run
        std::function<nlohmann::json(const std::string& origin)> routes;
        std::string path;  // where the address leads
    };
    const std::vector<Case> cases = {
        {"YUC090 at the end of the card-menu login", 1, card, {}, false,
         [&](const std::string& origin) {
             return nlohmann::json{{"/u/0", answer(cardMenuPage(origin))},
                                   {"/menu", answer(R"({"Result":"ok","HktgInf":"T3"})")}};
         },
         "/yuc090"},
        {"YUC080 with the signed challenge", 1, card, {}, false,
         [&](const std::string& origin) {
             return nlohmann::json{
                 {"/u/0", answer(cardMenuPage(origin))},
                 {"/menu", answer(R"({"Result":"ok","HktgInf":"T3","RandomNumberCodeXML":"<L/>"})")},
                 {"/summary/card/3", answer(signedReply)}};
         },
         "/yuc080"},
        {"stored link of a result not yet received", 0, certificate, {{"DisagreementErrorFlg", "1"}}, true,
         [&](const std::string&) { return nlohmann::json{{"/summary/password/7", answer(signedReply)}}; }, "/notyet"},
        {"stored link of the certificate registration", 0, certificate, {{"DisagreementErrorFlg", "0"}}, true,
         [&](const std::string&) { return nlohmann::json{{"/summary/password/7", answer(signedReply)}}; },
         "/certificate"},
    };
    const auto hostOf = [](const RecordedRequest& r) { return r.header("Host").value_or(""); };
    for (const auto& c : cases) {
        for (const std::string& origin : {filingServer, otherName}) {
            SCOPED_TRACE(std::string(c.name) + " on " + origin);
            peer().script({{"routes", c.routes(origin)}, {"default", {{"status", 200}, {"body", "<ok/>"}}}});
            TorvaneRun run(resources.path());
            run.followPages = true;
            run.state.setSendDataDic(c.sendData);
            run.state.setReceiveDataDic(c.receiveData);
            // Stored-link cases put origin plus the case's path in the link slot before the step
            // starts, with "TOKEN" as the token.
            NetworkManager::sharedInstance().updateShareData(
                std::string("TOKEN"), std::nullopt,
                c.storedLink ? std::optional<std::string>(origin + c.path) : std::nullopt, std::nullopt);
            auto driver = run.show(c.type);
            const auto reached = [&] {
                for (const auto& r : peer().requests())
                    if (r.path == c.path) return std::optional<RecordedRequest>(r);
                return std::optional<RecordedRequest>();
            };
            // On the filing server the address's request must arrive carrying the token.
            if (origin == filingServer) {
                // The address works: its request arrives, with the token. Its reply, a page with no
                // answer, ends the step before the next case begins.
                ASSERT_TRUE(pumpUntil([&] { return reached().has_value(); }));
                EXPECT_NE(reached()->body.find("oStHktgInf"), std::string::npos);
                EXPECT_TRUE(run.waitForMessagePage());
                continue;
            }
            auto failure = run.waitForMessagePage();
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->oKButtonType(), 3);
            // Compared with the latest driver the factory made, which can differ from the shown
            // one once pages are followed.
            EXPECT_EQ(failure->nextView(), run.drivers.back()->continueView());
            EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(-1));
            // No request may arrive under the localhost name: the token and signed data never
            // reach the other host.
            for (const auto& r : peer().requests()) EXPECT_EQ(hostOf(r).rfind("localhost", 0), std::string::npos) << r.path;
            EXPECT_FALSE(reached());
        }
    }
}
