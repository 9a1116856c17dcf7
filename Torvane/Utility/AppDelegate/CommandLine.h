#pragma once
// Torvane's command line: the launcher passes no argument, the desktop may pass Qt's own options
// (-session on restore). Everything else is refused before anything runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// What is wrong with the arguments after the program's name, in one line naming the argument,
// or nullopt when each is one of Qt's options that Torvane lets through.
std::optional<std::string> commandLineError(int argc, const char* const* argv);

// Why the window system QT_QPA_PLATFORM names is refused (the VNC server, or a file one of its
// arguments names that is not what Qt reads there: offscreen's configfile= a regular file of at
// most 1 MiB, linuxfb's fb= and tty= a character device; where nothing is, Qt's open fails at
// once), or nullopt. It counts only where no
// -platform option is given: Qt takes the option first. The -platform option's value is judged
// alike by commandLineError.
std::optional<std::string> platformVariableError(const char* value);

// Why the input plugins QT_QPA_GENERIC_PLUGINS names are refused (one that is not known to read
// local devices only, or an evdev keyboard given a keyboard map: Qt trusts the sizes in its file),
// or nullopt.
std::optional<std::string> genericPluginsVariableError(const char* value);

// Why a variable Qt reads at start is refused, or nullopt: QT_LOAD_TESTABILITY (the environment's
// -testability), QT_FATAL_WARNINGS and QT_FATAL_CRITICALS (Qt aborts at the message, leaving the
// launcher without an answer), each set to anything but empty or zeros only ("0", "00").
std::optional<std::string> qtVariableError(std::string_view name, const char* value);

// The variables qtVariableError judges.
inline constexpr const char* kRefusedQtVariables[] = {"QT_LOAD_TESTABILITY", "QT_FATAL_WARNINGS",
                                                      "QT_FATAL_CRITICALS"};

// Why a size variable Qt reads at start is refused, or nullopt: QT_SCALE_FACTOR, each factor of
// QT_SCREEN_SCALE_FACTORS (parts split at ';' or ',', the text after '=' when a screen is named)
// and QT_FONT_DPI, when a part is a number outside the range real screens have (scale factors
// 0.125 to 8, DPI 12 to 768), zero, negative numbers, NaN and infinities included. Qt draws and
// lays out the windows in proportion to it: at zero or below it shows none, or windows of 65,535
// pixels, and a window of 100 times its size in each direction takes minutes and gigabytes to
// paint. A number counts in each spelling Qt reads, in any locale: a factor as QString::toDouble
// reads it ("inf", " 2 ", "1e1"; not "0x10" or "infinity"), the DPI as qEnvironmentVariableIntValue
// does ("0x60", "0140"; not "96.0"). Text Qt reads as no number passes.
std::optional<std::string> qtSizeVariableError(std::string_view name, const char* value);

// The variables qtSizeVariableError judges.
inline constexpr const char* kBoundedQtVariables[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI"};

// Why a variable naming a file Qt reads or opens is refused, or nullopt: QT_LOGGING_CONF,
// QT_QPA_EGLFS_KMS_CONFIG, QT_QPA_KMS_CONFIG and QT_QPA_EGLFS_CURSOR, read whole, must name a
// regular file of at most 1 MiB; QT_QPA_EGLFS_FB, a framebuffer, a character device (Qt's open of
// a FIFO waits for ever, a read of /dev/zero never ends); QT_QPA_EVDEV_KEYBOARD_PARAMETERS may not
// load a keyboard map (keymap=); QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS may name no file but an input
// device (Qt ends the run by an abort as it exits after reading another). Empty, or a path where
// nothing is, passes.
std::optional<std::string> qtFileVariableError(std::string_view name, const char* value);

// The variables qtFileVariableError judges.
inline constexpr const char* kFileQtVariables[] = {"QT_LOGGING_CONF",     "QT_QPA_EGLFS_KMS_CONFIG",
                                                   "QT_QPA_KMS_CONFIG",   "QT_QPA_EGLFS_CURSOR",
                                                   "QT_QPA_EGLFS_FB",     "QT_QPA_EVDEV_KEYBOARD_PARAMETERS",
                                                   "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS"};

// Why the window system Qt loaded (QGuiApplication::platformName()) is refused, in one line naming
// it, or nullopt when it shows the windows on this computer only.
std::optional<std::string> loadedPlatformError(std::string_view platformName);

// Why the window-system plugin files Qt loaded (`loadedFiles`, as the process maps them) are
// refused, in one line naming `platformName` and the file, or nullopt when there is one or more
// and each is, by its real path, a file directly in `distributionFolder` (Qt's own
// plugins/platforms). None found is refused too.
std::optional<std::string> platformPluginFileError(std::string_view platformName,
                                                   const std::vector<std::string>& loadedFiles,
                                                   const std::string& distributionFolder);

// Why a run is refused for a file beside the program (`programFolder`, the real folder of the
// program's file) that Qt reads while the application object is made: "qt6.conf" or "qt.conf",
// whose paths replace Qt's own plugin folder. Anything under either name counts, a link too, even
// one that leads nowhere. Nullopt when neither is there.
std::optional<std::string> qtConfError(const std::string& programFolder);

// The folder Qt 6 takes for the program's (QCoreApplication::applicationDirPath), where it reads
// qt.conf and looks for plugins after its own folder, or why the run is refused. Qt's steps: the
// link `procExe` (/proc/<pid>/exe) when there is one, by its real path (none when that leads
// nowhere: a program replaced while it runs); without it the name the program was started as
// (`argv0`): from '/' as it stands, with a '/' from the working folder, else the first executable
// file of that name in the folders of `path` (PATH; unset, the system's default). Where none is
// found Qt takes the working folder; that, and a file that is not the one that runs (by device and
// inode; `runningFiles` are paths to the running program, the first that leads somewhere counts),
// is refused in one line.
struct ProgramFolder {
    std::string folder;   // the real folder, when the run may go on
    std::string refusal;  // otherwise
};
ProgramFolder qtProgramFolder(const std::string& procExe, const char* argv0, const char* path,
                              const std::vector<std::string>& runningFiles);

// True when an argument Qt takes chooses the window system (-platform).
bool commandLineChoosesPlatform(int argc, const char* const* argv);

// True when an argument Qt takes chooses the window system or the display (-platform, -display),
// as the environment's DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM do.
bool commandLineChoosesDisplay(int argc, const char* const* argv);

}  // namespace torvane
