// The uid folders a live page holds: another process's clearing leaves them; the process's own
// clearing, its page's exit and its end let them go.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Process.h"
#include "StavikFixture.h"
#include "stavik/CLInitializationExit.h"

namespace stavik::test {
namespace {

namespace fs = std::filesystem;

// This test process plays a tab's host (it holds its folders); the peer plays another tab's.
class LiveFolders : public StavikTest {
protected:
    void SetUp() override {
        StavikTest::SetUp();
        CLAppGroupsOperation::holdLiveFolders(true);
    }
    void TearDown() override { CLAppGroupsOperation::holdLiveFolders(false); }

    // Another tab's StartProcess.
    static void clearElsewhere() {
        auto r = testsupport::run({STAVIK_PEER, "clear", "-"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // This process's open claim files whose folder has gone (a mark that holds nothing).
    static int staleMarks() {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.find("/request.lock (deleted)") != std::string::npos) ++n;
        }
        return n;
    }
};

// A live page's folder stays whole through another page's clearing, also between its requests
// (no claim held); a folder that no live page holds goes. The process's own clearing lets its
// folders go (its tab's new page), and a folder opened again is held again.
TEST_F(LiveFolders, AnotherPagesClearingLeavesThem) {
    ErrorOut error;
    CLAppGroupsOperation::holdLiveFolders(false);  // a process that holds nothing (Harlune)
    ASSERT_TRUE(open("unheld"));
    EXPECT_FALSE(CLAppGroupsOperation::folderLive(uidFolder("unheld")));
    CLAppGroupsOperation::holdLiveFolders(true);
    auto live = open("live");
    ASSERT_TRUE(live);
    const std::string granted = tmp_.file("home") + "/picked.csv";
    testsupport::writeFile(granted, "x");
    live->registBookmark(granted, &error);
    live->setFileData("SignToReport", std::string("doc"), &error);
    ASSERT_FALSE(error);

    clearElsewhere();
    EXPECT_FALSE(fs::exists(uidFolder("unheld")));
    ASSERT_TRUE(fs::exists(uidFolder("live")));
    EXPECT_EQ(live->getBookmarkPathList(&error), std::vector<std::string>{granted});
    EXPECT_EQ(live->getFileData("SignToReport", &error), "doc");
    // Held, never claimed: the page's own next request claims at once.
    EXPECT_FALSE(live->requestClaimed());
    EXPECT_TRUE(live->claimRequest(&error));

    CLInitializationExit().deleteAppGroups(&error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(fs::is_empty(container()));
    EXPECT_EQ(staleMarks(), 0);
    ASSERT_TRUE(open("live"));
    clearElsewhere();
    EXPECT_TRUE(fs::exists(uidFolder("live")));
}

// A folder removed under its page and made again is held anew; the page's exit lets it go.
TEST_F(LiveFolders, AFolderMadeAgainIsHeldAgain) {
    struct Case {
        const char* name;
        void (*remove)(const std::string& folder, const std::string& uid);
    };
    const Case cases[] = {
        {"by hand", [](const std::string& folder, const std::string&) { fs::remove_all(folder); }},
        {"and made again with a claim file",
         [](const std::string& folder, const std::string&) {
             fs::remove_all(folder);
             fs::create_directory(folder);
             testsupport::writeFile(folder + "/request.lock", "");
         }},
        {"by its exit", [](const std::string&, const std::string& uid) { CLInitializationExit().exit(uid); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open("again"));
        c.remove(uidFolder("again"), "again");
        ASSERT_FALSE(CLAppGroupsOperation::folderLive(uidFolder("again")));
        ASSERT_TRUE(open("again"));
        clearElsewhere();
        EXPECT_TRUE(fs::exists(uidFolder("again")));
        EXPECT_EQ(staleMarks(), 0);
        CLInitializationExit().exit("again");
        EXPECT_FALSE(fs::exists(uidFolder("again")));
        EXPECT_EQ(staleMarks(), 0);
    }
}

// A page that sends ever new uids: the most recent ones stay held, the oldest goes.
TEST_F(LiveFolders, TheMostRecentFoldersAreHeld) {
    const std::size_t most = CLAppGroupsOperation::kMostLiveFolders;
    for (std::size_t i = 0; i <= most; ++i) {
        ASSERT_TRUE(open("f" + std::to_string(i)));
        // The first folder, used again, is among the recent ones.
        if (i == most - 1) {
            ASSERT_TRUE(open("f0"));
        }
    }
    clearElsewhere();
    EXPECT_TRUE(fs::exists(uidFolder("f0")));
    EXPECT_FALSE(fs::exists(uidFolder("f1")));
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(container())) left += e.is_directory() ? 1 : 0;
    EXPECT_EQ(left, most);
}

}  // namespace
}  // namespace stavik::test
