// Torvane's command line: Qt's own options in each spelling Qt 6 takes pass, everything else is
// refused in one line that names the argument.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "CommaDecimalLocale.h"
#include "CommandLine.h"
#include "Process.h"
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

// The variables by which Qt sizes what it draws: a number Qt reads outside what real screens have
// is refused, in any part of a list of screens, zero, below, NaN and infinities included; what Qt
// reads as no number (a word, hexadecimal for a factor, a fraction for the DPI) is not.
TEST(CommandLine, QtSizeVariablesAreRefusedBeyondRealScreens) {
    const struct {
        const char* name;
        const char* value;
        bool refused;
    } cases[] = {
        {"QT_SCALE_FACTOR", nullptr, false},     {"QT_SCALE_FACTOR", "", false},
        {"QT_SCALE_FACTOR", "1", false},         {"QT_SCALE_FACTOR", "0.125", false},
        {"QT_SCALE_FACTOR", " 8 ", false},       {"QT_SCALE_FACTOR", "word", false},
        {"QT_SCALE_FACTOR", "8.01", true},       {"QT_SCALE_FACTOR", "100", true},
        {"QT_SCALE_FACTOR", "0.1", true},        {"QT_SCALE_FACTOR", "1e300", true},
        {"QT_SCALE_FACTOR", "inf", true},        {"QT_SCALE_FACTOR", "nan", true},
        // Windows of no size, or 65,535 pixels square: Qt takes zero and below as they are.
        {"QT_SCALE_FACTOR", "0", true},          {"QT_SCALE_FACTOR", "-1", true},
        {"QT_SCALE_FACTOR", "-0.01", true},      {"QT_SCALE_FACTOR", "-inf", true},
        {"QT_SCALE_FACTOR", "-100", true},       {"QT_SCALE_FACTOR", "-0", true},
        {"QT_SCALE_FACTOR", "+INF", true},       {"QT_SCALE_FACTOR", "NaN", true},
        {"QT_SCALE_FACTOR", "\t1e-400 ", false},  // Qt reads no number below the least double
        {"QT_SCALE_FACTOR", "4.9e-324", true},
        {"QT_SCALE_FACTOR", "\xe3\x80\x80" "0\xc2\xa0", true},  // Qt's blanks are Unicode's
        {"QT_SCALE_FACTOR", "1.e1", true},       {"QT_SCALE_FACTOR", ".5e1", false},
        // Spellings strtod reads and Qt does not.
        {"QT_SCALE_FACTOR", "0x10", false},      {"QT_SCALE_FACTOR", "infinity", false},
        {"QT_SCALE_FACTOR", "-nan", false},      {"QT_SCALE_FACTOR", "1e400", false},
        {"QT_SCALE_FACTOR", "0,5", false},       {"QT_SCALE_FACTOR", "\x1c" "0", false},
        {"QT_SCREEN_SCALE_FACTORS", "2;1.5", false},
        {"QT_SCREEN_SCALE_FACTORS", "HDMI-1=2;DP-1=1", false},
        {"QT_SCREEN_SCALE_FACTORS", "1;100", true},
        {"QT_SCREEN_SCALE_FACTORS", "HDMI-1=2;DP-1=0.001", true},
        {"QT_SCREEN_SCALE_FACTORS", "1,100", true},
        {"QT_SCREEN_SCALE_FACTORS", "=0", true},
        {"QT_SCREEN_SCALE_FACTORS", "screen=-1", true},
        {"QT_SCREEN_SCALE_FACTORS", "2;inf", true},
        {"QT_SCREEN_SCALE_FACTORS", ";;nan;", true},
        {"QT_SCREEN_SCALE_FACTORS", "a=b=100", true},
        {"QT_SCREEN_SCALE_FACTORS", "x=;=;;", false},
        {"QT_FONT_DPI", "96", false},            {"QT_FONT_DPI", "768", false},
        {"QT_FONT_DPI", "12", false},            {"QT_FONT_DPI", "769", true},
        {"QT_FONT_DPI", "100000", true},         {"QT_FONT_DPI", "11", true},
        {"QT_FONT_DPI", "0", true},              {"QT_FONT_DPI", "-96", true},
        // The DPI is an integer in C's spellings, binary too.
        {"QT_FONT_DPI", "0x300", false},         {"QT_FONT_DPI", "0x301", true},
        {"QT_FONT_DPI", "01401", true},          {"QT_FONT_DPI", "0b1100", false},
        {"QT_FONT_DPI", " +0B1011\n", true},      {"QT_FONT_DPI", "2147483647", true},
        {"QT_FONT_DPI", "1e5", false},           {"QT_FONT_DPI", "96.5", false},
        {"QT_FONT_DPI", "2147483648", false},    {"QT_FONT_DPI", "08", false},
        {"QT_WIDGETS_RHI", "100", false},
    };
    for (const auto& c : cases) {
        const auto error = torvane::qtSizeVariableError(c.name, c.value);
        EXPECT_EQ(error.has_value(), c.refused) << c.name << "=" << (c.value ? c.value : "(unset)");
        if (error) {
            EXPECT_EQ(error->rfind(std::string(c.name) + "=", 0), 0u) << *error;
            EXPECT_NE(error->find(" is refused: "), std::string::npos) << *error;
        }
    }
    EXPECT_EQ(torvane::qtSizeVariableError("QT_FONT_DPI", "0x186A0").value_or(""),
              "QT_FONT_DPI=0x186A0 is refused: a DPI outside 12 to 768, which no real screen has: Qt draws and lays "
              "out the windows in proportion to it, and shows them at no size, larger than any screen, or after "
              "gigabytes and minutes of painting");
}

