#include "CommandLine.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Text.h"

namespace torvane {

namespace {

using platform::text::escapedForLine;

// Qt 6's own options as its application objects take them out of the arguments: with one dash
// or two, a value as the next argument, "=value" only where `joined`.
struct QtOption {
    std::string_view name;  // without the dash
    bool value = false;
    bool joined = false;
    std::string_view refusal{};  // why Torvane refuses it, when it does
};

constexpr QtOption kQtOptions[] = {
    // QGuiApplication.
    {.name = "platform", .value = true},
    {.name = "platformtheme", .value = true},
    {.name = "qwindowgeometry", .value = true},
    {.name = "qwindowtitle", .value = true},
    {.name = "qwindowicon", .value = true},
    {.name = "session", .value = true},
    {.name = "style", .value = true, .joined = true},
    {.name = "reverse"},
    // The X11 window system's; on another one Qt leaves them to the program, which ignores them.
    {.name = "display", .value = true},
    {.name = "geometry", .value = true},
    {.name = "title", .value = true},
    {.name = "icon", .value = true},
    {.name = "name", .value = true},
    {.name = "visual", .value = true},
    {.name = "nograb"},
    {.name = "dograb"},
    // QApplication.
    {.name = "stylesheet", .value = true, .joined = true},
    {.name = "widgetcount"},
    {.name = "qdevel"},
    {.name = "qdebug"},
    // QCoreApplication: settings of a QML debugger; Torvane runs no QML, so they change nothing.
    {.name = "qmljsdebugger", .value = true, .joined = true},
    // Each of these loads code the program does not otherwise run into the process that holds
    // the card's PIN, and no caller of Torvane needs them.
    {.name = "testability",
     .refusal = "it loads a test agent (libqttestability) that lets other programs read and drive the windows"},
    {.name = "plugin", .value = true, .refusal = "it loads input plugins, one of which takes input from the network"},
    {.name = "platformpluginpath", .value = true, .refusal = "it loads the window-system plugin from any folder"},
};

struct Found {
    const QtOption* option;
    bool joined;  // its value came after '='
};

// The option one argument spells, if it is one of Qt's.
std::optional<Found> findOption(std::string_view arg) {
    if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
    const std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
    for (const QtOption& o : kQtOptions) {
        if (body == o.name) return Found{&o, false};
        if (o.joined && body.size() > o.name.size() && body.substr(0, o.name.size()) == o.name &&
            body[o.name.size()] == '=') {
            return Found{&o, true};
        }
    }
    return std::nullopt;
}

std::string unknown(std::string_view arg) {
    if (arg.empty()) return "unexpected empty argument";
    if (arg[0] != '-') return "unexpected argument " + escapedForLine(arg);
    std::string reason = "unknown option " + escapedForLine(arg);
    // "--platform=offscreen": Qt takes that value only as the next argument.
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
        if (auto found = findOption(arg.substr(0, equals));
            found && found->option->value && found->option->refusal.empty()) {
            reason += " (write its value as the next argument: -" + std::string(found->option->name) + " VALUE)";
        }
    }
    return reason;
}

std::string refused(std::string_view arg, const QtOption& option, std::string_view valueOf = {}) {
    std::string shown = escapedForLine(arg);
    if (!valueOf.empty()) shown += " (the value of " + escapedForLine(valueOf) + ")";
    return "option " + shown + " is refused: " + std::string(option.refusal);
}

constexpr std::string_view kVncRefusal =
    "it shows the windows, PIN and password entry included, to whoever connects to the TCP port it "
    "opens on every interface, with no password";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// The parts of `text` between `separator`s, the empty ones skipped (Qt's SkipEmptyParts).
std::vector<std::string_view> nonEmptyParts(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        if (end != 0) parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

// True when a platform choice names the VNC server, read as Qt reads it: fallbacks after ';', each
// "name:arguments" with empty parts skipped (so ":vnc" and "::vnc" name it too), any case.
bool namesVnc(std::string_view spec) {
    for (const std::string_view choice : nonEmptyParts(spec, ';')) {
        const auto parts = nonEmptyParts(choice, ':');
        if (!parts.empty() && equalsIgnoringCase(parts.front(), "vnc")) return true;
    }
    return false;
}

// The input plugins Debian's Qt 6 ships that read local devices only; "tuiotouch", the other one,
// takes touch events from UDP port 3333 on every interface.
constexpr std::string_view kLocalInputPlugins[] = {"evdevkeyboard", "evdevmouse", "evdevtablet", "evdevtouch",
                                                   "libinput",      "tslib",      "tslibraw"};

// Window systems that show the windows on this computer only and open no socket but to their
// display server (straced with Debian's Qt 6.4; udev's netlink socket aside): the X11 and Wayland
// clients, the ones that draw nowhere, and the framebuffer, DRM and Vulkan-display ones. "vnc"
// listens on TCP port 5900.
constexpr std::string_view kLocalPlatforms[] = {"xcb",         "wayland", "wayland-egl", "offscreen", "minimal",
                                                "minimalegl",  "eglfs",   "linuxfb",     "vkkhrdisplay"};

// True when an option named `name` is given with its value.
bool chooses(int argc, const char* const* argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const auto found = findOption(argv[i] ? argv[i] : "");
        if (!found || !found->option->value || found->joined) continue;
        if (found->option->name == name && i + 1 < argc) return true;
        ++i;
    }
    return false;
}

}  // namespace

