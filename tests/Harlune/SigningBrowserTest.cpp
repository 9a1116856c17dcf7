// One road in headless Chromium: the page has the user pick a PKCS#12 file, chooses it as the
// signing certificate, signs a report through the extension, its host and Harlune, and posts the
// signed document back; xmlsec1 verifies it.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "BrowserProcesses.h"
#include "Process.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(SigningBrowser, PageSignsAReportWithAChosenPkcsFile) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    testsupport::TempDir tmp;
    for (const char* d : {"run", "data", "home", "config/norvo", "dialogs", "files", "profile"}) {
        fs::create_directories(tmp.path() / d);
    }
    ::chmod(tmp.file("run").c_str(), 0700);
    testsupport::writeFile(tmp.path() / "config/norvo/version.ini", "Version=1.0.0\n");
    const auto& pki = sigrune_test::TestPki::get();
    const std::string chosen = tmp.file("files/署名用.p12");
    fs::copy_file(pki.path("signer-sha256.p12"), chosen);
    testsupport::writeFile(tmp.path() / "dialogs/answer", chosen);  // read when the panel shows

    testsupport::RunOptions bounded;
    bounded.timeout = 30s;
    auto install = testsupport::run({QUELLBROOK_HOST, "--install-manifest", tmp.file("profile")}, bounded);
    ASSERT_EQ(install.exitCode, 0) << install.err;
    auto server = testsupport::Child::start({"python3", NORVO_PEERS_DIR "/signing_page_server.py", tmp.file("replies"),
                                             NORVO_FIXTURES_DIR "/Sigrune/report.xtx"},
                                            {}, tmp.file("server.out"), tmp.file("server.err"));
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
        {"XDG_RUNTIME_DIR", tmp.file("run")},    {"XDG_DATA_HOME", tmp.file("data")},
        {"XDG_CONFIG_HOME", tmp.file("config")}, {"HOME", tmp.file("home")},
        {"QT_QPA_PLATFORM", "offscreen"},        {"HARLUNE_TEST_DIALOGS", tmp.file("dialogs")},
    };
    const std::string extension = SIGNING_TEST_EXTENSION;
    auto chromium = testsupport::startChromium(
        tmp.path(), extension, "http://127.0.0.1:" + port + "/page.html?uid=page1&password=" + sigrune_test::kPassword,
        env);
    ASSERT_TRUE(chromium);
    auto browserLog = [&] { return testsupport::readFile(tmp.path() / "chromium.err"); };
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        chromium->stop();
        server->stop();
        for (int pid : testsupport::harlunePids(browserLog())) {
            if (testsupport::alive(pid)) ::kill(pid, SIGKILL);
        }
        testsupport::reapOrphans();
    }};

    bool done = testsupport::waitUntil([&] { return lines(tmp.path() / "replies").size() >= 5; }, 120s);
    auto replies = lines(tmp.path() / "replies");
    if (!done) {
        std::string log;
        for (const auto& l : lines(tmp.path() / "chromium.err")) {
            if (l.find("dbus") == std::string::npos) log += l.substr(0, 300) + "\n";
        }
        for (const auto& l : replies) log += "reply: " + l.substr(0, 300) + "\n";
        FAIL() << "replies: " << replies.size() << "\n" << log;
    }
    std::vector<nlohmann::json> got;
    for (const auto& l : replies) got.push_back(nlohmann::json::parse(l));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1]["name"], "RecvFileDialog");
    EXPECT_EQ(got[1]["message"]["filePath"], chosen);
    EXPECT_EQ(got[2]["name"], "RecvSignSetCertificateP12");
    EXPECT_EQ(got[2]["message"]["result"], "S_OK");
    EXPECT_EQ(got[2]["message"]["errCode"], "");
    EXPECT_FALSE(got[2]["message"]["subject"].empty());
    ASSERT_EQ(got[3]["name"], "RecvSignToReport");
    EXPECT_EQ(got[3]["message"]["result"], "S_OK");
    EXPECT_EQ(got[3]["message"]["errCode"], "");
    EXPECT_EQ(got[4]["name"], "EndProcess sent");

    const std::string signedFile = tmp.file("signed.xtx");
    testsupport::writeFile(signedFile, got[3]["message"]["signedReportData"].get<std::string>());
    auto r = testsupport::run(
        {"xmlsec1", "--verify", "--trusted-pem", pki.path("ca.pem"), "--id-attr:id", "RSH0010", signedFile});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("SignedInfo References (ok/all): 1/1"), std::string::npos);
    // The password reached Harlune but no log.
    EXPECT_EQ(browserLog().find(std::string("password=") + sigrune_test::kPassword + "\""), std::string::npos);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists(tmp.path() / "run/app/org.norvo.webgroup/page1"); },
                                       15s));
}

}  // namespace
