#include <filesystem>
#include <functional>

#include "StavikFixture.h"

namespace stavik::test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

using Grants = StavikTest;

TEST_F(Grants, AFileIsUsableOnlyThroughAValidGrantOrInsideTheUidFolder) {
    struct Case {
        const char* name;
        // Prepares the case; answers the path to ask for and the path expected ("" = refused).
        std::function<std::pair<std::string, std::string>(CLAppGroupsOperation&, const fs::path&)> prepare;
    };
    auto registered = [](CLAppGroupsOperation& op, const fs::path& dir) {
        std::string f = (dir / "申告 データ.csv").string();
        testsupport::writeFile(f, "a,b\n");
        ErrorOut error;
        op.registBookmark(f, &error);
        EXPECT_FALSE(error);
        return f;
    };
    const Case cases[] = {
        {"registered", [&](auto& op, auto& dir) { auto f = registered(op, dir); return std::pair{f, f}; }},
        {"rewritten in place",
         [&](auto& op, auto& dir) {
             auto f = registered(op, dir);
             testsupport::writeFile(f, "changed\n");
             return std::pair{f, f};
         }},
        {"replaced",
         [&](auto& op, auto& dir) {
             auto f = registered(op, dir);
             testsupport::writeFile((dir / "new").string(), "other\n");
             fs::rename(dir / "new", f);
             return std::pair{f, std::string()};
         }},
        {"deleted",
         [&](auto& op, auto& dir) {
             auto f = registered(op, dir);
             fs::remove(f);
             return std::pair{f, std::string()};
         }},
        {"folder swapped for a link",
         [&](auto& op, auto& dir) {
             fs::create_directory(dir / "a");
             std::string f = (dir / "a" / "f.csv").string();
             testsupport::writeFile(f, "x");
             ErrorOut error;
             op.registBookmark(f, &error);
             fs::rename(dir / "a", dir / "b");
             fs::create_directory_symlink(dir / "b", dir / "a");
             return std::pair{f, std::string()};
         }},
        {"outside any grant",
         [&](auto&, auto& dir) {
             std::string f = (dir / "other.csv").string();
             testsupport::writeFile(f, "x");
             return std::pair{f, std::string()};
         }},
        {"granted under a key path",
         [&](auto& op, auto& dir) {
             std::string f = (dir / "out.pdf").string();
             testsupport::writeFile(f, "%PDF");
             ErrorOut error;
             op.registBookmarkPath(f, std::string("/key/out.pdf"), &error);
             EXPECT_FALSE(error);
             return std::pair{std::string("/key/out.pdf"), f};
         }},
        {"inside the uid folder",
         [&](auto& op, auto&) {
             std::string f = op.appDirFullPath() + "/SignToReport.xml";
             testsupport::writeFile(f, "x");
             return std::pair{f, f};
         }},
        {"link in the uid folder to a file outside",
         [&](auto& op, auto& dir) {
             std::string target = (dir / "secret").string();
             testsupport::writeFile(target, "x");
             std::string f = op.appDirFullPath() + "/link";
             fs::create_symlink(target, f);
             return std::pair{f, std::string()};
         }},
        {"the uid folder itself", [&](auto& op, auto&) { return std::pair{op.appDirFullPath(), std::string()}; }},
        {"dot-dot out of the uid folder",
         [&](auto& op, auto&) {
             testsupport::writeFile(container() + "/other", "x");
             return std::pair{op.appDirFullPath() + "/../other", std::string()};
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string uid = "g" + std::to_string(n++);
        auto op = open(uid);
        ASSERT_TRUE(op);
        testsupport::TempDir user;
        auto [asked, expected] = c.prepare(*op, user.path());
        // Clearing between the requests of a uid keeps the grants.
        ErrorOut error;
        op->clearAppGroup(&error);
        ASSERT_FALSE(error);
        std::string usable = op->readBookmarkStart(asked, &error);
        EXPECT_EQ(usable, expected.empty() ? "" : fs::canonical(expected).string());
        EXPECT_EQ(static_cast<bool>(error), expected.empty());
        if (error) expectSharedFailure(error);
        op->readBookmarkEnd(asked, &error);
        EXPECT_EQ(static_cast<bool>(error), expected.empty());
    }
}

TEST_F(Grants, RegisteringFailsForWhatIsNotARegularFile) {
    auto op = open("r1");
    ASSERT_TRUE(op);
    testsupport::TempDir user;
    for (const std::string& p : {user.file("missing"), user.path().string(), std::string("/dev/null")}) {
        ErrorOut error;
        op->registBookmark(p, &error);
        expectSharedFailure(error);
    }
    EXPECT_TRUE(storeOf("r1").empty());
}

TEST_F(Grants, ListsJoinedNamesAndPathList) {
    auto op = open("r2");
    ASSERT_TRUE(op);
    testsupport::TempDir user;
    testsupport::writeFile(user.file("a.csv"), "a");
    testsupport::writeFile(user.file("b c.pdf"), "b");
    fs::create_directory(user.path() / "folder");
    ErrorOut error;
    std::string names = op->registBookmarkFromUrlList(
        {user.file("a.csv"), user.file("folder"), user.file("missing"), user.file("b c.pdf")}, "|", &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(names, "a.csv|b c.pdf");
    EXPECT_EQ(op->getBookmarkPathList(&error), (std::vector<std::string>{user.file("a.csv"), user.file("b c.pdf")}));
    EXPECT_EQ(op->registBookmarkFromUrlList({user.file("a.csv")}, "", &error), "");
    EXPECT_EQ(op->readBookmarkStart(user.file("b c.pdf"), &error), fs::canonical(user.file("b c.pdf")).string());
    op->clearBookmark(&error);
    EXPECT_TRUE(op->getBookmarkPathList(&error).empty());
    EXPECT_EQ(op->readBookmarkStart(user.file("b c.pdf"), &error), "");
    expectSharedFailure(error);
}

}  // namespace
}  // namespace stavik::test
