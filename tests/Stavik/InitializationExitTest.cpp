#include <filesystem>
#include <regex>

#include "Process.h"
#include "StavikFixture.h"
#include "stavik/CLInitializationExit.h"

namespace stavik::test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

using Life = StavikTest;

TEST_F(Life, DeleteEmptiesTheContainerWithoutFollowingLinks) {
    CLInitializationExit life;
    ErrorOut error;
    // No container yet: nothing to do, no error.
    life.deleteAppGroups(&error);
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(container()));

    testsupport::TempDir outside;
    testsupport::writeFile(outside.file("keep.csv"), "keep");
    fs::create_directory(outside.path() / "sub");
    testsupport::writeFile(outside.file("sub/keep2"), "keep");
    auto op = open("d1");
    op->setFileData("SignToReport", std::string("x"), &error);
    fs::create_directories(uidFolder("d1") + "/deep/er");
    testsupport::writeFile(uidFolder("d1") + "/deep/er/f", "x");
    fs::create_directory_symlink(outside.path(), container() + "/link-to-folder");
    fs::create_directory_symlink(outside.path(), uidFolder("d1") + "/deep/link");
    fs::create_symlink(outside.file("keep.csv"), container() + "/link-to-file");
    testsupport::writeFile(container() + "/loose", "x");

    life.deleteAppGroups(&error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(fs::is_directory(container()));
    EXPECT_TRUE(fs::is_empty(container()));
    EXPECT_EQ(testsupport::readFile(outside.file("keep.csv")), "keep");
    EXPECT_EQ(testsupport::readFile(outside.file("sub/keep2")), "keep");

    // An empty container stays as it is.
    life.deleteAppGroups(&error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(fs::is_directory(container()));
}

// A uid folder whose request a host has claimed stays whole; the others go, and a claim taken on
// a claim file removed meanwhile is refused.
TEST_F(Life, DeleteKeepsTheFoldersOfClaimedRequests) {
    CLInitializationExit life;
    ErrorOut error;
    auto claimed = open("held");
    auto idle = open("idle");
    ASSERT_TRUE(claimed && idle);
    claimed->setAppGroup("requestId", platform::Value("r1"), &error);
    auto claim = claimed->claimRequest(&error);
    ASSERT_TRUE(claim);
    auto released = idle->claimRequest(&error);
    ASSERT_TRUE(released);
    released.reset();

    life.deleteAppGroups(&error);
    EXPECT_FALSE(error);
    EXPECT_EQ(storeOf("held").at("requestId").stringValue(), "r1");
    EXPECT_TRUE(claimed->requestClaimed());
    EXPECT_FALSE(fs::exists(uidFolder("idle")));

    claim.reset();
    EXPECT_FALSE(claimed->requestClaimed());
    life.deleteAppGroups(&error);
    EXPECT_FALSE(fs::exists(uidFolder("held")));
    EXPECT_FALSE(claimed->claimRequest(&error));
}

TEST_F(Life, ExitRemovesOneUidFolderAndTheFolderTest) {
    CLInitializationExit life;
    open("e1");
    open("e2");
    fs::create_directory_symlink(tmp_.path(), uidFolder("e2") + "/up");
    EXPECT_TRUE(life.isAppGroupsUidDir("e1"));
    EXPECT_FALSE(life.isAppGroupsUidDir(""));
    life.exit("e2");
    EXPECT_FALSE(life.isAppGroupsUidDir("e2"));
    EXPECT_TRUE(life.isAppGroupsUidDir("e1"));
    EXPECT_TRUE(fs::exists(tmp_.file("home")));
    life.exit("e3");  // absent: only logged
    EXPECT_TRUE(life.isAppGroupsUidDir("e1"));
    std::vector<std::string> entries = life.getAllFilesPath(container(), nullptr);
    EXPECT_EQ(entries, (std::vector<std::string>{uidFolder("e1")}));
    ErrorOut error;
    EXPECT_TRUE(life.getAllFilesPath(tmp_.file("absent"), &error).empty());
    expectSharedFailure(error);
}

// A uid folder in which a host's request is pending stays at its page's exit; it goes once the
// claim is released.
TEST_F(Life, ExitKeepsTheFolderOfAClaimedRequest) {
    CLInitializationExit life;
    ErrorOut error;
    auto held = open("held");
    ASSERT_TRUE(held);
    held->setAppGroup("requestId", platform::Value("r1"), &error);
    auto claim = held->claimRequest(&error);
    ASSERT_TRUE(claim);
    life.exit("held");
    ASSERT_TRUE(life.isAppGroupsUidDir("held"));
    EXPECT_EQ(storeOf("held").at("requestId").stringValue(), "r1");
    claim.reset();
    life.exit("held");
    EXPECT_FALSE(life.isAppGroupsUidDir("held"));
}

TEST_F(Life, VersionFromTheIniFile) {
    struct Case {
        const char* name;
        std::string file;
        std::string contents;
        std::string asked;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"version and line end", "v.ini", "Version=1.2.3\n", "v.ini", "1.2.3"},
        {"crlf and leading lines", "v.ini", "\r\n\nVersion=2.0\r\n", "v.ini", "2.0"},
        {"no marker", "v.ini", "  3.1 \n", "v.ini", "  3.1 "},
        {"markers removed everywhere", "v.ini", "Version=4Version=.0\n", "v.ini", "4.0"},
        {"inner lines stay", "v.ini", "Version=5\nBuild=6\n", "v.ini", "5\nBuild=6"},
        {"unicode line separator", "v.ini", "Version=7\xE2\x80\xA8", "v.ini", "7"},
        {"empty", "v.ini", "", "v.ini", ""},
        {"missing file", "v.ini", "Version=1", "other.ini", std::nullopt},
        {"path outside the folder", "v.ini", "Version=1", "../norvo/v.ini", std::nullopt},
        {"absolute path", "v.ini", "Version=1", "/etc/hostname", std::nullopt},
        {"empty name", "v.ini", "Version=1", "", std::nullopt},
        {"too large", "v.ini", "Version=" + std::string(5000, '9'), "v.ini", std::nullopt},
        {"not UTF-8", "v.ini", "Version=\xff", "v.ini", std::nullopt},
    };
    const std::string folder = tmp_.file("config") + "/norvo/";
    fs::create_directories(folder);
    CLInitializationExit life;
    EXPECT_EQ(CLInitializationExit::iniFileFolder(), folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(folder + c.file, c.contents);
        ErrorOut error;
        EXPECT_EQ(life.getIniFileVersion(c.asked, &error), c.version);
        if (c.version) {
            EXPECT_FALSE(error);
        } else {
            expectSharedFailure(error);
        }
    }
    // A folder given as a directory is not a version file.
    fs::create_directory(folder + "dir.ini");
    ErrorOut error;
    EXPECT_FALSE(life.getIniFileVersion("dir.ini", &error));
    expectSharedFailure(error);
}

