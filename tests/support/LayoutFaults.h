// What a user would find wrong with a window's layout: a visible widget that lies outside the
// window or outside its parent, or one smaller than its content needs (a cut-off text or control).
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace testsupport {

namespace layoutdetail {

inline std::string describe(const QWidget* w) {
    const QString name = w->objectName().isEmpty() ? QString("(unnamed)") : w->objectName();
    return std::string(w->metaObject()->className()) + " " + name.toStdString();
}

inline std::string rectText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Inside a scroll view's viewport a widget may be larger than what shows: it scrolls.
inline bool scrolls(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()))
            if (area->viewport() == p) return true;
    }
    return false;
}

}  // namespace layoutdetail

// One line per fault; empty when every visible widget of `window` fits.
inline std::vector<std::string> layoutFaults(const QWidget* window) {
    using namespace layoutdetail;
    std::vector<std::string> faults;
    const QRect area = window->rect();
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(window) || scrolls(w, window)) continue;
        const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!area.contains(inWindow))
            faults.push_back(describe(w) + " at " + rectText(inWindow) + " lies outside the window " +
                             rectText(area));
        const QWidget* parent = w->parentWidget();
        if (parent && parent != window && !parent->rect().contains(w->geometry()))
            faults.push_back(describe(w) + " at " + rectText(w->geometry()) + " is cut by its parent " +
                             describe(parent) + " " + rectText(parent->rect()));
        const QSize least = w->minimumSizeHint();
        const int height = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : least.height();
        if (w->width() < least.width() || w->height() < height)
            faults.push_back(describe(w) + " is " + rectText(w->rect()) + " but needs " +
                             std::to_string(least.width()) + "x" + std::to_string(height));
    }
    return faults;
}

}  // namespace testsupport
