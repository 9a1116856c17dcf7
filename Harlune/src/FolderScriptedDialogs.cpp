#include "harlune/FolderScriptedDialogs.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace harlune {

FolderScriptedDialogs::Answer FolderScriptedDialogs::wait(const char* kind) {
    const std::string answerPath = folder_ + "/answer";
    {
        std::ofstream panels(folder_ + "/panels", std::ios::app);
        panels << kind << "\n";
    }
    std::string text;
    QEventLoop loop;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        std::ifstream in(answerPath);
        if (!in) return;
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        std::remove(answerPath.c_str());
        loop.quit();
    });
    timer.start(20);
    loop.exec();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text == "cancel") return Answer{Response::Cancel, {}};
    return Answer{Response::OK, {text}};
}

FolderScriptedDialogs::Answer FolderScriptedDialogs::runOpenPanel(const OpenRequest&) { return wait("open"); }

FolderScriptedDialogs::Answer FolderScriptedDialogs::runSavePanel(const SaveRequest&) { return wait("save"); }

}  // namespace harlune