TEST_F(Life, IniFolderIsAPlainPrefix) {
    testsupport::TempDir res;
    testsupport::writeFile(res.file("Info.plist"),
                           "<plist><dict><key>iniFileFolder</key><string>" + tmp_.file("ini") +
                               "</string></dict></plist>");
    ::setenv(platform::Bundle::environmentVariableFor("Stavik").c_str(), res.path().c_str(), 1);
    // No separator: the file lies beside the folder, its name beginning with the folder's name.
    testsupport::writeFile(tmp_.file("iniv.ini"), "Version=9\n");
    ErrorOut error;
    EXPECT_EQ(CLInitializationExit().getIniFileVersion("v.ini", &error), "9");
    ::unsetenv(platform::Bundle::environmentVariableFor("Stavik").c_str());
}

// The switch changes the process's stderr, so it runs in a child.
TEST_F(Life, DebugSwitchRedirectsTheLogToAPrivateFile) {
    testsupport::RunOptions o;
    // The peer finds Harlune's Info.plist in its own resources.
    o.unsetEnvironment = {platform::Bundle::environmentVariableFor("Harlune")};
    // Without the marker: nothing changes; a uid folder that is not there (its page has ended)
    // is not made again.
    auto r = testsupport::run({STAVIK_PEER, "setlog", "s1"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "(unset)\n");
    EXPECT_NE(r.err.find("after the switch"), std::string::npos);
    EXPECT_FALSE(fs::exists(uidFolder("s1")));
    ASSERT_TRUE(open("s1"));
    r = testsupport::run({STAVIK_PEER, "setlog", "s1"}, o);
    EXPECT_EQ(r.out, "(unset)\n");
    EXPECT_TRUE(fs::is_empty(tmp_.file("home")));
    EXPECT_FALSE(fs::exists(tmp_.file("state")));

    ASSERT_TRUE(open("s2"));
    fs::create_directories(tmp_.file("config") + "/norvo");
    testsupport::writeFile(tmp_.file("config") + "/norvo/DebugOutput.ini", "");
    for (int run = 0; run < 2; ++run) {
        r = testsupport::run({STAVIK_PEER, "setlog", "s2"}, o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "1\n");
        EXPECT_EQ(r.err.find("after the switch"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(tmp_.file("home")));
    const std::string folder = tmp_.file("state") + "/norvo";
    EXPECT_EQ(modeOf(folder), 0700u);
    std::vector<fs::path> logs(fs::directory_iterator(folder), fs::directory_iterator{});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex(R"(org\.norvo\.Harlune_\d{8}\.log)")));
    EXPECT_EQ(modeOf(logs[0].string()), 0600u);
    std::string text = testsupport::readFile(logs[0]);
    // Appended by both runs, each line "<time> <file>[<line>] <text>".
    const std::string line = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2} StavikPeer\.cpp\[\d+\] after the switch\n)";
    EXPECT_TRUE(std::regex_search(text, std::regex(line + "(.*\n)*" + line))) << text;
}

}  // namespace
}  // namespace stavik::test

namespace stavik::test {
namespace {

// The libraries test the variable named from the identifier the build gives them; Harlune sets
// the one named from its Info.plist. Both must name the same.
TEST_F(Life, HarluneSetsTheVariableTheLibrariesTest) {
    auto id = mainBundleIdentifier();
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, HARLUNE_BUNDLE_ID);
    EXPECT_EQ(debugOutputVariable(*id), HARLUNE_BUNDLE_ID ".DebugOutput");
}

}  // namespace
}  // namespace stavik::test
