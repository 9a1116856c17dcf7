#include "ViewController.h"

#include <QFont>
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

QLabel* screenTitleLabel(QWidget* parent) {
    QLabel* l = plainTextLabel(parent);
    QFont font = l->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    l->setFont(font);
    return l;
}

QLabel* plainTextLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

}  // namespace torvane
