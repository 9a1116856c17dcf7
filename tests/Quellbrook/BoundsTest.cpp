// What a page can make the host and Harlune keep (grants, the viewer's copies, waiting messages),
// measured in disk and memory through the real host and Harlune.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

class BoundsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BoundsTest, Scenario) {
    const std::string scenario = GetParam();
    std::vector<std::string> command;
    // A small file system of its own for the container: a tmpfs in a private mount namespace.
    if (scenario == "view_beyond_free_space") {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
        command = {"unshare", "--mount", "--propagation", "private"};
    }
    testsupport::TempDir tmp;
    for (std::string part : {"python3", NORVO_PEERS_DIR "/bounds_driver.py", QUELLBROOK_HOST}) command.push_back(part);
    command.push_back(tmp.path().string());
    command.push_back(scenario);
    testsupport::RunOptions options;
    options.timeout = 540s;
    auto r = testsupport::run(command, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Quellbrook, BoundsTest,
                         ::testing::Values("grants_over_a_mebibyte", "refused_views_leave_no_copy", "sparse_view",
                                           "killed_harlune_leftovers", "view_beyond_free_space",
                                           "waiting_messages_bounded", "many_small_values"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
