#pragma once
// Modal open and save panels behind an interface: a Qt implementation (library StavikDialogs)
// and a scripted one for tests.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stavik/Export.h"

namespace stavik {

class STAVIK_EXPORT FileDialogs {
public:
    enum class Response { OK, Cancel, Failed };

    struct OpenRequest {
        std::optional<std::string> directory;  // starting folder
        std::vector<std::string> fileTypes;    // allowed extensions, empty: any
        bool chooseFolders = false;            // folders instead of files
    };
    struct SaveRequest {
        std::string title;
        std::optional<std::string> proposedName;
    };
    struct Answer {
        Response response = Response::Cancel;
        std::vector<std::string> paths;  // absolute paths, with OK
    };

    virtual ~FileDialogs() = default;
    virtual Answer runOpenPanel(const OpenRequest& request) = 0;
    virtual Answer runSavePanel(const SaveRequest& request) = 0;
};

// Answers the panels from a script, in order; an empty script answers Cancel.
class STAVIK_EXPORT ScriptedFileDialogs : public FileDialogs {
public:
    void push(Answer answer);
    Answer runOpenPanel(const OpenRequest& request) override;
    Answer runSavePanel(const SaveRequest& request) override;

    std::vector<OpenRequest> openRequests() const;
    std::vector<SaveRequest> saveRequests() const;

private:
    Answer next();
    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    std::vector<OpenRequest> openRequests_;
    std::vector<SaveRequest> saveRequests_;
};

}  // namespace stavik
