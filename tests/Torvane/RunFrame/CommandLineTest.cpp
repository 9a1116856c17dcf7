// Torvane's command line: Qt's own options in each spelling Qt 6 takes pass, everything else is
// refused in one line that names the argument.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TempDir.h"

namespace {

std::optional<std::string> errorFor(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"torvane"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return torvane::commandLineError(static_cast<int>(argv.size()), argv.data());
}

bool choosesDisplay(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"torvane"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return torvane::commandLineChoosesDisplay(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, QtsOwnSpellingsPass) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-platform", "offscreen"},
        {"--platform", "offscreen"},
        {"-style", "Fusion"},
        {"-style=Fusion"},
        {"--style=Fusion"},
        {"--style", "Fusion"},
        {"-style="},
        {"-session", "x"},
        {"--session", "x"},
        {"-session", ""},
        {"-reverse"},
        {"--reverse"},
        {"-qwindowgeometry", "10x10"},
        {"--qwindowgeometry", "10x10"},
        {"-qwindowtitle", "t"},
        {"--qwindowicon", "i.png"},
        {"-platformtheme", "gtk3"},
        {"-stylesheet", "s.qss"},
        {"--stylesheet=s.qss"},
        {"-widgetcount"},
        {"--qdevel"},
        {"-qdebug"},
        {"-qmljsdebugger=port:1234"},
        {"--qmljsdebugger", "port:1234"},
        {"-display", ":0"},
        {"--geometry", "10x10"},
        {"-title", "t"},
        {"-icon", "i"},
        {"-name", "n"},
        {"-visual", "33"},
        {"-nograb"},
        {"--dograb"},
        // A value is whatever the next argument holds, a dash or a line break included, unless it
        // spells one of Qt's options.
        {"-style", "-x"},
        {"-qwindowtitle", "--platform=offscreen"},
        {"-qwindowtitle", "two\nlines"},
        {"-qwindowtitle", "vnc"},
        {"-platform", "vncserver"},
        {"-platform", "offscreen:fontengine=freetype;xcb"},
        // Qt reads "vnc" here as an argument of offscreen, and takes no name with blanks around it.
        {"-platform", "offscreen:vnc"},
        {"-platform", " vnc"},
        {"-platform", "v:nc"},
        {"-platform", "offscreen", "-session", "s1_key", "-reverse", "--style=Fusion", "-widgetcount"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "]";
        const auto error = errorFor(args);
        EXPECT_FALSE(error) << shown << ": " << error.value_or("");
    }
}

const std::string kVnc =
    "it shows the windows, PIN and password entry included, to whoever connects to the TCP port it opens on every "
    "interface, with no password";

TEST(CommandLine, EverythingElseIsRefusedInOneLineNamingIt) {
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--no-such-option"}, "unknown option --no-such-option"},
        {{"-platform", "offscreen", "-x"}, "unknown option -x"},
        {{"stray"}, "unexpected argument stray"},
        {{""}, "unexpected empty argument"},
        {{"-"}, "unknown option -"},
        {{"--"}, "unknown option --"},
        {{"---reverse"}, "unknown option ---reverse"},
        {{"-Reverse"}, "unknown option -Reverse"},
        // "=value" is taken only by the options that Qt lets have it.
        {{"--platform=offscreen"}, "unknown option --platform=offscreen (write its value as the next argument: "
                                   "-platform VALUE)"},
        {{"-session=x"}, "unknown option -session=x (write its value as the next argument: -session VALUE)"},
        {{"-reverse=1"}, "unknown option -reverse=1"},
        {{"--plugin=x"}, "unknown option --plugin=x"},
        // Options Qt 6 no longer takes.
        {{"-sync"}, "unknown option -sync"},
        {{"-ncols", "3"}, "unknown option -ncols"},
        {{"-cmap"}, "unknown option -cmap"},
        {{"-dialogs=xp"}, "unknown option -dialogs=xp"},
        // A value-taking option at the end.
        {{"-session"}, "option -session needs a value"},
        {{"-reverse", "--qwindowgeometry"}, "option --qwindowgeometry needs a value"},
        {{"-style"}, "option -style needs a value"},
        {{"-display"}, "option -display needs a value"},
        {{"-qmljsdebugger"}, "option -qmljsdebugger needs a value"},
        // Qt's options that load code.
        {{"-testability"}, "option -testability is refused: it loads a test agent (libqttestability) that lets other "
                           "programs read and drive the windows"},
        {{"--testability"}, "option --testability is refused: it loads a test agent (libqttestability) that lets "
                            "other programs read and drive the windows"},
        {{"-plugin", "tuiotouch"}, "option -plugin is refused: it loads input plugins, one of which takes input "
                                   "from the network"},
        {{"--plugin"}, "option --plugin is refused: it loads input plugins, one of which takes input from the network"},
        {{"-platformpluginpath", "/tmp"}, "option -platformpluginpath is refused: it loads the window-system plugin "
                                          "from any folder"},
        // A value that spells an option: Qt reads its options in several passes, and one that does
        // not know the option before it reads the value as the option.
        {{"--style", "--platform", "-reverse"}, "option --style has the value --platform, which Qt would also read "
                                                "as its own option"},
        {{"-style", "-reverse"}, "option -style has the value -reverse, which Qt would also read as its own option"},
        {{"-qwindowtitle", "-style=Fusion"}, "option -qwindowtitle has the value -style=Fusion, which Qt would also "
                                             "read as its own option"},
        {{"-style", "-platformpluginpath", "-reverse"}, "option -platformpluginpath (the value of -style) is refused: "
                                                        "it loads the window-system plugin from any folder"},
        // The VNC server shows the screens to the network.
        {{"-platform", "vnc"}, "option -platform vnc is refused: " + kVnc},
        {{"--platform", "VNC:size=800x600"}, "option --platform VNC:size=800x600 is refused: " + kVnc},
        {{"-platform", "xcb;vnc"}, "option -platform xcb;vnc is refused: " + kVnc},
        {{"-reverse", "-platform", "offscreen", "-platform", "vnc"}, "option -platform vnc is refused: " + kVnc},
        // Qt skips empty parts of "name:arguments" and of the fallbacks after ';'.
        {{"-platform", ":vnc"}, "option -platform :vnc is refused: " + kVnc},
        {{"-platform", "::vnc"}, "option -platform ::vnc is refused: " + kVnc},
        {{"-platform", ":vnc:port=5901"}, "option -platform :vnc:port=5901 is refused: " + kVnc},
        {{"--platform", ":VNC:size=10x10"}, "option --platform :VNC:size=10x10 is refused: " + kVnc},
        {{"-platform", "nosuch;:vnc"}, "option -platform nosuch;:vnc is refused: " + kVnc},
        {{"-platform", ";;vnc;"}, "option -platform ;;vnc; is refused: " + kVnc},
        // Control characters are shown escaped: the reason stays one line.
        {{"-x\nsecond line"}, "unknown option -x\\nsecond line"},
        {{"stray\x1b[2J"}, "unexpected argument stray\\x1b[2J"},
        {{"a\tb\rc\x7f"}, "unexpected argument a\\tb\\rc\\x7f"},
        {{"back\\slash"}, "unexpected argument back\\\\slash"},
        {{"-session\n"}, "unknown option -session\\n"},
        // Other text stays as it is; a C1 control and bytes that are not UTF-8 are escaped.
        {{"申告"}, "unexpected argument 申告"},
        {{"x\xc2\x9by"}, "unexpected argument x\\xc2\\x9by"},
        {{"\xff\xe3\x81"}, "unexpected argument \\xff\\xe3\\x81"},
        {{"\xed\xa0\x80"}, "unexpected argument \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto error = errorFor(c.args);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.reason);
        EXPECT_EQ(error->find_first_of("\n\r"), std::string::npos);
    }
}

// Each refused option in each spelling, as the value of each option that takes one, in each
// spelling: refused, naming both.
TEST(CommandLine, RefusedOptionsAreRefusedAsValuesToo) {
    const std::vector<std::string> valueOptions = {"platform", "platformtheme", "qwindowgeometry", "qwindowtitle",
                                                   "qwindowicon", "session", "style", "display", "geometry", "title",
                                                   "icon", "name", "visual", "stylesheet", "qmljsdebugger"};
    const std::vector<std::pair<std::string, std::string>> refusedOptions = {
        {"testability", "it loads a test agent"},
        {"plugin", "it loads input plugins"},
        {"platformpluginpath", "it loads the window-system plugin"},
    };
    for (const auto& value : valueOptions) {
        for (const auto& [refused, reason] : refusedOptions) {
            for (const std::string outer : {"-", "--"}) {
                for (const std::string inner : {"-", "--"}) {
                    const std::vector<std::string> args = {outer + value, inner + refused, "-reverse"};
                    SCOPED_TRACE(args[0] + " " + args[1]);
                    const auto error = errorFor(args);
                    ASSERT_TRUE(error);
                    EXPECT_EQ(error->rfind("option " + args[1] + " (the value of " + args[0] + ") is refused: " + reason,
                                           0),
                              0u)
                        << *error;
                    // Wherever it stands.
                    EXPECT_TRUE(errorFor({"-reverse", args[1], "x"}));
                    EXPECT_TRUE(errorFor({args[0], "x", args[1], "x"}));
                }
            }
        }
    }
}

TEST(CommandLine, PlatformVariableNamingVncIsRefused) {
    for (const char* value :
         {"vnc", "Vnc", "vnc:size=800x600", "wayland;vnc", ":vnc", "xcb;:vnc", "::VNC:size=10x10"}) {
        const auto error = torvane::platformVariableError(value);
        ASSERT_TRUE(error) << value;
        EXPECT_EQ(*error, "QT_QPA_PLATFORM=" + std::string(value) + " is refused: " + kVnc);
    }
    for (const char* value :
         {static_cast<const char*>(nullptr), "", "xcb", "offscreen", "vncx", "wayland;xcb", "offscreen::vnc", ";:;"})
        EXPECT_FALSE(torvane::platformVariableError(value)) << (value ? value : "(unset)");
    EXPECT_EQ(torvane::platformVariableError("x\n;vnc").value_or(""), "QT_QPA_PLATFORM=x\\n;vnc is refused: " + kVnc);
}

// Input plugins from the environment: those that read local devices pass, in Qt's spellings (any
// case, arguments after ':', a list split at ','); any other is refused, tuiotouch naming the network.
TEST(CommandLine, GenericPluginsVariableTakesLocalInputOnly) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "evdevmouse", "EvdevKeyboard:/dev/input/event0",
                              "libinput,tslib", "evdevtouch:/dev/input/event3:rotate=90,evdevtablet", "tslibraw", ",",
                              ":tuiotouch"})
        EXPECT_FALSE(torvane::genericPluginsVariableError(value)) << (value ? value : "(unset)");
    const std::string network = "tuiotouch takes touch input from anyone on the network, on the PIN entry too";
    const std::string unknown = ", which is none of the ones that read local devices only (evdev*, libinput, tslib)";
    const struct {
        const char* value;
        std::string line;
    } refused[] = {
        {"tuiotouch", "QT_QPA_GENERIC_PLUGINS=tuiotouch is refused: " + network},
        {"TuioTouch:udp=4000", "QT_QPA_GENERIC_PLUGINS=TuioTouch:udp=4000 is refused: " + network},
        {"evdevmouse,tuiotouch:udp=3334",
         "QT_QPA_GENERIC_PLUGINS=evdevmouse,tuiotouch:udp=3334 is refused: " + network},
        {"libinput,,TUIOTOUCH", "QT_QPA_GENERIC_PLUGINS=libinput,,TUIOTOUCH is refused: " + network},
        {"nosuch", "QT_QPA_GENERIC_PLUGINS=nosuch is refused: it loads the input plugin nosuch" + unknown},
        // Qt takes the name as it stands, blanks included.
        {"evdevmouse, evdevkeyboard",
         "QT_QPA_GENERIC_PLUGINS=evdevmouse, evdevkeyboard is refused: it loads the input plugin  evdevkeyboard" +
             unknown},
        {"x\x1b[2J:y\n",
         "QT_QPA_GENERIC_PLUGINS=x\\x1b[2J:y\\n is refused: it loads the input plugin x\\x1b[2J" + unknown},
    };
    for (const auto& c : refused) {
        const auto error = torvane::genericPluginsVariableError(c.value);
        ASSERT_TRUE(error) << c.value;
        EXPECT_EQ(*error, c.line);
    }
}

