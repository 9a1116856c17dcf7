#include "CommandLine.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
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

// The text between Qt's blanks (QChar::isSpace: Unicode white space and line breaks), or nullopt
// when it is not UTF-8, which Qt decodes to U+FFFD: never a number.
std::optional<std::string> trimmedAsQt(std::string_view text) {
    if (!platform::text::isValidUtf8(text)) return std::nullopt;
    return platform::text::trimWhitespaceAndNewlines(text);
}

// The number Qt reads where it reads a real (QString::toDouble, the same in every locale): blanks
// around it; an optional sign and decimal digits with an optional point and exponent, or "inf"
// with or without a sign and "nan" without one, in any case. Nullopt where Qt reads none:
// hexadecimal, "infinity", a value beyond the range of double, a comma.
std::optional<double> qtReal(std::string_view value) {
    const auto trimmed = trimmedAsQt(value);
    if (!trimmed) return std::nullopt;
    std::string_view text = *trimmed;
    const bool negative = !text.empty() && text.front() == '-';
    const bool sign = !text.empty() && (text.front() == '-' || text.front() == '+');
    const std::string_view body = text.substr(sign ? 1 : 0);
    if (equalsIgnoringCase(body, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equalsIgnoringCase(body, "nan")) {
        if (sign) return std::nullopt;
        return std::numeric_limits<double>::quiet_NaN();
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0, digits = 0;
    while (at < body.size() && digit(body[at])) ++at, ++digits;
    if (at < body.size() && body[at] == '.') {
        ++at;
        while (at < body.size() && digit(body[at])) ++at, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
        ++at;
        if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
        const std::size_t exponent = at;
        while (at < body.size() && digit(body[at])) ++at;
        if (at == exponent) return std::nullopt;
    }
    if (at != body.size()) return std::nullopt;
    // from_chars takes no '+'; it answers out of range exactly where Qt does (overflow, and
    // underflow below the smallest subnormal).
    const std::string_view number = text.substr(text.front() == '+' ? 1 : 0);
    double result = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return result;
}

// The number Qt reads where it reads an integer from a variable (qEnvironmentVariableIntValue, as
// QByteArray::toInt with base 0): ASCII blanks around it, an optional sign, then "0x" hexadecimal,
// "0b" binary, a leading 0 octal or decimal digits, within int. Nullopt where Qt reads none.
std::optional<int> qtInteger(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16, text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        base = 2, text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8, text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const long long value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

// The most Torvane lets Qt read of a file an argument or variable names: Qt reads such a file whole.
constexpr std::uintmax_t kMaxReadFile = 1 << 20;

// What Qt does with a file an argument or variable names: reads it whole (a configuration), or
// opens it as a device (a framebuffer, a terminal).
enum class FileUse { read, device };

// Why the file `path` is refused for `use`, or nullopt: one Qt reads must be a regular file of at
// most kMaxReadFile (a FIFO nobody writes, or /dev/zero, would never end); a device, a character
// device (Qt's open of a FIFO waits for a writer). Where nothing is, Qt's open fails at once.
std::optional<std::string> fileError(const std::string& path, FileUse use) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (use == FileUse::read) {
        if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kMaxReadFile) return std::nullopt;
        return "Qt would read " + escapedForLine(path) + " whole, and it is not a regular file of at most 1 MiB";
    }
    if (S_ISCHR(st.st_mode)) return std::nullopt;
    return "Qt would open " + escapedForLine(path) + " as a device, and it is no character device";
}

// Why a file one window system's arguments name (`name:arguments`, as the -platform option or
// QT_QPA_PLATFORM gives them) is refused, or nullopt. The offscreen window system reads the JSON
// file an argument "configfile=" names; linuxfb opens the framebuffer and terminal of any argument
// holding "fb=" or "tty=". An empty path names nothing.
std::optional<std::string> platformArgumentsError(std::string_view choice) {
    const auto parts = nonEmptyParts(choice, ':');
    if (parts.empty()) return std::nullopt;
    const bool offscreen = equalsIgnoringCase(parts.front(), "offscreen");
    const bool linuxfb = equalsIgnoringCase(parts.front(), "linuxfb");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view argument = parts[i];
        std::string path;
        FileUse use = FileUse::read;
        if (offscreen && argument.starts_with("configfile=")) {
            path = argument.substr(11);
        } else if (linuxfb) {
            // Qt looks for each anywhere in the argument, the terminal first, and takes the rest of it.
            for (const std::string_view key : {"tty=", "fb="}) {
                if (const auto at = argument.find(key); at != std::string_view::npos) {
                    path = argument.substr(at + key.size());
                    break;
                }
            }
            use = FileUse::device;
        }
        if (path.empty()) continue;
        if (auto error = fileError(path, use)) return error;
    }
    return std::nullopt;
}