// Qt itself is the reference: over spellings built from numbers, signs, blanks and stray
// characters, a value is refused exactly where Qt reads a number from it (a factor as
// QT_SCALE_FACTOR is read, the DPI as QT_FONT_DPI is) outside the range, in a comma locale too.
TEST(CommandLine, QtSizeVariablesAreReadAsQtReadsThem) {
    const std::vector<std::string> numbers = {"0",   "1",    "8",   "8.01",  "0.125", "0.1249", "inf",   "nan",
                                              "1e1", "1e-1", "0x10", ".5",   "5.",    "1e400",  "1e-400", "4.9e-324",
                                              "00008", "1,5", "infinity", "Inf", "NaN", "1e", "e1", ".", "0300",
                                              "0b11", "96", "768", "769", "0x300", "012", "1.5e+0", "", "x"};
    const std::vector<std::string> before = {"", "+", "-", " ", "\xc2\xa0", "\xe3\x80\x80", "\x1c", "\v", "+-"};
    const std::vector<std::string> after = {"", " ", "\xe2\x80\xa8", "x", "\xff", ".", "\n"};
    for (const auto& number : numbers) {
        for (const auto& b : before) {
            for (const auto& a : after) {
                const std::string value = b + number + a;
                SCOPED_TRACE(testing::PrintToString(value));
                qputenv("NORVO_TEST_QT_NUMBER", QByteArray::fromStdString(value));
                bool ok = false;
                const double factor = qEnvironmentVariable("NORVO_TEST_QT_NUMBER").toDouble(&ok);
                EXPECT_EQ(torvane::qtSizeVariableError("QT_SCALE_FACTOR", value.c_str()).has_value(),
                          ok && !(factor >= 0.125 && factor <= 8));
                const int dpi = qEnvironmentVariableIntValue("NORVO_TEST_QT_NUMBER", &ok);
                EXPECT_EQ(torvane::qtSizeVariableError("QT_FONT_DPI", value.c_str()).has_value(),
                          ok && !(dpi >= 12 && dpi <= 768));
            }
        }
    }
    qunsetenv("NORVO_TEST_QT_NUMBER");
}

// strtod reads "1.5" as 1 in a comma locale and "0,5" as a half; Qt reads neither so.
TEST(CommandLine, QtSizeVariablesReadTheSameInACommaLocale) {
    testsupport::CommaDecimalLocale comma;
    if (!comma.built() || !comma.enter()) GTEST_SKIP() << comma.why();
    EXPECT_FALSE(torvane::qtSizeVariableError("QT_SCALE_FACTOR", "1.5"));
    EXPECT_FALSE(torvane::qtSizeVariableError("QT_SCALE_FACTOR", "0,5"));
    EXPECT_TRUE(torvane::qtSizeVariableError("QT_SCALE_FACTOR", "0.05"));
    EXPECT_TRUE(torvane::qtSizeVariableError("QT_SCREEN_SCALE_FACTORS", "1.5;8.5"));
    EXPECT_FALSE(torvane::qtSizeVariableError("QT_SCREEN_SCALE_FACTORS", "2;1.5"));
}

