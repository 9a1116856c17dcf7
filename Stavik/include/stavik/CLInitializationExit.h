#pragma once
// The life of the group container and of a uid folder, the version ini file and the debug switch.

#include <optional>
#include <string>
#include <vector>

#include "stavik/Configuration.h"
#include "stavik/Export.h"

namespace stavik {

class STAVIK_EXPORT CLInitializationExit {
public:
    // Empties the group container (the container itself stays), except the uid folders that
    // another process's live page holds (CLAppGroupsOperation::holdLiveFolders) and those whose
    // request a live host has claimed. This process's own marks go first. Symbolic links are
    // removed, never followed.
    void deleteAppGroups(ErrorOut* error);
    // Full paths of the direct entries of `folder`.
    std::vector<std::string> getAllFilesPath(const std::string& folder, ErrorOut* error);
    // "Version=" removed and line ends trimmed from the ini file `name` (a bare file name) of the
    // ini folder; nullopt and the shared failure error when it cannot be read.
    std::optional<std::string> getIniFileVersion(const std::string& name, ErrorOut* error);
    // Removes the uid folder, once no host's request is pending in it and no writer is halfway
    // through (CLAppGroupsOperation::removeFolder); this process holds it no more.
    void exit(const std::string& uid);
    // Opens the uid's existing store and, when "DebugOutput.ini" is in the ini folder, sends stderr to
    // "$XDG_STATE_HOME/norvo/<bundle id>_yyyyMMdd.log" (mode 0600) and sets "<bundle id>.DebugOutput"
    // to "1".
    void setLogFile(const std::string& uid);
    // The debug switch alone: when "DebugOutput.ini" is in the ini folder, redirects stderr and
    // sets the variable. It changes the environment, so a program with threads calls it once,
    // before they start; answers whether the switch is on.
    bool switchDebugOutput();
    // Whether the uid folder exists.
    bool isAppGroupsUidDir(const std::string& uid);

    // The ini folder prefix of Stavik's bundle (a relative value lies in $XDG_CONFIG_HOME).
    static std::optional<std::string> iniFileFolder();
};

}  // namespace stavik