// The first refusal of a platform choice: the VNC server, or a file one of its window systems'
// arguments names (each fallback after ';' counts).
std::optional<std::string> platformChoiceError(std::string_view spec) {
    if (namesVnc(spec)) return std::string(kVncRefusal);
    for (const std::string_view choice : nonEmptyParts(spec, ';')) {
        if (auto error = platformArgumentsError(choice)) return error;
    }
    return std::nullopt;
}

// True when the arguments of an evdev keyboard (after its name or device, ':' between them) load
// a keyboard map: Qt reads the map's file whole and trusts the sizes it gives.
bool namesKeymap(std::string_view spec) {
    for (const std::string_view argument : nonEmptyParts(spec, ':')) {
        if (argument.starts_with("keymap=")) return true;
    }
    return false;
}

// True when the arguments of an evdev touch screen name a file that is no input device (a character
// device of the input subsystem): Qt 6.4 reads it as a touch screen all the same, and ends the run
// by an abort as it exits (/dev/null, /dev/zero). A path where nothing is passes: Qt's open fails.
bool namesOtherThanInputDevice(std::string_view spec) {
    constexpr unsigned kInputMajor = 13;
    for (const std::string_view argument : nonEmptyParts(spec, ':')) {
        if (argument.front() != '/' || argument.find('=') != std::string_view::npos) continue;
        struct stat st {};
        if (::stat(std::string(argument).c_str(), &st) != 0) continue;
        if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kInputMajor) return true;
    }
    return false;
}

constexpr std::string_view kTouchRefusal =
    "evdevtouch is given a file that is no input device, and Qt then ends the run by an abort as it exits";

constexpr std::string_view kKeymapRefusal =
    "keymap= loads a keyboard map from a file, and a map of 16 bytes can end the run by an abort (a FIFO holds it "
    "for ever)";

// The real path of `path`, as Qt's canonical paths take it; empty where it leads to no file.
std::string realPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// QStandardPaths::findExecutable for a name without '/': the first folder of PATH (`path`; unset,
// the system's default; empty entries skipped; each cleaned as text, relative ones taken from the
// working folder) that holds an executable file of that name.
std::string searchPath(const std::string& name, const char* path, const std::string& workingFolder) {
    std::string list;
    if (path) {
        list = path;
    } else if (const std::size_t size = ::confstr(_CS_PATH, nullptr, 0); size > 0) {
        list.resize(size);
        ::confstr(_CS_PATH, list.data(), size);
        list.resize(size - 1);
    }
    for (const std::string_view entry : nonEmptyParts(list, ':')) {
        std::string folder = std::filesystem::path(entry).lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder.empty() || folder.front() != '/') folder = workingFolder + "/" + folder;
        const std::string candidate = std::filesystem::path(folder + "/" + name).lexically_normal().string();
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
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
        if (found->option->name == "platform") {
            if (auto reason = platformChoiceError(value))
                return "option " + escapedForLine(arg) + " " + escapedForLine(value) + " is refused: " + *reason;
        }
    }
    return std::nullopt;
}

