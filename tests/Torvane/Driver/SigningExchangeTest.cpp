// The signing exchange in one process (offscreen) against the signing-server peer (a Java program
// behind HTTPS that checks the card's signature), the filing-server peer and SoftHSM2 cards:
// report signing with one and two signers, the card login, the certificate registration, and
// every failure page of the signing server, the card and the card-menu login.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "AppDelegate.h"
#include "FilingServerPeer.h"
#include "MessageViewController.h"
#include "NetworkManager.h"
#include "OffscreenApp.h"
#include "PKCS11Manager.h"
#include "ProcessingViewController.h"
#include "ServerExchange.h"
#include "SignedDocumentChecks.h"
#include "SigningServerPeer.h"
#include "SoftHsmCard.h"
#include "TreeMapDeserializer.h"
#include "Verifiers.h"
#include "platform/Text.h"

using namespace std::string_literals;
using platform::Value;
using D = Value::Dictionary;
using namespace torvane;
using testpeer::RecordedRequest;

namespace {

// Returns the process-wide offscreen QApplication. TorvaneRun calls it from its first member
// initializer, so the application exists before the MainWindow member is constructed.
QApplication& application() { return testsupport::offscreenApplication(); }

// Waits at most 30 seconds for done to become true and returns false on timeout. Every wait in
// these tests goes through here, and callers turn a false result into an ASSERT or EXPECT failure.
template <typename F>
bool pumpUntil(F done) { return testsupport::pumpUntil(done, std::chrono::seconds(30)); }

// The filing and signing peers are shared by every test. SetUp checks that both are up, and
// PeersEnvironment stops them once all tests have run.
testpeer::FilingServerPeer& filing() { return testpeer::sharedFilingServer().peer; }
testpeer::SigningServerPeer& signing() { return testpeer::sharedSigningServer().peer; }

using drivertest::base64;
using drivertest::decoded;
using drivertest::formDecode;

// Writes each byte as two uppercase hex digits, high nibble first, so the output is twice as long
// as the input. For example, the bytes 0x3A 0xF0 give "3AF0". The tests compare it with the
// certificate field CLJCC07.
std::string upperHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps c >> 4 between 0 and 15 for bytes from 0x80 up. A signed
    // char would give a negative index into digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

using Resources = testpeer::SigningRunResources;
using testsupport::ScopedEnv;

// A driver that records the XML pages that reach it (their dispatch is not part of this exchange).
class Driver : public ProcessingViewController {
public:
    using ProcessingViewController::ProcessingViewController;
    // Records each reply page under the same mutex that pages() takes. A pump loop can then poll
    // pages() while replies are being added.
    void completeXMLParseArray(const ReplyPairList& pairs) override {
        std::lock_guard<std::mutex> g(mutex_);
        pages_.push_back(pairs);
    }
    // Returns a copy, so the caller keeps no reference into pages_ and holds no lock after
    // returning.
    std::vector<ReplyPairList> pages() {
        std::lock_guard<std::mutex> g(mutex_);
        return pages_;
    }

private:
    std::mutex mutex_;
    // Pages in arrival order. Tests that wait for a page check front(), the first page to arrive.
    std::vector<ReplyPairList> pages_;
};

// One run of Torvane in this process, its card modules on the process's PKCS11Manager.
class TorvaneRun {
public:
    // Builds the AppDelegate from parts that all point at this run's own members, then wires the
    // server exchange. It adds the filing peer's CA file to the process-wide NetworkManager
    // settings. It resets the state and clears the four shared values. As CertificateRegistration
    // sets them, the first is the token and the third the upload link. NetworkManager is a
    // singleton, so a value left by an earlier run would otherwise carry over.
    explicit TorvaneRun(const std::filesystem::path& resources) : bundle(resources) {
        AppDelegate::Parts parts;
        parts.window = &window;
        parts.alerts = std::make_unique<ScriptedAlertPresenter>(std::deque<int>{});
        // The preferences file lives in this run's temporary directory, so each run starts with
        // its own empty suite.plist.
        parts.userDefaults = UserDefaults::atPath(dir.path() / "suite.plist");
        parts.bundle = &bundle;
        parts.state = &state;
        parts.processId = 4242;
        parts.cardModules = defaultCardModules();
        // Every processing screen the delegate asks for is a Driver, and each one is kept in
        // drivers under driversMutex. show() relies on this when it casts the factory's result to
        // Driver. Keeping the pointers also keeps each driver alive after the window moves to
        // another page.
        parts.screens.processing = [this](std::int64_t type) {
            auto driver = std::make_shared<Driver>(type);
            std::lock_guard<std::mutex> g(driversMutex);
            drivers.push_back(driver);
            return driver;
        };
        delegate = std::make_unique<AppDelegate>(std::move(parts));
        connectServerExchange(*delegate);
        NetworkSettings settings = NetworkManager::sharedInstance().settings();
        settings.extraCaFile = filing().caFile();
        NetworkManager::sharedInstance().setSettings(settings);
        // Runs after the delegate and the exchange are wired. Each test then sets its send data on
        // a cleared state.
        state.reset();
        NetworkManager::sharedInstance().updateShareData(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    // First clears the singleton NetworkManager's delegate, so it holds nothing that points into
    // the AppDelegate being destroyed. Then it destroys the delegate. Five event-loop passes
    // follow, so events queued during teardown are handled while the window and state members
    // still exist. Those members are destroyed only after this body returns.
    ~TorvaneRun() {
        NetworkManager::sharedInstance().setDelagete({});
        delegate.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Creates the screen through the delegate's own factory. It runs before ahead of changePage,
    // so settings such as the card-menu URLs are in place when the page becomes current. It then
    // waits until the window shows this driver. The wait is an EXPECT, so the driver is returned
    // even on timeout.
    std::shared_ptr<Driver> show(std::int64_t type, const std::function<void(Driver&)>& before = {}) {
        auto driver = std::static_pointer_cast<Driver>(delegate->screens().processing(type));
        if (before) before(*driver);
        delegate->changePage(driver);
        EXPECT_TRUE(pumpUntil([&] { return window.contentViewController() == driver; }));
        return driver;
    }
    // Polls until the window's content is a MessageViewController. It returns null on timeout,
    // which every caller checks with ASSERT_TRUE.
    std::shared_ptr<MessageViewController> waitForMessagePage() {
        std::shared_ptr<MessageViewController> page;
        EXPECT_TRUE(pumpUntil([&] {
            page = std::dynamic_pointer_cast<MessageViewController>(window.contentViewController());
            return page != nullptr;
        }));
        return page;
    }
    // A run counts as finished when the delegate has asked to terminate. Failure paths end on a
    // message page instead.
    bool waitForEnd() { return pumpUntil([&] { return delegate->terminateRequested(); }); }
    // Localized text from the run's bundle. Tests compare page messages by prefix against it,
    // because the page appends a code in brackets.
    std::string text(const std::string& key) const { return bundle.localizedString(key); }

    // Declared first, so it is initialized first. The comma expression calls application() for its
    // effect and stores true.
    bool applicationReady = (application(), true);  // before any widget
    testsupport::TempDir dir;
    platform::Bundle bundle;
    AppState state;
    MainWindow window;
    std::unique_ptr<AppDelegate> delegate;
    std::mutex driversMutex;
    // Every Driver the factory has created during this run, guarded by driversMutex.
    std::vector<std::shared_ptr<Driver>> drivers;
};

// xmlsec1's and Java's verdicts on a signed document, both trusting the cards' CA.
struct Verdicts {
    // Set from xmlsec1's ok result for this document's row. The output is kept so a failed
    // expectation can print it.
    bool xmlsec1 = false;
    std::string xmlsec1Output;
    std::string java;  // one "VALID <method> <uri>" line per good signature
};
// The verdicts on each (document, name of the signed element): one Java run for them all beside
// one xmlsec1 run per name as far as xmlsec1 allows.
std::vector<Verdicts> verifyEach(const std::vector<std::pair<std::string, std::string>>& documents) {
    // Writes document N to signed-N.xml and groups the row numbers by signed element name, because
    // one xmlsec1 batch takes a single id name. For example, (A, "RSH0010"), (B, "PTE0010"), (C,
    // "RSH0010") give the files signed-0 to signed-2 and the groups {"PTE0010": [1], "RSH0010":
    // [0, 2]}. Verdicts come back in the input order.
    testsupport::TempDir dir;
    std::vector<std::string> files;
    std::map<std::string, std::vector<std::size_t>> byIdElement;
    for (const auto& [document, idElement] : documents) {
        // Records the row before pushing the file, so the row equals that file's index in files.
        byIdElement[idElement].push_back(files.size());
        files.push_back(dir.file("signed-" + std::to_string(files.size()) + ".xml"));
        testsupport::writeFile(files.back(), document);
    }
    // Java checks every file on another thread while the xmlsec1 batches run here. The lambda
    // captures files by reference. That is valid because java.get() is awaited before the function
    // returns.
    auto java = std::async(std::launch::async,
                           [&] { return sigrune_test::javaVerifyEach(files, cardtest::material("ca.pem")); });
    std::vector<Verdicts> verdicts(files.size());
    for (const auto& [idElement, rows] : byIdElement) {
        std::vector<std::string> some;
        for (std::size_t row : rows) some.push_back(files[row]);
        // Results come in the order of some, so x[i] belongs to the row rows[i].
        const auto x = sigrune_test::xmlsec1VerifyEach(some, cardtest::material("ca.pem"), idElement);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            verdicts[rows[i]].xmlsec1 = x[i].ok;
            verdicts[rows[i]].xmlsec1Output = x[i].output;
        }
    }
    // Blocks until the Java run ends. Its lines are indexed like files.
    const auto javaVerdicts = java.get();
    for (std::size_t i = 0; i < files.size(); ++i) verdicts[i].java = javaVerdicts[i];
    return verdicts;
}
// A single document through the batch path, so one verdict comes back at index 0.
Verdicts verify(const std::string& document, const std::string& idElement) {
    return verifyEach({{document, idElement}}).at(0);
}

// The signature method URI that every expected Java "VALID" line names.
const std::string kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";

// Each request becomes its path, plus a space and its outcome when one is recorded. For example,
// "/password/1" with outcome "digest" gives "/password/1 digest", and an empty outcome leaves only
// the path.
std::vector<std::string> paths(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.path + (r.outcome.empty() ? "" : " " + r.outcome));
    return out;
}

// Parses a recorded body with the same deserializer the app uses for these maps. A body that does
// not parse yields an empty dictionary, so a test's lookup then finds none of its keys.
D mapOf(const RecordedRequest& r) {
    platform::Bytes body(r.body.begin(), r.body.end());
    return TreeMapDeserializer().getTreeMap(body).value_or(D{});
}

// The page's code: what stands in the full-width parentheses.
std::string codeOf(const std::string& message) {
    // Takes the text between the last full-width open and close brackets. It skips open.size()
    // bytes, so the bracket's multi-byte width is handled. For example, "…<BR>（TA-EM310202）" gives
    // "TA-EM310202". The result is "" when either bracket is missing or the close comes before the
    // open.
    const std::string open = "（", close = "）";
    auto a = message.rfind(open);
    auto b = message.rfind(close);
    return a == std::string::npos || b == std::string::npos || b < a ? "" : message.substr(a + open.size(), b - a - open.size());
}

}  // namespace

// The shared peers end with the test program (by process id), once a test has started them.
bool peersStarted = false;
// Runs once after all tests. peersStarted is set by each SetUp, so when no SigningExchange test
// has run, TearDown leaves the shared servers alone.
class PeersEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (!peersStarted) return;
        testpeer::sharedSigningServer().peer.stop();
        testpeer::sharedFilingServer().peer.stop();
    }
};
// Registered during static initialization. Google Test takes ownership of the environment object.
const auto* const peersEnvironment = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

