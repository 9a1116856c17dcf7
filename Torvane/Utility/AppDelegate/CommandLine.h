#pragma once
// Torvane's command line: the launcher passes no argument, the desktop may pass Qt's own options
// (-session on restore). Everything else is refused before anything runs.

#include <optional>
#include <string>
#include <string_view>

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

// Why the window system Qt loaded (QGuiApplication::platformName()) is refused, in one line naming
// it, or nullopt when it shows the windows on this computer only.
std::optional<std::string> loadedPlatformError(std::string_view platformName);

// True when an argument Qt takes chooses the window system (-platform).
bool commandLineChoosesPlatform(int argc, const char* const* argv);

// True when an argument Qt takes chooses the window system or the display (-platform, -display),
// as the environment's DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM do.
bool commandLineChoosesDisplay(int argc, const char* const* argv);

}  // namespace torvane
