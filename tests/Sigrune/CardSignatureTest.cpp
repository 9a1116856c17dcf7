// Signing with the certificate on the IC card: SoftHSM2 cards behind the fault-injecting
// PKCS#11 module; signed documents checked by xmlsec1 --verify and by Java's XML-DSig.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>

#include "CLCDebugDump.h"
#include "CLCSignature.h"
#include "platform/Bundle.h"
#include "CLCertificateICCard.h"
#include "Process.h"
#include "SoftHsmCard.h"
#include "TempDir.h"
#include "Verifiers.h"

namespace {

using sigrune::CLCertificateICCard;
using sigrune::CLCertificateInfo;
using sigrune::CLCSignature;
namespace fs = std::filesystem;

const std::string kFixtures = NORVO_FIXTURES_DIR "/Sigrune/";
const char* const kSignCsp = CLCertificateICCard::kSignCsp;
const char* const kAuthCsp = CLCertificateICCard::kAuthCsp;

bool xmlsec1Verifies(const std::string& file, const std::string& idElement) {
    return sigrune_test::xmlsec1VerifyEach({file}, cardtest::material("ca.pem"), idElement).at(0).ok;
}

class CardSignature : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NORVO_PKCS11_JPKIPKCS11SIGN", cardtest::faultModule().c_str(), 1);
        ::setenv("NORVO_PKCS11_JPKIPKCS11AUTH", cardtest::faultModule().c_str(), 1);
        ::setenv("NORVO_PKCS11_FAULT_LOG", dir_.file("calls.log").c_str(), 1);
        ::unsetenv("NORVO_PKCS11_FAULT");
        card_ = std::make_unique<cardtest::SoftHsmCard>(cardtest::SoftHsmCard::signCard(dir_.path()));
        card_->insert();
    }
    void TearDown() override {
        ::unsetenv("NORVO_PKCS11_FAULT");
        ::unsetenv("NORVO_PKCS11_FAULT_LOG");
    }

    // The module calls since the last look.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        if (!fs::exists(dir_.file("calls.log"))) return out;
        std::istringstream in(testsupport::readFile(dir_.file("calls.log")));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        fs::remove(dir_.file("calls.log"));
        return out;
    }
    static long count(const std::vector<std::string>& calls, const std::string& prefix) {
        return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }

    std::string sign(CLCSignature& engine, const std::string& out) {
        return engine.SignToReport((kFixtures + "report.xtx").c_str(), out.c_str(), "REPORT");
    }

    testsupport::TempDir dir_;
    std::unique_ptr<cardtest::SoftHsmCard> card_;
};

TEST_F(CardSignature, CardSignsAReportThatBothVerifiersAccept) {
    // Signed with each module, twice; then both verifiers, side by side, take the files at once.
    std::vector<std::string> firsts, seconds;
    for (const char* csp : {kSignCsp, kAuthCsp}) {
        SCOPED_TRACE(csp);
        CLCSignature engine("");
        CLCertificateInfo info;
        ASSERT_STREQ(engine.SetCertificateICCard(csp, cardtest::kSignPin, info), "S_OK");
        std::string subject;
        info.GetSubject(subject);
        EXPECT_EQ(subject, "CN=Card sign user");
        calls();
        firsts.push_back(dir_.file(std::string("signed-") + std::to_string(firsts.size()) + ".xtx"));
        ASSERT_EQ(sign(engine, firsts.back()), "S_OK");
        // The card signs the SHA-256 DigestInfo (19 + 32 bytes) with CKM_RSA_PKCS.
        const auto c = calls();
        EXPECT_EQ(count(c, "C_SignInit mechanism=1"), 1);
        EXPECT_EQ(count(c, "C_Sign signature data=51"), 1);
        // A second signature with the same certificate.
        seconds.push_back(dir_.file(std::string("again-") + std::to_string(seconds.size()) + ".xtx"));
        ASSERT_EQ(sign(engine, seconds.back()), "S_OK");
        EXPECT_EQ(engine.clearData(), std::string("S_OK"));
        const auto closing = calls();
        EXPECT_EQ(count(closing, "C_Logout"), 1);
        EXPECT_EQ(count(closing, "C_CloseSession"), 1);
        EXPECT_EQ(count(closing, "C_Finalize"), 1);
    }
    std::vector<std::string> all = firsts;
    all.insert(all.end(), seconds.begin(), seconds.end());
    auto javaRun = std::async(std::launch::async,
                              [&] { return sigrune_test::javaVerifyEach(firsts, cardtest::material("ca.pem")); });
    const auto xmlsec1 = sigrune_test::xmlsec1VerifyEach(all, cardtest::material("ca.pem"), "RSH0010");
    const auto java = javaRun.get();
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]);
        EXPECT_TRUE(xmlsec1[i].ok) << xmlsec1[i].output;
        if (i < java.size()) {
            EXPECT_EQ(java[i], "VALID http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 #RSH0010\n");
        }
    }
}

