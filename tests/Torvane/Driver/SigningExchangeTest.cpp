// The signing exchange in one process (offscreen) against the signing-server peer (a Java program
// behind HTTPS that checks the card's signature), the filing-server peer and SoftHSM2 cards:
// report signing with one and two signers, the card login, the certificate registration, and
// every failure page of the signing server, the card and the card-menu login.

#include <gtest/gtest.h>

#include <QApplication>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "AppDelegate.h"
#include "FilingServerPeer.h"
#include "MessageViewController.h"
#include "NetworkManager.h"
#include "PKCS11Manager.h"
#include "ProcessingViewController.h"
#include "ServerExchange.h"
#include "SigningServerPeer.h"
#include "SoftHsmCard.h"
#include "TreeMapDeserializer.h"
#include "platform/Text.h"

using namespace std::string_literals;
using platform::Value;
using D = Value::Dictionary;
using namespace torvane;
using testpeer::RecordedRequest;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "TorvaneSigningExchangeTest";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        limit);
}

testpeer::FilingServerPeer& filing() { return testpeer::sharedFilingServer().peer; }
testpeer::SigningServerPeer& signing() { return testpeer::sharedSigningServer().peer; }

std::string base64(const std::string& s) { return platform::text::base64Encode(s); }
std::string upperHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
std::string decoded(const Value& v) {
    auto b = platform::text::base64Decode(v.stringValue());
    return b ? std::string(b->begin(), b->end()) : std::string("<not base64>");
}