std::optional<std::string> platformVariableError(const char* value) {
    if (!value) return std::nullopt;
    const auto reason = platformChoiceError(value);
    if (!reason) return std::nullopt;
    return "QT_QPA_PLATFORM=" + escapedForLine(value) + " is refused: " + *reason;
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
        if (equalsIgnoringCase(name, "evdevkeyboard") && namesKeymap(spec)) {
            return "QT_QPA_GENERIC_PLUGINS=" + escapedForLine(value) + " is refused: " + std::string(kKeymapRefusal);
        }
        if (equalsIgnoringCase(name, "evdevtouch") && namesOtherThanInputDevice(spec)) {
            return "QT_QPA_GENERIC_PLUGINS=" + escapedForLine(value) + " is refused: " + std::string(kTouchRefusal);
        }
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> qtFileVariableError(std::string_view name, const char* value) {
    if (!value || !*value) return std::nullopt;
    std::optional<std::string> reason;
    if (name == "QT_QPA_EVDEV_KEYBOARD_PARAMETERS") {
        if (namesKeymap(value)) reason = std::string(kKeymapRefusal);
    } else if (name == "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS") {
        if (namesOtherThanInputDevice(value)) reason = std::string(kTouchRefusal);
    } else if (name == "QT_QPA_EGLFS_FB") {
        reason = fileError(value, FileUse::device);
    } else if (name == "QT_LOGGING_CONF" || name == "QT_QPA_EGLFS_KMS_CONFIG" || name == "QT_QPA_KMS_CONFIG" ||
               name == "QT_QPA_EGLFS_CURSOR") {
        reason = fileError(value, FileUse::read);
    }
    if (!reason) return std::nullopt;
    return std::string(name) + "=" + escapedForLine(value) + " is refused: " + *reason;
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
    const std::string_view text = value;
    // Each number as Qt reads it: the DPI an integer, a factor a real; a screen's factor follows
    // '=' when a name comes first, and Qt splits the screens at ';' (',' too counts here).
    std::vector<std::string_view> parts = {text};
    if (name == "QT_SCREEN_SCALE_FACTORS") {
        parts.clear();
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find_first_of(";,", start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view part = text.substr(start, end - start);
            if (const auto named = part.rfind('='); named != std::string_view::npos) part.remove_prefix(named + 1);
            parts.push_back(part);
            start = end + 1;
        }
    }
    for (const std::string_view part : parts) {
        std::optional<double> number;
        if (name == "QT_FONT_DPI") {
            if (const auto dpi = qtInteger(part)) number = *dpi;
        } else {
            number = qtReal(part);
        }
        // NaN is outside every range.
        if (!number || (*number >= low && *number <= high)) continue;
        return std::string(name) + "=" + escapedForLine(value) + " is refused: " + std::string(what) +
               ", which no real screen has: Qt draws and lays out the windows in proportion to it, and shows them "
               "at no size, larger than any screen, or after gigabytes and minutes of painting";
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

ProgramFolder qtProgramFolder(const std::string& procExe, const char* argv0, const char* path,
                              const std::vector<std::string>& runningFiles) {
    const std::string name = argv0 ? argv0 : "";
    const std::string cannotTell = "Torvane cannot tell its own folder, and Qt would take the working folder for it, "
                                   "reading a qt.conf and plugins there: ";
    std::string file;
    struct stat st {};
    if (::stat(procExe.c_str(), &st) == 0 && ::lstat(procExe.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        file = realPath(procExe);
        if (file.empty()) return {{}, cannotTell + escapedForLine(procExe) + " leads to no file (the program's file was "
                                                   "replaced or removed)"};
    } else {
        // Qt reads the name and PATH as UTF-8; other bytes become U+FFFD, naming another file.
        std::error_code ec;
        const std::string workingFolder = std::filesystem::current_path(ec).string();
        if (!platform::text::isValidUtf8(name) || (path && !platform::text::isValidUtf8(path)) || ec) {
            file.clear();
        } else if (name.starts_with('/')) {
            file = name;
        } else if (name.find('/') != std::string::npos) {
            file = workingFolder + "/" + name;
        } else if (!name.empty()) {
            file = searchPath(name, path, workingFolder);
        }
        if (!file.empty()) file = realPath(file);
        if (file.empty()) {
            return {{}, cannotTell + "without /proc Qt finds the program by the name it was started as, " +
                            escapedForLine(name) + ", and that leads to no file"};
        }
    }
    // The file Qt found must be the one that runs: another file's folder may be anyone's.
    struct stat running {}, found {};
    bool known = false;
    for (const std::string& r : runningFiles) {
        if (!r.empty() && ::stat(r.c_str(), &running) == 0) {
            known = true;
            break;
        }
    }
    if (!known) {
        return {{}, "Torvane cannot tell which file it runs from: neither /proc nor the file it was started from "
                    "leads to it, and Qt would take the folder of " + escapedForLine(file) + " for its own"};
    }
    if (::stat(file.c_str(), &found) != 0 || found.st_dev != running.st_dev || found.st_ino != running.st_ino) {
        return {{}, "Torvane refuses to run as " + escapedForLine(name) + ": Qt would take " + escapedForLine(file) +
                        ", which is not the program, for the program's file, and read a qt.conf and plugins in its "
                        "folder"};
    }
    return {std::filesystem::path(file).parent_path().string(), {}};
}

bool commandLineChoosesPlatform(int argc, const char* const* argv) { return chooses(argc, argv, "platform"); }

bool commandLineChoosesDisplay(int argc, const char* const* argv) {
    return chooses(argc, argv, "platform") || chooses(argc, argv, "display");
}

}  // namespace torvane
