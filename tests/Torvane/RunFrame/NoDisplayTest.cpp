// Torvane started by a launcher where there is no display: one line says so and the launcher gets
// a result instead of a program that aborted.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PasswordLoginSuite.h"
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

// An X server of the test's own: Xvfb picks a free display and writes its number when it takes
// connections; `display` gets ":<number>". It keeps running as the last client leaves: a reset then
// would refuse or drop the next row's programs.
std::optional<testsupport::Child> startXvfb(const testsupport::TempDir& dir, std::string& display) {
    auto xvfb = testsupport::Child::start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset"}, {},
                                          dir.file("display"));
    if (!xvfb) return std::nullopt;
    const bool up = testsupport::waitUntil(
        [&] {
            display = testsupport::readFile(dir.file("display"));
            return display.find('\n') != std::string::npos;
        },
        std::chrono::seconds(30));
    if (!up) return std::nullopt;
    display = ":" + display.substr(0, display.find('\n'));
    return xvfb;
}

// Torvane on `display` with the request in `config`, its home `dir`, its error output in dir/err;
// started once its password screen shows.
std::optional<testsupport::Child> startOnDisplay(const testsupport::TempDir& dir, const fs::path& config,
                                                 const std::string& display,
                                                 const std::map<std::string, std::string>& environment = {}) {
    testsupport::RunOptions options;
    options.environment = {{"DISPLAY", display},
                           {"HOME", dir.path().string()},
                           {"XDG_CONFIG_HOME", config.string()},
                           {"XDG_RUNTIME_DIR", dir.path().string()}};
    options.environment.insert(environment.begin(), environment.end());
    options.unsetEnvironment = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    auto torvane = testsupport::Child::start({TORVANE_PROGRAM}, options, {}, dir.file("err"));
    if (!torvane) return std::nullopt;
    const bool shown = testsupport::waitUntil(
        [&] { return testsupport::readFile(dir.file("err")).find("page InputPasswordViewController") != std::string::npos; },
        std::chrono::seconds(30));
    if (!shown) return std::nullopt;
    return torvane;
}

// The windows on `display` as a person sees them: the screen's size, and each top-level window's
// size when it is mapped, and whether a dialog is mapped.
struct SeenWindows {
    int screenWidth = 0, screenHeight = 0;
    std::vector<std::pair<int, int>> mapped;
    bool dialog = false;
};

std::optional<SeenWindows> windowsOn(const std::string& display) {
    testsupport::RunOptions options;
    options.environment = {{"DISPLAY", display}};
    const auto listed = testsupport::run({TEST_X_WINDOWS}, options);
    if (listed.exitCode != 0) return std::nullopt;
    SeenWindows seen;
    std::istringstream in(listed.out);
    for (std::string kind; in >> kind;) {
        if (kind == "screen") {
            in >> seen.screenWidth >> seen.screenHeight;
        } else {
            int mapped = 0, width = 0, height = 0, dialog = 0;
            in >> mapped >> width >> height >> dialog;
            if (mapped) seen.mapped.emplace_back(width, height);
            seen.dialog = seen.dialog || (mapped && dialog);
        }
    }
    return seen;
}

// Each mapped window within the screen, and no speck.
void expectSeeable(const SeenWindows& seen) {
    for (const auto& [width, height] : seen.mapped) {
        EXPECT_LE(width, seen.screenWidth);
        EXPECT_LE(height, seen.screenHeight);
        EXPECT_GE(width, 64);
        EXPECT_GE(height, 48);
    }
}

