// Torvane: one account procedure per run, started by the launcher through the shared suite.

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>

#include "AppDelegate.h"
#include "CommandLine.h"
#include "Dispatch.h"
#include "ProcessingViewController.h"
#include "RunFrame.h"
#include "ScreenPictures.h"
#include "ScreenScript.h"
#include "ServerExchange.h"
#include "UserDefaults.h"

namespace {

// Qt aborts when it finds no display; a run without one ends with a result instead.
bool displayAvailable(int argc, char** argv) {
    if (torvane::commandLineChoosesDisplay(argc, argv)) return true;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* v = std::getenv(name); v && *v) return true;
    }
    return false;
}

const char kUsage[] =
    "usage: torvane\n"
    "         carries out the procedure a launcher asked for under SendData of the shared suite\n"
    "         $XDG_CONFIG_HOME/group.jp.norvo.torvane.plist and writes the result under ReceiveData;\n"
    "         needs a display\n"
    "       torvane --help | --version\n"
    "takes no other argument but Qt's own options (-platform, -display, -session, -style, ...), each\n"
    "  value not spelling one of them; refuses -testability, -plugin and -platformpluginpath, which\n"
    "  load code, -platform vnc (or QT_QPA_PLATFORM=vnc, in any spelling Qt reads), which opens a\n"
    "  port, a -platform (or QT_QPA_PLATFORM) argument naming a file Qt would wait on or read without\n"
    "  end (offscreen's configfile= but a regular file of at most 1 MiB, linuxfb's fb= and tty= but a\n"
    "  device), as QT_LOGGING_CONF, QT_QPA_EGLFS_KMS_CONFIG, QT_QPA_KMS_CONFIG, QT_QPA_EGLFS_CURSOR and\n"
    "  QT_QPA_EGLFS_FB, QT_QPA_GENERIC_PLUGINS naming an input plugin other than evdev*, libinput and\n"
    "  tslib (tuiotouch takes input from the network), a keyboard map (keymap=, as\n"
    "  QT_QPA_EVDEV_KEYBOARD_PARAMETERS: its file can abort the run) or a file but an input device\n"
    "  for evdevtouch (as QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS: Qt aborts as it exits), and\n"
    "  QT_LOAD_TESTABILITY (as -testability), QT_FATAL_WARNINGS and QT_FATAL_CRITICALS (Qt would\n"
    "  abort) set to anything but\n"
    "  empty or zeros only (0, 00), and QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS and QT_FONT_DPI\n"
    "  naming a number Qt reads outside 0.125 to 8 (a factor) or 12 to 768 (the DPI), zero, below,\n"
    "  nan and inf among them (Qt paints in proportion); ignores QT_PLUGIN_PATH and\n"
    "  QT_QPA_PLATFORM_PLUGIN_PATH (plugin folders), QT_WIDGETS_RHI (it draws in software) and\n"
    "  QT_DEBUG_BACKINGSTORE (pictures of the windows); ends with 1 when a qt.conf or qt6.conf lies in\n"
    "  the folder Qt takes for the program's, when that is not the program's (without /proc Qt takes\n"
    "  it from argv[0]: a name that leads to no file, or to another file), on a window system other\n"
    "  than xcb, wayland, wayland-egl, offscreen, minimal, minimalegl, eglfs, linuxfb and\n"
    "  vkkhrdisplay, or whose plugin file is not one of Qt's own in its plugins/platforms folder;\n"
    "  keeps Qt's debug and info messages (qt.*) off whatever Qt's logging rules and variables say\n"
    "  (QT_QPA_EVDEV_DEBUG among them)\n"
    "settings: /etc/norvo/ and $XDG_CONFIG_HOME/norvo/ (url_honban.plist, NorvoRunningSummary.plist,\n"
    "  myNumberCardRunningSummary.plist, PKCS11Modules.plist); see torvane(1)\n";

