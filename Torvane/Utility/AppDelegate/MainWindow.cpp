#include "MainWindow.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include "platform/Log.h"

namespace torvane {

// The screens stand in a scroll area, so that the window can keep to the screen's free area where
// a scale factor or font size makes a screen larger: its fields and buttons are then scrolled to,
// never outside the screen.
MainWindow::MainWindow() : scroll_(new QScrollArea) {
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    setCentralWidget(scroll_);
    resize(640, 480);
}

MainWindow::~MainWindow() {
    // Hand the current screen's widget back to its screen before the window goes.
    if (QWidget* w = scroll_->takeWidget()) w->setParent(nullptr);
    if (content_) content_->setChangedHook(nullptr);
}

void MainWindow::setContentViewController(std::shared_ptr<ViewController> vc) {
    if (!vc) return;
    QWidget* view = vc->view();
    vc->viewWillAppear();
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
    }
    scroll_->setWidget(view);
    view->show();
    keepToScreen();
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

void MainWindow::keepToScreen() {
    if (const QScreen* s = screen()) {
        // Scaled, the screen's size in the window's pixels is rounded: one less stays inside it.
        const QSize free = s->availableGeometry().size() - (s->devicePixelRatio() == 1.0 ? QSize() : QSize(1, 1));
        setMaximumSize(free);
        if (width() > free.width() || height() > free.height()) resize(size().boundedTo(free));
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    keepToScreen();
    QMainWindow::showEvent(event);
}

void MainWindow::shrinkToEmpty() {
    setMinimumSize(0, 0);
    setGeometry(0, 0, 0, 0);
    repaint();
}

}  // namespace torvane
