#include "stavik/FileDialogs.h"

namespace stavik {

void ScriptedFileDialogs::push(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(answer));
}

FileDialogs::Answer ScriptedFileDialogs::next() {
    if (script_.empty()) return Answer{Response::Cancel, {}};
    Answer a = std::move(script_.front());
    script_.pop_front();
    return a;
}

FileDialogs::Answer ScriptedFileDialogs::runOpenPanel(const OpenRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    openRequests_.push_back(request);
    return next();
}

FileDialogs::Answer ScriptedFileDialogs::runSavePanel(const SaveRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    saveRequests_.push_back(request);
    return next();
}

std::vector<FileDialogs::OpenRequest> ScriptedFileDialogs::openRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openRequests_;
}

std::vector<FileDialogs::SaveRequest> ScriptedFileDialogs::saveRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return saveRequests_;
}

}  // namespace stavik