class SigningExchange : public ::testing::Test {
protected:
    // Sets peersStarted before the asserts, so peers whose start failed are still stopped at the
    // end. Each test begins with the filing peer answering 200 "<ok/>" on any route, the signing
    // peer on an empty script, and the report fixture loaded.
    void SetUp() override {
        peersStarted = true;
        ASSERT_TRUE(testpeer::sharedFilingServer().up) << testpeer::sharedFilingServer().error;
        ASSERT_TRUE(testpeer::sharedSigningServer().up) << testpeer::sharedSigningServer().error;
        filing().script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
        signing().script({});
        report = testsupport::readFile(std::string(NORVO_FIXTURES_DIR) + "/Sigrune/report.xtx");
    }
    // PKCS11Manager is process-wide. Closing the module and clearing both paths leaves the next
    // test's openCard starting from no loaded module.
    void TearDown() override {
        PKCS11Manager::shardInstance().closeLibJPKIPKCS11();
        PKCS11Manager::shardInstance().setModulePath(PKCS11Manager::kSignModule, {});
        PKCS11Manager::shardInstance().setModulePath(PKCS11Manager::kAuthModule, {});
    }

    // Puts a card in the reader and opens its module with the PIN, as the card screens do.
    void openCard(const cardtest::SoftHsmCard& card, bool signingModule, const std::string& module = cardtest::kSoftHsmModule) {
        card.insert();
        PKCS11Manager& m = PKCS11Manager::shardInstance();
        // Closes any module still open before the paths change. Both the signing and the
        // authentication path then name the same module file.
        m.closeLibJPKIPKCS11();
        m.setModulePath(PKCS11Manager::kSignModule, module);
        m.setModulePath(PKCS11Manager::kAuthModule, module);
        auto opened = signingModule ? m.connectionLibJPKIPKCS11Signed() : m.connectionLibJPKIPKCS11Auth();
        // opened holds an error on failure, and its domain is printed. Login uses the signing PIN
        // or the authentication PIN to match the module that was opened.
        ASSERT_FALSE(opened) << opened->domain;
        ASSERT_FALSE(m.loginTokenWithPassword(signingModule ? cardtest::kSignPin : cardtest::kAuthPin));
    }
    // Makes a new card in the cards folder on every call. Tests that need a card several times
    // call this once and reuse the result.
    cardtest::SoftHsmCard signCard() { return cardtest::SoftHsmCard::signCard(cards.path()); }