// What Qt loaded, whatever spelled it: the window systems that show the windows here pass.
TEST(CommandLine, LoadedWindowSystemMustShowTheWindowsHere) {
    for (const char* name : {"xcb", "wayland", "wayland-egl", "offscreen", "minimal", "minimalegl", "eglfs", "linuxfb",
                             "vkkhrdisplay"})
        EXPECT_FALSE(torvane::loadedPlatformError(name)) << name;
    EXPECT_EQ(torvane::loadedPlatformError("vnc").value_or(""), "Torvane refuses the window system vnc: " + kVnc);
    for (const char* name : {"vnx", "", "XCB", "xcb ", "webgl"}) {
        EXPECT_EQ(torvane::loadedPlatformError(name).value_or(""),
                  "Torvane refuses the window system " + std::string(name) +
                      ": it is none of those that show the windows on this computer only")
            << name;
    }
}

// Qt's switches in the environment: the test agent (the twin of -testability) and the aborts at a
// warning or critical message. Qt reads empty as unset and zeros as off; any other value may switch
// them on ("2" at the second message, a word as 1). Other spellings of zero are refused with them.
TEST(CommandLine, QtSwitchVariablesAreRefusedUnlessOff) {
    for (const char* name : torvane::kRefusedQtVariables) {
        for (const char* value : {static_cast<const char*>(nullptr), "", "0", "00"})
            EXPECT_FALSE(torvane::qtVariableError(name, value)) << name << "=" << (value ? value : "(unset)");
        for (const char* value : {"1", "2", "-1", " 0", "0x0", "0x1", "word", "yes", "true"}) {
            const auto error = torvane::qtVariableError(name, value);
            ASSERT_TRUE(error) << name << "=" << value;
            EXPECT_EQ(error->rfind(std::string(name) + "=" + value + " is refused: ", 0), 0u) << *error;
        }
    }
    EXPECT_EQ(torvane::qtVariableError("QT_LOAD_TESTABILITY", "1").value_or(""),
              "QT_LOAD_TESTABILITY=1 is refused: it loads a test agent (libqttestability) that lets other programs "
              "read and drive the windows, as -testability does");
    EXPECT_EQ(torvane::qtVariableError("QT_FATAL_WARNINGS", "1\n").value_or(""),
              "QT_FATAL_WARNINGS=1\\n is refused: Qt would end the run by an abort at a warning, leaving the launcher "
              "without an answer");
    EXPECT_EQ(torvane::qtVariableError("QT_FATAL_CRITICALS", "x").value_or(""),
              "QT_FATAL_CRITICALS=x is refused: Qt would end the run by an abort at a critical message, leaving the "
              "launcher without an answer");
    EXPECT_FALSE(torvane::qtVariableError("QT_SCALE_FACTOR", "2"));
}

