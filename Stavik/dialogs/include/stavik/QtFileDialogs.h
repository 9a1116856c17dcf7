#pragma once
// The file dialogs as Qt Widgets dialogs, run modally on the GUI thread.

#include "stavik/FileDialogs.h"

class QWidget;

namespace stavik {

class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    Answer runOpenPanel(const OpenRequest& request) override;
    Answer runSavePanel(const SaveRequest& request) override;

private:
    QWidget* parent_;
};

}  // namespace stavik
