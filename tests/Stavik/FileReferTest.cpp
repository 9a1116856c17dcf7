#include <filesystem>

#include "TempDir.h"
#include "gtest/gtest.h"
#include "stavik/CLFileRefer.h"

namespace stavik::test {
namespace {

namespace fs = std::filesystem;
using R = FileDialogs::Response;

TEST(FileRefer, OpenPanelAnswers) {
    struct Case {
        const char* name;
        FileDialogs::Answer answer;
        std::string result;
    };
    const std::string chosen = "/home/u/申告 データ (1).csv";
    const Case cases[] = {
        {"ok", {R::OK, {chosen, "/second"}}, chosen},
        {"cancel", {R::Cancel, {}}, "S_FALSE"},
        {"failed", {R::Failed, {}}, "S_FALSE"},
        {"ok without a file", {R::OK, {}}, "S_FALSE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFileDialogs dialogs;
        dialogs.push(c.answer);
        CLFileRefer refer(dialogs);
        std::optional<std::string> path;
        EXPECT_EQ(refer.openFileDialog(std::string("/start dir"), std::vector<std::string>{"csv"}, &path), c.result);
        EXPECT_EQ(path, c.result == "S_FALSE" ? std::nullopt : std::optional<std::string>(chosen));
        ASSERT_EQ(dialogs.openRequests().size(), 1u);
        EXPECT_EQ(dialogs.openRequests()[0].directory, "/start dir");
        EXPECT_EQ(dialogs.openRequests()[0].fileTypes, std::vector<std::string>{"csv"});
        EXPECT_FALSE(dialogs.openRequests()[0].chooseFolders);
    }
}

TEST(FileRefer, SavePanelOnlyAnswersThePath) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("exists.csv"), "old contents");
    ScriptedFileDialogs dialogs;
    dialogs.push({R::OK, {dir.file("exists.csv")}});
    dialogs.push({R::OK, {dir.file("new.csv")}});
    dialogs.push({R::Cancel, {}});
    dialogs.push({R::Failed, {}});
    CLFileRefer refer(dialogs);
    EXPECT_EQ(refer.openSaveFileDialog(std::string("申告.csv")), dir.file("exists.csv"));
    EXPECT_EQ(testsupport::readFile(dir.file("exists.csv")), "old contents");
    EXPECT_EQ(refer.openSaveFileDialog(std::nullopt), dir.file("new.csv"));
    EXPECT_FALSE(fs::exists(dir.file("new.csv")));
    EXPECT_EQ(refer.openSaveFileDialog(std::nullopt), "S_FALSE");
    EXPECT_EQ(refer.openSaveFileDialog(std::nullopt), "S_FALSE");
    auto requests = dialogs.saveRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].title, "名前を付けて保存");
    EXPECT_EQ(requests[0].proposedName, "申告.csv");
    EXPECT_EQ(requests[1].proposedName, std::nullopt);
}

TEST(DirectoryRefer, ChoosesAFolderAndListsIt) {
    testsupport::TempDir dir;
    const std::string root = dir.path().string();
    fs::create_directory(dir.path() / "sub");
    for (const char* f : {"a.csv", "b.pdf", ".hidden.csv", "sub/c.csv"}) testsupport::writeFile(dir.file(f), "x");
    ScriptedFileDialogs dialogs;
    dialogs.push({R::OK, {root}});
    dialogs.push({R::OK, {root}});
    dialogs.push({R::Cancel, {}});
    CLDirectoryRefer refer(dialogs);
    const std::vector<std::string> csv{"csv"};
    std::vector<std::string> files;
    EXPECT_EQ(refer.openDialogWithFiles(std::nullopt, false, csv, &files), root);
    EXPECT_EQ(files, std::vector<std::string>{root + "/a.csv"});
    EXPECT_TRUE(dialogs.openRequests()[0].chooseFolders);
    EXPECT_EQ(refer.openDialogWithFiles(std::nullopt, true, csv, &files), root);
    EXPECT_EQ(files, (std::vector<std::string>{root + "/.hidden.csv", root + "/a.csv", root + "/sub/c.csv"}));
    files = {"untouched"};
    EXPECT_EQ(refer.openDialogWithFiles(std::nullopt, true, csv, &files), "S_FALSE");
    EXPECT_EQ(files, std::vector<std::string>{"untouched"});

    EXPECT_TRUE(refer.findStringNarrowFiles(root, std::nullopt, &files));
    EXPECT_EQ(files, (std::vector<std::string>{".hidden.csv", "a.csv", "b.pdf", "sub"}));
    EXPECT_TRUE(refer.findStringWideFiles(root, csv, &files));
    EXPECT_EQ(files, (std::vector<std::string>{".hidden.csv", "a.csv", "sub/c.csv"}));
    EXPECT_FALSE(refer.findUrlNarrowFiles(dir.file("absent"), std::nullopt, &files));
}

}  // namespace
}  // namespace stavik::test
