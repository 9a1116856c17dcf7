#pragma once
// Where Stavik finds its configuration and the group container, and the shared failure error.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "stavik/Export.h"

namespace stavik {

// Out-parameter of the exchange operations: reset to nullopt on entry, the shared failure error
// on failure.
using ErrorOut = std::optional<platform::Error>;

// Domain "HE00242E", code -1, detail {"detailErrorInfo": "00000-0000000-HE00242E"}.
STAVIK_EXPORT platform::Error sharedFailureError();

// The program's bundle name: its "<name>.resources/Info.plist" holds CFBundleIdentifier and
// bundleGroupId. By default the file name of the running program.
STAVIK_EXPORT void setMainBundleName(const std::string& name);
STAVIK_EXPORT std::string mainBundleName();

// Keys of the main bundle's Info.plist.
STAVIK_EXPORT std::optional<std::string> mainBundleIdentifier();
STAVIK_EXPORT std::optional<std::string> appGroupIdentifier();

// A uid from the page: [A-Za-z0-9_-]{1,64}.
STAVIK_EXPORT bool isValidUid(std::string_view uid);

// The group container of `groupId`: $XDG_RUNTIME_DIR/app/<group-id> when XDG_RUNTIME_DIR names a
// folder, else $XDG_DATA_HOME/<group-id> (~/.local/share/<group-id>). With `create` the missing
// folders are made with mode 0700. Every existing folder of it must be a real folder owned by
// this user; nullopt otherwise (and, with `absent` set, when it is missing and `create` is false).
STAVIK_EXPORT std::optional<std::string> groupContainerPath(const std::string& groupId, bool create,
                                                          std::string* reason = nullptr, bool* absent = nullptr);

// The environment variable that switches the libraries' debug logs on for a program.
STAVIK_EXPORT std::string debugOutputVariable(const std::string& bundleIdentifier);

}  // namespace stavik
