// The debug log, switched on and off in a child process whose state folder is a temporary one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"

namespace {

using testsupport::TempDir;

const std::string kVariable = std::string(HARLUNE_BUNDLE_ID) + ".DebugOutput";

std::string todaysName(const char* prefix) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y%m%d", &local);
    return std::string(prefix) + buf + ".log";
}

class DebugDump : public ::testing::Test {
protected:
    testsupport::RunResult probe(std::vector<std::string> steps, bool switchedOn = true) {
        steps.insert(steps.begin(), SIGNER_LOG_PROBE);
        testsupport::RunOptions options;
        options.environment["HOME"] = home.path().string();
        options.environment["XDG_STATE_HOME"] = home.path().string();
        if (switchedOn) {
            options.environment[kVariable] = "0";  // the value does not matter
        } else {
            options.unsetEnvironment.push_back(kVariable);
        }
        options.timeout = std::chrono::milliseconds(30000);
        auto result = testsupport::run(steps, options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result;
    }

    // The folder of the logs.
    std::filesystem::path logs() { return home.path() / "norvo"; }
    // The same, made before the library makes it.
    std::filesystem::path madeLogs() {
        std::filesystem::create_directory(logs());
        ::chmod(logs().c_str(), 0700);
        return logs();
    }

    // The one log file in the state folder (named for today, allowing for midnight).
    std::string logFile() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(logs())) names.push_back(e.path().filename());
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : names.front();
    }

    std::string logText() { return testsupport::readFile(logs() / logFile()); }

    TempDir home;
};

const std::string kStamp = R"(--\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

TEST_F(DebugDump, OffWithoutTheVariable) {
    auto r = probe({"init", "state", "log", "M", "text", "entry", "4"}, false);
    EXPECT_EQ(r.out.substr(0, 5), "off \n");
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST_F(DebugDump, RecordsGoToADatedFileOfMode0600) {
    std::string before = todaysName("_KVX_CLCXTXSIGNER_");
    auto r = probe({"init", "state", "log", "CLCSignature::SignToReport", "一行目", "log", "M2", "", "log-null-message",
                    "M3", "log-null-file", "log-null-method"});
    std::string name = logFile();
    EXPECT_TRUE(name == before || name == todaysName("_KVX_CLCXTXSIGNER_")) << name;
    EXPECT_EQ(r.out, "on " + (logs() / name).string() + "\n");

    struct stat st {};
    ASSERT_EQ(::stat((logs() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(logs().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::regex expected(kStamp + "CLCSignature::SignToReport--\n一行目\n\\[File:Probe.cpp Line:42\\]\n\n" +  //
                        kStamp + "M2--\n\n\\[File:Probe.cpp Line:42\\]\n\n" +                                   //
                        kStamp + "M3--\n\\[File:Probe.cpp Line:42\\]\n\n");
    EXPECT_TRUE(std::regex_match(logText(), expected)) << logText();
}

TEST_F(DebugDump, StaysOnAfterTheVariableGoesAndAppends) {
    testsupport::writeFile(madeLogs() / todaysName("_KVX_CLCXTXSIGNER_"), "earlier\n");
    ::chmod((logs() / todaysName("_KVX_CLCXTXSIGNER_")).c_str(), 0644);
    auto r = probe({"init", "unset", "init", "state", "log", "M", "after"});
    EXPECT_EQ(r.out.substr(0, 3), "on ");
    std::string text = logText();
    EXPECT_EQ(text.substr(0, 8), "earlier\n");
    EXPECT_NE(text.find("M--\nafter\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat((logs() / logFile()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugDump, LongHeadLineIsCutAt511BytesOnACharacter) {
    // "--", a 19-byte stamp and a blank come before the method name.
    std::string wide = "x";
    for (int i = 0; i < 200; ++i) wide += "署";  // 3 bytes each: byte 511 falls inside one
    probe({"init", "log", std::string(600, 'm'), "first", "log", wide, "second"});
    std::string text = logText();
    std::size_t first = text.find("first\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(first, 511u);
    EXPECT_EQ(text.substr(first - 3, 3), "mmm");

    std::size_t recordTwo = text.find("]\n\n") + 3;
    std::size_t second = text.find("second\n");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(second - recordTwo, 509u);
    EXPECT_EQ(text.substr(second - 3, 3), "署");
}

TEST_F(DebugDump, LinkInPlaceOfTheFileIsNotFollowed) {
    TempDir elsewhere;
    std::string target = elsewhere.file("target");
    testsupport::writeFile(target, "keep");
    std::filesystem::create_symlink(target, madeLogs() / todaysName("_KVX_CLCXTXSIGNER_"));
    probe({"init", "log", "M", "x"});
    EXPECT_EQ(testsupport::readFile(target), "keep");
}

TEST_F(DebugDump, EntryPointTurnsExceptionsIntoResultNames) {
    auto r = probe({"init", "entry", "ok", "entry", "8", "entry", "9", "entry", "-1", "entry", "other"});
    std::regex lines(R"(S_OK 0\nERROR_INVALID_PASSWORD (\d+)\nE_CARDLOCK (\d+)\nE_FAIL (\d+)\nE_FAIL 0\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, lines)) << r.out;
    std::string throwLine = m[1];

    std::string text = logText();
    std::string signerRecord = "CLCSignature::signToXml--\n署名に失敗\n[File:SignerLogProbe.cpp Line:" + throwLine + "]\n\n";
    std::size_t count = 0;
    for (std::size_t pos = 0; (pos = text.find(signerRecord, pos)) != std::string::npos; pos += signerRecord.size()) ++count;
    EXPECT_EQ(count, 3u) << text;
    EXPECT_NE(text.find("CLCSignature::SignToReport--\n 想定しないエラー\n[File:SignerLogProbe.cpp Line:4242]\n\n"),
              std::string::npos)
        << text;
}

}  // namespace