// --help and --version answer before anything else runs: no display, no suite, no file; so
// does an argument Torvane does not know or refuses (exit 2).
std::optional<int> answerOption(int argc, char** argv) {
    const std::string_view option = argc > 1 ? argv[1] : "";
    if (option == "--help" || option == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (option == "--version") {
        std::fputs("torvane " NORVO_VERSION "\n", stdout);
        return 0;
    }
    auto error = torvane::commandLineError(argc, argv);
    if (!error && !torvane::commandLineChoosesPlatform(argc, argv))
        error = torvane::platformVariableError(std::getenv("QT_QPA_PLATFORM"));
    if (!error) error = torvane::genericPluginsVariableError(std::getenv("QT_QPA_GENERIC_PLUGINS"));
    for (const char* name : torvane::kRefusedQtVariables) {
        if (!error) error = torvane::qtVariableError(name, std::getenv(name));
    }
    for (const char* name : torvane::kBoundedQtVariables) {
        if (!error) error = torvane::qtSizeVariableError(name, std::getenv(name));
    }
    for (const char* name : torvane::kFileQtVariables) {
        if (!error) error = torvane::qtFileVariableError(name, std::getenv(name));
    }
    if (error) {
        std::fprintf(stderr, "%s\n%s", error->c_str(), kUsage);
        return 2;
    }
    return std::nullopt;
}

// The files of the window-system plugins mapped into the process: each loaded object that defines
// the function Qt calls for a plugin's object, and whose object is a window-system plugin. Qt reads
// a plugin's metadata from the file, so an object need not define the function that returns it.
std::vector<std::string> loadedPlatformPlugins() {
    std::vector<std::string> objects;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &objects);
    std::vector<std::string> plugins;
    for (const std::string& object : objects) {
        void* handle = dlopen(object.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) continue;
        Dl_info where{};
        void* const instance = dlsym(handle, "qt_plugin_instance");
        QObject* plugin = nullptr;
        if (instance && dladdr(instance, &where) && where.dli_fname && object == where.dli_fname)
            plugin = reinterpret_cast<QObject* (*)()>(instance)();
        dlclose(handle);
        if (plugin && plugin->inherits("QPlatformIntegrationPlugin")) plugins.push_back(object);
    }
    return plugins;
}

// Variables Qt reads that Torvane takes out of its environment before the application object is
// made, each group with the reason one line gives when any of them is set.
struct IgnoredVariables {
    std::vector<const char*> names;
    const char* reason;
};

const IgnoredVariables kIgnoredVariables[] = {
    // Qt searches these folders before its own; a plugin there would run in the process that holds
    // the card's PIN under any name.
    {{"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"}, "it loads no Qt plugin from a folder the environment names"},
    // Qt 6.4 flushes the windows through the graphics hardware then, and ends the process by a
    // crash on a window system that offers none (offscreen).
    {{"QT_WIDGETS_RHI"},
     "it draws its windows in software, as Qt does by default (drawing through the graphics hardware ends the "
     "process by a crash where the window system has none)"},
    // The minimal window system writes a picture of every window update into the working folder,
    // a password shown by "show password" among them.
    {{"QT_DEBUG_BACKINGSTORE"}, "it writes no picture of its windows to a file"},
};

void dropIgnoredVariables() {
    for (const IgnoredVariables& group : kIgnoredVariables) {
        std::string named;
        for (const char* name : group.names) {
            if (const char* v = std::getenv(name); v && *v) named += (named.empty() ? "" : " and ") + std::string(name);
            unsetenv(name);
        }
        if (!named.empty()) std::fprintf(stderr, "Torvane ignores %s: %s\n", named.c_str(), group.reason);
    }
}

// Qt's debug and info messages stay off whatever the logging rules say (QT_LOGGING_RULES,
// QT_LOGGING_CONF, qtlogging.ini): some of Qt's categories print what the user types (qt.gui.shortcutmap
// every key event with its text), and which do changes from release to release. Some of Qt's
// variables switch a category on past the filter (QT_QPA_EVDEV_DEBUG, every key code read from
// the keyboard): runMessage drops what comes through anyway.
QLoggingCategory::CategoryFilter qtLoggingFilter = nullptr;

