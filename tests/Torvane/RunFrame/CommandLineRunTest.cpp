// The program with refused or impossible arguments or environment, traced: a refusal leaves the
// suite and the home as they were, and neither a refusal nor a window system that does not start
// or is refused opens a plugin folder, listens on a port or ends in an abort.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Process.h"
#include "TempDir.h"
#include "platform/PropertyList.h"

namespace fs = std::filesystem;

namespace {

const std::string kSuite =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>SendData</key><array><array><string>AppProcessing</string><string>30</string></array></array>"
    "</dict></plist>\n";

struct TracedRun {
    testsupport::RunResult result;
    std::string trace;
    std::string suite;                 // the suite's bytes afterwards
    std::set<std::string> homeFiles;  // everything in the home afterwards
};

// Runs Torvane under strace with a launcher's request in the suite and the offscreen window
// system, unless `environment` says otherwise.
TracedRun runTraced(const std::vector<std::string>& args, std::map<std::string, std::string> environment = {}) {
    testsupport::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / ".config");
    // Qt takes a runtime folder only with mode 0700; with another it falls back to the temporary folder.
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    testsupport::writeFile(home / ".config/group.jp.norvo.torvane.plist", kSuite);
    testsupport::RunOptions options;
    options.workingDirectory = dir.path().string();
    options.environment = {{"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"XDG_RUNTIME_DIR", (home / "run").string()},
                           {"QT_QPA_PLATFORM", "offscreen"}};
    for (auto& [name, value] : environment) options.environment[name] = value;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"};
    options.timeout = std::chrono::seconds(60);
    std::vector<std::string> argv = {"strace", "-f",     "-qq", "-o", dir.file("trace"),
                                     "-e",     "trace=open,openat,openat2,bind,listen,connect", TORVANE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    TracedRun run;
    run.result = testsupport::run(argv, options);
    run.trace = testsupport::readFile(dir.file("trace"));
    run.suite = testsupport::readFile(home / ".config/group.jp.norvo.torvane.plist");
    for (const auto& entry : fs::recursive_directory_iterator(home))
        run.homeFiles.insert(fs::relative(entry.path(), home).string());
    // Qt said nothing of its folders (a runtime folder it refused, one it made elsewhere).
    EXPECT_EQ(run.result.err.find("QStandardPaths:"), std::string::npos) << run.result.err;
    return run;
}

// Signals the traced processes got, SIGCHLD aside, and the end of one by a signal.
std::vector<std::string> signalsIn(const std::string& trace) {
    std::vector<std::string> found;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if ((line.find("--- SIG") != std::string::npos && line.find("--- SIGCHLD") == std::string::npos) ||
            line.find("+++ killed by") != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// The traced calls that must not happen: a listening or bound socket, a plugin folder, the test
// agent, or a file named by an argument.
std::vector<std::string> forbiddenCalls(const std::string& trace, const std::vector<std::string>& args) {
    std::vector<std::string> found;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        bool bad = line.find(" bind(") != std::string::npos || line.find(" listen(") != std::string::npos ||
                   line.find("testability") != std::string::npos;
        if (line.find(" open") != std::string::npos) {
            bad = bad || line.find("/plugins") != std::string::npos;
            for (const auto& a : args) bad = bad || line.find("\"" + a + "\"") != std::string::npos;
        }
        if (bad) found.push_back(line);
    }
    return found;
}

const std::set<std::string> kUntouched = {".config", ".config/group.jp.norvo.torvane.plist", "run"};

TEST(CommandLineRun, RefusedOrdersEndBeforeAnythingRuns) {
    std::vector<std::vector<std::string>> cases = {
        {"--style", "--platform", "-reverse"},
        {"-style", "-platformpluginpath", "-reverse"},
        {"-platform", "vnc"},
        {"--platform", "offscreen;vnc:size=800x600"},
        // Spellings of the VNC server that Qt reads with empty parts skipped.
        {"-platform", "::vnc"},
        {"-platform", ":vnc:port=5901"},
        {"--platform", ":VNC:size=10x10"},
        {"-platform", "nosuch;:vnc"},
    };
    for (const char* value : {"-platform", "-platformtheme", "-qwindowgeometry", "-qwindowtitle", "-qwindowicon",
                              "-session", "-style", "-display", "-geometry", "-title", "-icon", "-name", "-visual",
                              "-stylesheet", "-qmljsdebugger"}) {
        for (const char* refused : {"-testability", "-plugin", "-platformpluginpath"})
            cases.push_back({value, refused, "-reverse"});
    }
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        const TracedRun run = runTraced(args);
        EXPECT_EQ(run.result.exitCode, 2) << run.result.err;
        const std::string& err = run.result.err;
        const auto firstLine = err.substr(0, err.find('\n'));
        EXPECT_TRUE(firstLine.find("is refused") != std::string::npos ||
                    firstLine.find("would also read as its own option") != std::string::npos)
            << err;
        EXPECT_EQ(err.compare(firstLine.size(), 8, "\nusage: "), 0) << err;
        EXPECT_EQ(run.suite, kSuite);
        EXPECT_EQ(run.homeFiles, kUntouched);
        EXPECT_EQ(forbiddenCalls(run.trace, args), std::vector<std::string>{});
    }
}

TEST(CommandLineRun, VncInTheEnvironmentIsRefusedUnlessAnOptionChoosesAnother) {
    const TracedRun refused = runTraced({}, {{"QT_QPA_PLATFORM", "vnc"}});
    EXPECT_EQ(refused.result.exitCode, 2) << refused.result.err;
    EXPECT_EQ(refused.result.err.rfind("QT_QPA_PLATFORM=vnc is refused: ", 0), 0u) << refused.result.err;
    EXPECT_EQ(refused.suite, kSuite);
    EXPECT_EQ(refused.homeFiles, kUntouched);
    EXPECT_EQ(forbiddenCalls(refused.trace, {}), std::vector<std::string>{});
}

// The environment's ways to the network (the VNC server in any spelling Qt reads, input plugins
// other than the local ones: tuiotouch listens on UDP), to the test agent, and to an abort at Qt's
// first warning or critical message.
TEST(CommandLineRun, RefusedVariablesEndBeforeAnythingRuns) {
    const struct {
        std::string name;
        std::string value;
    } cases[] = {
        {"QT_QPA_PLATFORM", ":vnc"},
        {"QT_QPA_PLATFORM", "xcb;:vnc"},
        {"QT_QPA_PLATFORM", "::VNC:size=10x10"},
        {"QT_QPA_GENERIC_PLUGINS", "tuiotouch"},
        {"QT_QPA_GENERIC_PLUGINS", "evdevmouse,TuioTouch:udp=4000"},
        {"QT_LOAD_TESTABILITY", "1"},
        {"QT_FATAL_WARNINGS", "1"},
        {"QT_FATAL_WARNINGS", "yes"},
        {"QT_FATAL_CRITICALS", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        const TracedRun run = runTraced({}, {{c.name, c.value}});
        EXPECT_EQ(run.result.exitCode, 2) << run.result.err;
        const std::string& err = run.result.err;
        EXPECT_EQ(err.rfind(c.name + "=" + c.value + " is refused: ", 0), 0u) << err;
        EXPECT_NE(err.find("\nusage: "), std::string::npos) << err;
        EXPECT_EQ(run.suite, kSuite);
        EXPECT_EQ(run.homeFiles, kUntouched);
        EXPECT_EQ(forbiddenCalls(run.trace, {}), std::vector<std::string>{});
        EXPECT_EQ(signalsIn(run.trace), std::vector<std::string>{});
    }
}

// Sockets that reach the network: a TCP or UDP bind, or a listen. (udev's netlink socket, which
// the framebuffer and DRM window systems bind, is local.)
std::vector<std::string> networkCalls(const std::string& trace) {
    std::vector<std::string> found;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" listen(") != std::string::npos ||
            (line.find(" bind(") != std::string::npos && line.find("AF_INET") != std::string::npos))
            found.push_back(line);
    }
    return found;
}

