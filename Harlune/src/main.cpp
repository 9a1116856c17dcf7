// Harlune: the container application. No windows of its own; file dialogs only.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "harlune/AppDelegate.h"
#include "harlune/CLSignature.h"
#include "harlune/CLTenpImageControl.h"
#include "harlune/FolderScriptedDialogs.h"
#include "harlune/InstanceServer.h"
#include "harlune/RequestChannel.h"
#include "harlune/SignalHandler.h"
#include "harlune/Tabrix.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "stavik/Configuration.h"
#include "stavik/QtFileDialogs.h"

namespace {

const char kUsage[] =
    "usage: harlune [harlune://<Function>?uid=<uid>]\n"
    "         runs the requests of the Norvo web pages that the Quellbrook host, or the desktop for\n"
    "         a harlune: URL, hands it; one runs per user, a later start passes its URL on and ends;\n"
    "         needs a display for its file dialogs\n"
    "       harlune --help | --version\n"
    "logs: $XDG_STATE_HOME/norvo/ when $XDG_CONFIG_HOME/norvo/DebugOutput.ini exists; see harlune(1)\n";

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer before anything else runs: no display, no socket, no file.
    if (argc > 1) {
        const std::string_view option = argv[1];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (option == "--version") {
            std::fputs("harlune " NORVO_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (option.rfind("--", 0) == 0) {
            std::fprintf(stderr, "unknown option %s\n%s", platform::text::escapedForLine(option).c_str(), kUsage);
            return 2;
        }
    }
    harlune::blockTerminationSignals();
    stavik::setMainBundleName("Harlune");

    std::optional<std::string> url;
    if (argc > 1) url = argv[1];
    stavik::HarluneChannel channel = harlune::InstanceServer::inheritedChannel();
    std::unique_ptr<harlune::InstanceServer> server;
    std::string reason;
    switch (harlune::InstanceServer::claim(url, channel, &server, &reason)) {
    case harlune::InstanceServer::Claim::HandedOver:
        return 0;
    case harlune::InstanceServer::Claim::Failed:
        NORVO_LOGF("Harlune could not start (%s)", reason.c_str());
        return 1;
    case harlune::InstanceServer::Claim::Primary:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<stavik::FileDialogs> shown;
    if (const char* folder = std::getenv("HARLUNE_TEST_DIALOGS"); folder && *folder) {
        shown = std::make_unique<harlune::FolderScriptedDialogs>(folder);
    } else {
        shown = std::make_unique<stavik::QtFileDialogs>();
    }
    auto dialogs = std::make_unique<harlune::ReportedPanels>(*shown);

    harlune::AppDelegate delegate(
        *dialogs, {[&app](std::function<void()> f) { QTimer::singleShot(0, &app, std::move(f)); },
                   [&server] {
                       server->close();
                       QCoreApplication::exit(0);
                   },
                   [&server] { server->close(); }});
    harlune::CLSignature::registerHandlers(delegate);
    harlune::CLTenpImageControl::registerHandlers(delegate);
    harlune::Tabrix::registerHandlers(delegate, *dialogs);
    harlune::installSignalHandlers([](int) { harlune::AppDelegate::answerUnfinished(); });
    server->setReceiver([&delegate](std::string u, stavik::HarluneChannel& c) {
        return delegate.openURL(std::move(u), std::move(c));
    });
    if (url) delegate.openURL(*url, std::move(channel));
    return app.exec();
}