// The variables by which Qt sizes the windows, on an X display: a value Qt takes that no real
// screen has (zero and below among them, where Qt maps no window or one of 65,535 pixels square)
// is refused at start in one line, the request left for the launcher; any other shows the first
// screen in a window a person can see: mapped, no larger than the screen, and not a speck.
TEST(NoDisplay, SizeVariablesShowOnlyWindowsAPersonCanSee) {
    testsupport::TempDir server;
    std::string display;
    auto xvfb = startXvfb(server, display);
    ASSERT_TRUE(xvfb);
    const struct {
        std::string name;
        std::string value;
        bool refused;
    } cases[] = {
        {"QT_SCALE_FACTOR", "0", true},        {"QT_SCALE_FACTOR", "-1", true},
        {"QT_SCALE_FACTOR", "-0.01", true},    {"QT_SCALE_FACTOR", "-inf", true},
        {"QT_SCALE_FACTOR", "inf", true},      {"QT_SCALE_FACTOR", "nan", true},
        {"QT_SCALE_FACTOR", "-0", true},       {"QT_SCREEN_SCALE_FACTORS", "screen=inf", true},
        {"QT_FONT_DPI", "0x1000", true},       {"QT_SCALE_FACTOR", "2", false},
        {"QT_SCALE_FACTOR", " 0.5 ", false},   {"QT_SCALE_FACTOR", "0x10", false},
        {"QT_SCREEN_SCALE_FACTORS", "screen=1.5", false},
        {"QT_SCREEN_SCALE_FACTORS", "screen=-1", true},
        {"QT_FONT_DPI", "0300", false},
        // Within the bounds, yet larger than this screen (1280 x 1024) at the window's own size.
        {"QT_SCALE_FACTOR", "4", false},       {"QT_SCALE_FACTOR", "8", false},
        {"QT_SCREEN_SCALE_FACTORS", "3", false},
        {"QT_FONT_DPI", "768", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        testsupport::TempDir dir;
        const fs::path config = dir.path() / "config";
        fs::create_directories(config);
        testsupport::writeFile(config / "group.jp.norvo.torvane.plist", kPasswordLoginSuite);
        testsupport::RunOptions options;
        options.environment = {{"DISPLAY", display},
                               {"HOME", dir.path().string()},
                               {"XDG_CONFIG_HOME", config.string()},
                               {"XDG_RUNTIME_DIR", dir.path().string()},
                               {c.name, c.value}};
        options.unsetEnvironment = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        auto torvane = testsupport::Child::start({TORVANE_PROGRAM}, options, {}, dir.file("err"));
        ASSERT_TRUE(torvane);
        std::optional<int> ended;
        const bool settled = testsupport::waitUntil(
            [&] {
                ended = torvane->wait(std::chrono::milliseconds(0));
                return ended || testsupport::readFile(dir.file("err")).find("page InputPasswordViewController") !=
                                    std::string::npos;
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(settled) << testsupport::readFile(dir.file("err"));
        if (ended) {
            const std::string err = testsupport::readFile(dir.file("err"));
            EXPECT_TRUE(c.refused) << err;
            EXPECT_EQ(*ended, 2) << err;
            EXPECT_EQ(err.rfind(c.name + "=" + c.value + " is refused: ", 0), 0u) << err;
            EXPECT_EQ(testsupport::readFile(config / "group.jp.norvo.torvane.plist"), kPasswordLoginSuite);
            continue;
        }
        EXPECT_FALSE(c.refused) << "it shows its first screen";
        // Qt maps the window as the first screen shows; a window never mapped shows nothing.
        std::optional<SeenWindows> seen;
        testsupport::waitUntil([&] { return (seen = windowsOn(display)) && !seen->mapped.empty(); },
                               std::chrono::seconds(10));
        torvane->stop();
        if (!seen || seen->mapped.empty()) {
            ADD_FAILURE() << "no window mapped";
            continue;
        }
        expectSeeable(*seen);
    }
}

// An alert, shown as a person sees it (no alert script), at each size Torvane lets Qt take: it
// keeps to the screen with its button on it, and Return answers it. The request is empty, so the
// alert "no request" shows first and the run ends with 210001 once it is answered.
TEST(NoDisplay, AlertsKeepToTheScreenAtAnySize) {
    testsupport::TempDir server;
    std::string display;
    auto xvfb = startXvfb(server, display);
    ASSERT_TRUE(xvfb);
    testsupport::RunOptions typing;
    typing.environment = {{"DISPLAY", display}};
    const std::pair<std::string, std::string> sizes[] = {
        {"QT_SCALE_FACTOR", "1"},         {"QT_SCALE_FACTOR", "4"}, {"QT_SCALE_FACTOR", "8"},
        {"QT_SCREEN_SCALE_FACTORS", "3"}, {"QT_FONT_DPI", "768"},
    };
    for (const auto& [name, value] : sizes) {
        SCOPED_TRACE(name + "=" + value);
        testsupport::TempDir dir;
        const fs::path config = dir.path() / "config";
        fs::create_directories(config);
        const fs::path suite = config / "group.jp.norvo.torvane.plist";
        ASSERT_TRUE(platform::plist::writeFile(suite.string(), Value(Value::Dictionary{{"SendData", Value(A{})}})));
        testsupport::RunOptions options;
        options.environment = {{"DISPLAY", display},
                               {"HOME", dir.path().string()},
                               {"XDG_CONFIG_HOME", config.string()},
                               {"XDG_RUNTIME_DIR", dir.path().string()},
                               {name, value}};
        options.unsetEnvironment = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TORVANE_ALERT_SCRIPT"};
        auto torvane = testsupport::Child::start({TORVANE_PROGRAM}, options, {}, dir.file("err"));
        ASSERT_TRUE(torvane);
        // The main window shows for a moment before the alert.
        std::optional<SeenWindows> seen;
        testsupport::waitUntil([&] { return (seen = windowsOn(display)) && seen->dialog; }, std::chrono::seconds(30));
        if (!seen || !seen->dialog) {
            torvane->stop();
            ADD_FAILURE() << "no alert mapped\n" << testsupport::readFile(dir.file("err"));
            continue;
        }
        expectSeeable(*seen);
        const auto typed = testsupport::run({TEST_XTEST_TYPE, "\n"}, typing);
        EXPECT_EQ(typed.exitCode, 0) << typed.err;
        const auto ended = torvane->wait(std::chrono::seconds(30));
        if (!ended) torvane->stop();
        const std::string err = testsupport::readFile(dir.file("err"));
        ASSERT_TRUE(ended) << "Return did not answer the alert\n" << err;
        EXPECT_EQ(*ended, 0) << err;
        const auto written = platform::plist::parse(testsupport::readFile(suite));
        ASSERT_TRUE(written) << err;
        const Value& result = (*written)["ReceiveData"];
        ASSERT_TRUE(result.isArray() && !result.array().empty()) << err;
        EXPECT_EQ(result.array()[0], Value(A{Value("ResultCode"), Value(210001)})) << err;
    }
}

// The X server ends while a screen shows: Qt's X11 window system then exits the process itself.
// The launcher still gets an answer that names what happened, and no lock file stays.
TEST(NoDisplay, DisplayThatGoesAwayIsAnswered) {
    testsupport::TempDir dir;
    const fs::path config = dir.path() / "config";
    fs::create_directories(config);
    const fs::path suite = config / "group.jp.norvo.torvane.plist";
    testsupport::writeFile(suite, kPasswordLoginSuite);
    std::string display;
    auto xvfb = startXvfb(dir, display);
    ASSERT_TRUE(xvfb);
    auto torvane = startOnDisplay(dir, config, display);
    ASSERT_TRUE(torvane) << testsupport::readFile(dir.file("err"));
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

// Qt's debug categories switched on by each source Qt reads its logging rules from, while a
// password is typed with real key events on an X display: what is typed appears nowhere, neither
// on the error output (one category prints every key event with its text) nor in any file of the
// home. The keys reach the screen: Tab and space go on to a button, whose alert the script answers.
TEST(NoDisplay, WhatIsTypedIsNeverLoggedWhateverQtsLoggingRules) {
    const std::string marker = "kx47qz9w";  // typed as the password
    const std::string rules = "[Rules]\n*.debug=true\n*.info=true\n";
    testsupport::TempDir server;
    std::string display;
    auto xvfb = startXvfb(server, display);
    ASSERT_TRUE(xvfb);
    testsupport::RunOptions typing;
    typing.environment = {{"DISPLAY", display}};
    for (const std::string source : {"QT_LOGGING_RULES", "QT_LOGGING_CONF", "qtlogging.ini"}) {
        SCOPED_TRACE(source);
        testsupport::TempDir dir;
        const fs::path config = dir.path() / "config";
        fs::create_directories(config / "QtProject");
        testsupport::writeFile(config / "group.jp.norvo.torvane.plist", kPasswordLoginSuite);
        testsupport::writeFile(dir.path() / "alerts", "");
        std::map<std::string, std::string> environment = {{"TORVANE_ALERT_SCRIPT", dir.file("alerts")}};
        if (source == "QT_LOGGING_RULES") environment["QT_LOGGING_RULES"] = "*.debug=true;*.info=true";
        if (source == "QT_LOGGING_CONF") {
            testsupport::writeFile(dir.path() / "rules.ini", rules);
            environment["QT_LOGGING_CONF"] = dir.file("rules.ini");
        }
        if (source == "qtlogging.ini") testsupport::writeFile(config / "QtProject/qtlogging.ini", rules);
        auto torvane = startOnDisplay(dir, config, display, environment);
        ASSERT_TRUE(torvane) << testsupport::readFile(dir.file("err"));
        // The password, then on through the controls with Tab, pressing each with space: one is a
        // button whose alert shows once the keys before it have been handled.
        std::string keys = marker;
        for (int control = 0; control < 6; ++control) keys += "\t ";
        const auto typed = testsupport::run({TEST_XTEST_TYPE, keys}, typing);
        ASSERT_EQ(typed.exitCode, 0) << typed.err;
        EXPECT_TRUE(testsupport::waitUntil([&] { return fs::exists(dir.file("alerts.presented")); },
                                           std::chrono::seconds(30)))
            << testsupport::readFile(dir.file("err"));
        torvane->stop();

        const std::string err = testsupport::readFile(dir.file("err"));
        EXPECT_EQ(err.find(marker), std::string::npos) << err;
        for (const char c : marker) EXPECT_EQ(err.find(std::string("\"") + c + "\""), std::string::npos) << err;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (entry.is_regular_file() && entry.path().filename() != "err") {
                EXPECT_EQ(testsupport::readFile(entry.path()).find(marker), std::string::npos) << entry.path();
            }
        }
    }
}

}  // namespace