// Each failure of choosing the certificate gives its result, leaves no session open and the
// module finalised, and a following choice on the same card works.
TEST_F(CardSignature, FailuresOfTheChoiceGiveTheirResults) {
    const std::string missing = (dir_.path() / "missing.so").string();
    struct Case {
        const char* name;
        const char* csp;
        const char* pin;
        const char* fault;
        const char* module;  // nullptr: the fault module
        const char* result;
    } cases[] = {
        {"wrong PIN", kSignCsp, "0000", nullptr, nullptr, "ERROR_INVALID_PASSWORD"},
        {"PIN locked", kSignCsp, cardtest::kSignPin, "C_Login=0xA4", nullptr, "E_CARDLOCK"},
        {"card removed at login", kSignCsp, cardtest::kSignPin, "C_Login=0x32", nullptr, "E_ACCESSDENIED"},
        {"no slots", kSignCsp, cardtest::kSignPin, "slotCount=0", nullptr, "S_NON_TARGET"},
        {"slot list", kSignCsp, cardtest::kSignPin, "C_GetSlotList.count=6", nullptr, "E_ACCESSDENIED"},
        {"slot info", kSignCsp, cardtest::kSignPin, "C_GetSlotInfo=0x32", nullptr, "E_ACCESSDENIED"},
        {"token info", kSignCsp, cardtest::kSignPin, "C_GetTokenInfo=0xE1", nullptr, "E_ACCESSDENIED"},
        {"open session", kSignCsp, cardtest::kSignPin, "C_OpenSession=0xE0", nullptr, "E_ACCESSDENIED"},
        {"certificate search", kSignCsp, cardtest::kSignPin, "C_FindObjectsInit.certificate=6", nullptr,
         "CRYPT_E_NO_MATCH"},
        {"certificate find", kSignCsp, cardtest::kSignPin, "C_FindObjects.certificate=6", nullptr,
         "CRYPT_E_NO_MATCH"},
        {"attribute lengths", kSignCsp, cardtest::kSignPin, "C_GetAttributeValue.lengths=6", nullptr, "E_FAIL"},
        {"label length unavailable", kSignCsp, cardtest::kSignPin, "labelLength=0xFFFFFFFFFFFFFFFF", nullptr,
         "E_FAIL"},
        {"value too long", kSignCsp, cardtest::kSignPin, "valueLength=100000000", nullptr, "E_FAIL"},
        {"C_Initialize fails", kSignCsp, cardtest::kSignPin, "C_Initialize=6", nullptr, "E_FAIL"},
        {"no function list", kSignCsp, cardtest::kSignPin, "C_GetFunctionList=6", nullptr, "E_FAIL"},
        {"unknown CSP", "JPKI Crypto Service Provider", cardtest::kSignPin, nullptr, nullptr, "E_FAIL"},
        {"module missing", kSignCsp, cardtest::kSignPin, nullptr, missing.c_str(), "E_FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) ::setenv("NORVO_PKCS11_FAULT", c.fault, 1);
        if (c.module) ::setenv("NORVO_PKCS11_JPKIPKCS11SIGN", c.module, 1);
        calls();
        {
            CLCSignature engine("");
            CLCertificateInfo info;
            info.SetSubject("untouched");
            EXPECT_STREQ(engine.SetCertificateICCard(c.csp, c.pin, info), c.result);
            std::string subject;
            info.GetSubject(subject);
            EXPECT_EQ(subject, "untouched");
            EXPECT_EQ(sign(engine, dir_.file("out.xtx")), "E_FAIL");
            EXPECT_FALSE(fs::exists(dir_.file("out.xtx")));
        }
        ::unsetenv("NORVO_PKCS11_FAULT");
        ::setenv("NORVO_PKCS11_JPKIPKCS11SIGN", cardtest::faultModule().c_str(), 1);
        const auto c1 = calls();
        // (An injected C_OpenSession failure opens nothing.)
        if (std::string(c.name) != "open session") {
            EXPECT_EQ(count(c1, "C_OpenSession"), count(c1, "C_CloseSession"));
        }
        // A module initialised here is finalised once.
        const bool initialised = count(c1, "C_Initialize") > 0 && std::string(c.name) != "C_Initialize fails";
        EXPECT_EQ(count(c1, "C_Finalize"), initialised ? 1 : 0);
        for (const auto& line : c1) EXPECT_EQ(line.find(cardtest::kSignPin), std::string::npos) << line;

        CLCSignature engine("");
        CLCertificateInfo info;
        EXPECT_STREQ(engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), "S_OK");
    }
}