// The launcher's answer of a run that showed nothing: -1 with `notice` in it, the request gone.
void expectNoDisplayAnswer(const TracedRun& run, const std::string& notice) {
    const auto plist = platform::plist::parse(run.suite);
    ASSERT_TRUE(plist) << run.suite;
    EXPECT_FALSE(plist->dictionary().count("SendData"));
    const auto& pairs = (*plist)["ReceiveData"].array();
    ASSERT_EQ(pairs.size(), 2u) << run.suite;
    EXPECT_EQ(pairs[0].array().at(1).integerValue(), -1);
    EXPECT_NE(pairs[1].array().at(1).stringValue().find(notice), std::string::npos) << run.suite;
    EXPECT_EQ(run.homeFiles, kUntouched);  // no lock file left
}

// A copy of Qt's own VNC plugin in a plugin folder of the environment, its metadata key and the
// name its factory answers to changed to `key`.
void writeRenamedVncPlugin(const fs::path& folder, const std::string& key) {
    std::string vnc = testsupport::readFile(TEST_QT_VNC_PLUGIN);
    ASSERT_EQ(key.size(), 3u);
    const std::pair<std::string, std::string> renames[] = {
        // The key in the plugin's metadata.
        {std::string("dKeys\x81" "cvnc"), "dKeys\x81" "c" + key},
        // The name its factory answers to, which the linker keeps as the end of this text.
        {std::string("qt.qpa.vnc\0", 11), "qt.qpa." + key + std::string(1, '\0')},
    };
    for (const auto& [from, to] : renames) {
        const auto at = vnc.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        vnc.replace(at, from.size(), to);
    }
    fs::create_directories(folder / "platforms");
    testsupport::writeFile(folder / "platforms" / ("libq" + key + "-copy.so"), vnc);
}