bool isQtCategory(const char* name) { return name && std::string_view(name).starts_with("qt."); }

void quietQtCategories(QLoggingCategory* category) {
    if (qtLoggingFilter) qtLoggingFilter(category);
    if (isQtCategory(category->categoryName())) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
    }
}

// The folder Qt takes for the program's, where it looks for qt.conf, found by Qt's own steps; or
// why the run is refused. The running program is the file /proc shows, else the one the kernel
// was asked to start.
torvane::ProgramFolder programFolder(int argc, char** argv) {
    std::vector<std::string> running = {"/proc/self/exe"};
    if (const auto started = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) running.emplace_back(started);
    return torvane::qtProgramFolder("/proc/" + std::to_string(getpid()) + "/exe", argc > 0 ? argv[0] : nullptr,
                                    std::getenv("PATH"), running);
}

// The launcher's answer for a run that ends without its procedure's result; written once, by the
// first end that comes (the procedure's own, a window system that fails, an exit from inside Qt).
std::recursive_mutex answerMutex;
bool answerTaken = false;  // under answerMutex

void answerOnce(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(answerMutex);
    if (answerTaken) return;
    answerTaken = true;
    torvane::UserDefaults suite(torvane::kSharedSuiteName);
    platform::Value::Dictionary request;
    torvane::readRequest(suite.objectForKey("SendData"), request);
    const platform::Value::Dictionary result{{"ResultCode", platform::Value(-1)},
                                             {"NoticeErrInfo", platform::Value(text)}};
    torvane::writeReceiveData(suite, torvane::receiveDataPairs(request, result, std::nullopt));
}

// The launcher's answer when no window can be shown: the request is taken out of the suite.
int endWithoutDisplay(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    answerOnce(text);
    return 1;
}

// Qt aborts on a fatal message, whenever it comes: when the window system it was given does not
// start (a -platform it has no plugin for, a display it cannot reach, no screen to make a window
// on) and when it fails later. Each ends the run with an answer and exit 1.
QtMessageHandler qtMessages = nullptr;
std::atomic<bool> eventLoopStarted{false};

void runMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if ((type == QtDebugMsg || type == QtInfoMsg) && isQtCategory(context.category)) return;
    if (qtMessages) {
        qtMessages(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
    }
    if (type != QtFatalMsg) return;
    std::fflush(stderr);
    endWithoutDisplay(eventLoopStarted ? "Torvane stopped: Qt reported a fatal error"
                                       : "Torvane cannot open a display: the window system it was given did not start");
    std::fflush(stderr);
    std::_Exit(1);
}

