#include <gtest/gtest.h>

#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

class HostDriverTest : public ::testing::TestWithParam<const char*> {};

// Each scenario of the driver runs the host in a container of its own.
TEST_P(HostDriverTest, Scenario) {
    testsupport::TempDir tmp;
    testsupport::RunOptions options;
    options.timeout = 540s;
    auto r = testsupport::run({"python3", NORVO_PEERS_DIR "/quellbrook_driver.py", QUELLBROOK_HOST,
                               tmp.path().string(), GetParam()},
                              options);
    EXPECT_FALSE(r.timedOut);
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Quellbrook, HostDriverTest,
                         ::testing::Values("start_and_end", "file_dialog", "no_reply", "two_uids", "stdin_closed",
                                           "large_reply", "unstorable_argument", "values_round_trip",
                                           "start_refused_uid", "debug_switch_once",
                                           "abandoned_request", "harlune_killed", "harlune_cannot_start",
                                           "burst", "two_hosts_one_uid", "held_lock", "closed_tab_queued",
                                           "late_hand_over", "closed_tab_waiting", "start_process_keeps_claimed",
                                           "lock_held_past_budget", "full_disk", "unreadable_messages",
                                           "check_then_write", "lock_waits_one_budget"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
