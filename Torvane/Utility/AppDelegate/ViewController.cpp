#include "ViewController.h"

#include <QLabel>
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

QLabel* plainTextLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

}  // namespace torvane
