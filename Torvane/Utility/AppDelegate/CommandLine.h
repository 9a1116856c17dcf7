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

// Why the window system QT_QPA_PLATFORM names is refused (the VNC server), or nullopt. It counts
// only where no -platform option is given: Qt takes the option first.
std::optional<std::string> platformVariableError(const char* value);

// Why the input plugins QT_QPA_GENERIC_PLUGINS names are refused (one that is not known to read
// local devices only), or nullopt.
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
// and QT_FONT_DPI, when a part is a positive number outside the range real screens have (scale
// factors 0.125 to 8, DPI 12 to 768). Qt draws and lays out the windows in proportion to it: a
// window of 100 times its size in each direction takes Qt minutes and gigabytes to paint. Zero,
// a negative number and a word Qt ignores; any spelling of a number strtod reads counts.
std::optional<std::string> qtSizeVariableError(std::string_view name, const char* value);

// The variables qtSizeVariableError judges.
inline constexpr const char* kBoundedQtVariables[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI"};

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

// True when an argument Qt takes chooses the window system (-platform).
bool commandLineChoosesPlatform(int argc, const char* const* argv);

// True when an argument Qt takes chooses the window system or the display (-platform, -display),
// as the environment's DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM do.
bool commandLineChoosesDisplay(int argc, const char* const* argv);

}  // namespace torvane