std::optional<std::string> commandLineError(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        const auto found = findOption(arg);
        if (!found) return unknown(arg);
        if (!found->option->refusal.empty()) return refused(arg, *found->option);
        if (!found->option->value || found->joined) continue;
        if (++i == argc) return "option " + escapedForLine(arg) + " needs a value";
        // Qt reads its options in several passes, each knowing only some of them: a value that
        // spells an option is that option to another pass.
        const std::string_view value = argv[i] ? argv[i] : "";
        if (const auto inner = findOption(value)) {
            if (!inner->option->refusal.empty()) return refused(value, *inner->option, arg);
            return "option " + escapedForLine(arg) + " has the value " + escapedForLine(value) +
                   ", which Qt would also read as its own option";
        }
        if (found->option->name == "platform" && namesVnc(value)) {
            return "option " + escapedForLine(arg) + " " + escapedForLine(value) + " is refused: " +
                   std::string(kVncRefusal);
        }
    }
    return std::nullopt;
}

std::optional<std::string> platformVariableError(const char* value) {
    if (!value || !namesVnc(value)) return std::nullopt;
    return "QT_QPA_PLATFORM=" + escapedForLine(value) + " is refused: " + std::string(kVncRefusal);
}

std::optional<std::string> genericPluginsVariableError(const char* value) {
    if (!value) return std::nullopt;
    // Qt splits the list at ',' and takes the text before the first ':' as the plugin's name.
    std::string_view list = value;
    while (true) {
        const std::size_t end = list.find(',');
        const std::string_view spec = list.substr(0, end);
        const std::string_view name = spec.substr(0, spec.find(':'));
        bool local = name.empty();  // Qt loads nothing for an empty name
        for (const std::string_view known : kLocalInputPlugins) local = local || equalsIgnoringCase(name, known);
        if (!local) {
            std::string reason = "QT_QPA_GENERIC_PLUGINS=" + escapedForLine(value) + " is refused: ";
            if (equalsIgnoringCase(name, "tuiotouch")) {
                reason += "tuiotouch takes touch input from anyone on the network, on the PIN entry too";
            } else {
                reason += "it loads the input plugin " + escapedForLine(name) +
                          ", which is none of the ones that read local devices only (evdev*, libinput, tslib)";
            }
            return reason;
        }
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> loadedPlatformError(std::string_view platformName) {
    for (const std::string_view local : kLocalPlatforms) {
        if (platformName == local) return std::nullopt;
    }
    const std::string head = "Torvane refuses the window system " + escapedForLine(platformName) + ": ";
    if (platformName == "vnc") return head + std::string(kVncRefusal);
    return head + "it is none of those that show the windows on this computer only";
}

std::optional<std::string> qtVariableError(std::string_view name, const char* value) {
    // Qt reads an empty value as unset and zeros as off; a number counts down to the fatal message
    // and a word counts as 1. Other spellings of zero (" 0", "0x0") are refused with them.
    if (!value || std::string_view(value).find_first_not_of('0') == std::string_view::npos) return std::nullopt;
    std::string_view reason;
    if (name == "QT_LOAD_TESTABILITY") {
        reason = "it loads a test agent (libqttestability) that lets other programs read and drive the windows, as "
                 "-testability does";
    } else if (name == "QT_FATAL_WARNINGS") {
        reason = "Qt would end the run by an abort at a warning, leaving the launcher without an answer";
    } else if (name == "QT_FATAL_CRITICALS") {
        reason = "Qt would end the run by an abort at a critical message, leaving the launcher without an answer";
    } else {
        return std::nullopt;
    }
    return std::string(name) + "=" + escapedForLine(value) + " is refused: " + std::string(reason);
}

std::optional<std::string> qtSizeVariableError(std::string_view name, const char* value) {
    double low = 0, high = 0;
    std::string_view what;
    if (name == "QT_SCALE_FACTOR" || name == "QT_SCREEN_SCALE_FACTORS") {
        low = 0.125, high = 8, what = "a scale factor outside 0.125 to 8";
    } else if (name == "QT_FONT_DPI") {
        low = 12, high = 768, what = "a DPI outside 12 to 768";
    } else {
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    const std::string text = value;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find_first_of(";,", start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (const auto named = part.rfind('='); named != std::string::npos) part.erase(0, named + 1);
        start = end + 1;
        const auto first = part.find_first_not_of(" \t\n\r\f\v");
        if (first == std::string::npos) continue;
        part.erase(0, first);
        part.erase(part.find_last_not_of(" \t\n\r\f\v") + 1);
        char* parsed = nullptr;
        const double number = std::strtod(part.c_str(), &parsed);
        if (parsed == part.c_str() || *parsed != '\0') continue;
        // Qt ignores zero and below; NaN falls outside the range.
        if (number <= 0 || (number >= low && number <= high)) continue;
        return std::string(name) + "=" + escapedForLine(value) + " is refused: " + std::string(what) +
               ", which no real screen has: Qt draws and lays out the windows in proportion to it, and a "
               "window many times its size takes gigabytes and minutes to paint";
    }
    return std::nullopt;
}

std::optional<std::string> platformPluginFileError(std::string_view platformName,
                                                   const std::vector<std::string>& loadedFiles,
                                                   const std::string& distributionFolder) {
    namespace fs = std::filesystem;
    const std::string head = "Torvane refuses the window system " + escapedForLine(platformName) + ": ";
    if (loadedFiles.empty()) return head + "the file of its plugin was not found among those the process loaded";
    std::error_code ec;
    const fs::path folder = fs::canonical(distributionFolder, ec);
    for (const std::string& file : loadedFiles) {
        std::error_code fileError;
        const fs::path real = fs::canonical(file, fileError);
        if (ec || fileError || real.parent_path() != folder) {
            return head + "its plugin " + escapedForLine(file) + " is not one of Qt's own in " +
                   escapedForLine(distributionFolder);
        }
    }
    return std::nullopt;
}

std::optional<std::string> qtConfError(const std::string& programFolder) {
    namespace fs = std::filesystem;
    // Qt 6 reads the first of these that exists.
    for (const char* name : {"qt6.conf", "qt.conf"}) {
        const fs::path file = fs::path(programFolder) / name;
        std::error_code ec;
        if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) continue;
        return "Torvane refuses to run with " + escapedForLine(file.string()) +
               " beside it: Qt would take the folder it loads its plugins from, the window system's "
               "included, from that file";
    }
    return std::nullopt;
}

bool commandLineChoosesPlatform(int argc, const char* const* argv) { return chooses(argc, argv, "platform"); }

bool commandLineChoosesDisplay(int argc, const char* const* argv) {
    return chooses(argc, argv, "platform") || chooses(argc, argv, "display");
}

}  // namespace torvane
