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

// True when an argument Qt takes chooses the window system or the display (-platform, -display),
// as the environment's DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM do.
bool commandLineChoosesDisplay(int argc, const char* const* argv);

// `text` fit for one line: control characters, bytes that are not UTF-8 and the backslash itself
// escaped (\n, \t, \x1b, \\); other UTF-8 text kept.
std::string escapedArgument(std::string_view text);

}  // namespace torvane
