#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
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

std::string percentEncoded(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

using testsupport::alive;
using testsupport::harlunePids;
using testsupport::reapOrphans;

// A loopback page server, the host manifest in a temporary profile and the container in a
// temporary folder; Chromium is started with the extension on a given page.
class QuellbrookBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (const char* d : {"run", "data", "home", "config/norvo", "dialogs", "files", "profile"}) {
            fs::create_directories(tmp_.path() / d);
        }
        ::chmod(tmp_.file("run").c_str(), 0700);
        testsupport::writeFile(tmp_.path() / "config/norvo/version.ini", "Version=4.5.6\n");
        chosen_ = tmp_.file("files/申告.csv");
        testsupport::writeFile(chosen_, "a,b\n");
        testsupport::writeFile(tmp_.path() / "dialogs/answer", chosen_);  // read when the panel shows

        testsupport::RunOptions installing;
        installing.timeout = 30s;
        auto install = testsupport::run({QUELLBROOK_HOST, "--install-manifest", tmp_.file("profile")}, installing);
        ASSERT_EQ(install.exitCode, 0) << install.err;

        server_ = testsupport::Child::start(
            {"python3", NORVO_PEERS_DIR "/quellbrook_page_server.py", tmp_.file("replies")}, {},
            tmp_.file("server.out"), tmp_.file("server.err"));
        ASSERT_TRUE(server_);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                auto l = lines(tmp_.path() / "server.out");
                if (!l.empty()) port_ = l[0];
                return !port_.empty();
            },
            60s))
            << testsupport::readFile(tmp_.path() / "server.err");
    }

    // Runs last, after the browser has been stopped, also when a check ends the test early.
    void TearDown() override {
        if (chromium_) chromium_->stop();
        if (server_) server_->stop();
        for (int pid : harlunePids(browserLog())) {
            if (alive(pid)) ::kill(pid, SIGKILL);
        }
        reapOrphans();
    }

    std::string url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + port_ + path;
    }

    void launch(const std::string& startUrl) {
        testsupport::RunOptions env;
        env.environment = {
            {"XDG_RUNTIME_DIR", tmp_.file("run")},     {"XDG_DATA_HOME", tmp_.file("data")},
            {"XDG_CONFIG_HOME", tmp_.file("config")},  {"HOME", tmp_.file("home")},
            {"QT_QPA_PLATFORM", "offscreen"},          {"HARLUNE_TEST_DIALOGS", tmp_.file("dialogs")},
        };
        const std::string extension = QUELLBROOK_TEST_EXTENSION;
        chromium_ = testsupport::startChromium(tmp_.path(), extension, startUrl, env);
        ASSERT_TRUE(chromium_);
    }

    std::string browserLog() const {
        std::error_code ec;
        return fs::exists(tmp_.path() / "chromium.err", ec) ? testsupport::readFile(tmp_.path() / "chromium.err")
                                                            : std::string();
    }

    // The replies of the pages once `count` are in, or at once when a page that should have the
    // entry point reports it missing. Fails with the replies themselves.
    std::vector<nlohmann::json> replies(std::size_t count) {
        bool done = testsupport::waitUntil(
            [&] {
                auto l = lines(tmp_.path() / "replies");
                return l.size() >= count || std::any_of(l.begin(), l.end(), [](const std::string& r) {
                           return r.find("no window.quellbrook") != std::string::npos &&
                                  r.find("\"uid\":\"other\"") == std::string::npos;
                       });
            },
            150s);
        auto l = lines(tmp_.path() / "replies");
        std::string shown;
        for (const auto& r : l) shown += r + "\n";
        EXPECT_TRUE(done && l.size() == count) << "replies:\n" << shown << browserLog();
        std::vector<nlohmann::json> out;
        for (const auto& r : l) out.push_back(nlohmann::json::parse(r));
        return out;
    }

    std::vector<nlohmann::json> startDialogAndEnd(const std::string& uid) const {
        return {nlohmann::json{{"uid", uid}, {"name", "RecvStartProcess"}, {"message", {{"versionNo", "4.5.6"}}}},
                nlohmann::json{{"uid", uid},
                               {"name", "RecvFileDialog"},
                               {"message", {{"filePath", chosen_}, {"result", "S_OK"}, {"detailErrorInfo", ""}}}},
                nlohmann::json{{"uid", uid}, {"name", "EndProcess sent"}}};
    }

    // EndProcess ends Harlune and removes the uid folder.
    void expectEnded(const std::string& uid) {
        const fs::path uidFolder = tmp_.path() / "run/app/org.norvo.webgroup" / uid;
        EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists(uidFolder); }, 30s));
        auto pids = harlunePids(browserLog());
        ASSERT_EQ(pids.size(), 1u) << browserLog();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(pids[0]); }, 30s));
    }

    testsupport::TempDir tmp_;
    std::string chosen_;
    std::string port_;
    std::optional<testsupport::Child> server_;
    std::optional<testsupport::Child> chromium_;
};

// A page on a loopback server runs StartProcess, FileDialog and EndProcess through the extension,
// its host and Harlune, and posts every reply back. The start page waits for the extension, then
// goes to the test page; at its end that goes to a page of an origin that is not configured,
// which gets no entry points.
TEST_F(QuellbrookBrowser, PageRunsStartDialogAndEndThroughTheExtension) {
    launch(url("127.0.0.1", "/start.html?next=") +
           percentEncoded(url("127.0.0.1", "/page.html?uid=page1&next=") +
                          percentEncoded(url("localhost", "/page.html?uid=other"))));
    auto got = replies(4);
    auto want = startDialogAndEnd("page1");
    want.push_back(nlohmann::json{{"uid", "other"}, {"name", "no window.quellbrook"}});
    EXPECT_EQ(got, want) << browserLog();
    expectEnded("page1");
}

// A page that the browser opened before the extension was ready gets its scripts from the
// service worker, once: every request is answered once.
TEST_F(QuellbrookBrowser, APageOpenBeforeTheExtensionWasReadyGetsItsScripts) {
    launch(url("127.0.0.1", "/page.html?uid=early&wait=1"));
    EXPECT_EQ(replies(3), startDialogAndEnd("early")) << browserLog();
    expectEnded("early");
}

// A host that ends without answering (here one that cannot run at all) leaves no page waiting:
// what it did not answer fails.
TEST_F(QuellbrookBrowser, RequestsAHostDidNotAnswerFail) {
    const fs::path manifest = tmp_.path() / "profile/NativeMessagingHosts/org.norvo.quellbrook.json";
    ASSERT_TRUE(fs::exists(manifest));
    auto m = nlohmann::json::parse(testsupport::readFile(manifest));
    m["path"] = "/bin/false";
    testsupport::writeFile(manifest, m.dump());
    launch(url("127.0.0.1", "/start.html?next=") + percentEncoded(url("127.0.0.1", "/page.html?uid=lost")));
    const nlohmann::json failure = {{"result", "E_FAIL"},
                                    {"errorCode", "HE00242E"},
                                    {"errCode", "HE00242E"},
                                    {"detailErrorInfo", "00000-0000000-HE00242E"}};
    EXPECT_EQ(replies(3), (std::vector<nlohmann::json>{
                              {{"uid", "lost"}, {"name", "RecvStartProcess"}, {"message", {{"versionNo", ""}}}},
                              {{"uid", "lost"}, {"name", "RecvFileDialog"}, {"message", failure}},
                              {{"uid", "lost"}, {"name", "EndProcess sent"}}}))
        << browserLog();
}

}  // namespace
