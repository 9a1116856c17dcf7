#include "quellbrook/HostManifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "TempDir.h"
#include "platform/Value.h"
#include "quellbrook/ExtensionHandler.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;

TEST(HostManifest, IsWrittenForTheBrowsersThatExistOrTheGivenFolders) {
    testsupport::TempDir tmp;
    const std::string config = tmp.file("config");
    fs::create_directories(config + "/chromium/NativeMessagingHosts");
    testsupport::writeFile(config + "/chromium/NativeMessagingHosts/org.norvo.quellbrook.json", "stale");
    fs::create_directories(config + "/google-chrome-unstable");
    fs::create_directories(config + "/unknown-browser");

    auto written = writeHostManifests("/opt/q/quellbrook-host", "abcdefghijklmnopabcdefghijklmnop", config);
    const std::vector<std::string> want = {config + "/chromium/NativeMessagingHosts/org.norvo.quellbrook.json",
                                           config + "/google-chrome-unstable/NativeMessagingHosts/org.norvo.quellbrook.json"};
    EXPECT_EQ(written, want);
    for (const auto& f : written) {
        auto j = nlohmann::json::parse(testsupport::readFile(f));
        EXPECT_EQ(j["name"], "org.norvo.quellbrook");
        EXPECT_EQ(j["path"], "/opt/q/quellbrook-host");
        EXPECT_EQ(j["type"], "stdio");
        EXPECT_EQ(j["allowed_origins"], nlohmann::json::array({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}));
        struct stat st{};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    EXPECT_FALSE(fs::exists(config + "/unknown-browser/NativeMessagingHosts"));

    // Named folders replace the table; one that cannot be written is skipped.
    testsupport::writeFile(tmp.file("file"), "");
    written = writeHostManifests("/h", "x", config, {tmp.file("profile"), tmp.file("file")});
    EXPECT_EQ(written, std::vector<std::string>{tmp.file("profile") + "/NativeMessagingHosts/org.norvo.quellbrook.json"});
}

TEST(LogText, MasksPasswordsAndShortensLongValues) {
    using platform::Value;
    const std::string longText(300, 'x');
    Value v(Value::Dictionary{
        {"password", Value("1234")},
        {"Password", Value("5678")},
        {"nested", Value(Value::Array{Value(Value::Dictionary{{"password", Value(Value::Dictionary{})}})})},
        {"reportData", Value(longText)},
        {"uid", Value("u1")},
    });
    const std::string text = logText(v);
    EXPECT_EQ(text.find("1234"), std::string::npos);
    EXPECT_EQ(text.find("5678"), std::string::npos);
    EXPECT_EQ(text.find(longText), std::string::npos);
    EXPECT_NE(text.find(std::string(256, 'x') + "...(300 bytes)"), std::string::npos) << text;
    EXPECT_NE(text.find("\"uid\":\"u1\""), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '*'), 24);
    // A cut never splits a character.
    std::string kana;
    for (int i = 0; i < 100; ++i) kana += "あ";
    EXPECT_EQ(logText(kana).substr(0, 255), kana.substr(0, 255));
    EXPECT_EQ(logText(kana)[255], '.');
}

}  // namespace
}  // namespace quellbrook
