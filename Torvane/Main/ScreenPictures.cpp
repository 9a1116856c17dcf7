#include "ScreenPictures.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <map>

#include "ProcessingViewController.h"
#include "platform/Log.h"

namespace torvane {

namespace {

// The pictures' names: a screen by its class, the progress screen by the key of its step text.
const std::map<std::string, std::string> kScreens = {
    {"SignedCertLoginViewController", "signing-password"},
    {"UserCertLoginViewController", "card-PIN"},
    {"InputPasswordViewController", "ID-and-password"},
    {"ChangePasswordViewController", "password-change"},
    {"AuthNumRegisterViewController", "confirmation-number-and-name"},
    {"UserNumCheckViewController", "taxpayer-data-check"},
    {"MessageViewController", "message"},
};
const std::map<std::string, std::string> kSteps = {
    {"I0001", "logging-in"},
    {"I0002", "signing"},
    {"I0003", "registering-confirmation-number"},
    {"I0004", "sending-the-report"},
    {"I0005", "fetching-the-reception-result"},
    {"I0006", "changing-the-password"},
    {"I0007", "registering-the-certificate"},
};

}  // namespace

std::string ScreenPictures::nameOf(const ViewController& screen) {
    if (const auto* progress = dynamic_cast<const ProcessingViewController*>(&screen)) {
        const auto step = kSteps.find(progress->messageKey());
        return step == kSteps.end() ? "progress" : step->second;
    }
    const auto it = kScreens.find(screen.className());
    return it == kScreens.end() ? screen.className() : it->second;
}

void ScreenPictures::take(QWidget& window, const ViewController& screen) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++taken_);
    const std::string path = folder_ + "/" + number + nameOf(screen) + ".png";
    if (!window.grab().save(QString::fromStdString(path))) NORVO_LOGF("no picture saved as %s", path.c_str());
}

}  // namespace torvane
