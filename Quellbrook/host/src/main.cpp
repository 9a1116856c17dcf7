// quellbrook-host: the native-messaging host of the Quellbrook extension.
//   quellbrook-host chrome-extension://<id>/         (started by the browser) serves stdin/stdout
//   quellbrook-host --install-manifest [folder...]   writes the host manifest for the browsers
//   quellbrook-host --help | --version

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "quellbrook/Host.h"
#include "quellbrook/HostManifest.h"
#include "stavik/Configuration.h"

namespace {

int installManifests(const std::vector<std::string>& folders) {
    std::error_code ec;
    auto self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) {
        std::cerr << "cannot find this program: " << ec.message() << "\n";
        return 1;
    }
    std::string configHome;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') {
        configHome = c;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        configHome = std::string(home) + "/.config";
    }
    auto written = quellbrook::writeHostManifests(self.string(), QUELLBROOK_EXTENSION_ID, configHome, folders);
    for (const auto& f : written) std::cout << f << "\n";
    if (written.empty()) std::cerr << "no browser folder found; name one: --install-manifest <user data folder>\n";
    return written.empty() ? 1 : 0;
}

const char kUsage[] =
    "usage: quellbrook-host chrome-extension://<id>/\n"
    "         the browser starts it; it serves native messages on standard input and output\n"
    "       quellbrook-host --install-manifest [<user data folder>...]\n"
    "         writes the host manifest into the browsers' user-data folders\n"
    "       quellbrook-host --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--install-manifest") {
        return installManifests({args.begin() + 1, args.end()});
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        std::cout << "quellbrook-host " NORVO_VERSION "\n";
        return 0;
    }
    // The browser passes the extension's origin (and, on some systems, a window id); anything
    // else starting with "--" is a mistake, not a session.
    if (!args.empty() && args[0].rfind("--", 0) == 0) {
        std::cerr << "unknown option " << platform::text::escapedForLine(args[0]) << "\n" << kUsage;
        return 2;
    }
    // A browser that has gone must not kill the host while it writes a reply.
    ::signal(SIGPIPE, SIG_IGN);
    stavik::setMainBundleName("Quellbrook");
    return quellbrook::runHost(STDIN_FILENO, STDOUT_FILENO);
}