    // The send data of a report run: the report as base64, its size in bytes as decimal text, and
    // the flag passed through unchanged. AppProcessing "10" is the value under which these tests
    // see the /password routes.
    D reportRequest(const std::string& dairi) const {
        return {{"AppProcessing", "10"},
                {"Report", base64(report)},
                {"Reportsize", std::to_string(report.size())},
                {"DairiSendFlg", dairi}};
    }

    Resources resources;
    testsupport::TempDir cards;
    std::string report;
};

// A report signed through the signing server and the card: the signed document that the run hands
// back passes both verifiers. "DairiSendFlg" is read as an integer: only 1 asks for a second signer.
TEST_F(SigningExchange, ReportIsSignedOnTheCard) {
    const auto card = signCard();
    const std::string certificate = testsupport::readFile(cardtest::material("sign.der"));
    // None of these four values is 1. Each is expected to give a single signature and the same two
    // requests.
    const std::vector<std::string> dairis = {"0", "2", "true", ""};
    std::vector<std::pair<std::string, std::string>> signedXmls;
    for (const std::string& dairi : dairis) {
        SCOPED_TRACE("DairiSendFlg " + dairi);
        // Each pass starts with a fresh signing script, reopens the same card and builds a new
        // run. No state from the previous pass reaches this one.
        signing().script({});
        openCard(card, true);
        TorvaneRun run(resources.path());
        run.state.setSendDataDic(reportRequest(dairi));
        run.show(0);
        ASSERT_TRUE(run.waitForEnd());

        EXPECT_EQ(paths(signing().requests()),
                  (std::vector<std::string>{"/password/1 digest", "/password/2 signed"}));
        EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(0));
        EXPECT_TRUE(run.state.receiveDataValue("NouzeiSyomeiFlg").isNull());
        EXPECT_FALSE(run.state.dairiCountFlg());

        // The signature request: the document as the server returned it, the card's certificate
        // and a 256-byte signature whose length field is 00 00 01 00.
        const auto requests = signing().requests();
        ASSERT_EQ(requests.size(), 2u);
        // requests[1] is the signed request. The digest request in requests[0] is not inspected
        // here.
        const D sent = mapOf(requests[1]);
        EXPECT_EQ(sent.at("CLJCC02"), Value(base64(report)));
        EXPECT_EQ(sent.at("CLJCC07"), Value(upperHex(certificate)));
        EXPECT_EQ(sent.at("CLJCC03"), Value("TRANSFORM_C14N_OMIT_COMMENTS"));
        EXPECT_EQ(sent.at("CLJCC19"), Value("SHA-256"));
        // 512 hex digits are 256 bytes, the size of a signature from a 2048-bit RSA key.
        EXPECT_EQ(sent.at("CLJCC04").stringValue().size(), 512u);
        // Searches the raw serialized body rather than the parsed map, because only the raw bytes
        // show the length field written after the key.
        EXPECT_NE(requests[1].body.find("CLJCC04\x75\x71\x00\x7E\x00\x05\x00\x00\x01\x00"s), std::string::npos);

        // Verification is deferred until after the loop, so one Java run covers all four
        // documents.
        signedXmls.emplace_back(decoded(run.state.receiveDataValue("SignedXml")), "RSH0010");
    }
    const auto verdicts = verifyEach(signedXmls);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        SCOPED_TRACE("DairiSendFlg " + dairis[i]);
        EXPECT_TRUE(verdicts[i].xmlsec1) << verdicts[i].xmlsec1Output;
        EXPECT_EQ(verdicts[i].java, "VALID " + kRsaSha256 + " #RSH0010\n");
    }
}

