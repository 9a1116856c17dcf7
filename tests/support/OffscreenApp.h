// The one Qt application of a test process, on the offscreen platform, and waits that keep its
// event loop turning.
#pragma once

#include <QApplication>
#include <QCoreApplication>

#include <chrono>

#include "Process.h"

namespace testsupport {

inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "NorvoTest";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Turns the event loop until done() holds or the limit passes; false when it never held.
template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        limit);
}

inline void pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace testsupport