// The variables by which Qt sizes what it draws: a positive number outside what real screens have
// is refused, in any part of a list of screens; what Qt ignores (zero, below, a word) is not.
TEST(CommandLine, QtSizeVariablesAreRefusedBeyondRealScreens) {
    const struct {
        const char* name;
        const char* value;
        bool refused;
    } cases[] = {
        {"QT_SCALE_FACTOR", nullptr, false},     {"QT_SCALE_FACTOR", "", false},
        {"QT_SCALE_FACTOR", "1", false},         {"QT_SCALE_FACTOR", "0.125", false},
        {"QT_SCALE_FACTOR", " 8 ", false},       {"QT_SCALE_FACTOR", "0", false},
        {"QT_SCALE_FACTOR", "-100", false},      {"QT_SCALE_FACTOR", "word", false},
        {"QT_SCALE_FACTOR", "8.01", true},       {"QT_SCALE_FACTOR", "100", true},
        {"QT_SCALE_FACTOR", "0.1", true},        {"QT_SCALE_FACTOR", "1e300", true},
        {"QT_SCALE_FACTOR", "inf", true},        {"QT_SCALE_FACTOR", "nan", true},
        {"QT_SCALE_FACTOR", "0x10", true},       {"QT_SCREEN_SCALE_FACTORS", "2;1.5", false},
        {"QT_SCREEN_SCALE_FACTORS", "HDMI-1=2;DP-1=1", false},
        {"QT_SCREEN_SCALE_FACTORS", "1;100", true},
        {"QT_SCREEN_SCALE_FACTORS", "HDMI-1=2;DP-1=0.001", true},
        {"QT_SCREEN_SCALE_FACTORS", "1,100", true},
        {"QT_FONT_DPI", "96", false},            {"QT_FONT_DPI", "768", false},
        {"QT_FONT_DPI", "12", false},            {"QT_FONT_DPI", "769", true},
        {"QT_FONT_DPI", "100000", true},         {"QT_FONT_DPI", "11", true},
        {"QT_WIDGETS_RHI", "100", false},
    };
    for (const auto& c : cases) {
        const auto error = torvane::qtSizeVariableError(c.name, c.value);
        EXPECT_EQ(error.has_value(), c.refused) << c.name << "=" << (c.value ? c.value : "(unset)");
        if (error) {
            EXPECT_EQ(error->rfind(std::string(c.name) + "=" + c.value + " is refused: ", 0), 0u) << *error;
        }
    }
    EXPECT_EQ(torvane::qtSizeVariableError("QT_FONT_DPI", "1e5").value_or(""),
              "QT_FONT_DPI=1e5 is refused: a DPI outside 12 to 768, which no real screen has: Qt draws and lays out "
              "the windows in proportion to it, and a window many times its size takes gigabytes and minutes to "
              "paint");
}