// Qt's X11 window system calls exit(1) when the connection to the X server breaks; any exit the
// run did not ask for is answered here.
void answerUnexpectedExit() {
    {
        std::lock_guard<std::recursive_mutex> lock(answerMutex);
        if (answerTaken) return;
    }
    std::fflush(stderr);
    endWithoutDisplay("Torvane lost its display: the window system ended the run");
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = answerOption(argc, argv)) return std::fflush(stdout) == 0 || *status != 0 ? *status : 1;
    if (!displayAvailable(argc, argv))
        return endWithoutDisplay("Torvane needs a display: set DISPLAY or WAYLAND_DISPLAY (or QT_QPA_PLATFORM=offscreen)");

    // Termination requests from the session end the run in order, on the main thread.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    // Function-local statics made before the hook is registered outlive it.
    (void)platform::Value()[""];
    std::atexit(answerUnexpectedExit);
    qtMessages = qInstallMessageHandler(runMessage);
    qtLoggingFilter = QLoggingCategory::installFilter(quietQtCategories);
    dropIgnoredVariables();
    const torvane::ProgramFolder folder = programFolder(argc, argv);
    if (!folder.refusal.empty()) return endWithoutDisplay(folder.refusal.c_str());
    if (auto refusal = torvane::qtConfError(folder.folder)) return endWithoutDisplay(refusal->c_str());
    // Qt's own plugin folder, taken before the application object is made: once it is, Qt would
    // answer from a qt.conf beside the program.
    const std::string qtPlatformPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
    QApplication app(argc, argv);
    // The window system's choice is checked as Qt made it, before any window shows or the event
    // loop runs (the VNC server opens its port from the event loop): its name, and its plugin by
    // the file mapped, since a folder Qt searches besides its own (the program's) may hold another
    // plugin under the key of one of Qt's own.
    const std::string platformName = QGuiApplication::platformName().toStdString();
    auto refusal = torvane::loadedPlatformError(platformName);
    if (!refusal) {
        refusal = torvane::platformPluginFileError(platformName, loadedPlatformPlugins(), qtPlatformPlugins);
    }
    if (refusal) return endWithoutDisplay(refusal->c_str());
    torvane::MainWindow window;

    torvane::AppDelegate::Parts parts;
    parts.window = &window;
    parts.cardModules = torvane::defaultCardModules();
    // Tests answer the alerts from a file instead of a person.
    if (const char* script = std::getenv("TORVANE_ALERT_SCRIPT"); script && *script == '/') {
        parts.alerts = torvane::ScriptedAlertPresenter::fromFile(script);
    }
    // Tests shorten the wait before the reception-result fetch (milliseconds).
    if (const char* delay = std::getenv("TORVANE_RECEPTION_RESULT_DELAY_MS"); delay && *delay) {
        char* end = nullptr;
        const long long ms = std::strtoll(delay, &end, 10);
        if (*end == '\0' && ms >= 0) {
            parts.screens.processing = [wait = std::chrono::milliseconds(ms)](std::int64_t type) {
                auto driver = std::make_shared<torvane::ProcessingViewController>(type);
                driver->setReceptionResultDelay(wait);
                return std::shared_ptr<torvane::ViewController>(driver);
            };
        }
    }
    // Tests fill in the screens and press their buttons from a script.
    std::shared_ptr<torvane::ScreenScript> screenScript;
    if (const char* script = std::getenv("TORVANE_SCREEN_SCRIPT"); script && *script == '/') {
        if (auto s = torvane::ScreenScript::fromFile(script)) screenScript = std::make_shared<torvane::ScreenScript>(std::move(*s));
    }
    // Demonstrations keep a picture of each screen as it appears and as it changes.
    std::shared_ptr<torvane::ScreenPictures> pictures;
    if (const char* dir = std::getenv("TORVANE_SCREENSHOT_DIR"); dir && *dir == '/') {
        pictures = std::make_shared<torvane::ScreenPictures>(dir);
        window.setScreenChangedHook([pictures, &window](const std::shared_ptr<torvane::ViewController>& vc) {
            pictures->take(window, *vc);
        });
    }
    if (screenScript || pictures) {
        window.setScreenShownHook([screenScript, pictures, &window](
                                      const std::shared_ptr<torvane::ViewController>& vc) {
            if (pictures) pictures->take(window, *vc);
            if (screenScript) screenScript->screenShown(vc);
        });
    }
    torvane::AppDelegate delegate(std::move(parts));
    torvane::connectServerExchange(delegate);

    std::thread([stops] {
        int signal = 0;
        if (sigwait(&stops, &signal) == 0) {
            torvane::Dispatch::main([] {
                if (auto* d = torvane::AppDelegate::shared()) d->terminate();
            });
        }
    }).detach();

    window.show();
    delegate.applicationWillFinishLaunching();
    int status = 0;
    eventLoopStarted = true;
    if (!delegate.terminateRequested()) status = app.exec();
    std::lock_guard<std::recursive_mutex> lock(answerMutex);
    if (!answerTaken) {
        answerTaken = true;
        delegate.applicationWillTerminate();
    }
    return status;
}
