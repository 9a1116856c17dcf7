#pragma once
// Pictures of the screens for demonstrations (TORVANE_SCREENSHOT_DIR): a PNG of the window each
// time a screen appears or changes what it says, "NN-<name>.png" in the order shown, named in the
// words a user knows the screen by.

#include <string>

#include "ViewController.h"

class QWidget;

namespace torvane {

class ScreenPictures {
public:
    explicit ScreenPictures(std::string folder) : folder_(std::move(folder)) {}

    // GUI thread: saves a picture of `window`, which shows `screen`.
    void take(QWidget& window, const ViewController& screen);

    // "card-PIN", "logging-in", ...: the screen, and for the progress screen its step; the class
    // name for a screen the table does not know.
    static std::string nameOf(const ViewController& screen);

private:
    std::string folder_;
    int taken_ = 0;
};

}  // namespace torvane