// The window-system plugin Qt loaded counts by its real path: a file directly in Qt's own plugin
// folder, however reached; any other file, whatever its name, is refused, and so is none at all.
TEST(CommandLine, LoadedPlatformPluginMustBeOneOfQtsOwnFiles) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    const fs::path own = dir.path() / "qt6/plugins/platforms", other = dir.path() / "elsewhere/platforms";
    fs::create_directories(own / "sub");
    fs::create_directories(other);
    for (const fs::path& file : {own / "libqxcb.so", own / "sub/libqxcb.so", other / "libqxcb.so"})
        testsupport::writeFile(file, "");
    fs::create_symlink(own / "libqxcb.so", other / "libqlink.so");
    fs::create_symlink(other / "libqxcb.so", own / "libqout.so");
    fs::create_symlink(dir.path() / "qt6", dir.path() / "qt6-link");
    const std::string folder = own.string();
    const std::string refused = "Torvane refuses the window system xcb: ";
    const auto notOwn = [&](const fs::path& file) {
        return refused + "its plugin " + file.string() + " is not one of Qt's own in " + folder;
    };
    const struct {
        std::vector<std::string> loaded;
        std::string folder;
        std::string reason;  // empty: taken
    } cases[] = {
        {{(own / "libqxcb.so").string()}, folder, ""},
        {{(own / "sub/../libqxcb.so").string()}, folder, ""},
        {{(other / "libqlink.so").string()}, folder, ""},
        {{(dir.path() / "qt6-link/plugins/platforms/libqxcb.so").string()}, folder, ""},
        {{(own / "libqxcb.so").string()}, (dir.path() / "qt6-link/plugins/platforms").string(), ""},
        {{(other / "libqxcb.so").string()}, folder, notOwn(other / "libqxcb.so")},
        {{(own / "libqout.so").string()}, folder, notOwn(own / "libqout.so")},
        {{(own / "sub/libqxcb.so").string()}, folder, notOwn(own / "sub/libqxcb.so")},
        {{(own / "gone.so").string()}, folder, notOwn(own / "gone.so")},
        {{(own / "libqxcb.so").string(), (other / "libqxcb.so").string()}, folder, notOwn(other / "libqxcb.so")},
        {{}, folder, refused + "the file of its plugin was not found among those the process loaded"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& file : c.loaded) shown += " " + file;
        SCOPED_TRACE(shown + " in " + c.folder);
        const auto error = torvane::platformPluginFileError("xcb", c.loaded, c.folder);
        if (c.reason.empty()) {
            EXPECT_FALSE(error) << *error;
        } else {
            EXPECT_EQ(error.value_or(""), c.reason);
        }
    }
    // A folder that does not resolve takes nothing.
    EXPECT_TRUE(torvane::platformPluginFileError("xcb", {(own / "libqxcb.so").string()}, folder + "/none"));
    // The line shows a file name's control characters escaped.
    EXPECT_EQ(torvane::platformPluginFileError("xcb", {other.string() + "/a\nb.so"}, folder).value_or(""),
              refused + "its plugin " + other.string() + "/a\\nb.so is not one of Qt's own in " + folder);
}

