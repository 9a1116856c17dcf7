// The card-face front class of the shared library against the virtual card: the four values as
// text, the message codes of a failure, and the values that are not text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CLISurface.h"
#include "CardFacePeer.h"
#include "TempDir.h"

namespace {

using sigrune::CLISurface;

class SurfaceFront : public ::testing::Test {
protected:
    // Options reach the peer as makeArgs. If the peer reports a reason it is unavailable, the test
    // is skipped instead of failed. GTEST_SKIP and FAIL only leave this helper, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE and then check IsSkipped().
    void start(std::vector<std::string> makeArgs) {
        cardface::CardOptions options;
        options.makeArgs = std::move(makeArgs);
        std::string error;
        if (!peer_.start(dir_, options, &error)) {
            if (!peer_.unavailable().empty()) GTEST_SKIP() << peer_.unavailable();
            FAIL() << error;
        }
        std::string resources = cardface::makeResources(dir_, peer_.cardFolder());
        // The overwrite flag 1 lets each restart in a row loop replace the resources path left by
        // the previous start.
        setenv("NORVO_RESOURCES_SIGRUNE", resources.c_str(), 1);
    }

    testsupport::TempDir dir_;
    cardface::CardFacePeer peer_;
};

TEST_F(SurfaceFront, ReadsThenKeepsTheValuesAfterAFailure) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    if (IsSkipped()) return;
    CLISurface surface;
    EXPECT_FALSE(surface.Name().has_value());
    // The outputs start non-empty so the checks below show that a successful reading clears both
    // of them.
    std::string code = "x";
    std::string detail = "y";
    ASSERT_EQ(surface.LoadInformation("1234", &code, &detail), "S_OK") << code;
    EXPECT_EQ(code, "");
    EXPECT_EQ(detail, "");
    // Name is empty before any reading, so these four values come only from the successful call
    // above.
    EXPECT_EQ(surface.Name(), "番号　花子");
    EXPECT_EQ(surface.Address(), "東京都千代田区霞が関三丁目１番１号");
    EXPECT_EQ(surface.DateOfBirth(), "19800101");
    EXPECT_EQ(surface.Gender(), "2");

    // A second reading with another PIN fails with HE10005E and an empty detail, while the values
    // of the first reading stay readable.
    EXPECT_EQ(surface.LoadInformation("9999", &code, &detail), "E_FAIL");
    EXPECT_EQ(code, "HE10005E");
    EXPECT_EQ(detail, "");
    EXPECT_EQ(surface.Name(), "番号　花子");
}

// No card is started. Each call has one null argument and returns E_FAIL without writing either
// output string.
TEST_F(SurfaceFront, MissingArgumentsTouchNothing) {
    CLISurface surface;
    std::string code = "untouched";
    std::string detail = "untouched";
    EXPECT_EQ(surface.LoadInformation(nullptr, &code, &detail), "E_FAIL");
    EXPECT_EQ(surface.LoadInformation("1234", nullptr, &detail), "E_FAIL");
    EXPECT_EQ(surface.LoadInformation("1234", &code, nullptr), "E_FAIL");
    EXPECT_EQ(code, "untouched");
    EXPECT_EQ(detail, "untouched");
}

TEST_F(SurfaceFront, NamesThatAreNotPlainText) {
    struct Row {
        const char* nameHex;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"FFFE41", std::nullopt},  // not UTF-8: no name, the reading still succeeds
        {"", std::string()},       // stored as one zero byte
        {"41004243", std::string("A")},
    };
    for (const Row& row : rows) {
        // Each row restarts the peer so the generator writes a card whose name holds that row's
        // bytes.
        peer_.stop();
        ASSERT_NO_FATAL_FAILURE(start({"--name-hex", row.nameHex}));
        if (IsSkipped()) return;
        CLISurface surface;
        std::string code;
        std::string detail;
        ASSERT_EQ(surface.LoadInformation("1234", &code, &detail), "S_OK") << row.nameHex << " " << code;
        EXPECT_EQ(surface.Name(), row.name) << row.nameHex;
        // The gender is checked too, so an odd name does not disturb the other values.
        EXPECT_EQ(surface.Gender(), "2");
    }
}

TEST_F(SurfaceFront, CatchAllFailureCarriesItsDetail) {
    ASSERT_NO_FATAL_FAILURE(start({"--no-issuer-record"}));
    if (IsSkipped()) return;
    CLISurface surface;
    std::string code;
    std::string detail;
    EXPECT_EQ(surface.LoadInformation("1234", &code, &detail), "E_FAIL");
    EXPECT_EQ(code, "HE19999E");
    // The detail starts with this marker and ends with a last error code of zero, given as ten
    // digits.
    EXPECT_EQ(detail.rfind("\nCLCSurfaceInfo-A", 0), 0u) << detail;
    EXPECT_EQ(detail.substr(detail.size() - 11), "-0000000000");
}

}  // namespace