// A report that two people sign: the first signature asks "Q0002"; OK leads to the signing
// password screen (module reopened), whose driver signs the signed document again with the
// digests of the first exchange and without a digest request; Cancel ends with "ResultCode" 0.
TEST_F(SigningExchange, ProxyReportIsSignedTwice) {
    const auto first = signCard();
    const cardtest::SoftHsmCard second(cards.path(), "second", cardtest::kSignPin,
                                       {{"ca", "CACERT", false}, {"auth", "USERCERT", true}});
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> signedXmls;  // what, (document, id)
    // OK runs first, then Cancel, so the collected labels are "OK: first", "OK: second" and
    // "Cancel: first", in that order.
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        signing().script({});
        openCard(first, true);
        TorvaneRun run(resources.path());
        run.state.setSendDataDic(reportRequest("1"));
        run.show(0);
        auto page = run.waitForMessagePage();
        ASSERT_TRUE(page);
        // With DairiSendFlg 1, the signed request goes to /password/5 instead of /password/2.
        EXPECT_EQ(paths(signing().requests()),
                  (std::vector<std::string>{"/password/1 digest", "/password/5 signed"}));
        EXPECT_EQ(page->setMessage(), run.text("Q0002"));
        EXPECT_EQ(page->oKButtonType(), 3);
        EXPECT_EQ(page->cancelButtonType(), 2);
        EXPECT_EQ(page->nextView() ? page->nextView()->className() : "", "SignedCertLoginViewController");
        // While the question page is shown, ResultCode is -1 and the run has not ended. The first
        // signed document is already stored.
        EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(-1));
        EXPECT_TRUE(run.state.dairiCountFlg());
        EXPECT_TRUE(run.state.screenCleanFlg());
        EXPECT_TRUE(run.state.pkcsReConnectionFlg());
        const std::string firstSigned = decoded(run.state.receiveDataValue("SignedXml"));
        signedXmls.push_back({std::string(ok ? "OK" : "Cancel") + ": first", {firstSigned, "RSH0010"}});

        if (!ok) {
            page->clickCancelButton();
            ASSERT_TRUE(run.waitForEnd());
            EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(0));
            EXPECT_TRUE(run.state.receiveDataValue("NouzeiSyomeiFlg").isNull());
            continue;
        }
        // OK reopens the signing module and shows the signing password screen.
        second.insert();
        page->clickOkButton();
        ASSERT_TRUE(pumpUntil([&] {
            auto shown = run.window.contentViewController();
            return shown && shown->className() == "SignedCertLoginViewController";
        }));
        // A nonzero session shows that OK reopened the signing module.
        EXPECT_NE(PKCS11Manager::shardInstance().hSession(), 0u);
        // The second signer's password, then the screen's driver.
        ASSERT_FALSE(PKCS11Manager::shardInstance().loginTokenWithPassword(cardtest::kSignPin));
        signing().script({});
        // A new driver for the password screen's exchange. The fresh script and the single
        // expected request show that it starts from the first exchange's results.
        run.show(0);
        ASSERT_TRUE(run.waitForEnd());
        EXPECT_EQ(paths(signing().requests()), (std::vector<std::string>{"/password/6 signed"}));
        const D sent = mapOf(signing().requests().at(0));
        // The second signature is made over the first signed document, not over the original
        // report.
        EXPECT_EQ(sent.at("CLJCC02"), Value(base64(firstSigned)));
        EXPECT_EQ(sent.at("CLJCC07"), Value(upperHex(testsupport::readFile(cardtest::material("auth.der")))));
        EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(0));
        EXPECT_EQ(run.state.receiveDataValue("NouzeiSyomeiFlg"), Value("1"));
        signedXmls.push_back({"OK: second", {decoded(run.state.receiveDataValue("SignedXml")), "RSH0010"}});
    }
    // The first signature alone, then both.
    std::vector<std::pair<std::string, std::string>> documents;
    // documents keeps the order of signedXmls, so verdict i matches label i.
    for (const auto& [name, document] : signedXmls) documents.push_back(document);
    const auto verdicts = verifyEach(documents);
    ASSERT_EQ(verdicts.size(), 3u);
    const std::string one = "VALID " + kRsaSha256 + " #RSH0010\n";
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        SCOPED_TRACE(signedXmls[i].first);
        const bool second = signedXmls[i].first == "OK: second";
        if (second) {
            EXPECT_TRUE(verdicts[i].xmlsec1) << verdicts[i].xmlsec1Output;
        }
        // A second signature adds a second Java line, so the doubly signed document expects the
        // line twice.
        EXPECT_EQ(verdicts[i].java, second ? one + one : one);
    }
}

