// Harlune: the container application. No windows of its own; file dialogs only.

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "harlune/AppDelegate.h"
#include "harlune/CLSignature.h"
#include "harlune/CLTenpImageControl.h"
#include "harlune/FolderScriptedDialogs.h"
#include "harlune/InstanceServer.h"
#include "harlune/SignalHandler.h"
#include "platform/Log.h"
#include "stavik/Configuration.h"
#include "stavik/QtFileDialogs.h"

int main(int argc, char** argv) {
    harlune::blockTerminationSignals();
    stavik::setMainBundleName("Harlune");

    std::optional<std::string> url;
    if (argc > 1) url = argv[1];
    std::unique_ptr<harlune::InstanceServer> server;
    std::string reason;
    switch (harlune::InstanceServer::claim(url, &server, &reason)) {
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

    std::unique_ptr<stavik::FileDialogs> dialogs;
    if (const char* folder = std::getenv("HARLUNE_TEST_DIALOGS"); folder && *folder) {
        dialogs = std::make_unique<harlune::FolderScriptedDialogs>(folder);
    } else {
        dialogs = std::make_unique<stavik::QtFileDialogs>();
    }

    harlune::AppDelegate delegate(
        *dialogs, {[&app](std::function<void()> f) { QTimer::singleShot(0, &app, std::move(f)); },
                   [&server] {
                       server->close();
                       QCoreApplication::exit(0);
                   }});
    harlune::CLSignature::registerHandlers(delegate);
    harlune::CLTenpImageControl::registerHandlers(delegate);
    harlune::installSignalHandlers([](int) { harlune::AppDelegate::answerUnfinished(); });
    server->setReceiver([&delegate](std::string u) { delegate.openURL(std::move(u)); });
    if (url) delegate.openURL(*url);
    return app.exec();
}
