#include "CommandLine.h"

#include <cstdio>

#include "platform/Text.h"

namespace torvane {

namespace {

// Qt 6's own options as its application objects take them out of the arguments: with one dash
// or two, a value as the next argument (whatever it holds), "=value" only where `joined`.
struct QtOption {
    std::string_view name;  // without the dash
    bool value = false;
    bool joined = false;
    bool display = false;        // chooses the window system or the display
    std::string_view refusal{};  // why Torvane refuses it, when it does
};

constexpr QtOption kQtOptions[] = {
    // QGuiApplication.
    {.name = "platform", .value = true, .display = true},
    {.name = "platformtheme", .value = true},
    {.name = "qwindowgeometry", .value = true},
    {.name = "qwindowtitle", .value = true},
    {.name = "qwindowicon", .value = true},
    {.name = "session", .value = true},
    {.name = "style", .value = true, .joined = true},
    {.name = "reverse"},
    // The X11 window system's; on another one Qt leaves them to the program, which ignores them.
    {.name = "display", .value = true, .display = true},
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
    if (arg[0] != '-') return "unexpected argument " + escapedArgument(arg);
    std::string reason = "unknown option " + escapedArgument(arg);
    // "--platform=offscreen": Qt takes that value only as the next argument.
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
        if (auto found = findOption(arg.substr(0, equals));
            found && found->option->value && found->option->refusal.empty()) {
            reason += " (write its value as the next argument: -" + std::string(found->option->name) + " VALUE)";
        }
    }
    return reason;
}

}  // namespace

std::optional<std::string> commandLineError(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        const auto found = findOption(arg);
        if (!found) return unknown(arg);
        if (!found->option->refusal.empty()) {
            return "option " + escapedArgument(arg) + " is refused: " + std::string(found->option->refusal);
        }
        if (found->option->value && !found->joined && ++i == argc) {
            return "option " + escapedArgument(arg) + " needs a value";
        }
    }
    return std::nullopt;
}

bool commandLineChoosesDisplay(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const auto found = findOption(argv[i] ? argv[i] : "");
        if (!found) continue;
        if (found->option->display && !found->joined && i + 1 < argc) return true;
        if (found->option->value && !found->joined) ++i;
    }
    return false;
}

std::string escapedArgument(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [&out](unsigned char c) {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A whole UTF-8 character is kept unless it is a C1 control (U+0080..U+009F); anything
            // else goes byte by byte.
            const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            const std::string_view character = text.substr(i, length);
            if (character.size() == length && platform::text::isValidUtf8(character) &&
                !(c == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0)) {
                out += character;
                i += length;
                continue;
            }
            hex(c);
        }
        ++i;
    }
    return out;
}

}  // namespace torvane
