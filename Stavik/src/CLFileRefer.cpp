#include "stavik/CLFileRefer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Internal.h"
#include "platform/Log.h"

namespace stavik {

namespace fs = std::filesystem;

namespace {

bool hasListedExtension(const std::string& entry, const std::optional<std::vector<std::string>>& exts) {
    if (!exts) return true;
    fs::path p(entry);
    std::string ext = p.has_extension() ? p.extension().string().substr(1) : std::string();
    return std::find(exts->begin(), exts->end(), ext) != exts->end();
}

std::vector<std::string> filtered(const std::vector<std::string>& entries,
                                  const std::optional<std::vector<std::string>>& exts) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (hasListedExtension(e, exts)) out.push_back(e);
    }
    return out;
}

// Entries of `folder`: direct ones or all below it (links are listed, not followed); names
// relative to the folder, or full paths.
std::optional<std::vector<std::string>> listFolder(const std::string& folder, bool deep, bool fullPaths,
                                                   bool skipHidden) {
    std::error_code ec;
    std::vector<std::string> out;
    auto add = [&](const fs::directory_entry& e) {
        out.push_back(fullPaths ? e.path().string() : e.path().lexically_relative(folder).string());
    };
    if (deep) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) add(*it);
    } else {
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (skipHidden && it->path().filename().string().starts_with(".")) continue;
            add(*it);
        }
    }
    if (ec) return std::nullopt;
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::string CLFileRefer::openFileDialog(const std::optional<std::string>& folder,
                                        const std::optional<std::vector<std::string>>& extension,
                                        std::optional<std::string>* filePath) {
    try {
        FileDialogs::OpenRequest request;
        request.directory = folder;
        if (extension) request.fileTypes = *extension;
        auto answer = dialogs_.runOpenPanel(request);
        if (answer.response == FileDialogs::Response::Cancel) {
            NORVO_LOG("キャンセルボタン押下");
            return kFalseAnswer;
        }
        if (answer.response != FileDialogs::Response::OK || answer.paths.empty()) {
            NORVO_LOG("ファイル選択ダイアログ処理に失敗");
            return kFalseAnswer;
        }
        if (filePath) *filePath = answer.paths.front();
        return answer.paths.front();
    } catch (const std::exception& e) {
        NORVO_LOGF("ファイル選択ダイアログ処理に失敗(%s:%s)", detail::exceptionName(e).c_str(), e.what());
    }
    return kFalseAnswer;
}

std::string CLFileRefer::openSaveFileDialog(const std::optional<std::string>& fileName) {
    try {
        FileDialogs::SaveRequest request;
        request.title = "名前を付けて保存";
        request.proposedName = fileName;
        auto answer = dialogs_.runSavePanel(request);
        if (answer.response == FileDialogs::Response::Cancel) {
            NORVO_LOG("キャンセルボタンが押下");
            return kFalseAnswer;
        }
        if (answer.response != FileDialogs::Response::OK || answer.paths.empty()) {
            NORVO_LOG("ファイル保存ダイアログ処理に失敗");
            return kFalseAnswer;
        }
        const std::string& path = answer.paths.front();
        NORVO_LOGF("ファイル保存先パス(%s)", path.c_str());
        NORVO_LOGF("writeFilePath:%s", path.c_str());
        return path;
    } catch (const std::exception& e) {
        NORVO_LOGF("ファイル保存ダイアログ処理に失敗(%s:%s)", detail::exceptionName(e).c_str(), e.what());
    }
    return kFalseAnswer;
}

bool CLDirectoryRefer::getNarrowFiles(const std::vector<std::string>& entries,
                                      const std::optional<std::vector<std::string>>& exts,
                                      std::vector<std::string>* files) {
    if (files) *files = filtered(entries, exts);
    return true;
}

bool CLDirectoryRefer::getWideFiles(const std::vector<std::string>& entries,
                                    const std::optional<std::vector<std::string>>& exts,
                                    std::vector<std::string>* files) {
    return getNarrowFiles(entries, exts, files);
}

std::string CLDirectoryRefer::openDialog(const std::optional<std::string>& folder) {
    std::string text;
    std::string answerPath = kFalseAnswer;
    try {
        FileDialogs::OpenRequest request;
        request.directory = folder;
        request.chooseFolders = true;
        auto answer = dialogs_.runOpenPanel(request);
        if (answer.response == FileDialogs::Response::OK && !answer.paths.empty()) {
            answerPath = answer.paths.front();
        } else if (answer.response == FileDialogs::Response::Cancel) {
            text = "キャンセルボタン押下";
        } else {
            text = "フォルダ参照ダイアログ(Fail:runModal)";
        }
    } catch (const std::exception& e) {
        text = "フォルダ参照ダイアログ例外発生(" + detail::exceptionName(e) + ":" + e.what() + ")";
    }
    if (!text.empty()) NORVO_LOGF("%s", text.c_str());
    return answerPath;
}

std::string CLDirectoryRefer::openDialogWithFiles(const std::optional<std::string>& folder, bool deep,
                                                  const std::optional<std::vector<std::string>>& exts,
                                                  std::vector<std::string>* files) {
    std::string chosen = openDialog(folder);
    if (chosen != kFalseAnswer) {
        if (deep) {
            findUrlWideFiles(chosen, exts, files);
        } else {
            findUrlNarrowFiles(chosen, exts, files);
        }
    }
    return chosen;
}

bool CLDirectoryRefer::findStringNarrowFiles(const std::string& folder,
                                             const std::optional<std::vector<std::string>>& exts,
                                             std::vector<std::string>* files) {
    auto entries = listFolder(folder, false, false, false);
    return entries && getNarrowFiles(*entries, exts, files);
}

bool CLDirectoryRefer::findStringWideFiles(const std::string& folder,
                                           const std::optional<std::vector<std::string>>& exts,
                                           std::vector<std::string>* files) {
    auto entries = listFolder(folder, true, false, false);
    return entries && getWideFiles(*entries, exts, files);
}

bool CLDirectoryRefer::findUrlNarrowFiles(const std::string& folder,
                                          const std::optional<std::vector<std::string>>& exts,
                                          std::vector<std::string>* files) {
    auto entries = listFolder(folder, false, true, true);
    return entries && getNarrowFiles(*entries, exts, files);
}

bool CLDirectoryRefer::findUrlWideFiles(const std::string& folder,
                                        const std::optional<std::vector<std::string>>& exts,
                                        std::vector<std::string>* files) {
    auto entries = listFolder(folder, true, true, false);
    return entries && getWideFiles(*entries, exts, files);
}

}  // namespace stavik