// The second signature needs the first signed document: without a usable one nothing is sent and
// the step ends on its failure page.
TEST_F(SigningExchange, SecondSignatureWithoutSignedDocument) {
    openCard(signCard(), true);
    // Three unusable values: text that is not base64, an empty string, and no value at all.
    const std::vector<std::optional<std::string>> signedXmls = {"not base64!", "", std::nullopt};
    for (const auto& signedXml : signedXmls) {
        SCOPED_TRACE(signedXml.value_or("<absent>"));
        TorvaneRun run(resources.path());
        run.state.setSendDataDic(reportRequest("1"));
        // Sets up the state as if a first signature had happened. Both digests are 32 bytes, the
        // length of a SHA-256 digest, with fillers 1 and 2.
        run.state.setDairiCountFlg(true);
        run.state.setDigestSHA2(platform::Bytes(32, 1));
        run.state.setSignedInfoDigestSHA2(platform::Bytes(32, 2));
        if (signedXml) run.state.setReceiveDataValue("SignedXml", Value(*signedXml));
        run.show(0);
        auto page = run.waitForMessagePage();
        ASSERT_TRUE(page);
        // rfind(text, 0) == 0 tests that the message starts with the E0008 text.
        EXPECT_EQ(page->setMessage().rfind(run.text("E0008"), 0), 0u) << page->setMessage();
        EXPECT_EQ(codeOf(page->setMessage()), "TA-EM207700");
        EXPECT_EQ(page->nextView() ? page->nextView()->className() : "", "SignedCertLoginViewController");
        EXPECT_TRUE(signing().requests().empty());
        EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(-1));
    }
}

// The card login goes through the reply dispatch four times: the token and challenge (JSON), the
// digests (map), the signed challenge (map, posted to YUC080) and the end of the login (JSON, then
// YUC090). The challenge is signed with the authentication card and passes both verifiers.
TEST_F(SigningExchange, CardLoginInFourPasses) {
    const std::string challenge = testsupport::readFile(std::string(NORVO_FIXTURES_DIR) + "/Sigrune/challenge.xml");
    openCard(cardtest::SoftHsmCard::authCard(cards.path()), false);
    // /u/0 answers with token TOKEN1 and the challenge, and /yuc080 swaps in TOKEN2 with an empty
    // challenge. /yuc090 returns the XML page that ends the login.
    filing().script({{"routes",
                      {{"/u/0", {{"status", 200}, {"body", nlohmann::json{{"Result", "ok"}, {"HktgInf", "TOKEN1"},
                                                                          {"RandomNumberCodeXML", challenge}}
                                                                .dump()}}},
                       {"/yuc080", {{"status", 200}, {"body", R"({"HktgInf": "TOKEN2", "RandomNumberCodeXML": ""})"}}},
                       {"/yuc090", {{"status", 200}, {"body", "<R><SCREEN>XSB010</SCREEN></R>"}}}}}});
    TorvaneRun run(resources.path());
    run.state.setSendDataDic({{"AppProcessing", "20"}, {"TransmissionType", "1"}});
    // Screen type 1 is the card-menu login. Both URLs are set in before, so they are in place
    // before the page starts.
    auto driver = run.show(1, [](Driver& d) {
        d.setMyNumberCardMenuUrlYUC080(filing().url("/yuc080"));
        d.setMyNumberCardMenuUrlYUC090(filing().url("/yuc090"));
    });
    // The login has finished when the YUC090 page has reached the driver's completeXMLParseArray.
    ASSERT_TRUE(pumpUntil([&] { return !driver->pages().empty(); }));

    EXPECT_EQ(paths(signing().requests()), (std::vector<std::string>{"/card/3 digest", "/card/4 signed"}));
    EXPECT_EQ(mapOf(signing().requests().at(0)).at("CLJCC02"), Value(base64(challenge)));
    const auto requests = filing().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/u/0");
    EXPECT_EQ(requests[1].path, "/yuc080");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");
    const std::string prefix = "oStHktgInf=TOKEN1&oStRandomNumberCodeXMLFile=";
    // The body must start with the token field followed by the signed challenge field.
    ASSERT_EQ(requests[1].body.rfind(prefix, 0), 0u) << requests[1].body;
    EXPECT_EQ(requests[2].path, "/yuc090");
    EXPECT_EQ(requests[2].body, "oStHktgInf=TOKEN2");
    // The pairs list the child element SCREEN before its parent R.
    EXPECT_EQ(driver->pages().front(), (ReplyPairList{{"SCREEN", "XSB010"}, {"R", ""}}));
    // NetworkManager now holds the token from YUC080 instead of the one from /u/0.
    EXPECT_EQ(NetworkManager::sharedInstance().getHktgInfo(), "TOKEN2");
    EXPECT_EQ(run.state.resultCodeProcessName(), 2);

    // The signed challenge as the filing server received it.
    auto form = formDecode(requests[1].body.substr(prefix.size()));
    const Verdicts v = verify(form, "LOGIN");
    EXPECT_TRUE(v.xmlsec1) << v.xmlsec1Output;
    EXPECT_EQ(v.java, "VALID " + kRsaSha256 + " #LOGIN\n");
    EXPECT_EQ(decoded(run.state.receiveDataValue("SignedXml")), form);
}