// A module that was initialised already (by another user in the process) is used, and left
// initialised.
TEST_F(CardSignature, AlreadyInitialisedModuleIsAccepted) {
    ::setenv("NORVO_PKCS11_FAULT", "C_Initialize=0x191", 1);
    CLCSignature engine("");
    CLCertificateInfo info;
    // SoftHSM itself was never initialised here, so the card is unreachable; what matters is
    // that the answer is not refused at C_Initialize.
    const std::string result = engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info);
    const auto c = calls();
    EXPECT_GE(count(c, "C_GetSlotList"), 1) << result;
    engine.clearData();
    EXPECT_EQ(count(calls(), "C_Finalize"), 0);
}

// Failures at signing time: nothing is written and the result is "E_FAIL".
TEST_F(CardSignature, FailuresWhileSigningWriteNothing) {
    struct Case {
        const char* name;
        const char* fault;
    } cases[] = {
        {"sign init", "C_SignInit=6"},
        {"card removed while signing", "C_Sign.signature=0x32"},
        {"short signature", "signedLength=100"},
        {"key search", "C_FindObjectsInit.key=6"},
        {"key find", "C_FindObjects.key=6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLCSignature engine("");
        CLCertificateInfo info;
        ASSERT_STREQ(engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), "S_OK");
        ::setenv("NORVO_PKCS11_FAULT", c.fault, 1);
        EXPECT_EQ(sign(engine, dir_.file("out.xtx")), "E_FAIL");
        EXPECT_FALSE(fs::exists(dir_.file("out.xtx")));
        ::unsetenv("NORVO_PKCS11_FAULT");
        // The certificate stays chosen (a removed card would have ended the session).
        if (std::string(c.name) == "card removed while signing") continue;
        EXPECT_EQ(sign(engine, dir_.file("out.xtx")), "S_OK");
        fs::remove(dir_.file("out.xtx"));
    }
}

// Cards whose objects are not the usual pair.
TEST_F(CardSignature, CardsWithoutTheUsualObjects) {
    struct Case {
        const char* name;
        std::vector<cardtest::CardObject> objects;
        const char* choice;
        const char* signing;
    } cases[] = {
        // The search goes on to the next slot: SoftHSM2's blank token, whose login fails.
        {"no USERCERT", {{"ca", "CACERT"}, {"sign", "OTHER", true}}, "E_ACCESSDENIED", nullptr},
        {"no certificates", {}, "S_NON_TARGET", nullptr},
        // The certificate is there, its key is not: no key handle reaches the signing step.
        {"USERCERT without its key", {{"ca", "CACERT"}, {"sign", "USERCERT", false}}, "S_OK", "E_FAIL"},
        {"USERCERT first", {{"sign", "USERCERT", true}, {"ca", "CACERT"}}, "S_OK", "S_OK"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cardtest::SoftHsmCard card(dir_.path(), "card" + std::to_string(++n), cardtest::kSignPin, c.objects);
        card.insert();
        CLCSignature engine("");
        CLCertificateInfo info;
        calls();
        EXPECT_STREQ(engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), c.choice);
        const auto opened = calls();
        EXPECT_EQ(count(opened, "C_OpenSession"), std::string(c.name) == "no USERCERT" ? 2 : 1);
        const std::string out = dir_.file("out" + std::to_string(n) + ".xtx");
        EXPECT_EQ(sign(engine, out), c.signing ? c.signing : "E_FAIL");
        EXPECT_EQ(fs::exists(out), c.signing && std::string(c.signing) == "S_OK");
        if (std::string(c.name) == "USERCERT without its key") {
            EXPECT_EQ(count(calls(), "C_SignInit"), 0);
        }
    }
}

