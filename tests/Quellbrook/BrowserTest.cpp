#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "BrowserProcesses.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::alive;
using testsupport::harlunePids;
using testsupport::reapOrphans;

std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A page on a loopback server runs StartProcess, FileDialog and EndProcess through the extension,
// its host and Harlune, and posts every reply back.
TEST(QuellbrookBrowser, PageRunsStartDialogAndEndThroughTheExtension) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    testsupport::TempDir tmp;
    for (const char* d : {"run", "data", "home", "config/norvo", "dialogs", "files", "profile"}) {
        fs::create_directories(tmp.path() / d);
    }
    ::chmod(tmp.file("run").c_str(), 0700);
    testsupport::writeFile(tmp.path() / "config/norvo/version.ini", "Version=4.5.6\n");
    const std::string chosen = tmp.file("files/申告.csv");
    testsupport::writeFile(chosen, "a,b\n");
    testsupport::writeFile(tmp.path() / "dialogs/answer", chosen);  // read when the panel shows

    auto install = testsupport::run({QUELLBROOK_HOST, "--install-manifest", tmp.file("profile")}, {.timeout = 30s});
    ASSERT_EQ(install.exitCode, 0) << install.err;

    auto server = testsupport::Child::start(
        {"python3", NORVO_PEERS_DIR "/quellbrook_page_server.py", tmp.file("replies")}, {}, tmp.file("server.out"),
        tmp.file("server.err"));
    ASSERT_TRUE(server);
    std::string port;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            auto l = lines(tmp.path() / "server.out");
            if (!l.empty()) port = l[0];
            return !port.empty();
        },
        15s))
        << testsupport::readFile(tmp.path() / "server.err");

    testsupport::RunOptions env;
    env.environment = {
        {"XDG_RUNTIME_DIR", tmp.file("run")},     {"XDG_DATA_HOME", tmp.file("data")},
        {"XDG_CONFIG_HOME", tmp.file("config")},  {"HOME", tmp.file("home")},
        {"QT_QPA_PLATFORM", "offscreen"},         {"HARLUNE_TEST_DIALOGS", tmp.file("dialogs")},
    };
    const std::string extension = QUELLBROOK_TEST_EXTENSION;
    auto chromium = testsupport::Child::start(
        {"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-features=DisableLoadExtensionCommandLineSwitch", "--user-data-dir=" + tmp.file("profile"),
         "--load-extension=" + extension, "--disable-extensions-except=" + extension,
         // At its end the page goes to one of an origin that is not configured, which gets no
         // entry points.
         "http://127.0.0.1:" + port + "/page.html?uid=page1&next=http%3A%2F%2Flocalhost%3A" + port +
             "%2Fpage.html%3Fuid%3Dother%26tries%3D100"},
        env, tmp.file("chromium.out"), tmp.file("chromium.err"));
    ASSERT_TRUE(chromium);
    auto browserLog = [&] { return testsupport::readFile(tmp.path() / "chromium.err"); };
    // Runs last, after the browser has been stopped, also when a check ends the test early.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        chromium->stop();
        server->stop();
        for (int pid : harlunePids(browserLog())) {
            if (alive(pid)) ::kill(pid, SIGKILL);
        }
        reapOrphans();
    }};

    bool done = testsupport::waitUntil([&] { return lines(tmp.path() / "replies").size() >= 4; }, 90s);
    auto replies = lines(tmp.path() / "replies");
    ASSERT_TRUE(done) << "replies: " << replies.size() << "\n" << browserLog();

    std::vector<nlohmann::json> got, other;
    for (const auto& l : replies) {
        auto j = nlohmann::json::parse(l);
        (j["uid"] == "page1" ? got : other).push_back(j);
    }
    ASSERT_EQ(got.size(), 3u) << browserLog();
    EXPECT_EQ(got[0], (nlohmann::json{{"uid", "page1"}, {"name", "RecvStartProcess"}, {"message", {{"versionNo", "4.5.6"}}}}));
    EXPECT_EQ(got[1], (nlohmann::json{{"uid", "page1"},
                                      {"name", "RecvFileDialog"},
                                      {"message", {{"filePath", chosen}, {"result", "S_OK"}, {"detailErrorInfo", ""}}}}));
    EXPECT_EQ(got[2], (nlohmann::json{{"uid", "page1"}, {"name", "EndProcess sent"}}));
    EXPECT_EQ(other, std::vector<nlohmann::json>{(nlohmann::json{{"uid", "other"}, {"name", "no window.quellbrook"}})});

    // EndProcess ends Harlune and removes the uid folder.
    const fs::path uidFolder = tmp.path() / "run/app/org.norvo.webgroup/page1";
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists(uidFolder); }, 15s));
    auto pids = harlunePids(browserLog());
    ASSERT_EQ(pids.size(), 1u) << browserLog();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(pids[0]); }, 15s));
}

}  // namespace