// The files window systems' arguments name, where Qt reads or opens them: offscreen's configfile=
// must name a regular file of at most 1 MiB, linuxfb's fb= and tty= a character device, where
// anything is; in the -platform option's value and in QT_QPA_PLATFORM alike, in each fallback,
// the window system's name in any case. What Qt does not take as a file (another case of
// "configfile", another window system's arguments, an empty path) passes, and so does a path
// where nothing is: Qt's open fails at once.
TEST(CommandLine, FilesThatWindowSystemArgumentsNameMustBeWhatQtReads) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path() / "screens.json", "{}");
    testsupport::writeFile(dir.path() / "large.json", std::string((1 << 20) + 1, ' '));
    testsupport::writeFile(dir.path() / "limit.json", std::string(1 << 20, ' '));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "screens.json", dir.path() / "link.json");
    fs::create_symlink(dir.path() / "fifo", dir.path() / "link-fifo");
    const std::string d = dir.path().string();
    const std::string read = ", and it is not a regular file of at most 1 MiB";
    const std::string device = " as a device, and it is no character device";
    const struct {
        std::string spec;
        std::string reason;  // after "is refused: "; empty: passes
    } cases[] = {
        {"offscreen:configfile=" + d + "/screens.json", ""},
        {"offscreen:configfile=" + d + "/limit.json", ""},
        {"offscreen:configfile=" + d + "/link.json", ""},
        {"offscreen:configfile=", ""},
        {"offscreen:Configfile=" + d + "/fifo", ""},
        {"minimal:configfile=" + d + "/fifo", ""},
        {"linuxfb:fb=/dev/zero:tty=/dev/null", ""},
        {"linuxfb:nographicsmodeswitch:size=800x600", ""},
        {"offscreen:configfile=" + d + "/fifo", "Qt would read " + d + "/fifo whole" + read},
        {"offscreen:configfile=" + d + "/link-fifo", "Qt would read " + d + "/link-fifo whole" + read},
        {"offscreen:configfile=/dev/zero", "Qt would read /dev/zero whole" + read},
        {"offscreen:configfile=" + d + "/large.json", "Qt would read " + d + "/large.json whole" + read},
        {"offscreen:configfile=" + d, "Qt would read " + d + " whole" + read},
        {"offscreen:configfile=" + d + "/none", ""},  // Qt's open fails at once
        {"linuxfb:fb=" + d + "/none", ""},
        {"OffScreen::configfile=/dev/zero", "Qt would read /dev/zero whole" + read},
        {"xcb;offscreen:x:configfile=/dev/zero", "Qt would read /dev/zero whole" + read},
        {"linuxfb:fb=" + d + "/fifo", "Qt would open " + d + "/fifo" + device},
        {"LinuxFB:tty=" + d + "/screens.json", "Qt would open " + d + "/screens.json" + device},
        // Qt looks for "fb=" and "tty=" anywhere in an argument.
        {"linuxfb:xfb=" + d + "/fifo", "Qt would open " + d + "/fifo" + device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        const auto option = errorFor({"-platform", c.spec});
        const auto variable = torvane::platformVariableError(c.spec.c_str());
        if (c.reason.empty()) {
            EXPECT_FALSE(option) << *option;
            EXPECT_FALSE(variable) << *variable;
        } else {
            EXPECT_EQ(option.value_or(""), "option -platform " + c.spec + " is refused: " + c.reason);
            EXPECT_EQ(variable.value_or(""), "QT_QPA_PLATFORM=" + c.spec + " is refused: " + c.reason);
        }
    }
}