// A certificate on the second card is found after the first card answered "not here".
TEST_F(CardSignature, SecondCardIsSearchedWhenTheFirstHasNoUserCertificate) {
    cardtest::SoftHsmCard card(dir_.path(), "first", cardtest::kSignPin, {{"ca", "CACERT"}});
    card.addToken("second", cardtest::kSignPin, {{"ca", "CACERT"}, {"sign", "USERCERT", true}});
    card.insert();
    CLCSignature engine("");
    CLCertificateInfo info;
    ASSERT_STREQ(engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), "S_OK");
    const std::string out = dir_.file("signed.xtx");
    ASSERT_EQ(sign(engine, out), "S_OK");
    EXPECT_TRUE(xmlsec1Verifies(out, "RSH0010"));
    // A wrong PIN ends the search at once, with the first card's session closed.
    engine.clearData();
    calls();
    EXPECT_STREQ(engine.SetCertificateICCard(kSignCsp, "0000", info), "ERROR_INVALID_PASSWORD");
    const auto c = calls();
    EXPECT_EQ(count(c, "C_Login"), 1);
    EXPECT_EQ(count(c, "C_OpenSession"), count(c, "C_CloseSession"));
}

// A second object on the module neither finalises nor unloads it, nor logs the first one out.
TEST_F(CardSignature, TwoObjectsAliveAtOnce) {
    CLCSignature first("");
    CLCertificateInfo info;
    ASSERT_STREQ(first.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), "S_OK");
    calls();
    // The second one names the module through a link.
    fs::create_symlink(cardtest::faultModule(), dir_.file("link.so"));
    ::setenv("NORVO_PKCS11_JPKIPKCS11SIGN", dir_.file("link.so").c_str(), 1);
    {
        CLCertificateICCard second(kSignCsp);
        EXPECT_EQ(second.GetFunctionList(), dynamic_cast<CLCertificateICCard*>(first.certificate())->GetFunctionList());
        CLCertificateInfo other;
        // The token is logged in by the first object: the PIN given now was never checked.
        EXPECT_THROW(second.SetCertificate("0000", other), sigrune::CLCSignerException);
        EXPECT_EQ(second.ReleaseCertficate(), 0);
    }
    auto c = calls();
    EXPECT_EQ(count(c, "C_Initialize"), 0);
    EXPECT_EQ(count(c, "C_Finalize"), 0);
    EXPECT_EQ(count(c, "C_Logout"), 0);
    EXPECT_EQ(count(c, "C_OpenSession"), count(c, "C_CloseSession"));
    const std::string out = dir_.file("signed.xtx");
    ASSERT_EQ(sign(first, out), "S_OK");
    EXPECT_TRUE(xmlsec1Verifies(out, "RSH0010"));
}

// The certificate chosen again after it was released: the module is loaded anew.
TEST_F(CardSignature, CloseAndReopen) {
    CLCSignature engine("");
    CLCertificateInfo info;
    std::vector<std::string> outs;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_STREQ(engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), "S_OK");
        outs.push_back(dir_.file("signed" + std::to_string(round) + ".xtx"));
        ASSERT_EQ(sign(engine, outs.back()), "S_OK");
        engine.clearData();
        const auto c = calls();
        EXPECT_EQ(count(c, "C_Initialize"), 1);
        EXPECT_EQ(count(c, "C_Finalize"), 1);
        EXPECT_EQ(c.back(), "C_Finalize");
    }
    for (const auto& verdict : sigrune_test::xmlsec1VerifyEach(outs, cardtest::material("ca.pem"), "RSH0010")) {
        EXPECT_TRUE(verdict.ok) << verdict.output;
    }
    // A certificate object without a session releases nothing.
    CLCertificateICCard idle(kSignCsp);
    calls();
    EXPECT_EQ(idle.ReleaseCertficate(), 0);
    EXPECT_TRUE(calls().empty());
}

