#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Process.h"
#include "StavikFixture.h"

namespace stavik::test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

using Grants = StavikTest;

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::pair<time_t, long> changeTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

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
             return std::pair{f, std::string()};
         }},
        {"rewritten in place with the same size",
         [&](auto& op, auto& dir) {
             auto f = registered(op, dir);
             const auto before = changeTime(f);
             EXPECT_TRUE(testsupport::waitUntil(
                 [&] {
                     testsupport::writeFile(f, "c,d\n");
                     return changeTime(f) != before;
                 },
                 std::chrono::seconds(5)));
             return std::pair{f, std::string()};
         }},
        {"deleted and made again in its inode",
         [&](auto& op, auto& dir) {
             auto f = registered(op, dir);
             const auto inode = fs::status(f).type() == fs::file_type::regular ? inodeOf(f) : 0;
             // File systems such as ext4 hand a freed inode to the next new file.
             for (int i = 0; i < 200; ++i) {
                 fs::remove(f);
                 testsupport::writeFile(f, "x,y\n");
                 if (inodeOf(f) == inode) break;
             }
             return std::pair{f, std::string()};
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
        auto file = op->openBookmarkedFile(asked, &error);
        EXPECT_EQ(file.has_value(), !expected.empty());
        EXPECT_EQ(static_cast<bool>(error), expected.empty());
        if (file) {
            EXPECT_EQ(file->path(), fs::canonical(expected).string());
        }
    }
}

// Through the descriptor, the granted file is read even when another takes its place after the
// check; a path given to a library names the open file, not whatever lies at the path later.
TEST_F(Grants, AnOpenedGrantKeepsReadingTheFileThatWasChecked) {
    auto op = open("d1");
    ASSERT_TRUE(op);
    testsupport::TempDir user;
    const std::string f = user.file("cert.p12");
    testsupport::writeFile(f, "granted");
    ErrorOut error;
    op->registBookmark(f, &error);
    ASSERT_FALSE(error);
    auto file = op->openBookmarkedFile(f, &error);
    ASSERT_TRUE(file);
    testsupport::writeFile(user.file("other"), "swapped");
    fs::rename(user.file("other"), f);
    EXPECT_EQ(testsupport::readFile(file->descriptorPath()), "granted");
    char buf[16] = {};
    EXPECT_EQ(::pread(file->fd(), buf, sizeof buf, 0), 7);
    EXPECT_STREQ(buf, "granted");
    EXPECT_FALSE(op->openBookmarkedFile(f, &error));
    expectSharedFailure(error);
    // The descriptor closes with the object.
    const int fd = file->fd();
    file.reset();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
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
