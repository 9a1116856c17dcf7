// The program with refused or impossible arguments or environment, traced: a refusal leaves the
// suite and the home as they were, and neither a refusal nor a window system that does not start
// or is refused opens a plugin folder, listens on a port or ends in an abort.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PasswordLoginSuite.h"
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

// The options of a run of Torvane in a home of its own in `dir`, which holds a launcher's request
// (`suite`), with the offscreen window system unless `environment`, set over the rest, says otherwise.
testsupport::RunOptions runInHome(const testsupport::TempDir& dir, const std::string& suite,
                                  const std::map<std::string, std::string>& environment) {
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / ".config");
    // Qt takes a runtime folder only with mode 0700; with another it falls back to the temporary folder.
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    testsupport::writeFile(home / ".config/group.jp.norvo.torvane.plist", suite);
    testsupport::RunOptions options;
    options.workingDirectory = dir.path().string();
    options.environment = {{"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"XDG_RUNTIME_DIR", (home / "run").string()},
                           {"QT_QPA_PLATFORM", "offscreen"}};
    for (auto& [name, value] : environment) options.environment[name] = value;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"};
    options.timeout = std::chrono::seconds(60);
    return options;
}

// Runs Torvane (`program`) under strace with a launcher's request (`suite`) and the offscreen
// window system, unless `environment` says otherwise; in `workingFolder` where one is given.
TracedRun runTraced(const std::vector<std::string>& args, std::map<std::string, std::string> environment = {},
                    const std::string& suite = kSuite, const std::string& program = TORVANE_PROGRAM,
                    const std::string& workingFolder = {}) {
    testsupport::TempDir dir;
    const fs::path home = dir.path() / "home";
    testsupport::RunOptions options = runInHome(dir, suite, environment);
    if (!workingFolder.empty()) options.workingDirectory = workingFolder;
    std::vector<std::string> argv = {"strace", "-f",     "-qq", "-o", dir.file("trace"),
                                     "-e",     "trace=open,openat,openat2,bind,listen,connect", program};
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

// A run's arguments and variables, for a trace.
std::string shownRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment) {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    for (const auto& [name, value] : environment) shown += " " + name + "=" + value;
    return shown;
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

// A copy of one of Qt's plugins (`file`, its class `className`) that answers to `key` in place of
// `ownKey`: the key in its metadata (the class name beside it cut or filled with 'X', so that the
// metadata keeps its size), and the name its factory compares the requested key with, which the
// call takes as a length and an address (`mov $length,%esi; lea name(%rip),%rdx`; in Qt's plugins
// an address in the code and read-only data is the file offset). With `hideMetadataFunction`, the
// function that gives Qt the metadata of a loaded plugin is renamed too: Qt reads it from the file.
void writePluginCopy(const fs::path& to, const std::string& file, std::string className,
                     const std::string& ownKey, const std::string& key, bool hideMetadataFunction) {
    std::string bytes = testsupport::readFile(file);
    // Each is a short text of CBOR (under 24 bytes), the class name after it is cut or filled too.
    ASSERT_LT(std::max({className.size(), ownKey.size(), key.size(), className.size() + ownKey.size() - key.size()}),
              24u);
    const auto text = [](const std::string& t) { return std::string(1, static_cast<char>(0x60 + t.size())) + t; };
    const auto metadata = [&](const std::string& cls, const std::string& k) {
        return "\x03" + text(cls) + "\x04\xa1" + text("Keys") + "\x81" + text(k) + "\xff";
    };
    const std::string from = metadata(className, ownKey);
    className.resize(className.size() + ownKey.size() - key.size(), 'X');
    const auto at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << file;
    bytes.replace(at, from.size(), metadata(className, key));

    std::string call = "\xbe" + std::string(4, '\0') + "\x48\x8d\x15";
    call[1] = static_cast<char>(ownKey.size());
    std::vector<std::pair<std::size_t, std::size_t>> compares;  // the call, the name
    for (auto pos = bytes.find(call); pos != std::string::npos && pos + 12 <= bytes.size();
         pos = bytes.find(call, pos + 1)) {
        std::int32_t offset = 0;
        std::memcpy(&offset, bytes.data() + pos + 8, sizeof offset);
        const auto name = static_cast<long long>(pos) + 12 + offset;
        if (name >= 0 && static_cast<std::size_t>(name) + key.size() <= bytes.size() &&
            bytes.compare(static_cast<std::size_t>(name), ownKey.size(), ownKey) == 0)
            compares.emplace_back(pos, static_cast<std::size_t>(name));
    }
    ASSERT_EQ(compares.size(), 1u) << file;
    bytes[compares[0].first + 1] = static_cast<char>(key.size());
    bytes.replace(compares[0].second, key.size(), key);

    if (hideMetadataFunction) {
        const std::string function = "qt_plugin_query_metadata_v2";
        const auto named = bytes.find(function);
        ASSERT_NE(named, std::string::npos) << file;
        bytes[named + function.size() - 1] = '0';
    }
    fs::create_directories(to.parent_path());
    testsupport::writeFile(to, bytes);
}

// The scripts that end a run of kPasswordLoginSuite, written in `dir`: a screen script cancels its
// screen and the alert script answers "end the run". The run goes through the event loop, where
// Qt's VNC server opens its port, and ends by itself.
std::map<std::string, std::string> cancellingScripts(const testsupport::TempDir& dir) {
    testsupport::writeFile(dir.path() / "alerts", "");
    testsupport::writeFile(dir.path() / "screens.json",
                           "[{\"screen\": \"InputPasswordViewController\", \"steps\": [{\"press\": \"cancelButton\"}]}]");
    return {{"TORVANE_ALERT_SCRIPT", dir.file("alerts")}, {"TORVANE_SCREEN_SCRIPT", dir.file("screens.json")}};
}

// A copy of the program in `folder`, with its resources: Qt searches the program's folder for
// plugins too, after its own.
std::string programIn(const fs::path& folder) {
    const fs::path program = TORVANE_PROGRAM;
    fs::copy_file(program, folder / program.filename());
    fs::create_directory_symlink(program.parent_path() / "Torvane.resources", folder / "Torvane.resources");
    return (folder / program.filename()).string();
}

// Whatever spelled it, the window system Qt loaded is checked before the event loop, where the VNC
// server would open its port: Qt's own VNC plugin under another name, from the one folder Qt
// searches besides its own, passes every check of the arguments. Under a name of its own it is
// refused by that name; under a name Torvane lets through (Debian's Qt here has no wayland plugin,
// and its xcb one fails without a display), by its file, which does not give its metadata to a
// loaded plugin's caller.
TEST(CommandLineRun, WindowSystemQtLoadedIsCheckedBeforeItListens) {
    const struct {
        std::string key;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        std::string refusal;
    } cases[] = {
        {"vnx", {"-platform", "vnx"}, {},
         "Torvane refuses the window system vnx: it is none of those that show the windows on this computer only\n"},
        {"wayland", {}, {{"QT_QPA_PLATFORM", "xcb;wayland"}},
         "Torvane refuses the window system wayland: its plugin {plugins}/platforms/libqwayland-copy.so is not one "
         "of Qt's own in " TEST_QT_PLATFORM_PLUGINS "\n"},
        {"wayland", {"-platform", "xcb;wayland"}, {},
         "Torvane refuses the window system wayland: its plugin {plugins}/platforms/libqwayland-copy.so is not one "
         "of Qt's own in " TEST_QT_PLATFORM_PLUGINS "\n"},
    };
    // Where Qt has a wayland plugin of its own, Qt takes that one.
    bool qtsOwnWayland = false;
    for (const auto& entry : fs::directory_iterator(TEST_QT_PLATFORM_PLUGINS))
        qtsOwnWayland = qtsOwnWayland || entry.path().filename().string().rfind("libqwayland", 0) == 0;
    for (const auto& c : cases) {
        if (c.key == "wayland" && qtsOwnWayland) continue;
        SCOPED_TRACE(c.key);
        testsupport::TempDir folder;
        const std::string program = programIn(folder.path());
        writePluginCopy(folder.path() / "platforms" / ("libq" + c.key + "-copy.so"), TEST_QT_VNC_PLUGIN,
                        "QVncIntegrationPlugin", "vnc", c.key, true);
        auto environment = cancellingScripts(folder);
        environment.insert(c.environment.begin(), c.environment.end());
        std::string refusal = c.refusal;
        if (const auto at = refusal.find("{plugins}"); at != std::string::npos)
            refusal.replace(at, 9, fs::canonical(folder.path()).string());

        const TracedRun run = runTraced(c.args, environment, kPasswordLoginSuite, program);
        EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
        EXPECT_NE(run.trace.find("libq" + c.key + "-copy.so"), std::string::npos);  // Qt did load it
        EXPECT_NE(run.result.err.find(refusal), std::string::npos) << run.result.err;
        expectNoDisplayAnswer(run, refusal.substr(0, refusal.size() - 1));
        EXPECT_EQ(networkCalls(run.trace), std::vector<std::string>{});
        EXPECT_EQ(signalsIn(run.trace), std::vector<std::string>{});
    }
    if (qtsOwnWayland) GTEST_SKIP() << "Qt has a wayland plugin of its own here";
}

// Plugin folders of the environment are not searched: neither Qt's VNC plugin under the name of a
// window system Torvane lets through, nor its network touch plugin under the name of a local input
// plugin, runs, though Qt would take either before its own. A run given QT_QPA_PLATFORM="xcb;wayland"
// without a display ends as one without a display; one given the input plugin goes on with Qt's own.
TEST(CommandLineRun, PluginFoldersOfTheEnvironmentAreIgnored) {
    const struct {
        std::string shown;
        std::string variable;  // names the folder
        std::string folder;    // under the temporary folder
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        bool showsScreen;  // the run goes on to its first screen
    } cases[] = {
        {"QT_PLUGIN_PATH, QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "", {}, {{"QT_QPA_PLATFORM", "xcb;wayland"}}, false},
        {"QT_PLUGIN_PATH, -platform", "QT_PLUGIN_PATH", "", {"-platform", "xcb;wayland"}, {}, false},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "platforms", {},
         {{"QT_QPA_PLATFORM", "xcb;wayland"}, {"DISPLAY", ":99"}}, false},
        {"QT_PLUGIN_PATH, QT_QPA_GENERIC_PLUGINS", "QT_PLUGIN_PATH", "", {},
         {{"QT_QPA_GENERIC_PLUGINS", "libinput"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testsupport::TempDir plugins;
        writePluginCopy(plugins.path() / "platforms/libqwayland-copy.so", TEST_QT_VNC_PLUGIN, "QVncIntegrationPlugin",
                        "vnc", "wayland", true);
        writePluginCopy(plugins.path() / "generic/liblibinput-copy.so", TEST_QT_TUIO_PLUGIN, "QTuioTouchPlugin",
                        "TuioTouch", "libinput", true);
        auto environment = cancellingScripts(plugins);
        environment.insert(c.environment.begin(), c.environment.end());
        environment[c.variable] = (plugins.path() / c.folder).string();

        const TracedRun run = runTraced(c.args, environment, kPasswordLoginSuite);
        const std::string& err = run.result.err;
        EXPECT_EQ(err.rfind("Torvane ignores " + c.variable +
                                ": it loads no Qt plugin from a folder the environment names\n",
                            0),
                  0u)
            << err;
        EXPECT_EQ(run.trace.find("-copy.so"), std::string::npos);  // not even read
        EXPECT_EQ(networkCalls(run.trace), std::vector<std::string>{});
        EXPECT_EQ(signalsIn(run.trace), std::vector<std::string>{});
        if (c.showsScreen) {
            EXPECT_EQ(run.result.exitCode, 0) << err;
            EXPECT_NE(err.find("page InputPasswordViewController"), std::string::npos) << err;
        } else {
            EXPECT_EQ(run.result.exitCode, 1) << err;
            EXPECT_NE(err.find("Torvane cannot open a display"), std::string::npos) << err;
            expectNoDisplayAnswer(run, "cannot open a display");
        }
    }
}

// A qt.conf beside the program would replace Qt's own plugin folder with the one it names, both
// where Qt loads its plugins from and the folder the window system's check trusts: Qt's VNC plugin
// keyed xcb there would listen, and a folder of links to Qt's own files would make Qt's own plugin
// look foreign. Such a run is refused before the application object is made, whichever of the
// names Qt 6 reads holds the file and whatever it is (a link too), and nothing the file names is
// read.
TEST(CommandLineRun, QtConfBesideTheProgramIsRefusedBeforeQtReadsIt) {
    const struct {
        std::string shown;
        std::string name;  // beside the program
        bool link;         // a link to the file, which lies elsewhere
        bool linksToQtsOwn;  // the folder it names holds links to Qt's own plugins, else a VNC copy keyed xcb
        std::map<std::string, std::string> environment;
    } cases[] = {
        {"qt.conf, Qt's VNC plugin keyed xcb", "qt.conf", false, false, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":99"}}},
        {"qt6.conf, Qt's VNC plugin keyed xcb", "qt6.conf", false, false, {{"QT_QPA_PLATFORM", "xcb"}}},
        {"qt.conf, links to Qt's own plugins", "qt.conf", false, true, {}},
        {"a link named qt.conf, links to Qt's own plugins", "qt.conf", true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testsupport::TempDir folder;
        const std::string program = programIn(folder.path());
        testsupport::TempDir plugins;
        if (c.linksToQtsOwn) {
            fs::create_directories(plugins.path() / "platforms");
            for (const auto& entry : fs::directory_iterator(TEST_QT_PLATFORM_PLUGINS))
                fs::create_symlink(entry.path(), plugins.path() / "platforms" / entry.path().filename());
        } else {
            writePluginCopy(plugins.path() / "platforms/libqxcb-copy.so", TEST_QT_VNC_PLUGIN, "QVncIntegrationPlugin",
                            "vnc", "xcb", false);
        }
        const std::string conf = "[Paths]\nPlugins=" + plugins.path().string() + "\n";
        if (c.link) {
            testsupport::writeFile(plugins.path() / "qt.conf", conf);
            fs::create_symlink(plugins.path() / "qt.conf", folder.path() / c.name);
        } else {
            testsupport::writeFile(folder.path() / c.name, conf);
        }
        auto environment = cancellingScripts(folder);
        environment.insert(c.environment.begin(), c.environment.end());
        const std::string refusal = "Torvane refuses to run with " + (fs::canonical(folder.path()) / c.name).string() +
                                    " beside it: Qt would take the folder it loads its plugins from, the window "
                                    "system's included, from that file";

        const TracedRun run = runTraced({}, environment, kPasswordLoginSuite, program);
        EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
        EXPECT_NE(run.result.err.find(refusal + "\n"), std::string::npos) << run.result.err;
        expectNoDisplayAnswer(run, refusal);
        EXPECT_EQ(run.trace.find(plugins.path().string()), std::string::npos);  // not even read
        EXPECT_EQ(run.trace.find("/" + c.name + "\""), std::string::npos);
        EXPECT_EQ(networkCalls(run.trace), std::vector<std::string>{});
        EXPECT_EQ(signalsIn(run.trace), std::vector<std::string>{});
    }
}

// Why this process cannot hide /proc from a child (a mount namespace with a file system over /proc
// needs root), or empty.
std::string whyProcCannotBeHidden() {
    if (geteuid() != 0) return "hiding /proc from the program takes root (unshare -m and a mount over /proc)";
    const auto probe = testsupport::run({"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc"});
    if (probe.exitCode != 0) return "unshare -m with a mount over /proc failed here: " + probe.err;
    return {};
}

// The arguments of a run of `program` started as `argv0` with /proc hidden (a mount namespace of
// its own, an empty file system over /proc), for runTraced's program "unshare".
std::vector<std::string> withoutProc(const std::string& argv0, const std::string& program) {
    return {"-m", "bash", "-c", "mount -t tmpfs none /proc || exit 99; name=$1; shift; exec -a \"$name\" \"$@\"",
            "bash", argv0, program};
}

// Without /proc (a chroot, some sandboxes) Qt takes the program's folder from the name it was
// started as: the file it names, the first of that name in PATH, else the working folder. Each
// row offers Qt a qt.conf naming a folder of the user's (links to Qt's own window-system plugins,
// so that a run that took it would go on normally) in the folder Qt would take: the run is refused
// before Qt reads it, and answers the launcher; where Qt would take the program's own folder, the
// run goes on, and the qt.conf in the working folder is not read either.
TEST(CommandLineRun, ProgramFolderWithoutProcIsTheOneQtTakes) {
    if (const std::string why = whyProcCannotBeHidden(); !why.empty()) GTEST_SKIP() << why;
    const std::string real = fs::canonical(TORVANE_PROGRAM).string();
    const struct {
        std::string shown;
        std::string argv0;            // {copy}: the copy of the program beside a qt.conf
        std::string path;             // PATH; {copy}: the copy's folder
        bool copyBesideQtConf;        // the program runs from a copy with a qt.conf beside it
        std::string refusal;          // {work}, {copy}: those folders; empty: the run goes on
    } cases[] = {
        {"a name that leads to no file", "no-such-name", "/usr/bin:/bin", false,
         "Torvane cannot tell its own folder, and Qt would take the working folder for it, reading a qt.conf and "
         "plugins there: without /proc Qt finds the program by the name it was started as, no-such-name, and that "
         "leads to no file"},
        {"a path to no file", "./bin/torvane", "/usr/bin:/bin", false,
         "Torvane cannot tell its own folder, and Qt would take the working folder for it, reading a qt.conf and "
         "plugins there: without /proc Qt finds the program by the name it was started as, ./bin/torvane, and that "
         "leads to no file"},
        {"another program in the working folder", "./torvane", "/usr/bin:/bin", false,
         "Torvane refuses to run as ./torvane: Qt would take {work}/torvane, which is not the program, for the "
         "program's file, and read a qt.conf and plugins in its folder"},
        {"the copy by its path", "{copy}", "/usr/bin:/bin", true,
         "Torvane refuses to run with {copy}/qt.conf beside it: Qt would take the folder it loads its plugins from, "
         "the window system's included, from that file"},
        {"the copy by its name in PATH", "Torvane", "{copy}:/usr/bin", true,
         "Torvane refuses to run with {copy}/qt.conf beside it: Qt would take the folder it loads its plugins from, "
         "the window system's included, from that file"},
        {"the program by its path", real, "/usr/bin:/bin", false, ""},
        {"the program by its name in PATH", fs::path(real).filename().string(),
         "/usr/bin:" + fs::path(real).parent_path().string(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testsupport::TempDir work, copy, plugins;
        const std::string workFolder = fs::canonical(work.path()).string();
        const std::string copyFolder = fs::canonical(copy.path()).string();
        fs::create_directories(plugins.path() / "platforms");
        for (const auto& entry : fs::directory_iterator(TEST_QT_PLATFORM_PLUGINS))
            fs::create_symlink(entry.path(), plugins.path() / "platforms" / entry.path().filename());
        const std::string conf = "[Paths]\nPlugins=" + plugins.path().string() + "\n";
        testsupport::writeFile(work.path() / "qt.conf", conf);
        // Another program, executable, in the working folder.
        fs::copy_file("/bin/true", work.path() / "torvane");
        std::string program = real;
        if (c.copyBesideQtConf) {
            program = programIn(copy.path());
            testsupport::writeFile(copy.path() / "qt.conf", conf);
        }
        const auto fill = [&](std::string text) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{copy}", copyFolder},
                                             {"{work}", workFolder}}) {
                for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                    text.replace(at, key.size(), value);
            }
            return text;
        };
        const std::string argv0 = c.argv0 == "{copy}" ? program : c.argv0;
        auto environment = cancellingScripts(work);
        environment["PATH"] = fill(c.path);
        // strace itself is found before the run's PATH takes effect.
        const TracedRun run = runTraced(withoutProc(argv0, program), environment, kPasswordLoginSuite, "unshare",
                                        work.path().string());
        const std::string& err = run.result.err;
        EXPECT_EQ(run.trace.find(plugins.path().string()), std::string::npos);  // not even read
        EXPECT_EQ(signalsIn(run.trace), std::vector<std::string>{});
        if (c.refusal.empty()) {
            EXPECT_EQ(run.result.exitCode, 0) << err;
            EXPECT_NE(err.find("page InputPasswordViewController"), std::string::npos) << err;
            continue;
        }
        const std::string refusal = fill(c.refusal);
        EXPECT_EQ(run.result.exitCode, 1) << err;
        EXPECT_NE(err.find(refusal + "\n"), std::string::npos) << err;
        expectNoDisplayAnswer(run, refusal);
    }
}

// Files that the window system's arguments or Qt's variables name, which Qt would wait on for
// ever (a FIFO nobody writes), read without end (/dev/zero) or trust to an abort (a keyboard map
// claiming billions of keys): the run is refused before Qt opens them, with one line, the suite as
// it was. The same arguments naming a file Qt can read go on.
TEST(CommandLineRun, FilesQtWouldWaitOnOrReadWithoutEndAreRefused) {
    testsupport::TempDir files;
    const std::string fifo = files.file("fifo"), keymap = files.file("keys.qmap"), json = files.file("screens.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A map's header: its magic, version 1, 0xFFFFFFF0 keys, no compositions (big-endian).
    testsupport::writeFile(keymap, std::string("QMAP\0\0\0\1\xff\xff\xff\xf0\0\0\0\0", 16));
    testsupport::writeFile(json, "{\"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, \"width\": 1024, \"height\": 768, "
                                 "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n");
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        std::string refused;  // how the line begins; empty: the run goes on to its first screen
    } cases[] = {
        {{"-platform", "offscreen:configfile=" + fifo}, {}, "option -platform offscreen:configfile=" + fifo},
        {{"-platform", "offscreen:configfile=/dev/zero"}, {}, "option -platform offscreen:configfile=/dev/zero"},
        {{"--platform", "nosuch;OFFSCREEN::configfile=" + fifo}, {},
         "option --platform nosuch;OFFSCREEN::configfile=" + fifo},
        {{}, {{"QT_QPA_PLATFORM", "offscreen:configfile=" + fifo}}, "QT_QPA_PLATFORM=offscreen:configfile=" + fifo},
        {{"-platform", "linuxfb:fb=" + fifo}, {}, "option -platform linuxfb:fb=" + fifo},
        {{}, {{"QT_LOGGING_CONF", fifo}}, "QT_LOGGING_CONF=" + fifo},
        {{"-platform", "linuxfb"}, {{"QT_QPA_FB_DRM", "1"}, {"QT_QPA_KMS_CONFIG", fifo}}, "QT_QPA_KMS_CONFIG=" + fifo},
        {{"-platform", "eglfs"}, {{"QT_QPA_EGLFS_INTEGRATION", "none"}, {"QT_QPA_EGLFS_FB", fifo}},
         "QT_QPA_EGLFS_FB=" + fifo},
        {{}, {{"QT_QPA_GENERIC_PLUGINS", "evdevkeyboard:/dev/null:keymap=" + keymap}},
         "QT_QPA_GENERIC_PLUGINS=evdevkeyboard:/dev/null:keymap=" + keymap},
        {{}, {{"QT_QPA_GENERIC_PLUGINS", "evdevkeyboard"}, {"QT_QPA_EVDEV_KEYBOARD_PARAMETERS", "/dev/null:keymap=" + fifo}},
         "QT_QPA_EVDEV_KEYBOARD_PARAMETERS=/dev/null:keymap=" + fifo},
        // Qt reads another file as a touch screen and ends the run by an abort as it exits.
        {{}, {{"QT_QPA_GENERIC_PLUGINS", "evdevtouch:/dev/null"}}, "QT_QPA_GENERIC_PLUGINS=evdevtouch:/dev/null"},
        {{}, {{"QT_QPA_GENERIC_PLUGINS", "evdevtouch"}, {"QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", "/dev/zero"}},
         "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS=/dev/zero"},
        {{"-platform", "offscreen:configfile=" + json}, {}, ""},
        {{}, {{"QT_QPA_PLATFORM", "offscreen:configfile=" + json}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shownRun(c.args, c.environment));
        testsupport::TempDir scripts;
        auto environment = cancellingScripts(scripts);
        environment.insert(c.environment.begin(), c.environment.end());
        const TracedRun run = runTraced(c.args, environment, kPasswordLoginSuite);
        const std::string& err = run.result.err;
        EXPECT_FALSE(run.result.timedOut) << err;
        EXPECT_EQ(signalsIn(run.trace), std::vector<std::string>{});
        if (c.refused.empty()) {
            EXPECT_EQ(run.result.exitCode, 0) << err;
            EXPECT_NE(err.find("page InputPasswordViewController"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(run.result.exitCode, 2) << err;
        EXPECT_EQ(err.rfind(c.refused + " is refused: ", 0), 0u) << err;
        EXPECT_NE(err.find("\nusage: "), std::string::npos) << err;
        EXPECT_EQ(run.suite, kPasswordLoginSuite);
        EXPECT_EQ(run.homeFiles, kUntouched);
        EXPECT_EQ(run.trace.find(files.path().string()), std::string::npos);  // not even opened
    }
}

// Qt's variables that write the windows to files or switch its debug messages on past the logging
// filter: the minimal window system's picture of every window update (QT_DEBUG_BACKINGSTORE) is
// ignored with one line, and the evdev input plugins' debug lines (QT_QPA_EVDEV_DEBUG, each key
// code read) never show. Each run goes on to its first screen and leaves no file in its working
// folder.
TEST(CommandLineRun, QtWritesNoPictureAndNoDebugMessage) {
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        std::string ignored;  // the first line, when Torvane ignores a variable
    } cases[] = {
        {{"-platform", "minimal"}, {{"QT_DEBUG_BACKINGSTORE", "1"}},
         "Torvane ignores QT_DEBUG_BACKINGSTORE: it writes no picture of its windows to a file\n"},
        // The tablet plugin tells of the device it opens.
        {{}, {{"QT_QPA_EVDEV_DEBUG", "1"}, {"QT_QPA_GENERIC_PLUGINS", "evdevtablet:/dev/null,evdevkeyboard:/dev/null"}},
         ""},
        {{}, {{"QT_QPA_EVDEV_DEBUG", "1"}, {"QT_LOGGING_RULES", "qt.*=true"}, {"QT_DEBUG_PLUGINS", "1"},
              {"QT_LOGGING_DEBUG", "1"}, {"QT_QPA_GENERIC_PLUGINS", "evdevtablet:/dev/null"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shownRun(c.args, c.environment));
        testsupport::TempDir work;
        auto environment = cancellingScripts(work);
        environment.insert(c.environment.begin(), c.environment.end());
        std::set<std::string> before;
        for (const auto& entry : fs::directory_iterator(work.path())) before.insert(entry.path().filename().string());
        before.insert("alerts.presented");
        const TracedRun run = runTraced(c.args, environment, kPasswordLoginSuite, TORVANE_PROGRAM, work.path().string());
        const std::string& err = run.result.err;
        EXPECT_EQ(run.result.exitCode, 0) << err;
        EXPECT_NE(err.find("page InputPasswordViewController"), std::string::npos) << err;
        if (!c.ignored.empty()) {
            EXPECT_EQ(err.rfind(c.ignored, 0), 0u) << err;
        }
        EXPECT_EQ(err.find("qt."), std::string::npos) << err;
        for (const auto& entry : fs::directory_iterator(work.path()))
            EXPECT_TRUE(before.count(entry.path().filename().string())) << entry.path();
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
        SCOPED_TRACE(shownRun(c.args, c.environment));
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

// The names of the variables Qt's libraries read: each word QT_... or QSG_... in the files of
// QtCore, QtGui and QtWidgets, of the platform plugins and of the Qt libraries each plugin needs
// (named in its file, found beside QtCore). A few are names of something else, which costs a row.
std::set<std::string> qtVariableNames() {
    std::vector<fs::path> files;
    std::istringstream libraries(TEST_QT_LIBRARIES);
    for (std::string file; std::getline(libraries, file, ':');) files.emplace_back(file);
    const fs::path libraryFolder = files.front().parent_path();
    const auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::set<std::string> neededLibraries;
    for (const auto& entry : fs::directory_iterator(TEST_QT_PLATFORM_PLUGINS)) {
        if (entry.path().extension() != ".so") continue;
        files.push_back(entry.path());
        const std::string bytes = testsupport::readFile(entry.path());
        for (auto at = bytes.find("libQt6"); at != std::string::npos; at = bytes.find("libQt6", at + 1)) {
            auto end = at + 6;
            while (end < bytes.size() && std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
            if (bytes.compare(end, 6, ".so.6\0", 6) == 0) neededLibraries.insert(bytes.substr(at, end + 5 - at));
        }
    }
    for (const auto& library : neededLibraries) files.push_back(libraryFolder / library);
    std::set<std::string> names;
    for (const auto& file : files) {
        const std::string bytes = testsupport::readFile(file);
        EXPECT_FALSE(bytes.empty()) << file;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            if ((at > 0 && wordChar(bytes[at - 1])) || (bytes.compare(at, 3, "QT_") != 0 && bytes.compare(at, 4, "QSG_") != 0))
                continue;
            auto end = at;
            while (end < bytes.size() && (std::isupper(static_cast<unsigned char>(bytes[end])) ||
                                          std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == '_'))
                ++end;
            // A word of capitals, digits and '_' alone, longer than its prefix.
            if ((end == bytes.size() || !wordChar(bytes[end])) && bytes[end - 1] != '_' && end - at > 4)
                names.insert(bytes.substr(at, end - at));
            at = end;
        }
    }
    return names;
}

// The names of the variables a plain run (the one of runWithVariable, none of them set) asks
// getenv for, recorded by a library preloaded into it.
std::set<std::string> variablesAPlainRunReads() {
    testsupport::TempDir dir;
    auto environment = cancellingScripts(dir);
    environment["LD_PRELOAD"] = TEST_GETENV_RECORDER;
    environment["NORVO_GETENV_RECORD"] = dir.file("reads");
    const auto result = testsupport::run({TORVANE_PROGRAM}, runInHome(dir, kPasswordLoginSuite, environment));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::set<std::string> names;
    std::istringstream reads(fs::exists(dir.file("reads")) ? testsupport::readFile(dir.file("reads")) : "");
    for (std::string name; std::getline(reads, name);) names.insert(name);
    return names;
}

// How one run with a Qt variable set ended.
struct RowEnd {
    testsupport::RunResult result;
    std::string suite;
};

// Torvane on the offscreen window system with `name`=`value`, its screen cancelled by the scripts.
RowEnd runWithVariable(const std::string& name, const std::string& value) {
    testsupport::TempDir dir;
    auto environment = cancellingScripts(dir);
    environment[name] = value;
    RowEnd end;
    end.result = testsupport::run({TORVANE_PROGRAM}, runInHome(dir, kPasswordLoginSuite, environment));
    end.suite = testsupport::readFile(dir.path() / "home/.config/group.jp.norvo.torvane.plist");
    return end;
}

// Runs `count` jobs on as many workers as the process may use cores (at most 8), each job in a
// process of its own through `job(index)`.
template <typename Job>
void runInParallel(std::size_t count, Job job) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < std::clamp(usable, 1, 8); ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) job(i);
        });
    }
    for (auto& worker : workers) worker.join();
}

// Every variable Qt's libraries name that a run asks for, at a few values each (files that never
// end among them), with the offscreen window system: the run either answers the launcher or is
// refused at start with its reason, and never ends by a signal. (Whether a run asks for a variable does not hang on its value: getenv
// tells that only after it is asked. One the run never asks for cannot change it.)
TEST(CommandLineRun, EveryVariableQtReadsRunsOrIsRefused) {
    const std::set<std::string> named = qtVariableNames();
    const std::set<std::string> read = variablesAPlainRunReads();
    ASSERT_TRUE(named.count("QT_WIDGETS_RHI")) << "no QT_WIDGETS_RHI in Qt's libraries";
    ASSERT_TRUE(read.count("QT_WIDGETS_RHI")) << "the variables the run asks for were not recorded";
    struct Row {
        std::string name;
        std::string value;
        RowEnd end;
    };
    // A variable naming a file gets a FIFO nobody writes and /dev/zero too.
    testsupport::TempDir files;
    ASSERT_EQ(mkfifo(files.file("fifo").c_str(), 0600), 0);
    std::vector<Row> rows;
    for (const auto& name : named) {
        if (!read.count(name)) continue;
        for (const std::string& value : std::vector<std::string>{"1", "0", "-1", "word", "99999999999999999999", "",
                                                                 "100", "0.001", files.file("fifo"), "/dev/zero"})
            rows.push_back({name, value, {}});
    }
    runInParallel(rows.size(), [&](std::size_t i) { rows[i].end = runWithVariable(rows[i].name, rows[i].value); });

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + "=" + row.value);
        const auto& r = row.end.result;
        EXPECT_FALSE(r.timedOut) << "still running when its bound ran out, and killed:\n" << r.err;
        if (r.exitCode == 2) {
            EXPECT_EQ(r.err.rfind(row.name + "=" + row.value + " is refused: ", 0), 0u) << r.err;
            EXPECT_EQ(row.end.suite, kPasswordLoginSuite);
            continue;
        }
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "exit " << r.exitCode << "\n" << r.err;
        const auto plist = platform::plist::parse(row.end.suite);
        ASSERT_TRUE(plist) << row.end.suite;
        EXPECT_FALSE(plist->dictionary().count("SendData")) << row.end.suite;
        ASSERT_TRUE(plist->dictionary().count("ReceiveData")) << r.err;
        EXPECT_FALSE((*plist)["ReceiveData"].array().empty()) << row.end.suite;
    }
}

}  // namespace
