// The test support's child processes: a wait ends when the child has ended, and a test process
// that dies, however it dies, leaves none of its children running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "BrowserProcesses.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// A child that another wait of the test reaped (a waitpid(-1), as after a browser) has ended:
// waiting on it answers at once, never with a success, and stopping it kills nothing.
TEST(ChildProcess, AChildReapedElsewhereEndsTheWait) {
    auto child = testsupport::Child::start({"true"});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::waitpid(-1, nullptr, WNOHANG) == pid; }, 30s));
    EXPECT_EQ(child->wait(20s), -1);
    EXPECT_EQ(child->stop(), -1);
}

// A test process killed with its children still running (as by the test runner at its time
// limit): they are stopped, a child's own children with them.
TEST(ChildProcess, ChildrenOfAKilledTestProcessAreStopped) {
    testsupport::TempDir tmp;
    const std::string out = tmp.file("pids");
    auto helper = testsupport::Child::start({LEFT_RUNNING, out});
    ASSERT_TRUE(helper);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return std::filesystem::exists(out) && std::filesystem::exists(out + ".grandchild"); }, 30s));
    std::istringstream in(testsupport::readFile(out) + " " + testsupport::readFile(out + ".grandchild"));
    std::vector<int> pids;
    for (int pid; in >> pid;) pids.push_back(pid);
    ASSERT_EQ(pids.size(), 3u);
    for (int pid : pids) EXPECT_TRUE(testsupport::alive(pid)) << pid;

    ASSERT_EQ(::kill(helper->pid(), SIGKILL), 0);
    EXPECT_EQ(helper->wait(30s), 128 + SIGKILL);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return std::none_of(pids.begin(), pids.end(), [](int pid) { return testsupport::alive(pid); }); }, 30s));
    for (int pid : pids) EXPECT_FALSE(testsupport::alive(pid)) << pid;
}

}  // namespace
