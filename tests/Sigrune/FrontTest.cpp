// The front classes as Harlune uses them, through the shared library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "CLISignature.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

using sigrune::CLICertificateInfo;
using sigrune::CLISignature;
using sigrune_test::TestPki;

// Every test reads this fixture report and writes its outputs only under its own temporary
// directory.
const std::string kReport = NORVO_FIXTURES_DIR "/Sigrune/report.xtx";

// Each null argument to SetCertificateP12, signing before any certificate is chosen, and an
// IC-card choice all fail without touching `info` or writing the output file.
TEST(CLISignature, NullArgumentsAndNoEngineGiveFailure) {
    const std::string p12 = TestPki::get().path("modern.p12");
    testsupport::TempDir dir;
    const std::string out = dir.file("out.xtx");
    CLISignature signer;
    std::unique_ptr<CLICertificateInfo> info;
    EXPECT_EQ(signer.SignToReport(kReport.c_str(), out.c_str(), "ID"), "E_FAIL");
    EXPECT_EQ(signer.SetCertificateP12(nullptr, "secret", &info), "E_FAIL");
    EXPECT_EQ(signer.SetCertificateP12(p12.c_str(), nullptr, &info), "E_FAIL");
    EXPECT_EQ(signer.SetCertificateP12(p12.c_str(), "secret", nullptr), "E_FAIL");
    // sign() gives null while the signer holds no certificate.
    EXPECT_EQ(signer.sign(), nullptr);
    EXPECT_EQ(info, nullptr);
    // IC-card certificates are not available yet.
    EXPECT_EQ(signer.SetCertificateICCard("JPKI Crypto Service Provider for Sign", "1234", &info), "E_FAIL");
    EXPECT_EQ(info, nullptr);
    // clearData answers S_OK even with nothing to clear, and again when repeated.
    EXPECT_EQ(signer.clearData(), "S_OK");
    EXPECT_EQ(signer.clearData(), "S_OK");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CLISignature, ChooseCertificateThenSign) {
    testsupport::TempDir dir;
    CLISignature signer;
    std::unique_ptr<CLICertificateInfo> info;
    // The chosen certificate is handed back through `info` while the signer keeps its own to sign
    // with.
    ASSERT_EQ(signer.SetCertificateP12(TestPki::get().path("legacy.p12").c_str(), "secret", &info), "S_OK");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Subject(), "CN=申告 太郎, OU=Signing, O=Norvo Test, C=JP");
    EXPECT_EQ(info->Issuer(), "CN=Norvo Test CA, O=Norvo Test, C=JP");
    EXPECT_EQ(info->SerialNumber(), "0080112233445566");
    EXPECT_EQ(info->IssuerAltName(), "RFC822 Name=ca@example.jp");
    // Only the presence and 19-character length of the start date are checked, not its value.
    EXPECT_TRUE(info->NotBeforeDate().has_value() && info->NotBeforeDate()->size() == 19);
    EXPECT_EQ(info->GetSubjectRDNCount(), 2u);
    EXPECT_EQ(info->GetSubjectRDN(0), "CN=申告 太郎");
    EXPECT_EQ(info->GetSubjectRDN(1), "OU=Signing");
    // An index past the last RDN, or a negative one, gives an empty string rather than a failure.
    EXPECT_EQ(info->GetSubjectRDN(2), "");
    EXPECT_EQ(info->GetSubjectRDN(-1), "");
    EXPECT_EQ(info->GetIssuerRDNCount(), 1u);
    // Seven subject alternative names, so index 6 is the last; the e-mail name comes at the end.
    EXPECT_EQ(info->GetSubjectAltNameRDNCount(), 7u);
    EXPECT_EQ(info->GetSubjectAltNameRDN(6), "RFC822 Name=taro@example.jp");
    EXPECT_EQ(info->GetIssuerAltNameRDN(0), "RFC822 Name=ca@example.jp");

    const std::string out = dir.file("signed.xtx");
    // The id passed becomes the fragment of the signature's Reference URI, which the output is
    // searched for.
    EXPECT_EQ(signer.SignToReport(kReport.c_str(), out.c_str(), "RSH0010"), "S_OK");
    // One chosen certificate signs twice; the first signing does not use it up.
    EXPECT_EQ(signer.SignToCertificateRegistration(kReport.c_str(), dir.file("again.xtx").c_str(), "RSH0010"), "S_OK");
    EXPECT_NE(testsupport::readFile(out).find("<dsig:Reference URI=\"#RSH0010\">"), std::string::npos);
    // OpenSSL's configuration comes from the library's own resources.
    const char* conf = std::getenv("OPENSSL_CONF");
    // The variable is checked only after signing has run.
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(std::filesystem::path(conf).filename(), "openssl.cnf");
    EXPECT_EQ(std::filesystem::path(conf).parent_path().filename(), "Sigrune.resources");
    EXPECT_TRUE(std::filesystem::is_regular_file(conf));

    // clearData drops the certificate: sign() gives null and signing then fails without creating
    // its file.
    EXPECT_EQ(signer.clearData(), "S_OK");
    EXPECT_EQ(signer.sign(), nullptr);
    EXPECT_EQ(signer.SignToReport(kReport.c_str(), dir.file("after-clear.xtx").c_str(), "ID"), "E_FAIL");
    EXPECT_FALSE(std::filesystem::exists(dir.file("after-clear.xtx")));
}

TEST(CLISignature, FailedChoiceLeavesNoCertificate) {
    testsupport::TempDir dir;
    CLISignature signer;
    std::unique_ptr<CLICertificateInfo> info;
    ASSERT_EQ(signer.SetCertificateP12(TestPki::get().path("modern.p12").c_str(), "secret", &info), "S_OK");
    CLICertificateInfo* first = info.get();
    // A wrong password reports its own code rather than E_FAIL.
    EXPECT_EQ(signer.SetCertificateP12(TestPki::get().path("modern.p12").c_str(), "wrong", &info),
              "ERROR_INVALID_PASSWORD");
    EXPECT_EQ(info.get(), first);  // left as it was
    // The certificate from the first, successful choice is still held.
    EXPECT_NE(signer.sign(), nullptr);
    // Even with a certificate held, signing with the id "ID" fails and writes nothing.
    EXPECT_EQ(signer.SignToReport(kReport.c_str(), dir.file("out.xtx").c_str(), "ID"), "E_FAIL");
    // A missing file is told apart from a wrong password by its result code.
    EXPECT_EQ(signer.SetCertificateP12(dir.file("missing.p12").c_str(), "secret", &info), "ERROR_FILE_NOT_FOUND");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.xtx")));
}

}  // namespace
