#pragma once
// A test container for Harlune: XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME and HOME point
// into a temporary folder (the running Harlune inherits them), and panels are answered through
// files.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Process.h"
#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "stavik/CLAppGroupsOperation.h"
#include "stavik/Configuration.h"
#include "stavik/HarluneClient.h"

namespace harlune::test {

using namespace std::chrono_literals;
using platform::Value;

// A connection to Harlune's socket, as another process of the user makes it.
class SocketSender {
public:
    explicit SocketSender(int flags = 0) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0)) {
        auto paths = stavik::harluneInstancePaths(false);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (paths) std::memcpy(addr.sun_path, paths->socket.c_str(), paths->socket.size() + 1);
        connected_ = paths && ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SocketSender() { ::close(fd_); }
    SocketSender(const SocketSender&) = delete;
    SocketSender& operator=(const SocketSender&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

protected:
    int fd_;

private:
    bool connected_ = false;
};

class HarluneTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char* d : {"run", "data", "home", "config", "config/norvo", "dialogs", "files"}) {
            fs::create_directory(tmp_.path() / d);
        }
        ::chmod(tmp_.file("run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", tmp_.file("run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", tmp_.file("data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", tmp_.file("config").c_str(), 1);
        ::setenv("HOME", tmp_.file("home").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("HARLUNE_TEST_DIALOGS", tmp_.file("dialogs").c_str(), 1);
        ::setenv(platform::Bundle::environmentVariableFor("Harlune").c_str(),
                 NORVO_SOURCE_DIR "/Stavik/Resources/Harlune", 1);
        stavik::setMainBundleName("Harlune");
        testsupport::writeFile(tmp_.path() / "config/norvo/version.ini", "Version=1.2.3\n");
    }

    void TearDown() override {
        if (harlune_) harlune_->stop();
    }

    std::string container() const { return tmp_.file("run") + "/app/org.norvo.webgroup"; }
    std::string uidFolder(const std::string& uid) const { return container() + "/" + uid; }
    std::string log() const { return testsupport::readFile(tmp_.path() / "harlune.log"); }

    // A uid folder with the given arguments in its store, as the browser's host leaves it. With a
    // "requestId", the uid's claim is held as a waiting host holds it.
    void request(const std::string& uid, const Value::Dictionary& arguments = {}) {
        stavik::ErrorOut error;
        auto op = stavik::CLAppGroupsOperation::create(uid, &error);
        ASSERT_TRUE(op) << uid;
        op->clearAppGroup(&error);
        for (const auto& [k, v] : arguments) op->setAppGroup(k, v, &error);
        ASSERT_FALSE(error);
        if (arguments.count("requestId") && !claims_.count(uid)) {
            auto claim = op->claimRequest(&error);
            ASSERT_TRUE(claim) << uid;
            claims_.emplace(uid, std::move(*claim));
        }
    }
    // The host has ended: its claim goes.
    void releaseClaim(const std::string& uid) { claims_.erase(uid); }

    // The launch URL of a request, with its id when it has one.
    static std::string url(const std::string& function, const std::string& uid, const std::string& requestId = {}) {
        return "Harlune://" + function + "?uid=" + uid + (requestId.empty() ? "" : "&requestId=" + requestId);
    }

    std::optional<Value::Dictionary> store(const std::string& uid) const {
        auto v = platform::plist::readFile(uidFolder(uid) + "/data.plist");
        if (!v || !v->isDictionary()) return std::nullopt;
        return v->dictionary();
    }

    // The store once it holds "result" (bounded wait).
    Value::Dictionary result(const std::string& uid) {
        std::optional<Value::Dictionary> s;
        bool ok = testsupport::waitUntil([&] { return (s = store(uid)) && s->count("result"); }, 15s);
        EXPECT_TRUE(ok) << "no result for " << uid << "\n" << log();
        return ok ? *s : Value::Dictionary{};
    }

    void startHarlune(const std::string& url) {
        harlune_ = testsupport::Child::start({HARLUNE_PROGRAM, url}, {}, {}, tmp_.file("harlune.log"));
        ASSERT_TRUE(harlune_);
    }

    static void handOver(const std::string& url) {
        std::string reason;
        ASSERT_EQ(stavik::handOverHarluneUrl(url, 5s, &reason), stavik::HandOver::Delivered) << url << ": " << reason;
    }

    // Waits until `n` panels have been shown.
    bool panelsShown(std::size_t n) {
        return testsupport::waitUntil(
            [&] {
                std::error_code ec;
                if (!std::filesystem::exists(tmp_.path() / "dialogs/panels", ec)) return n == 0;
                auto text = testsupport::readFile(tmp_.path() / "dialogs/panels");
                return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n;
            },
            15s);
    }
    // Put in place whole: the panel reads the file as soon as it is there.
    void answerPanel(const std::string& text) {
        testsupport::writeFile(tmp_.path() / "dialogs/answer.tmp", text);
        std::filesystem::rename(tmp_.path() / "dialogs/answer.tmp", tmp_.path() / "dialogs/answer");
    }

    static void expectSharedFailure(const Value::Dictionary& s) {
        ASSERT_TRUE(s.count("result"));
        EXPECT_EQ(s.at("result").stringValue(), "E_FAIL");
        EXPECT_EQ(s.at("errorCode").stringValue(), "HE00242E");
        EXPECT_EQ(s.at("errCode").stringValue(), "HE00242E");
        EXPECT_EQ(s.at("detailErrorInfo").stringValue(), "00000-0000000-HE00242E");
    }

    testsupport::TempDir tmp_;
    std::optional<testsupport::Child> harlune_;
    std::map<std::string, stavik::RequestClaim> claims_;
};

}  // namespace harlune::test