// Variables that name a file Qt reads whole or opens as a device, judged as those arguments are;
// an evdev keyboard's map is refused whatever file it names: Qt trusts the sizes in it.
TEST(CommandLine, FilesThatVariablesNameMustBeWhatQtReads) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path() / "rules.ini", "[Rules]\n");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string rules = dir.file("rules.ini"), fifo = dir.file("fifo");
    const struct {
        std::string name;
        const char* value;
        std::string reason;  // empty: passes
    } cases[] = {
        {"QT_LOGGING_CONF", nullptr, ""},
        {"QT_LOGGING_CONF", "", ""},
        {"QT_LOGGING_CONF", rules.c_str(), ""},
        {"QT_LOGGING_CONF", fifo.c_str(), "Qt would read " + fifo + " whole, and it is not a regular file of at most 1 MiB"},
        {"QT_LOGGING_CONF", "/dev/zero", "Qt would read /dev/zero whole, and it is not a regular file of at most 1 MiB"},
        {"QT_QPA_EGLFS_KMS_CONFIG", fifo.c_str(), "Qt would read " + fifo + " whole, and it is not a regular file of at most 1 MiB"},
        {"QT_QPA_KMS_CONFIG", "/dev/zero", "Qt would read /dev/zero whole, and it is not a regular file of at most 1 MiB"},
        {"QT_QPA_EGLFS_CURSOR", rules.c_str(), ""},
        {"QT_QPA_EGLFS_FB", "/dev/zero", ""},
        {"QT_QPA_EGLFS_FB", fifo.c_str(), "Qt would open " + fifo + " as a device, and it is no character device"},
        {"QT_QPA_EVDEV_KEYBOARD_PARAMETERS", "/dev/input/event0:grab=1", ""},
        {"QT_QPA_EVDEV_KEYBOARD_PARAMETERS", "/dev/input/event0:keymap=/usr/share/qt6/de.qmap",
         "keymap= loads a keyboard map from a file, and a map of 16 bytes can end the run by an abort (a FIFO holds "
         "it for ever)"},
        {"QT_QPA_EVDEV_KEYBOARD_PARAMETERS", "keymap=", std::string("keymap= loads")},
        {"QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", "/dev/null:rotate=90",
         "evdevtouch is given a file that is no input device, and Qt then ends the run by an abort as it exits"},
        {"QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", fifo.c_str(), std::string("evdevtouch is given")},
        {"QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", "/dev/input/nosuch:rotate=90", ""},
        {"QT_SCALE_FACTOR", "/dev/zero", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + (c.value ? c.value : "(unset)"));
        const auto error = torvane::qtFileVariableError(c.name, c.value);
        if (c.reason.empty()) {
            EXPECT_FALSE(error) << *error;
        } else {
            EXPECT_EQ(error.value_or("").rfind(c.name + "=" + c.value + " is refused: " + c.reason, 0), 0u)
                << error.value_or("");
        }
    }
    // The evdev keyboard plugin takes a map from its place in QT_QPA_GENERIC_PLUGINS too.
    const std::string keyboard = "evdevmouse,EvdevKeyboard:/dev/input/event0:keymap=" + fifo;
    EXPECT_EQ(torvane::genericPluginsVariableError(keyboard.c_str()).value_or(""),
              "QT_QPA_GENERIC_PLUGINS=evdevmouse,EvdevKeyboard:/dev/input/event0:keymap=" + fifo +
                  " is refused: keymap= loads a keyboard map from a file, and a map of 16 bytes can end the run by an "
                  "abort (a FIFO holds it for ever)");
    EXPECT_FALSE(torvane::genericPluginsVariableError("evdevkeyboard:/dev/input/event0:grab=1,evdevmouse:keymap=x"));
    // The touch screen plugin reads any file it is given as an input device's.
    EXPECT_EQ(torvane::genericPluginsVariableError("evdevmouse,EvdevTouch:/dev/zero").value_or(""),
              "QT_QPA_GENERIC_PLUGINS=evdevmouse,EvdevTouch:/dev/zero is refused: evdevtouch is given a file that is no "
              "input device, and Qt then ends the run by an abort as it exits");
    EXPECT_FALSE(torvane::genericPluginsVariableError("evdevtouch:/dev/input/nosuch,evdevmouse:/dev/null"));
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