// The PIN reaches the card's login with its byte length and never the debug log.
TEST_F(CardSignature, PinIsPassedByItsLengthAndNeverLogged) {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
    ::setenv(HARLUNE_BUNDLE_ID ".DebugOutput", "1", 1);
    sigrune::CLCDebugDump::InitDebugDump();
    CLCSignature engine("");
    CLCertificateInfo info;
    EXPECT_STREQ(engine.SetCertificateICCard(kSignCsp, "Wrong-PIN-4711", info), "ERROR_INVALID_PASSWORD");
    EXPECT_STREQ(engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), "S_OK");
    const auto c = calls();
    EXPECT_EQ(count(c, "C_Login user=1 length=14"), 1);
    EXPECT_EQ(count(c, "C_OpenSession slot="), 2);
    for (const auto& line : c) {
        if (line.rfind("C_OpenSession", 0) == 0) {
            EXPECT_NE(line.find("flags=4"), std::string::npos) << line;
        }
    }
    const std::string log = testsupport::readFile(sigrune::CLCDebugDump::GetOutputPath());
    EXPECT_NE(log.find("C_Login (CKR_PIN_INCORRECT)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Wrong-PIN-4711"), std::string::npos);
    EXPECT_EQ(log.find(cardtest::kSignPin), std::string::npos);
}

// Where the module of each CSP name is found: the variable, else the resource list.
TEST_F(CardSignature, ModuleOfEachCspName) {
    const std::string missing = (dir_.path() / "missing.so").string();
    ::setenv("NORVO_PKCS11_JPKIPKCS11AUTH", missing.c_str(), 1);
    CLCSignature engine("");
    CLCertificateInfo info;
    EXPECT_STREQ(engine.SetCertificateICCard(kAuthCsp, cardtest::kSignPin, info), "E_FAIL");
    EXPECT_STREQ(engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), "S_OK");
    engine.clearData();

    const fs::path resources = dir_.path() / "Sigrune.resources";
    fs::create_directories(resources);
    ::setenv(platform::Bundle::environmentVariableFor("Sigrune").c_str(), resources.c_str(), 1);
    testsupport::writeFile(resources / "PKCS11Modules.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>JPKIPKCS11Sign</key><string>JPKIPKCS11Sign.so</string>"
                           "<key>JPKIPKCS11Auth</key><string>" + cardtest::faultModule() + "</string>"
                           "</dict></plist>\n");
    ::unsetenv("NORVO_PKCS11_JPKIPKCS11SIGN");
    ::unsetenv("NORVO_PKCS11_JPKIPKCS11AUTH");
    struct Case {
        const char* name;
        const char* variable;  // NORVO_PKCS11_JPKIPKCS11SIGN, nullptr: unset
        std::optional<std::string> path;
    } cases[] = {
        {"file name in the resources", nullptr, (resources / "JPKIPKCS11Sign.so").string()},
        {"absolute path from the variable", "/opt/card/sign.so", std::string("/opt/card/sign.so")},
        {"relative path from the variable", "sign.so", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable) ::setenv("NORVO_PKCS11_JPKIPKCS11SIGN", c.variable, 1);
        else ::unsetenv("NORVO_PKCS11_JPKIPKCS11SIGN");
        EXPECT_EQ(CLCertificateICCard::modulePath("JPKIPKCS11Sign"), c.path);
    }
    ::unsetenv("NORVO_PKCS11_JPKIPKCS11SIGN");
    EXPECT_EQ(CLCertificateICCard::modulePath("JPKIPKCS11Auth"), cardtest::faultModule());
    // Through the list, the Auth name reaches the card.
    EXPECT_STREQ(engine.SetCertificateICCard(kAuthCsp, cardtest::kSignPin, info), "S_OK");
    engine.clearData();
    // A name with a folder in the list is refused.
    testsupport::writeFile(resources / "PKCS11Modules.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>JPKIPKCS11Sign</key><string>../JPKIPKCS11Sign.so</string></dict></plist>\n");
    EXPECT_EQ(CLCertificateICCard::modulePath("JPKIPKCS11Sign"), std::nullopt);
    EXPECT_STREQ(engine.SetCertificateICCard(kSignCsp, cardtest::kSignPin, info), "E_FAIL");
}

}  // namespace