// Resources of a run: the signing requests (running-summary entries 1 to 8 of both routes) go to
// the signing-server peer, everything else to the filing-server peer.
class Resources {
public:
    Resources() {
        filing().writeTorvaneResources(dir_.path());
        for (const auto& [name, prefix] : {std::pair<std::string, std::string>{"NorvoRunningSummary", "/password/"},
                                           {"myNumberCardRunningSummary", "/card/"}}) {
            std::string entries;
            for (int n = 0; n <= 19; ++n) {
                const std::string url = n >= 1 && n <= 8 ? signing().url(prefix + std::to_string(n))
                                                         : filing().url("/summary" + prefix + std::to_string(n));
                entries += "<key>" + std::to_string(n) + "</key><string>" + url + "</string>";
            }
            testsupport::writeFile(dir_.path() / (name + ".plist"),
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
                                       "</dict></plist>");
        }
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

// A driver that records the XML pages that reach it (their dispatch is not part of this exchange).
class Driver : public ProcessingViewController {
public:
    using ProcessingViewController::ProcessingViewController;
    void completeXMLParseArray(const ReplyPairList& pairs) override {
        std::lock_guard<std::mutex> g(mutex_);
        pages_.push_back(pairs);
    }
    std::vector<ReplyPairList> pages() {
        std::lock_guard<std::mutex> g(mutex_);
        return pages_;
    }

private:
    std::mutex mutex_;
    std::vector<ReplyPairList> pages_;
};

// One run of Torvane in this process, its card modules on the process's PKCS11Manager.
class TorvaneRun {
public:
    explicit TorvaneRun(const std::filesystem::path& resources) : bundle(resources) {
        AppDelegate::Parts parts;
        parts.window = &window;
        parts.alerts = std::make_unique<ScriptedAlertPresenter>(std::deque<int>{});
        parts.userDefaults = UserDefaults::atPath(dir.path() / "suite.plist");
        parts.bundle = &bundle;
        parts.state = &state;
        parts.processId = 4242;
        parts.cardModules = defaultCardModules();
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
        state.reset();
        NetworkManager::sharedInstance().updateShareData(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    ~TorvaneRun() {
        NetworkManager::sharedInstance().setDelagete({});
        delegate.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::shared_ptr<Driver> show(std::int64_t type, const std::function<void(Driver&)>& before = {}) {
        auto driver = std::static_pointer_cast<Driver>(delegate->screens().processing(type));
        if (before) before(*driver);
        delegate->changePage(driver);
        EXPECT_TRUE(pumpUntil([&] { return window.contentViewController() == driver; }));
        return driver;
    }
    std::shared_ptr<MessageViewController> waitForMessagePage() {
        std::shared_ptr<MessageViewController> page;
        EXPECT_TRUE(pumpUntil([&] {
            page = std::dynamic_pointer_cast<MessageViewController>(window.contentViewController());
            return page != nullptr;
        }));
        return page;
    }
    bool waitForEnd() { return pumpUntil([&] { return delegate->terminateRequested(); }); }
    std::string text(const std::string& key) const { return bundle.localizedString(key); }

    bool applicationReady = (application(), true);  // before any widget
    testsupport::TempDir dir;
    platform::Bundle bundle;
    AppState state;
    MainWindow window;
    std::unique_ptr<AppDelegate> delegate;
    std::mutex driversMutex;
    std::vector<std::shared_ptr<Driver>> drivers;
};

// xmlsec1's and Java's verdicts on a signed document, both trusting the cards' CA.
struct Verdicts {
    bool xmlsec1 = false;
    std::string xmlsec1Output;
    std::string java;  // one "VALID <method> <uri>" line per good signature
};
Verdicts verify(const std::string& document, const std::string& idElement) {
    testsupport::TempDir dir;
    const std::string file = dir.file("signed.xml");
    testsupport::writeFile(file, document);
    Verdicts v;
    auto x = testsupport::run({"xmlsec1", "--verify", "--trusted-pem", cardtest::material("ca.pem"), "--id-attr:id",
                               idElement, file});
    v.xmlsec1Output = x.out + x.err;
    v.xmlsec1 = x.exitCode == 0 && v.xmlsec1Output.find("SignedInfo References (ok/all): 1/1") != std::string::npos;
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto j = testsupport::run({JAVA_PROGRAM, "-cp", XMLDSIG_VERIFIER_JAR, "XmlDsigVerifier",
                               cardtest::material("ca.pem"), file},
                              options);
    v.java = j.out + (j.exitCode == 0 ? "" : j.err);
    return v;
}

const std::string kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";

std::vector<std::string> paths(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.path + (r.outcome.empty() ? "" : " " + r.outcome));
    return out;
}

D mapOf(const RecordedRequest& r) {
    platform::Bytes body(r.body.begin(), r.body.end());
    return TreeMapDeserializer().getTreeMap(body).value_or(D{});
}

// The page's code: what stands in the full-width parentheses.
std::string codeOf(const std::string& message) {
    const std::string open = "（", close = "）";
    auto a = message.rfind(open);
    auto b = message.rfind(close);
    return a == std::string::npos || b == std::string::npos || b < a ? "" : message.substr(a + open.size(), b - a - open.size());
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

class SigningExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testpeer::sharedFilingServer().up) << testpeer::sharedFilingServer().error;
        ASSERT_TRUE(testpeer::sharedSigningServer().up) << testpeer::sharedSigningServer().error;
        filing().script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
        signing().script({});
        report = testsupport::readFile(std::string(NORVO_FIXTURES_DIR) + "/Sigrune/report.xtx");
    }
    void TearDown() override {
        PKCS11Manager::shardInstance().closeLibJPKIPKCS11();
        PKCS11Manager::shardInstance().setModulePath(PKCS11Manager::kSignModule, {});
        PKCS11Manager::shardInstance().setModulePath(PKCS11Manager::kAuthModule, {});
    }

    // Puts a card in the reader and opens its module with the PIN, as the card screens do.
    void openCard(const cardtest::SoftHsmCard& card, bool signingModule, const std::string& module = cardtest::kSoftHsmModule) {
        card.insert();
        PKCS11Manager& m = PKCS11Manager::shardInstance();
        m.closeLibJPKIPKCS11();
        m.setModulePath(PKCS11Manager::kSignModule, module);
        m.setModulePath(PKCS11Manager::kAuthModule, module);
        auto opened = signingModule ? m.connectionLibJPKIPKCS11Signed() : m.connectionLibJPKIPKCS11Auth();
        ASSERT_FALSE(opened) << opened->domain;
        ASSERT_FALSE(m.loginTokenWithPassword(signingModule ? cardtest::kSignPin : cardtest::kAuthPin));
    }
    cardtest::SoftHsmCard signCard() { return cardtest::SoftHsmCard::signCard(cards.path()); }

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
    for (const std::string dairi : {"0", "2", "true", ""}) {
        SCOPED_TRACE("DairiSendFlg " + dairi);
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
        const D sent = mapOf(requests[1]);
        EXPECT_EQ(sent.at("CLJCC02"), Value(base64(report)));
        EXPECT_EQ(sent.at("CLJCC07"), Value(upperHex(certificate)));
        EXPECT_EQ(sent.at("CLJCC03"), Value("TRANSFORM_C14N_OMIT_COMMENTS"));
        EXPECT_EQ(sent.at("CLJCC19"), Value("SHA-256"));
        EXPECT_EQ(sent.at("CLJCC04").stringValue().size(), 512u);
        EXPECT_NE(requests[1].body.find("CLJCC04\x75\x71\x00\x7E\x00\x05\x00\x00\x01\x00"s), std::string::npos);

        const std::string signedXml = decoded(run.state.receiveDataValue("SignedXml"));
        const Verdicts v = verify(signedXml, "RSH0010");
        EXPECT_TRUE(v.xmlsec1) << v.xmlsec1Output;
        EXPECT_EQ(v.java, "VALID " + kRsaSha256 + " #RSH0010\n");
    }
}