// Anything named qt6.conf or qt.conf beside the program refuses the run, the first of them named
// as Qt reads them: a file, a folder, a link even when it leads nowhere. Other names pass.
TEST(CommandLine, QtConfBesideTheProgramIsRefused) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    testsupport::writeFile(dir.path() / "Qt.conf", "");
    testsupport::writeFile(dir.path() / "qt5.conf", "");
    EXPECT_FALSE(torvane::qtConfError(folder));
    const auto refusal = [&](const char* name) {
        return "Torvane refuses to run with " + folder + "/" + name +
               " beside it: Qt would take the folder it loads its plugins from, the window system's included, from "
               "that file";
    };
    fs::create_symlink(dir.path() / "gone", dir.path() / "qt.conf");
    EXPECT_EQ(torvane::qtConfError(folder).value_or(""), refusal("qt.conf"));
    fs::create_directory(dir.path() / "qt6.conf");
    EXPECT_EQ(torvane::qtConfError(folder).value_or(""), refusal("qt6.conf"));
}

TEST(CommandLine, PlatformOrDisplayChoosesTheDisplay) {
    EXPECT_TRUE(choosesDisplay({"-platform", "offscreen"}));
    EXPECT_TRUE(choosesDisplay({"-reverse", "--display", ":1"}));
    EXPECT_FALSE(choosesDisplay({}));
    EXPECT_FALSE(choosesDisplay({"-style", "Fusion"}));
    EXPECT_FALSE(choosesDisplay({"-platform"}));
    const std::vector<const char*> display = {"torvane", "-display", ":1"};
    EXPECT_FALSE(torvane::commandLineChoosesPlatform(static_cast<int>(display.size()), display.data()));
    const std::vector<const char*> platform = {"torvane", "--platform", "xcb"};
    EXPECT_TRUE(torvane::commandLineChoosesPlatform(static_cast<int>(platform.size()), platform.data()));
}

}  // namespace
