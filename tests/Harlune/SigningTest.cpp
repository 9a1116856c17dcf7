// The signing functions run through the dispatcher in this process, with the real signer, a test
// PKI's PKCS#12 files and SoftHSM2 cards behind the fault-injecting module.
#include <filesystem>

#include "HarluneFixture.h"
#include "SoftHsmCard.h"
#include "TestPki.h"
#include "harlune/AppDelegate.h"
#include "harlune/CLSignature.h"

namespace harlune::test {
namespace {

namespace fs = std::filesystem;
using sigrune_test::TestPki;
const char* const kSignCsp = "JPKI Crypto Service Provider for Sign";

TEST(SigningCodes, SignerResultsBecomeMessageCodes) {
    struct Case {
        std::optional<std::string> result;
        bool icCard;
        const char* code;
    } cases[] = {
        {"ERROR_FILE_NOT_FOUND", false, "HE00042E"}, {"CRYPT_E_NO_MATCH", false, "HE00045E"},
        {"ERROR_INVALID_PASSWORD", true, "HE00243E"}, {"ERROR_INVALID_PASSWORD", false, "HE00043E"},
        {"E_FAIL", true, "HE00041E"},               {"E_ACCESSDENIED", true, "HE00044E"},
        {"E_CARDLOCK", true, "HE00244E"},           {"E_INVALIDARG", false, "HE00046E"},
        {"E_POINTER", false, "HE00041E"},           {"S_NON_TARGET", true, "HE00041E"},
        {"e_cardlock", true, "HE00041E"},           {"E_CARDLOCK ", true, "HE00041E"},
        {"", false, "HE00041E"},                    {std::nullopt, true, "HE00041E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.value_or("(none)"));
        EXPECT_EQ(CLSignature::convErrorCode(c.result, c.icCard), c.code);
    }
}

TEST(SigningCodes, CardFaceCodesBecomeMessageCodes) {
    struct Case {
        std::optional<std::string> code;
        const char* message;
    } cases[] = {
        {"HE10001E", "HE00240E"}, {"HE10002E", "HE00240E"}, {"HE10003E", "HE00240E"}, {"HE10004E", "HE00241E"},
        {"HE10005E", "HE00238E"}, {"HE10006E", "HE00237E"}, {"HE10007E", "HE00241E"}, {"HE10008E", "HE00241E"},
        {"HE10009E", "HE00241E"}, {"HE10010E", "HE00241E"}, {"HE10011E", "HE00241E"}, {"HE10012E", "HE00241E"},
        {"HE19999E", "HE00242E"}, {"HE10013E", "HE00242E"}, {"he10005e", "HE00242E"}, {"", "HE00242E"},
        {std::nullopt, "HE00240E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.value_or("(none)"));
        EXPECT_EQ(CLSignature::convertLoadErrorCode(c.code), c.message);
    }
}

class SigningTest : public HarluneTest {
protected:
    void SetUp() override {
        HarluneTest::SetUp();
        delegate_ = std::make_unique<AppDelegate>(dialogs_,
                                                  AppDelegate::Hooks{[](std::function<void()> f) { f(); }, [] {}, {}});
        CLSignature::registerHandlers(*delegate_);
        ::setenv("NORVO_PKCS11_JPKIPKCS11SIGN", cardtest::faultModule().c_str(), 1);
        ::unsetenv("NORVO_PKCS11_FAULT");
        p12_ = tmp_.file("files") + "/signer.p12";
        fs::copy_file(TestPki::get().path("signer-sha256.p12"), p12_);
    }
    void TearDown() override {
        CLSignature().signRelease();
        HarluneTest::TearDown();
    }

    Value::Dictionary run(const std::string& function, const std::string& uid, const Value::Dictionary& args) {
        request(uid, args);
        delegate_->handleGetURLEvent("Harlune://" + function + "?uid=" + uid);
        return store(uid).value_or(Value::Dictionary{});
    }
    void grant(const std::string& uid, const std::string& path) {
        stavik::ErrorOut error;
        stavik::CLAppGroupsOperation::create(uid, &error)->registBookmark(path, &error);
        ASSERT_FALSE(error);
    }
    // Signs the report fixture under `uid`; the store after the request.
    Value::Dictionary signReport(const std::string& uid) {
        request(uid);
        testsupport::writeFile(uidFolder(uid) + "/SignToReport.xml",
                               testsupport::readFile(NORVO_FIXTURES_DIR "/Sigrune/report.xtx"));
        return run("SignToReport", uid, {{"userID", Value("REPORT")}});
    }
    bool verifies(const std::string& file, const std::string& ca) {
        auto r = testsupport::run({"xmlsec1", "--verify", "--trusted-pem", ca, "--id-attr:id", "RSH0010", file});
        return r.exitCode == 0 && (r.out + r.err).find("SignedInfo References (ok/all): 1/1") != std::string::npos;
    }

    stavik::ScriptedFileDialogs dialogs_;
    std::unique_ptr<AppDelegate> delegate_;
    std::string p12_;
};

TEST_F(SigningTest, PkcsFileChosenSignsReportsUntilReleased) {
    grant("u1", p12_);
    auto s = run("SignSetCertificateP12", "u1", {{"filePath", Value(p12_)}, {"password", Value(sigrune_test::kPassword)}});
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    EXPECT_EQ(s["errCode"].stringValue(), "");
    EXPECT_FALSE(s["serialNumber"].stringValue().empty());
    ASSERT_TRUE(s["subject"].isArray());
    EXPECT_FALSE(s["subject"].array().empty());
    ASSERT_TRUE(s["issuer"].isArray());
    ASSERT_TRUE(s["subjectAltName"].isArray());
    EXPECT_FALSE(s["subjectAltName"].array().empty());
    ASSERT_TRUE(s["issuerAltName"].isArray());
    EXPECT_FALSE(s["notBeforeDate"].stringValue().empty());
    EXPECT_FALSE(s["notAfterDate"].stringValue().empty());
    EXPECT_FALSE(s.count("password"));

    // Another uid signs with the certificate chosen before.
    s = signReport("u2");
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    EXPECT_EQ(s["errCode"].stringValue(), "");
    EXPECT_TRUE(verifies(uidFolder("u2") + "/RecvSignToReport.xml", TestPki::get().path("ca.pem")));

    // "SignRelease" writes nothing; signing then fails with HE00041E.
    request("u2", {{"k", Value("v")}});
    delegate_->handleGetURLEvent("Harlune://SignRelease?uid=u2");
    EXPECT_EQ(*store("u2"), (Value::Dictionary{{"k", Value("v")}}));
    fs::remove(uidFolder("u2") + "/RecvSignToReport.xml");
    s = signReport("u2");
    EXPECT_EQ(s["result"].stringValue(), "E_FAIL");
    EXPECT_EQ(s["errCode"].stringValue(), "HE00041E");
    EXPECT_FALSE(fs::exists(uidFolder("u2") + "/RecvSignToReport.xml"));
}

// The signer takes the PKCS#12 file that was checked, not one swapped in at its path afterwards.
TEST_F(SigningTest, APkcsFileSwappedAfterItsCheckIsNotTaken) {
    grant("u1", p12_);
    HandlerFrame::setFileCheckedHook([this](const std::string&) {
        fs::copy_file(TestPki::get().path("ec.p12"), p12_ + ".new");
        fs::rename(p12_ + ".new", p12_);
    });
    auto s = run("SignSetCertificateP12", "u1", {{"filePath", Value(p12_)}, {"password", Value(sigrune_test::kPassword)}});
    HandlerFrame::setFileCheckedHook(nullptr);
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    EXPECT_EQ(s["errCode"].stringValue(), "");
    ASSERT_TRUE(s["subject"].isArray());
    std::string subject;
    for (const auto& rdn : s["subject"].array()) subject += rdn.stringValue() + ";";
    EXPECT_NE(subject.find("申告 太郎"), std::string::npos) << subject;
    EXPECT_EQ(subject.find("EC Signer"), std::string::npos) << subject;
    EXPECT_EQ(signReport("u2")["result"].stringValue(), "S_OK");
}

TEST_F(SigningTest, CertificateChoiceFailures) {
    cardtest::SoftHsmCard card = cardtest::SoftHsmCard::signCard(tmp_.path());
    card.insert();
    const std::string inside = uidFolder("u1") + "/inside.p12";
    struct Case {
        const char* name;
        const char* function;
        Value::Dictionary args;
        const char* fault;
        bool withGrant;
        const char* code;
    } cases[] = {
        {"wrong file password", "SignSetCertificateP12",
         {{"filePath", Value(p12_)}, {"password", Value("wrong")}}, nullptr, true, "HE00043E"},
        {"file without a grant", "SignSetCertificateP12",
         {{"filePath", Value(p12_)}, {"password", Value(sigrune_test::kPassword)}}, nullptr, false, "HE00242E"},
        {"file outside any grant", "SignSetCertificateP12",
         {{"filePath", Value("/etc/hostname")}, {"password", Value("x")}}, nullptr, false, "HE00242E"},
        {"file in the uid folder that is no PKCS#12", "SignSetCertificateP12",
         {{"filePath", Value(inside)}, {"password", Value("x")}}, nullptr, false, "HE00041E"},
        {"no file path", "SignSetCertificateP12", {{"password", Value("x")}}, nullptr, false, "HE00041E"},
        {"wrong PIN", "SignSetCertificateICCard",
         {{"cspName", Value(kSignCsp)}, {"password", Value("0000")}}, nullptr, false, "HE00243E"},
        {"PIN locked", "SignSetCertificateICCard",
         {{"cspName", Value(kSignCsp)}, {"password", Value(cardtest::kSignPin)}}, "C_Login=0xA4",
         false, "HE00244E"},
        {"card removed", "SignSetCertificateICCard",
         {{"cspName", Value(kSignCsp)}, {"password", Value(cardtest::kSignPin)}}, "C_OpenSession=0xE0",
         false, "HE00044E"},
        {"no card", "SignSetCertificateICCard",
         {{"cspName", Value(kSignCsp)}, {"password", Value(cardtest::kSignPin)}}, "slotCount=0", false,
         "HE00041E"},
        {"unknown CSP", "SignSetCertificateICCard",
         {{"cspName", Value("JPKI")}, {"password", Value(cardtest::kSignPin)}}, nullptr, false, "HE00041E"},
        {"no PIN", "SignSetCertificateICCard", {{"cspName", Value(kSignCsp)}}, nullptr, false,
         "HE00041E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        request("u1");
        stavik::ErrorOut error;
        stavik::CLAppGroupsOperation::create("u1", &error)->clearBookmark(&error);
        testsupport::writeFile(inside, "not a PKCS#12 file");
        if (c.withGrant) grant("u1", p12_);
        if (c.fault) ::setenv("NORVO_PKCS11_FAULT", c.fault, 1);
        auto s = run(c.function, "u1", c.args);
        ::unsetenv("NORVO_PKCS11_FAULT");
        EXPECT_EQ(s["result"].stringValue(), "E_FAIL");
        EXPECT_EQ(s["errCode"].stringValue(), c.code);
        // A failed choice writes empty strings, not empty arrays.
        for (const char* key : {"serialNumber", "subject", "subjectAltName", "issuer", "issuerAltName",
                                "notBeforeDate", "notAfterDate"}) {
            EXPECT_TRUE(s[key].isString() && s[key].string().empty()) << key;
        }
        EXPECT_FALSE(s.count("password"));
    }
}

TEST_F(SigningTest, CardChosenSignsReports) {
    cardtest::SoftHsmCard card = cardtest::SoftHsmCard::signCard(tmp_.path());
    card.insert();
    auto s = run("SignSetCertificateICCard", "u1",
                 {{"cspName", Value(kSignCsp)}, {"password", Value(cardtest::kSignPin)}});
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    ASSERT_TRUE(s["subject"].isArray());
    EXPECT_EQ(s["subject"].array(), (Value::Array{Value("CN=Card sign user")}));
    // No alternative names: empty arrays.
    EXPECT_EQ(s["subjectAltName"].array(), Value::Array{});
    EXPECT_EQ(s["issuerAltName"].array(), Value::Array{});
    s = signReport("u1");
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    EXPECT_TRUE(verifies(uidFolder("u1") + "/RecvSignToReport.xml", cardtest::material("ca.pem")));
    // The certificate-registration document is signed the same way.
    request("u1");
    testsupport::writeFile(uidFolder("u1") + "/SignToCertificateRegistration.xml",
                           testsupport::readFile(NORVO_FIXTURES_DIR "/Sigrune/certificate-registration.xtx"));
    s = run("SignToCertificateRegistration", "u1", {{"userID", Value("PTE")}});
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    auto r = testsupport::run({"xmlsec1", "--verify", "--trusted-pem", cardtest::material("ca.pem"), "--id-attr:id",
                               "PTE0010", uidFolder("u1") + "/RecvSignToCertificateRegistration.xml"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A document that is not XML.
    request("u1");
    testsupport::writeFile(uidFolder("u1") + "/SignToReport.xml", "not XML");
    s = run("SignToReport", "u1", {{"userID", Value("REPORT")}});
    EXPECT_EQ(s["errCode"].stringValue(), "HE00046E");
}

// Without a card service, and without a PIN, the card-face reading ends with the code of an
// unreachable card and no detail (the reading itself is tested against the virtual card).
TEST_F(SigningTest, CardFaceReadingWithoutCardService) {
    testsupport::TempDir nowhere;
    setenv("PCSCLITE_CSOCK_NAME", (nowhere.path() / "pcscd.comm").c_str(), 1);
    for (const char* pin : {"1234", ""}) {
        auto s = run("SignLoadInfomation", "u1", {{"password", Value(pin)}});
        EXPECT_EQ(s["result"].stringValue(), "E_FAIL") << pin;
        EXPECT_EQ(s["errCode"].stringValue(), "HE00240E") << pin;
        EXPECT_EQ(s["detailErrorInfo"].stringValue(), "") << pin;
        for (const char* key : {"name", "address", "dateOfBirth", "gender"}) EXPECT_EQ(s[key].stringValue(), "") << key;
    }
}

}  // namespace
}  // namespace harlune::test
