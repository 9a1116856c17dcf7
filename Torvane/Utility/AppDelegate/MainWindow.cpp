#include "MainWindow.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLayout>
#include <QWidget>

#include "platform/Log.h"

namespace torvane {

MainWindow::MainWindow() { resize(640, 480); }

MainWindow::~MainWindow() {
    // Hand the current screen's widget back to its screen before the window goes.
    if (QWidget* w = takeCentralWidget()) w->setParent(nullptr);
    if (content_) content_->setChangedHook(nullptr);
}

void MainWindow::setContentViewController(std::shared_ptr<ViewController> vc) {
    if (!vc) return;
    QWidget* view = vc->view();
    vc->viewWillAppear();
    if (QWidget* old = takeCentralWidget()) {
        old->hide();
        old->setParent(nullptr);
    }
    setCentralWidget(view);
    view->show();
    // Lay the screen out now, so that it is never seen, or pictured, at its size before the layout;
    // scroll views show or hide their bars for the new size in a queued call of their own.
    if (QLayout* l = layout()) l->activate();
    for (QAbstractScrollArea* area : view->findChildren<QAbstractScrollArea*>())
        QCoreApplication::sendPostedEvents(area, QEvent::MetaCall);
    std::shared_ptr<ViewController> previous = std::move(content_);
    if (previous) previous->setChangedHook(nullptr);
    content_ = vc;
    NORVO_LOGF("page %s", vc->className().c_str());
    vc->viewDidAppear();
    previous.reset();
    // What the screen says from now on is a change of it.
    vc->setChangedHook([this] {
        if (!screenChanged_) return;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        screenChanged_(content_);
    });
    if (screenShown_) screenShown_(content_);
}

void MainWindow::shrinkToEmpty() {
    setMinimumSize(0, 0);
    setGeometry(0, 0, 0, 0);
    repaint();
}

}  // namespace torvane
