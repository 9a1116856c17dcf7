#pragma once
// The one main window: shows one screen at a time.

#include <memory>

#include <QMainWindow>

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

private:
    std::shared_ptr<ViewController> content_;
};

}  // namespace torvane
