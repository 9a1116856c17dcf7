// The card-face reading from the browser's side: the native-messaging host and the real Harlune,
// driven over pipes, against the virtual card behind a private pcscd.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CardFacePeer.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

struct Scenario {
    const char* name;
    std::vector<std::string> makeArgs;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class CardFaceProcess : public ::testing::TestWithParam<Scenario> {};

TEST_P(CardFaceProcess, Scenario) {
    testsupport::TempDir tmp;
    cardface::CardFacePeer peer;
    cardface::CardOptions card;
    card.makeArgs = GetParam().makeArgs;
    std::string error;
    ASSERT_TRUE(peer.start(tmp, card, &error)) << error;
    testsupport::RunOptions options;
    options.timeout = 240s;
    options.environment = {
        {"NORVO_RESOURCES_SIGRUNE", cardface::makeResources(tmp, peer.cardFolder())},
        {"CARD_PIN", "1234"},
    };
    auto r = testsupport::run({"python3", NORVO_PEERS_DIR "/cardface_driver.py", QUELLBROOK_HOST,
                               (tmp.path() / "host").string(), GetParam().name},
                              options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 20000) << "\n--- card ---\n" << peer.apduLog();
}

INSTANTIATE_TEST_SUITE_P(Harlune, CardFaceProcess,
                         ::testing::Values(Scenario{"read", {}}, Scenario{"catchall", {"--no-issuer-record"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
