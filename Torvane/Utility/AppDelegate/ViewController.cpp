#include "ViewController.h"

#include <QWidget>

namespace torvane {

ViewController::~ViewController() {
    // The window never deletes a screen's widget; the screen does, on the GUI thread.
    if (view_) view_->deleteLater();
}

QWidget* ViewController::view() {
    if (!view_) {
        view_ = loadView();
        viewDidLoad();
    }
    return view_;
}

QWidget* ViewController::loadView() { return new QWidget; }

}  // namespace torvane
