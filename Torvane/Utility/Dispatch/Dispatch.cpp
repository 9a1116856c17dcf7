#include "Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace torvane::Dispatch {

void main(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Queued calls to one object run in the order they were posted.
    QMetaObject::invokeMethod(app, [w = std::move(work)] { w(); }, Qt::QueuedConnection);
}

Delay after(std::chrono::milliseconds delay, std::function<void()> work) {
    Delay d;
    d.cancelled_ = std::make_shared<std::atomic<bool>>(false);
    main([delay, c = d.cancelled_, w = std::move(work)]() mutable {
        QTimer::singleShot(delay, QCoreApplication::instance(), [c, w = std::move(w)] {
            if (!c->load()) w();
        });
    });
    return d;
}

void worker(std::function<void()> work) {
    QThreadPool::globalInstance()->start([w = std::move(work)] { w(); });
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace torvane::Dispatch
