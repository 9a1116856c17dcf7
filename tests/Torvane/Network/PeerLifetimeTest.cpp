// No peer outlives the test process that started it, however that process ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "FilingServerPeer.h"
#include "Process.h"
#include "TempDir.h"

namespace {

// Alive and not a zombie waiting for a parent that does not reap.
bool running(int pid) {
    std::string stat;
    try {
        stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
        return false;
    }
    auto paren = stat.rfind(')');
    return !stat.empty() && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' &&
           stat[paren + 2] != 'X';
}

}  // namespace

TEST(PeerLifetime, PeersEndWithTheProcessThatStartedThem) {
    const struct {
        const char* mode;
        std::size_t peers;
    } cases[] = {{"return", 1}, {"throw", 1}, {"abort", 1}, {"kill", 1}, {"run", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        testsupport::TempDir tmp;  // the helper's folders, which an abort or SIGKILL leaves behind
        testsupport::RunOptions o;
        o.timeout = std::chrono::seconds(60);
        o.environment["TMPDIR"] = tmp.path().string();
        auto r = testsupport::run({PEER_LEAVER, c.mode}, o);
        std::vector<int> pids;
        static const std::regex peer(R"(PEER (\d+))");
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), peer), end; it != end; ++it)
            pids.push_back(std::stoi((*it)[1]));
        ASSERT_EQ(pids.size(), c.peers) << r.out << r.err;
        for (int pid : pids) {
            ASSERT_GT(pid, 1);
            EXPECT_TRUE(testsupport::waitUntil([&] { return !running(pid); }, std::chrono::seconds(15)))
                << "peer " << pid << " outlived its test process";
        }
    }
}

// A peer is up once it prints its port; one that ends before is reported at once with what it
// printed, never waited on until the limit.
TEST(PeerLifetime, StartWaitsForThePortOrTheEnd) {
    const struct {
        const char* name;
        const char* program;
        int port;  // 0: not up
        const char* error;
    } cases[] = {
        {"listens", "echo PORT 4242; exec sleep 600", 4242, ""},
        {"ends at once", "echo no keystore >&2; exit 3", 0, "peer ended before it listened: no keystore\n"},
        {"ends after some output", "printf PORT; exit 0", 0, "peer ended before it listened: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::string error;
        auto peer = testpeer::startListeningPeer({"sh", "-c", c.program}, dir, std::chrono::seconds(60), &error);
        EXPECT_EQ(peer ? peer->port : 0, c.port);
        EXPECT_EQ(error, c.error);
        if (peer) {
            const pid_t pid = peer->child.pid();
            EXPECT_TRUE(running(pid));
            peer->child.stop();
            EXPECT_FALSE(running(pid));
        }
    }
}
