// A page at the edges of the host, through the real host and Harlune: its tab closing while the
// host's reading is paused, its EndProcess just before its tab closes, refused messages answered
// under their names.
#include <gtest/gtest.h>

#include <string>

#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

class EdgesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(EdgesTest, Scenario) {
    testsupport::TempDir tmp;
    testsupport::RunOptions options;
    options.timeout = 540s;
    auto r = testsupport::run({"python3", NORVO_PEERS_DIR "/edges_driver.py", QUELLBROOK_HOST,
                               tmp.path().string(), GetParam()},
                              options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Quellbrook, EdgesTest,
                         ::testing::Values("paused_close", "end_then_close", "end_behind_panel",
                                           "refused_under_their_names"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
