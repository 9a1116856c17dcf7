// The signing functions from the browser's side: the native-messaging host and the real Harlune,
// driven over pipes, with a PKCS#12 file and a SoftHSM2 card.
#include <gtest/gtest.h>

#include "Process.h"
#include "SoftHsmCard.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

using namespace std::chrono_literals;

class SigningProcess : public ::testing::TestWithParam<const char*> {};

TEST_P(SigningProcess, Scenario) {
    testsupport::TempDir tmp;
    cardtest::SoftHsmCard card = cardtest::SoftHsmCard::signCard(tmp.path() / "card");
    const auto& pki = sigrune_test::TestPki::get();
    testsupport::RunOptions options;
    options.timeout = 240s;
    options.environment = {
        {"SOFTHSM2_CONF", card.config()},
        {"NORVO_PKCS11_JPKIPKCS11SIGN", cardtest::faultModule()},
        {"SIGNING_P12", pki.path("signer-sha256.p12")},
        {"SIGNING_P12_PASSWORD", sigrune_test::kPassword},
        {"SIGNING_P12_CA", pki.path("ca.pem")},
        {"SIGNING_CARD_CA", cardtest::material("ca.pem")},
        {"SIGNING_CARD_PIN", cardtest::kSignPin},
        {"SIGNING_REPORT", NORVO_FIXTURES_DIR "/Sigrune/report.xtx"},
        {"SIGNING_JAVA", JAVA_PROGRAM},
        {"SIGNING_XMLDSIG_JAR", XMLDSIG_VERIFIER_JAR},
    };
    auto r = testsupport::run(
        {"python3", NORVO_PEERS_DIR "/signing_driver.py", QUELLBROOK_HOST, (tmp.path() / "host").string(), GetParam()},
        options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Harlune, SigningProcess, ::testing::Values("p12", "iccard", "page_encodings"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
