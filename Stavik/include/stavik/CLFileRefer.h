#pragma once
// The open and save panels for Harlune, and a folder chooser with file listings.

#include <optional>
#include <string>
#include <vector>

#include "stavik/Export.h"
#include "stavik/FileDialogs.h"

namespace stavik {

// The answer of a panel that was cancelled or failed.
inline constexpr const char* kFalseAnswer = "S_FALSE";

class STAVIK_EXPORT CLFileRefer {
public:
    explicit CLFileRefer(FileDialogs& dialogs) : dialogs_(dialogs) {}

    // The chosen file's path, or "S_FALSE" (then `filePath` is left alone).
    std::string openFileDialog(const std::optional<std::string>& folder,
                               const std::optional<std::vector<std::string>>& extension,
                               std::optional<std::string>* filePath);
    // The chosen path, or "S_FALSE". The file is neither created nor emptied: whoever writes it
    // replaces it atomically.
    std::string openSaveFileDialog(const std::optional<std::string>& fileName);

private:
    FileDialogs& dialogs_;
};

class STAVIK_EXPORT CLDirectoryRefer {
public:
    explicit CLDirectoryRefer(FileDialogs& dialogs) : dialogs_(dialogs) {}

    // `files` = the entries whose extension is in `exts` (all with no list).
    bool getNarrowFiles(const std::vector<std::string>& entries, const std::optional<std::vector<std::string>>& exts,
                        std::vector<std::string>* files);
    bool getWideFiles(const std::vector<std::string>& entries, const std::optional<std::vector<std::string>>& exts,
                      std::vector<std::string>* files);
    // The chosen folder's path, or "S_FALSE".
    std::string openDialog(const std::optional<std::string>& folder);
    std::string openDialogWithFiles(const std::optional<std::string>& folder, bool deep,
                                    const std::optional<std::vector<std::string>>& exts,
                                    std::vector<std::string>* files);
    // Names of the direct entries / relative paths of all entries below a folder.
    bool findStringNarrowFiles(const std::string& folder, const std::optional<std::vector<std::string>>& exts,
                               std::vector<std::string>* files);
    bool findStringWideFiles(const std::string& folder, const std::optional<std::vector<std::string>>& exts,
                             std::vector<std::string>* files);
    // Full paths of the direct entries without hidden ones / of all entries below a folder.
    bool findUrlNarrowFiles(const std::string& folder, const std::optional<std::vector<std::string>>& exts,
                            std::vector<std::string>* files);
    bool findUrlWideFiles(const std::string& folder, const std::optional<std::vector<std::string>>& exts,
                          std::vector<std::string>* files);

private:
    FileDialogs& dialogs_;
};

}  // namespace stavik
