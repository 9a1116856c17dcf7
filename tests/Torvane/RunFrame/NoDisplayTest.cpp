// Torvane started by a launcher where there is no display: one line says so and the launcher gets
// a result instead of a program that aborted.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "Process.h"
#include "TempDir.h"
#include "platform/Json.h"
#include "platform/PropertyList.h"

using platform::Value;
using A = Value::Array;
namespace fs = std::filesystem;

namespace {

TEST(NoDisplay, SaysSoAndWritesTheResult) {
    for (const char* request : {"[[\"AppProcessing\", \"30\"], [\"TransmissionType\", \"1\"]]", "[]"}) {
        SCOPED_TRACE(request);
        testsupport::TempDir home;
        auto r = testsupport::run({"python3", std::string(NORVO_PEERS_DIR) + "/torvane_launcher.py", "--program",
                                   TORVANE_PROGRAM, "--config-home", home.path().string(), "--timeout", "40",
                                   "--no-display", "--request", request});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto v = platform::json::parse(r.out);
        ASSERT_TRUE(v) << r.out;
        EXPECT_EQ((*v)["exit"], Value(1)) << r.err;
        const Value& pairs = (*v)["ReceiveData"];
        ASSERT_TRUE(pairs.isArray()) << r.out;
        ASSERT_GE(pairs.array().size(), 2u) << r.out;
        EXPECT_EQ(pairs.array()[0], Value(A{Value("ResultCode"), Value(-1)}));
        EXPECT_EQ(pairs.array()[1].array().at(0), Value("NoticeErrInfo"));
        EXPECT_NE(pairs.array()[1].array().at(1).stringValue().find("display"), std::string::npos);
        EXPECT_EQ((*v)["suite_keys"], Value(A{Value("ReceiveData")}));  // request keys gone
        EXPECT_FALSE(std::filesystem::exists(home.path() / "group.jp.norvo.torvane.plist.lock"));
        // One line on the error output, and no abort message from the toolkit.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("needs a display"), std::string::npos) << r.err;
    }
}

// The X server ends while a screen shows: Qt's X11 window system then exits the process itself.
// The launcher still gets an answer that names what happened, and no lock file stays.
TEST(NoDisplay, DisplayThatGoesAwayIsAnswered) {
    testsupport::TempDir dir;
    const fs::path config = dir.path() / "config";
    fs::create_directories(config);
    const fs::path suite = config / "group.jp.norvo.torvane.plist";
    testsupport::writeFile(suite,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>SendData</key><array>"
                           "<array><string>AppProcessing</string><string>20</string></array>"
                           "<array><string>TransmissionType</string><string>0</string></array>"
                           "<array><string>TransferInfo</string><string></string></array>"
                           "</array></dict></plist>\n");

    // Xvfb picks a free display and writes its number when it takes connections.
    auto xvfb = testsupport::Child::start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp"}, {}, dir.file("display"));
    ASSERT_TRUE(xvfb);
    std::string display;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            display = testsupport::readFile(dir.file("display"));
            return display.find('\n') != std::string::npos;
        },
        std::chrono::seconds(30)));
    display = ":" + display.substr(0, display.find('\n'));

    testsupport::RunOptions options;
    options.environment = {{"DISPLAY", display},
                           {"HOME", dir.path().string()},
                           {"XDG_CONFIG_HOME", config.string()},
                           {"XDG_RUNTIME_DIR", dir.path().string()}};
    options.unsetEnvironment = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    auto torvane = testsupport::Child::start({TORVANE_PROGRAM}, options, {}, dir.file("err"));
    ASSERT_TRUE(torvane);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(dir.file("err")).find("page InputPasswordViewController") != std::string::npos; },
        std::chrono::seconds(30)))
        << testsupport::readFile(dir.file("err"));
    xvfb->stop();

    const auto status = torvane->wait(std::chrono::seconds(30));
    const std::string err = testsupport::readFile(dir.file("err"));
    ASSERT_TRUE(status) << err;
    EXPECT_EQ(*status, 1) << err;
    EXPECT_NE(err.find("Torvane lost its display: the window system ended the run\n"), std::string::npos) << err;
    const auto plist = platform::plist::parse(testsupport::readFile(suite));
    ASSERT_TRUE(plist);
    EXPECT_EQ((*plist)["ReceiveData"],
              Value(A{Value(A{Value("ResultCode"), Value(-1)}),
                      Value(A{Value("NoticeErrInfo"), Value("Torvane lost its display: the window system ended the run")})}));
    EXPECT_FALSE(plist->dictionary().count("SendData"));
    EXPECT_FALSE(fs::exists(config / "group.jp.norvo.torvane.plist.lock"));
}

}  // namespace
