#pragma once
// The one main window: shows one screen at a time.

#include <functional>
#include <memory>

#include <QMainWindow>

class QScrollArea;

#include "ViewController.h"

namespace torvane {

class MainWindow : public QMainWindow {
public:
    MainWindow();
    ~MainWindow() override;

    // GUI thread only. Makes `vc` the content view controller and its view the content view.
    void setContentViewController(std::shared_ptr<ViewController> vc);
    std::shared_ptr<ViewController> contentViewController() const { return content_; }

    // Shrinks the window to the empty rectangle at the origin.
    void shrinkToEmpty();

    // Called after each screen has appeared (tests drive the screens through it).
    void setScreenShownHook(std::function<void(const std::shared_ptr<ViewController>&)> hook) {
        screenShown_ = std::move(hook);
    }
    // Called, laid out anew, each time the screen shown changes what it says.
    void setScreenChangedHook(std::function<void(const std::shared_ptr<ViewController>&)> hook) {
        screenChanged_ = std::move(hook);
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // No larger than the free area of the window's screen.
    void keepToScreen();

    QScrollArea* scroll_;  // the window's, holding the current screen's view
    std::shared_ptr<ViewController> content_;
    std::function<void(const std::shared_ptr<ViewController>&)> screenShown_;
    std::function<void(const std::shared_ptr<ViewController>&)> screenChanged_;
};

}  // namespace torvane