// The certificate registration of a password-route run: the document written from the request is
// signed and uploaded to the link of the dialogue; after a disagreement only the token is posted.
// A request whose office has no name ends on the step's failure page, sending nothing.
TEST_F(SigningExchange, CertificateRegistration) {
    const D request{{"TransmissionType", "0"}, {"UserNo", "1234567890123456"}, {"UserName", "申告 <太郎> & 花子"},
                    {"UserLocation1", "東京都千代田区"}, {"UserLocation2", "霞が関3-1-1"}, {"TaxOfficeCode", "01101"}};
    struct Case {
        const char* name;
        std::string appProcessing;
        std::string disagreement;
        std::string taxOffice;
    };
    const std::vector<Case> cases = {
        {"send run", "20", "0", "01101"},
        {"reception-result run", "30", "0", "01101"},
        {"after a disagreement", "20", "1", "01101"},
        {"office without a name", "20", "0", "99999"},
    };
    const auto card = signCard();
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> signedXmls;  // case, (document, id)
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signing().script({});
        // Every case gets the same XML page from the filing peer, including from /upload.
        filing().script({{"default", {{"status", 200}, {"body", "<R><SCREEN>XSB010</SCREEN></R>"}}}});
        openCard(card, true);
        TorvaneRun run(resources.path());
        D sendData = request;
        sendData["AppProcessing"] = c.appProcessing;
        sendData["TaxOfficeCode"] = c.taxOffice;
        run.state.setSendDataDic(sendData);
        run.state.setReceiveDataValue("DisagreementErrorFlg", Value(c.disagreement));
        // Token "TOKEN" and /upload are put directly into NetworkManager's shared values, which
        // the run uses for the upload.
        NetworkManager::sharedInstance().updateShareData(std::string("TOKEN"), std::nullopt, filing().url("/upload"),
                                                         std::nullopt);
        auto driver = run.show(0);
        // Only code 01101 is expected to have an office name, so 99999 takes the failure branch.
        if (c.taxOffice != "01101") {
            auto page = run.waitForMessagePage();
            ASSERT_TRUE(page);
            EXPECT_EQ(page->setMessage().rfind(run.text("E0008"), 0), 0u) << page->setMessage();
            EXPECT_EQ(codeOf(page->setMessage()), "TA-EM207700");
            EXPECT_TRUE(signing().requests().empty());
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return !driver->pages().empty(); }));
        EXPECT_EQ(paths(signing().requests()),
                  (std::vector<std::string>{"/password/7 digest", "/password/8 signed"}));
        // The digest request's CLJCC02 carries the document the run wrote from the send data.
        const std::string document = decoded(mapOf(signing().requests().at(0)).at("CLJCC02"));
        EXPECT_NE(document.find("<NOZEISHA_NM ID=\"NOZEISHA_NM\">申告 &lt;太郎&gt; &amp; 花子</NOZEISHA_NM>"),
                  std::string::npos)
            << document;
        // The name of office 01101 must appear in the written document.
        EXPECT_NE(document.find("<gen:zeimusho_NM>麹町税務署</gen:zeimusho_NM>"), std::string::npos);
        const std::string signedXml = decoded(run.state.receiveDataValue("SignedXml"));
        signedXmls.push_back({c.name, {signedXml, "PTE0010"}});

        const auto requests = filing().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/upload");
        // After a disagreement, the upload carries only the token. The signed document is still
        // produced and verified.
        if (c.disagreement == "1") {
            EXPECT_EQ(requests[0].body, "oStHktgInf=TOKEN");
        } else {
            EXPECT_NE(requests[0].body.find(signedXml), std::string::npos);
            EXPECT_NE(requests[0].body.find("raisho.xtx"), std::string::npos);
            EXPECT_EQ(driver->procedureLabel()->text().toStdString(), run.text("I0007"));
            EXPECT_EQ(run.state.resultCodeProcessName(), 8);
        }
    }
    std::vector<std::pair<std::string, std::string>> documents;
    for (const auto& [name, document] : signedXmls) documents.push_back(document);
    const auto verdicts = verifyEach(documents);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        SCOPED_TRACE(signedXmls[i].first);
        EXPECT_TRUE(verdicts[i].xmlsec1) << verdicts[i].xmlsec1Output;
        EXPECT_EQ(verdicts[i].java, "VALID " + kRsaSha256 + " #PTE0010\n");
    }
}

namespace {

// The page a failed exchange ends on.
struct PageExpectation {
    // Button types for OK and Cancel as the page reports them.
    std::int64_t ok, cancel;
    // textKey is the bundle key that the message starts with, code is the text in full-width
    // brackets, and next is the class name of the following screen, or "" when there is none.
    std::string textKey, code, next;
    // moduleClosed covers both a zero session and a null library handle. reconnect is the state's
    // PKCS#11 reopening flag.
    bool moduleClosed, reconnect;
};

// Besides the page itself, it checks the stored error notice. For example, key E0003 with code
// TA-EM310202 must be stored as the E0003 text + "<BR>（TA-EM310202）". ResultCode must not be 0 and
// no SignedXml may be stored.
void expectPage(TorvaneRun& run, const PageExpectation& e) {
    auto page = run.waitForMessagePage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->setMessage().rfind(run.text(e.textKey), 0), 0u) << page->setMessage();
    EXPECT_EQ(codeOf(page->setMessage()), e.code);
    EXPECT_EQ(page->oKButtonType(), e.ok);
    EXPECT_EQ(page->cancelButtonType(), e.cancel);
    EXPECT_EQ(page->nextView() ? page->nextView()->className() : "", e.next);
    EXPECT_EQ(PKCS11Manager::shardInstance().hSession() == 0, e.moduleClosed);
    EXPECT_EQ(PKCS11Manager::shardInstance().dllHandler() == nullptr, e.moduleClosed);
    EXPECT_EQ(run.state.pkcsReConnectionFlg(), e.reconnect);
    EXPECT_EQ(run.state.receiveDataValue("NoticeErrInfo"),
              Value(run.text(e.textKey) + "<BR>（" + e.code + "）"));
    EXPECT_NE(run.state.receiveDataValue("ResultCode"), Value(0));
    EXPECT_TRUE(run.state.receiveDataValue("SignedXml").isNull());
}

}  // namespace

