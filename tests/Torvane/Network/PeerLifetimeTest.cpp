// No peer outlives the test process that started it, however that process ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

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
