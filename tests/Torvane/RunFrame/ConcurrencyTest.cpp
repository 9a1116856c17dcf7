// The state of a run under concurrent writers (run under ThreadSanitizer too): the screens, the
// reply threads and the composer write it at once; nothing is lost or torn.

#include <gtest/gtest.h>

#include <atomic>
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
        });
    }
    std::atomic<int> taken{0};
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                torvane::ResultCodeManager(state, bundle).getPkcsErrorMessage(std::string("card"), 1, 3, 1);
                if (state.takeCodeErrHasReceiveNoticeInfoFlg()) ++taken;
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
}

}  // namespace
