#pragma once
// A screen: a plain object that any thread may create and hold; its widget is built on the GUI
// thread the first time the screen is shown.

#include <functional>
#include <memory>
#include <string>

#include <QPointer>

class QLabel;
class QWidget;

namespace torvane {

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The screen's class name ("MessageViewController", ...).
    virtual std::string className() const = 0;

    // GUI thread only: builds the widget on first use (loadView, then viewDidLoad).
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }

    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}

    // GUI thread only: called when the screen, shown, changes what it says (the window sets it).
    void setChangedHook(std::function<void()> hook) { changed_ = std::move(hook); }

protected:
    ViewController() = default;
    // Builds the screen's widget; the default is an empty page.
    virtual QWidget* loadView();
    virtual void viewDidLoad() {}
    // GUI thread only: a screen calls this after changing what it says.
    void changed() {
        if (changed_) changed_();
    }

private:
    QPointer<QWidget> view_;
    std::function<void()> changed_;
};

// The application title at the top of a screen: plain text, bold and a little larger.
QLabel* screenTitleLabel(QWidget* parent);

// A label that shows its text as plain text, wrapped.
QLabel* plainTextLabel(QWidget* parent);

}  // namespace torvane
