// How a page hears that Harlune took, answered or gave up its request, whatever happens to the
// files of its uid folder, and how a request id is taken once: the real host and Harlune.
#include <gtest/gtest.h>

#include <string>

#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

class ClaimTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ClaimTest, Scenario) {
    testsupport::TempDir tmp;
    testsupport::RunOptions options;
    options.timeout = 540s;
    auto r = testsupport::run(
        {"python3", NORVO_PEERS_DIR "/claim_driver.py", QUELLBROOK_HOST, tmp.path().string(), GetParam()}, options);
    EXPECT_FALSE(r.timedOut);
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Quellbrook, ClaimTest,
                         ::testing::Values("no_free_inode", "held_lock_deleted_files", "leftover_marker",
                                           "replayed_url", "request_left_the_store"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
