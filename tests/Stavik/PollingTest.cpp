#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "Process.h"
#include "StavikFixture.h"
#include "stavik/HarluneClient.h"

namespace stavik::test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

using Polling = StavikTest;

TEST_F(Polling, WaitsForResult) {
    struct Case {
        const char* name;
        std::uint32_t interval, tries;
        int resultAfterPauses;  // -1: never
        int removeFolderAfterPauses;
        bool succeeds;
        int pauses;  // pauses taken
        bool otherWriter = false;  // "result" comes through another object, not the waiting one
    };
    const Case cases[] = {
        {"present at once", 1, 5, 0, -1, true, 0},
        {"after three pauses", 1, 1000, 3, -1, true, 3},
        {"by another writer after three pauses", 1, 1000, 3, -1, true, 3, true},
        {"by another writer at once", 1, 5, 0, -1, true, 0, true},
        {"timeout", 1, 3, -1, -1, false, -1},
        {"folder removed meanwhile", 1, 1000, -1, 2, false, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string uid = "p" + std::to_string(n++);
        auto op = open(uid);
        ASSERT_TRUE(op);
        auto other = open(uid);
        ASSERT_TRUE(other);
        auto& writer = c.otherWriter ? *other : *op;
        ErrorOut error;
        op->setAppGroup("requestId", Value("r"), &error);  // the waiting object wrote the store last
        if (c.resultAfterPauses == 0) writer.setAppGroup("result", Value(""), &error);
        int pauses = 0;
        op->setSleeper([&](std::chrono::milliseconds step) {
            EXPECT_EQ(step.count(), c.interval);
            ++pauses;
            if (pauses == c.resultAfterPauses) {
                ErrorOut e;
                writer.setAppGroup("result", Value("S_OK"), &e);
            }
            if (pauses == c.removeFolderAfterPauses) fs::remove_all(op->appDirFullPath());
            std::this_thread::sleep_for(step);
            ASSERT_LT(pauses, 100000);
        });
        op->checkResponse(c.interval, c.tries, &error);
        EXPECT_EQ(!error, c.succeeds);
        if (!c.succeeds) expectSharedFailure(error);
        if (c.pauses >= 0) {
            EXPECT_EQ(pauses, c.pauses);
        } else {
            EXPECT_GE(pauses, 1);
        }
    }
}

TEST_F(Polling, FixedWaitsUseTheirSteps) {
    auto op = open("fixed");
    ASSERT_TRUE(op);
    std::vector<long> steps;
    op->setSleeper([&](std::chrono::milliseconds step) {
        steps.push_back(step.count());
        ErrorOut e;
        op->setAppGroup("result", Value("S_OK"), &e);
    });
    ErrorOut error;
    op->polling(&error);
    EXPECT_FALSE(error);
    ErrorOut e;
    op->clearAppGroup(&e);
    op->endPolling(&error);
    EXPECT_FALSE(error);
    EXPECT_EQ(steps, (std::vector<long>{1000, 100}));
}

// Without the test seam the pause ends when the store is replaced: a wait whose step is an hour
// returns once another process writes the answer, and fails once another process has taken the
// request out of the store; a readable stop descriptor ends it at once.
TEST_F(Polling, PauseEndsOnStoreReplacementOrStop) {
    enum class Action { Answer, Remove, Stop };
    struct Case {
        const char* name;
        Action action;
        bool succeeds;
    };
    const Case cases[] = {{"answered by another process", Action::Answer, true},
                          {"request removed by another process", Action::Remove, false},
                          {"stopped", Action::Stop, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uid = "wake" + std::to_string(n++);
        auto op = open(uid);
        ASSERT_TRUE(op);
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        op->setStopDescriptor(stop[0]);
        ErrorOut written;
        op->setAppGroup("requestId", Value("r1"), &written);
        ASSERT_FALSE(written);
        op->setExpectedRequestId("r1");
        auto waited = std::async(std::launch::async, [&] {
            ErrorOut error;
            op->checkResponse(3600000, 1, &error);
            return !error;
        });
        if (c.action == Action::Answer) {
            // A foreign "result" first: it wakes the wait without ending it.
            for (const char* id : {"r0", "r1"}) {
                auto w = testsupport::run({STAVIK_PEER, "answer", uid, id});
                EXPECT_EQ(w.exitCode, 0) << w.err;
            }
        } else if (c.action == Action::Remove) {
            auto w = testsupport::run({STAVIK_PEER, "write", uid, "1"});  // cleared, then keys of its own
            EXPECT_EQ(w.exitCode, 0) << w.err;
        } else {
            ASSERT_EQ(::write(stop[1], "x", 1), 1);
        }
        // Bounded only against a hang: the step alone would last an hour.
        const bool ended = waited.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ended);
        if (!ended) {
            ASSERT_EQ(::write(stop[1], "x", 1), 1);
        }
        EXPECT_EQ(waited.get(), c.succeeds && ended);
        ::close(stop[0]);
        ::close(stop[1]);
    }
}

// One request per uid store at a time: a second claim fails at once while the first is held, and
// succeeds once it is released. The folder lock shows as held only while another holds it.
TEST_F(Polling, ARequestClaimExcludesASecondOne) {
    auto first = open("claim");
    auto second = open("claim");
    ASSERT_TRUE(first && second);
    ErrorOut error;
    auto held = first->claimRequest(&error);
    ASSERT_TRUE(held);
    EXPECT_FALSE(error);
    EXPECT_FALSE(second->claimRequest(&error));
    expectSharedFailure(error);
    held.reset();
    EXPECT_TRUE(second->claimRequest(&error));
    EXPECT_FALSE(error);

    EXPECT_FALSE(first->folderLocked());
    const int dir = ::open(uidFolder("claim").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(::flock(dir, LOCK_EX), 0);
    EXPECT_TRUE(first->folderLocked());
    ::close(dir);
    EXPECT_FALSE(first->folderLocked());
}

// A guarded change is made, in the same locked change, only while the store holds the request:
// its id (or none for none), its function when the store names one, and a live claim.
TEST_F(Polling, AGuardedChangeNeedsItsRequestInTheStore) {
    struct Case {
        const char* name;
        Value::Dictionary stored;
        std::optional<std::string> id;
        bool claimed;
        bool written;
    } cases[] = {
        {"its request", {{"requestId", Value("r1")}, {"requestFunction", Value("HSCsvCheck")}}, "r1", true, true},
        {"its id, no function named", {{"requestId", Value("r1")}}, "r1", true, true},
        {"another request", {{"requestId", Value("r2")}, {"requestFunction", Value("HSCsvCheck")}}, "r1", true, false},
        {"another function", {{"requestId", Value("r1")}, {"requestFunction", Value("FileDialog")}}, "r1", true, false},
        {"the request withdrawn", {}, "r1", true, false},
        {"its host ended", {{"requestId", Value("r1")}, {"requestFunction", Value("HSCsvCheck")}}, "r1", false, false},
        {"no id for no id", {{"iniFile", Value("v.ini")}}, std::nullopt, false, true},
        {"no id for an id", {{"requestId", Value("r1")}}, std::nullopt, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uid = "g" + std::to_string(n++);
        auto host = open(uid);
        auto harlune = open(uid);
        ASSERT_TRUE(host && harlune);
        ErrorOut error;
        host->setAppGroupValues(c.stored, &error);
        std::optional<RequestClaim> claim;
        if (c.claimed) claim = host->claimRequest(&error);
        harlune->setRequestGuard(RequestGuard{c.id, "HSCsvCheck"});
        harlune->setAppGroupValues({{"result", Value("S_OK")}}, &error);
        harlune->setFileData("RecvHSCsvConv", "<xtx/>", &error);
        EXPECT_EQ(storeOf(uid).count("result"), c.written ? 1u : 0u);
        EXPECT_EQ(fs::exists(uidFolder(uid) + "/RecvHSCsvConv.xml"), c.written);
        EXPECT_EQ(harlune->requestGone(), !c.written);
        if (!c.written) expectSharedFailure(error);
    }
}

// A host whose hand-over failed withdraws its request, unless Harlune has taken it (its first
// guarded change); a request taken for another id does not count.
TEST_F(Polling, AFailedHandOverWithdrawsAnUntakenRequest) {
    struct Case {
        const char* name;
        std::optional<std::string> takenId;
        CLAppGroupsOperation::Withdrawal outcome;
    } cases[] = {
        {"not taken", std::nullopt, CLAppGroupsOperation::Withdrawal::Withdrawn},
        {"taken", "r1", CLAppGroupsOperation::Withdrawal::Taken},
        {"an earlier request taken", "r0", CLAppGroupsOperation::Withdrawal::Withdrawn},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uid = "w" + std::to_string(n++);
        auto host = open(uid);
        auto harlune = open(uid);
        ASSERT_TRUE(host && harlune);
        ErrorOut error;
        auto claim = host->claimRequest(&error);
        ASSERT_TRUE(claim);
        host->setAppGroupValues({{"requestId", Value(c.takenId.value_or("r1"))}, {"a", Value("x")}}, &error);
        if (c.takenId) {
            harlune->setRequestGuard(RequestGuard{c.takenId, "HSCsvCheck"});
            ASSERT_TRUE(harlune->takeAppGroup([](const std::string&, const Value&) { return false; }, &error));
        }
        host->setAppGroupValues({{"requestId", Value("r1")}}, &error);
        EXPECT_EQ(host->withdrawRequest("r1"), c.outcome);
        const bool withdrawn = c.outcome == CLAppGroupsOperation::Withdrawal::Withdrawn;
        EXPECT_EQ(storeOf(uid).count("requestId"), withdrawn ? 0u : 1u);
    }
}

// All lock waits of one budget together: once a wait has used it up, the later ones only try
// (a free lock is still taken).
TEST_F(Polling, OneLockBudgetForAllWaitsOfARequest) {
    auto op = open("b");
    ASSERT_TRUE(op);
    const int dir = ::open(uidFolder("b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(::flock(dir, LOCK_EX), 0);
    {
        LockBudget budget(std::chrono::milliseconds(50));
        EXPECT_FALSE(LockBudget::spent());
        ErrorOut error;
        op->setAppGroup("a", Value("1"), &error);
        expectSharedFailure(error);
        EXPECT_TRUE(LockBudget::spent());
        EXPECT_FALSE(CLAppGroupsOperation::create("b", &error));
        expectSharedFailure(error);
        ::close(dir);
        op->setAppGroup("a", Value("1"), &error);
        EXPECT_FALSE(error);
    }
    EXPECT_FALSE(LockBudget::spent());
    ErrorOut error;
    op->setAppGroup("a", Value("1"), &error);
    EXPECT_FALSE(error);
}

// A pause takes the waits of a spent budget outside it: a wait lasts until the lock is free, and
// once the pause is over the budget is as spent as before.
TEST_F(Polling, WaitsOutsideAPausedBudget) {
    auto op = open("c");
    ASSERT_TRUE(op);
    const int dir = ::open(uidFolder("c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(::flock(dir, LOCK_EX), 0);
    LockBudget budget(std::chrono::milliseconds(50));
    ErrorOut error;
    op->setAppGroup("a", Value("1"), &error);
    expectSharedFailure(error);
    ASSERT_TRUE(LockBudget::spent());
    {
        LockBudget::Pause pause;
        auto release = std::async(std::launch::async, [dir] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::flock(dir, LOCK_UN);
        });
        op->setAppGroup("a", Value("2"), &error);
        EXPECT_FALSE(error);
        release.get();
    }
    EXPECT_EQ(storeOf("c").at("a"), Value("2"));
    ASSERT_EQ(::flock(dir, LOCK_EX), 0);
    op->setAppGroup("a", Value("3"), &error);
    expectSharedFailure(error);
    EXPECT_TRUE(LockBudget::spent());
    ::close(dir);
}

// A writer process and a reader process on one store: the reader never sees "result" before
// the other keys and never reads a partial store.
TEST_F(Polling, ReaderProcessSeesWholeStoresInWriteOrder) {
    open("two");
    testsupport::RunOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    auto reader = testsupport::Child::start({STAVIK_PEER, "read", "two", "60", "100000"}, o);
    ASSERT_TRUE(reader);
    auto w = testsupport::run({STAVIK_PEER, "write", "two", "60"}, o);
    EXPECT_EQ(w.exitCode, 0) << w.err;
    auto status = reader->wait(std::chrono::milliseconds(60000));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(storeOf("two").size(), 61u);
}

// A started Harlune that has ended may have handed its URL to another; asking which one listens
// now must not hang on a listener that takes no connection (its queue full): the watch answers.
TEST_F(Polling, AWatchDoesNotHangOnAListenerThatTakesNoConnection) {
    std::string reason;
    auto paths = harluneInstancePaths(true, &reason);
    ASSERT_TRUE(paths) << reason;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, paths->socket.c_str(), paths->socket.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> queued;  // connections never accepted, until the queue is full
    for (int i = 0; i < 16; ++i) {
        const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(c);
            break;
        }
        queued.push_back(c);
    }
    auto started = testsupport::Child::start({"true"});
    ASSERT_TRUE(started);
    HarluneWatch watch(started->pid(), true);
    ASSERT_EQ(started->wait(std::chrono::seconds(30)), 0);

    auto running = std::async(std::launch::async, [&] { return watch.running(); });
    const bool answered = running.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    ::close(listener);  // wakes a connect that still waits
    for (int c : queued) ::close(c);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(running.get());
}

}  // namespace
}  // namespace stavik::test
