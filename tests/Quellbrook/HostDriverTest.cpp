// The host over pipes with a Python driver in the browser's place and the real Harlune: the
// driver's scenarios (quellbrook_driver.py), how a page hears that Harlune took, answered or gave
// up its request and how a request id is taken once (claim_driver.py), and a page at the edges:
// its tab closing while the reading is paused or just after its EndProcess, refusals under the
// message's name (edges_driver.py); pages that reload, and Harlune's socket held by another
// process (reload_driver.py).
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

struct Scenario {
    const char* driver;
    const char* name;
    std::chrono::seconds bound;  // for the whole scenario
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.driver << " " << s.name; }

std::vector<Scenario> scenarios(const char* driver, std::initializer_list<const char*> names,
                                std::chrono::seconds bound = 540s) {
    std::vector<Scenario> all;
    for (const char* name : names) all.push_back({driver, name, bound});
    return all;
}

std::string nameOf(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }

class HostDriverTest : public ::testing::TestWithParam<Scenario> {};

// Each scenario runs the host in a container of its own.
TEST_P(HostDriverTest, Scenario) {
    testsupport::TempDir tmp;
    testsupport::RunOptions options;
    options.timeout = GetParam().bound;
    auto r = testsupport::run({"python3", std::string(NORVO_PEERS_DIR "/") + GetParam().driver, QUELLBROOK_HOST,
                               tmp.path().string(), GetParam().name},
                              options);
    EXPECT_FALSE(r.timedOut);
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Quellbrook, HostDriverTest,
                         ::testing::ValuesIn(scenarios(
                             "quellbrook_driver.py",
                             {"start_and_end", "file_dialog", "no_reply", "two_uids", "stdin_closed", "large_reply",
                              "unstorable_argument", "values_round_trip", "start_refused_uid", "debug_switch_once",
                              "abandoned_request", "harlune_killed", "harlune_cannot_start", "burst",
                              "two_hosts_one_uid", "held_lock", "closed_tab_queued", "late_hand_over",
                              "closed_tab_waiting", "start_process_keeps_claimed", "lock_held_past_budget",
                              "full_disk", "unreadable_messages", "check_then_write", "lock_waits_one_budget"})),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(Claim, HostDriverTest,
                         ::testing::ValuesIn(scenarios("claim_driver.py",
                                                       {"no_free_inode", "held_lock_deleted_files", "leftover_marker",
                                                        "replayed_url", "request_left_the_store"})),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(Tabs, HostDriverTest,
                         ::testing::ValuesIn(scenarios("tabs_driver.py", {"start_together", "load_then_run"})), nameOf);

INSTANTIATE_TEST_SUITE_P(Edges, HostDriverTest,
                         ::testing::ValuesIn(scenarios("edges_driver.py",
                                                       {"paused_close", "end_then_close", "end_behind_panel",
                                                        "refused_under_their_names"})),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(Reload, HostDriverTest,
                         // 500 Harlune starts: ten times as long on a busy machine as on an idle one.
                         ::testing::ValuesIn(scenarios("reload_driver.py",
                                                       {"reloads", "dropped_when_ending", "silent_connections"},
                                                       1000s)),
                         nameOf);

}  // namespace