// A card login on the authentication card: the filing server's first answer carries the challenge.
void startCardLogin(TorvaneRun& run) {
    // Only /u/0 has a route. The challenge is a minimal document whose one element has id L.
    filing().script({{"routes",
                      {{"/u/0", {{"status", 200},
                                 {"body", nlohmann::json{{"Result", "ok"}, {"HktgInf", "T"},
                                                         {"RandomNumberCodeXML", "<?xml version=\"1.0\"?><L id=\"L\"/>"}}
                                              .dump()}}}}}});
    run.state.setSendDataDic({{"AppProcessing", "20"}, {"TransmissionType", "1"}});
    // Only the YUC080 URL is set, because these runs end before any later step.
    run.show(1, [](Driver& d) { d.setMyNumberCardMenuUrlYUC080(filing().url("/yuc080")); });
}

// Every error the signing server can answer ends on its page, never on a success.
TEST_F(SigningExchange, SigningServerFaults) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> script;
        std::vector<std::string> requests;
        PageExpectation page;
        bool login = false;
    };
    const std::vector<std::string> digestOnly{"/password/1 digest"};
    const std::vector<std::string> both{"/password/1 digest", "/password/2 signed"};
    // The base page of the E0003 failures: OK 3, Cancel 2, back to the signing password screen,
    // module closed, reconnect set. with copies it and sets only the code.
    const PageExpectation e0003{3, 2, "E0003", "", "SignedCertLoginViewController", true, true};
    auto with = [](PageExpectation p, std::string code) {
        p.code = std::move(code);
        return p;
    };
    // Each script key starts with the request it aims at, digest or signed, matching the recorded
    // outcomes. A SHA-256 digest is 64 hex digits: 63 'A's is one short, and 63 'A's plus "x" is
    // the right length with a non-hex last digit. When the fault is in the digest reply, only the
    // digest request is sent.
    const std::vector<Case> cases = {
        {"status NG, HJS0445E", {{"digest.CLJCC01", "NG"}, {"digest.CLJCC11", "HJS0445E"}}, digestOnly,
         with(e0003, "TA-EM310202")},
        {"status NG, HJS0447E", {{"digest.CLJCC01", "NG"}, {"digest.CLJCC11", "HJS0447E"}}, digestOnly,
         with(e0003, "TA-EM310201")},
        {"status NG without a code", {{"digest.CLJCC01", "NG"}}, digestOnly, with(e0003, "TA-EM310203")},
        {"status NG of the signed reply", {{"signed.CLJCC01", "NG"}, {"signed.CLJCC11", "HJS0445E"}}, both,
         with(e0003, "TA-EM310102")},
        {"digest not hexadecimal", {{"digest.CLJCC17", "zz"}}, digestOnly, with(e0003, "TA-EM310203")},
        {"SignedInfo digest of 63 digits", {{"digest.CLJCC18", std::string(63, 'A')}}, digestOnly,
         with(e0003, "TA-EM310203")},
        {"SignedInfo digest not hexadecimal", {{"digest.CLJCC18", std::string(63, 'A') + "x"}}, digestOnly,
         with(e0003, "TA-EM310203")},
        {"no digests", {{"digest.remove", "CLJCC17,CLJCC18"}}, digestOnly, with(e0003, "TA-EM310203")},
        {"empty signed document", {{"signed.CLJCC09", ""}}, both, with(e0003, "TA-EM310103")},
        {"empty document to sign", {{"digest.CLJCC02", ""}}, digestOnly,
         {1, 0, "E0018", "TA-EM310104", "", false, false}},
        {"document to sign is not XML", {{"digest.CLJCC02", "DATA"}}, digestOnly,
         {1, 0, "E0019", "TA-EM310105", "", false, false}},
        {"ERROR01", {{"signed.CLJCC21", "ERROR01"}}, both, {1, 0, "E0028", "TA-EM310107", "", false, false}},
        {"ERROR02", {{"signed.CLJCC21", "ERROR02"}}, both, {1, 0, "E0028", "TA-EM310108", "", false, false}},
        {"HTTP status 500", {{"digest.status", "500"}}, {"/password/1 digest"},
         {3, 2, "E0030", "TA-EM207702", "SignedCertLoginViewController", false, false}},
        {"card login: digests not usable", {{"digest.CLJCC17", "zz"}}, {"/card/3 digest"},
         {3, 2, "E0003", "TA-EM320203", "UserCertLoginViewController", true, true}, true},
        {"card login: ERROR01", {{"signed.CLJCC21", "ERROR01"}}, {"/card/3 digest", "/card/4 signed"},
         {1, 0, "E0029", "TA-EM320107", "", false, false}, true},
    };
    // Each card is made once: making it again would add a second token to its folder.
    const auto signingCard = signCard();
    // Made before the loop like signingCard, so each card folder holds one token for all cases.
    const auto authCard = cardtest::SoftHsmCard::authCard(cards.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The run is built after the script, so its first request already meets this case's
        // faults.
        signing().script(c.script);
        TorvaneRun run(resources.path());
        if (c.login) {
            openCard(authCard, false);
            startCardLogin(run);
        } else {
            openCard(signingCard, true);
            run.state.setSendDataDic(reportRequest("0"));
            run.show(0);
        }
        expectPage(run, c.page);
        EXPECT_EQ(paths(signing().requests()), c.requests);
        if (c.login) {
            // Only /u/0 reached the filing peer.
            EXPECT_EQ(filing().requests().size(), 1u);  // nothing reached YUC080
        }
        // Closes the module so the next case starts from a closed module, whatever this failure
        // left open.
        PKCS11Manager::shardInstance().closeLibJPKIPKCS11();
    }
}