// Whatever spelled it, the window system Qt loaded is checked before the event loop, where the VNC
// server would open its port: Qt's own VNC plugin under another name, from a plugin folder of the
// environment, passes every check of the arguments. Under a name of its own it is refused by that
// name; under the name of one of Qt's own (a plugin folder of the environment comes first), by its
// file.
TEST(CommandLineRun, WindowSystemQtLoadedIsCheckedBeforeItListens) {
    const struct {
        std::string key;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        std::string refusal;
    } cases[] = {
        {"vnx", {"-platform", "vnx"}, {},
         "Torvane refuses the window system vnx: it is none of those that show the windows on this computer only\n"},
        {"xcb", {}, {{"QT_QPA_PLATFORM", "xcb"}},
         "Torvane refuses the window system xcb: its plugin {plugins}/platforms/libqxcb-copy.so is not one of Qt's "
         "own in " TEST_QT_PLATFORM_PLUGINS "\n"},
        {"xcb", {"-platform", "xcb"}, {},
         "Torvane refuses the window system xcb: its plugin {plugins}/platforms/libqxcb-copy.so is not one of Qt's "
         "own in " TEST_QT_PLATFORM_PLUGINS "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        testsupport::TempDir plugins;
        writeRenamedVncPlugin(plugins.path(), c.key);
        auto environment = c.environment;
        environment["QT_PLUGIN_PATH"] = plugins.path().string();
        std::string refusal = c.refusal;
        if (const auto at = refusal.find("{plugins}"); at != std::string::npos)
            refusal.replace(at, 9, fs::canonical(plugins.path()).string());

        const TracedRun run = runTraced(c.args, environment);
        EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
        EXPECT_NE(run.trace.find("libq" + c.key + "-copy.so"), std::string::npos);  // Qt did load it
        EXPECT_NE(run.result.err.find(refusal), std::string::npos) << run.result.err;
        expectNoDisplayAnswer(run, refusal.substr(0, refusal.size() - 1));
        EXPECT_EQ(networkCalls(run.trace), std::vector<std::string>{});
        EXPECT_EQ(signalsIn(run.trace), std::vector<std::string>{});
    }
}

// A window system Qt has no plugin for, or one that cannot reach its display: the launcher gets
// the answer of a run without a display, and the program ends with 1, not by an abort.
TEST(CommandLineRun, WindowSystemThatDoesNotStartIsAnsweredAsNoDisplay) {
    testsupport::TempDir devices;
    testsupport::writeFile(devices.path() / "kms.json", "{\"device\": \"" + devices.file("card0") + "\"}\n");
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
    } cases[] = {
        {{"-platform", "nosuch"}, {}},
        {{"--platform", "nosuch;alsonot:x"}, {}},
        {{}, {{"QT_QPA_PLATFORM", "nosuch"}}},
        {{"-platform", "xcb", "-display", "127.0.0.1:0.0"}, {}},
        // No framebuffer, no GPU: Qt's fatal message comes when the first window is made.
        {{"-platform", "linuxfb:fb=" + devices.file("fb0")}, {}},
        {{"-platform", "eglfs"},
         {{"QT_QPA_EGLFS_INTEGRATION", "eglfs_kms"}, {"QT_QPA_EGLFS_KMS_CONFIG", devices.file("kms.json")}}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        for (const auto& [name, value] : c.environment) shown += " " + name + "=" + value;
        SCOPED_TRACE(shown);
        const TracedRun run = runTraced(c.args, c.environment);
        ASSERT_EQ(run.result.exitCode, 1) << run.result.err;
        expectNoDisplayAnswer(run, "cannot open a display");
        EXPECT_NE(run.result.err.find("Torvane cannot open a display"), std::string::npos) << run.result.err;
        std::istringstream in(run.trace);
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.find(" listen("), std::string::npos) << line;
            EXPECT_EQ(line.find("SIGABRT"), std::string::npos) << line;
        }
        EXPECT_EQ(signalsIn(run.trace), std::vector<std::string>{});
    }
}

}  // namespace
