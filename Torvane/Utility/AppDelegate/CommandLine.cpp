#include "CommandLine.h"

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

// True when a platform choice ("name:arguments", fallbacks after ';') names the VNC server.
bool namesVnc(std::string_view spec) {
    while (!spec.empty()) {
        const std::size_t end = spec.find(';');
        std::string_view name = spec.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (name.size() == 3 && (name[0] | 0x20) == 'v' && (name[1] | 0x20) == 'n' && (name[2] | 0x20) == 'c')
            return true;
        if (end == std::string_view::npos) break;
        spec.remove_prefix(end + 1);
    }
    return false;
}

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

bool commandLineChoosesPlatform(int argc, const char* const* argv) { return chooses(argc, argv, "platform"); }

bool commandLineChoosesDisplay(int argc, const char* const* argv) {
    return chooses(argc, argv, "platform") || chooses(argc, argv, "display");
}

}  // namespace torvane
