#include "MainWindow.h"

#include <QWidget>

#include "platform/Log.h"

namespace torvane {

MainWindow::MainWindow() { resize(640, 480); }

MainWindow::~MainWindow() {
    // Hand the current screen's widget back to its screen before the window goes.
    if (QWidget* w = takeCentralWidget()) w->setParent(nullptr);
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
    std::shared_ptr<ViewController> previous = std::move(content_);
    content_ = vc;
    NORVO_LOGF("page %s", vc->className().c_str());
    vc->viewDidAppear();
    previous.reset();
    if (screenShown_) screenShown_(content_);
}

void MainWindow::shrinkToEmpty() {
    setMinimumSize(0, 0);
    setGeometry(0, 0, 0, 0);
    repaint();
}

}  // namespace torvane
