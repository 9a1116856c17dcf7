// The state of a run under concurrent writers (run under ThreadSanitizer too): the screens, the
// reply threads and the composer write it at once; nothing is lost or torn. The shared suite's
// changes run one at a time, between threads and between programs.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppState.h"
#include "ResultCodeManager.h"
#include "RunFrame.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "platform/PropertyList.h"

using platform::Value;
using torvane::AppState;

namespace {

TEST(StateConcurrency, WritersComposersAndReadersAtOnce) {
    testsupport::TempDir dir;
    platform::plist::writeFile(dir.file("Localizable.strings"), Value(Value::Dictionary{{"E0008", Value("card")}}));
    platform::Bundle bundle(dir.path());
    AppState state;
    state.reset();
    state.setSendDataDic({{"AppProcessing", Value(20)}});

    constexpr int kRounds = 300;
    std::atomic<bool> go{false};
    std::atomic<int> writersLeft{4};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                state.setReceiveDataValue("w" + std::to_string(w) + "_" + std::to_string(i), Value(i));
                state.setAppInfoValue("typed" + std::to_string(w), Value(std::to_string(i)));
                state.setAppErrorScreenType(w);
                state.setPkcsReConnectionFlg(i % 2 == 0);
                state.setDigestSHA2(platform::Bytes(32, static_cast<std::uint8_t>(i)));
                state.setCodeErrHasReceiveNoticeInfoFlg(true);
            }
            --writersLeft;
        });
    }
    // The composers go on until every writer is done, and take the flag once more after that: the
    // last flag set is taken whatever the order the threads ran in.
    std::atomic<int> taken{0};
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0;; ++i) {
                const bool last = i >= kRounds && writersLeft == 0;
                torvane::ResultCodeManager(state, bundle).getPkcsErrorMessage(std::string("card"), 1, 3, 1);
                if (state.takeCodeErrHasReceiveNoticeInfoFlg()) ++taken;
                if (last) break;
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                auto pairs = torvane::receiveDataPairs(state.sendDataDic(), state.receiveDataDic(), std::nullopt);
                EXPECT_FALSE(pairs.empty());
                EXPECT_EQ(state.digestSHA2().size() % 32, 0u);
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();

    const auto result = state.receiveDataDic();
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < kRounds; ++i) EXPECT_EQ(result.count("w" + std::to_string(w) + "_" + std::to_string(i)), 1u);
    EXPECT_EQ(result.at("NoticeErrInfo").string(), "card<BR>（TA-EM510301）");
    EXPECT_GT(taken.load(), 0);
}

TEST(StateConcurrency, SuiteTransactionsFromManyThreadsLoseNoUpdate) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "suite.plist";
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            auto suite = torvane::UserDefaults::atPath(path);
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(suite.update([](Value::Dictionary& d) {
                    d["counter"] = Value(d["counter"].integerValue() + 1);
                }));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(torvane::UserDefaults::atPath(path).objectForKey("counter").integerValue(), kThreads * kEach);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".lock"));
}

// Whether a flock waits on the file `st` describes: /proc/locks lists each waiter with "->" and
// the file as major:minor:inode.
bool flockWaitsOn(const struct stat& st) {
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(file) != std::string::npos) return true;
    }
    return false;
}

bool within10s(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Another program ends its change as the suite's writers do (removing the lock file before it lets
// go) and a third comes in at once with a new lock file: the writer that waited on the removed
// file waits again, for the third, and loses none of its change.
TEST(StateConcurrency, WriterThatWaitedOnARemovedLockFileWaitsForTheNext) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "suite.plist";
    const std::string lockPath = path.string() + ".lock";
    int held[2] = {::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), -1};
    ASSERT_GE(held[0], 0);
    ASSERT_EQ(::flock(held[0], LOCK_EX), 0);
    struct stat first {}, second {};
    ASSERT_EQ(::fstat(held[0], &first), 0);

    std::thread writer([&] {
        EXPECT_TRUE(torvane::UserDefaults::atPath(path).update([](Value::Dictionary& d) {
            d["counter"] = Value(d["counter"].integerValue() + 1);
            d["torvane"] = Value(true);
        }));
    });
    // Whatever fails below, the locks go and the writer ends before the test does.
    struct Release {
        int* fds;
        std::thread& t;
        ~Release() {
            for (int i = 0; i < 2; ++i)
                if (fds[i] >= 0) ::close(fds[i]);
            if (t.joinable()) t.join();
        }
    } release{held, writer};

    ASSERT_TRUE(within10s([&] { return flockWaitsOn(first); })) << "the writer never waited on the lock";
    ASSERT_EQ(::unlink(lockPath.c_str()), 0);
    held[1] = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held[1], 0);
    ASSERT_EQ(::flock(held[1], LOCK_EX), 0);
    ASSERT_EQ(::fstat(held[1], &second), 0);
    ::close(held[0]);
    held[0] = -1;
    ASSERT_TRUE(within10s([&] { return flockWaitsOn(second); })) << "the writer went on without the lock";

    // The third program's change, then its end.
    ASSERT_TRUE(platform::plist::writeFile(path.string(), Value(Value::Dictionary{{"counter", Value(1)},
                                                                                  {"third", Value(true)}})));
    ASSERT_EQ(::unlink(lockPath.c_str()), 0);
    ::close(held[1]);
    held[1] = -1;
    writer.join();

    const auto d = torvane::UserDefaults::atPath(path).dictionaryRepresentation();
    EXPECT_EQ(d, (Value::Dictionary{{"counter", Value(2)}, {"third", Value(true)}, {"torvane", Value(true)}}));
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

}  // namespace
