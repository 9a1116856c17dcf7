#pragma once
// Panels answered through files, for process-level tests: each panel appends "open" or "save" to
// "<folder>/panels", then waits in a nested event loop (as a modal dialog does) until
// "<folder>/answer" appears; "cancel" cancels, any other text is the chosen path.

#include <string>

#include "stavik/FileDialogs.h"

namespace harlune {

class FolderScriptedDialogs : public stavik::FileDialogs {
public:
    explicit FolderScriptedDialogs(std::string folder) : folder_(std::move(folder)) {}
    Answer runOpenPanel(const OpenRequest& request) override;
    Answer runSavePanel(const SaveRequest& request) override;

private:
    Answer wait(const char* kind);
    std::string folder_;
};

}  // namespace harlune