// Runs in `folder` for one scope.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// The folder Qt takes for the program's, by Qt's steps: /proc's link, else the name the program
// was started as (a path as it stands or from the working folder, a bare name searched in PATH
// for an executable file, empty entries skipped). Where that leads to no file Qt would take the
// working folder; where it leads to a file that is not the one running, that file's folder: both
// are refused. (A program replaced while it runs, whose /proc link leads nowhere though it stands,
// cannot be made here.)
TEST(CommandLine, ProgramFolderIsFoundAsQtFindsIt) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    for (const char* folder : {"bin", "other", "plain", "work", "links"}) fs::create_directory(root / folder);
    const auto executable = [](const fs::path& file) {
        testsupport::writeFile(file, "#!/bin/sh\n");
        fs::permissions(file, fs::perms::owner_all);
    };
    executable(root / "bin/torvane");
    executable(root / "other/torvane");
    testsupport::writeFile(root / "plain/torvane", "");  // not executable: the search passes it by
    fs::create_symlink(root / "bin/torvane", root / "links/torvane");
    fs::create_symlink(root / "bin/torvane", root / "proc-exe");
    fs::create_symlink(root / "other/torvane", root / "proc-other");
    const std::string bin = (root / "bin").string();
    const std::vector<std::string> running = {(root / "none").string(), (root / "bin/torvane").string()};
    const std::string noProc = (root / "no-proc").string();
    const std::string cannotTell = "Torvane cannot tell its own folder, and Qt would take the working folder for it, "
                                   "reading a qt.conf and plugins there: without /proc Qt finds the program by the "
                                   "name it was started as, ";
    const std::string notProgram = ", which is not the program, for the program's file, and read a qt.conf and "
                                   "plugins in its folder";
    const ScopedWorkingFolder work(root / "work");
    const std::string other = (root / "other/torvane").string();
    using Text = std::optional<std::string>;  // nullopt: none
    const struct {
        std::string shown;
        std::string procExe;
        Text argv0;
        Text path;
        std::string folder;  // empty: refused with `refusal`
        std::string refusal;
    } cases[] = {
        {"/proc's link", (root / "proc-exe").string(), "no-such-name", "", bin, ""},
        {"/proc's link to another program", (root / "proc-other").string(), "torvane", bin, "",
         "Torvane refuses to run as torvane: Qt would take " + other + notProgram},
        {"absolute", noProc, (root / "bin/torvane").string(), "", bin, ""},
        {"a link, taken by its real path", noProc, (root / "links/torvane").string(), "", bin, ""},
        {"from the working folder", noProc, "../bin/torvane", "", bin, ""},
        {"in PATH", noProc, "torvane", bin, bin, ""},
        {"in PATH after a file that is not executable", noProc, "torvane", (root / "plain").string() + ":" + bin, bin,
         ""},
        {"in PATH, relative to the working folder", noProc, "torvane", "../bin", bin, ""},
        {"in PATH, cleaned as text", noProc, "torvane", "/nowhere/.." + bin + "/", bin, ""},
        {"no such name", noProc, "no-such-name", bin, "", cannotTell + "no-such-name, and that leads to no file"},
        {"a name with '/' for no file", noProc, "./torvane", bin, "", cannotTell + "./torvane, and that leads to no file"},
        {"an empty PATH", noProc, "torvane", "", "", cannotTell + "torvane, and that leads to no file"},
        {"empty entries are not the working folder", noProc, "torvane", "::", "",
         cannotTell + "torvane, and that leads to no file"},
        {"no name", noProc, std::nullopt, bin, "", cannotTell + ", and that leads to no file"},
        {"a name that is not UTF-8", noProc, "torvane\xff", bin, "",
         cannotTell + "torvane\\xff, and that leads to no file"},
        {"another program", noProc, other, "", "",
         "Torvane refuses to run as " + other + ": Qt would take " + other + notProgram},
        {"another program first in PATH", noProc, "torvane", (root / "other").string() + ":" + bin, "",
         "Torvane refuses to run as torvane: Qt would take " + other + notProgram},
        {"a folder", noProc, bin, "", "", "Torvane refuses to run as " + bin + ": Qt would take " + bin + notProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const torvane::ProgramFolder found = torvane::qtProgramFolder(
            c.procExe, c.argv0 ? c.argv0->c_str() : nullptr, c.path ? c.path->c_str() : nullptr, running);
        EXPECT_EQ(found.folder, c.folder);
        EXPECT_EQ(found.refusal, c.refusal);
    }
    // PATH unset: the system's default, which holds sh.
    const torvane::ProgramFolder sh =
        torvane::qtProgramFolder(noProc, "sh", nullptr, {fs::canonical("/bin/sh").string()});
    EXPECT_EQ(sh.folder, fs::canonical("/bin/sh").parent_path().string()) << sh.refusal;
    // The running program unknown: nothing Qt finds can be taken.
    const std::string program = (root / "bin/torvane").string();
    EXPECT_EQ(torvane::qtProgramFolder(noProc, program.c_str(), "", {(root / "none").string()}).refusal,
              "Torvane cannot tell which file it runs from: neither /proc nor the file it was started from leads to "
              "it, and Qt would take the folder of " + (root / "bin/torvane").string() + " for its own");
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