// Any other "CLJCC21" is no error: the signed document is the run's result.
TEST_F(SigningExchange, OtherResultKindIsASuccess) {
    // Only the signed reply's CLJCC21 is changed.
    signing().script({{"signed.CLJCC21", "WARN"}});
    openCard(signCard(), true);
    TorvaneRun run(resources.path());
    run.state.setSendDataDic(reportRequest("0"));
    run.show(0);
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.state.receiveDataValue("ResultCode"), Value(0));
    // The document stored under this result kind still carries one valid signature.
    EXPECT_EQ(verify(decoded(run.state.receiveDataValue("SignedXml")), "RSH0010").java,
              "VALID " + kRsaSha256 + " #RSH0010\n");
}

// Card failures of the certificate read and the signing, injected by the forwarding module: the
// card is closed, marked for reopening, and OK leads back to the card's password or PIN screen.
TEST_F(SigningExchange, CardFaults) {
    struct Case {
        const char* fault;  // NORVO_PKCS11_FAULT
        std::string textKey, code;
        bool login = false;
    };
    // Each fault string is set in NORVO_PKCS11_FAULT and read by the forwarding module. The last
    // case fails during a card login instead of a report signing.
    const std::vector<Case> cases = {
        {"C_FindObjectsInit.certificate=0x32", "E0001", "TA-EM530103"},
        {"C_GetAttributeValue.values=0x06", "E0008", "TA-EM530401"},
        {"C_SignInit=0xE1", "E0008", "TA-EM540901"},
        {"C_Sign.signature=0xE0", "E0008", "TA-EM541101"},
        {"C_Sign.length=0x32", "E0001", "TA-EM541003"},
        {"signedLength=128", "E0008", "TA-EM541101"},
        {"C_SignInit=0x32", "E0001", "TA-EM540903", true},
    };
    const auto signingCard = signCard();
    const auto authCard = cardtest::SoftHsmCard::authCard(cards.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        signing().script({});
        TorvaneRun run(resources.path());
        // The fault module replaces the SoftHSM module. A login case opens the auth card on the
        // authentication path, and any other case opens the signing card on the signing path.
        openCard(c.login ? authCard : signingCard, !c.login, cardtest::faultModule());
        // Set only after openCard, so opening and logging in run without the fault.
        ScopedEnv fault("NORVO_PKCS11_FAULT", c.fault);
        if (c.login) {
            startCardLogin(run);
        } else {
            run.state.setSendDataDic(reportRequest("0"));
            run.show(0);
        }
        expectPage(run, {3, 2, c.textKey, c.code,
                         c.login ? "UserCertLoginViewController" : "SignedCertLoginViewController", true, true});
        // Each fault hits after the digest request and before any signed request is sent.
        EXPECT_EQ(paths(signing().requests()),
                  (std::vector<std::string>{c.login ? "/card/3 digest" : "/password/1 digest"}));
    }
}

// Login errors of the card-menu login: the first six characters of "ErrorCode" choose the text;
// an unknown code shows the unknown-error text; the page quits.
TEST_F(SigningExchange, CardLoginErrors) {
    struct Case {
        nlohmann::json reply;
        std::string textKey, code;
    };
    // Result is accepted in either case, "ng" or "NG". "ERR015 and more" is cut to "ERR015".
    // "ERR00" has only five characters, so it maps to nothing, and a missing ErrorCode does too.
    // Codes without a text get the bare "TA-EM411".
    const std::vector<Case> cases = {
        {{{"Result", "ng"}, {"ErrorCode", "ERR001"}}, "E0031", "TA-EM411601"},
        {{{"Result", "NG"}, {"ErrorCode", "ERR003"}}, "E0033", "TA-EM411603"},
        {{{"Result", "ng"}, {"ErrorCode", "ERR011"}}, "E0034", "TA-EM411604"},
        {{{"Result", "ng"}, {"ErrorCode", "ERR015 and more"}}, "E0038", "TA-EM411608"},
        {{{"Result", "ng"}, {"ErrorCode", "ERR004"}}, "UNKNOWN_ERROR_MESSAGE_VIEW", "TA-EM411"},
        {{{"Result", "ng"}, {"ErrorCode", "ERR00"}}, "UNKNOWN_ERROR_MESSAGE_VIEW", "TA-EM411"},
        {{{"Result", "ng"}}, "UNKNOWN_ERROR_MESSAGE_VIEW", "TA-EM411"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        // A default route, so the login's first request to /u/0 receives the error reply.
        filing().script({{"default", {{"status", 200}, {"body", c.reply.dump()}}}});
        TorvaneRun run(resources.path());
        run.state.setSendDataDic({{"AppProcessing", "20"}, {"TransmissionType", "1"}});
        // No card is opened in this test, so the module stays closed and no reopening is
        // requested.
        run.show(1);
        expectPage(run, {1, 0, c.textKey, c.code, "", true, false});
        EXPECT_TRUE(signing().requests().empty());
        // The login stops after its first request to the filing server and never reaches the
        // signing server.
        EXPECT_EQ(filing().requests().size(), 1u);
    }
}

// A signature of another length than the request states (a 1024-bit key gives 128 bytes) is never
// sent: the card failure page of the signing.
TEST_F(SigningExchange, SignatureOfAnotherLengthIsNotSent) {
    // The token's signing object is the "short" key, which yields a 128-byte signature.
    const cardtest::SoftHsmCard card(cards.path(), "short", cardtest::kSignPin,
                                     {{"ca", "CACERT", false}, {"short", "USERCERT", true}});
    openCard(card, true);
    TorvaneRun run(resources.path());
    run.state.setSendDataDic(reportRequest("0"));
    run.show(0);
    expectPage(run, {3, 2, "E0008", "TA-EM541101", "SignedCertLoginViewController", true, true});
    // The digest request was sent, but the signed request never was.
    EXPECT_EQ(paths(signing().requests()), (std::vector<std::string>{"/password/1 digest"}));
}
