#pragma once
// The native-messaging manifest that tells a Chromium-based browser where the host is and which
// extension may start it.

#include <string>
#include <string_view>
#include <vector>

namespace quellbrook {

inline constexpr std::string_view kHostName = "org.norvo.quellbrook";

// The browsers' user-data folders, relative to $XDG_CONFIG_HOME.
struct BrowserFolder {
    std::string_view browser;
    std::string_view userDataFolder;
};
inline constexpr BrowserFolder kBrowserFolders[] = {
    {"Chromium", "chromium"},
    {"Google Chrome", "google-chrome"},
    {"Google Chrome Beta", "google-chrome-beta"},
    {"Google Chrome Dev", "google-chrome-unstable"},
};

std::string hostManifestText(const std::string& hostPath, const std::string& extensionId);

// Writes "<folder>/NativeMessagingHosts/org.norvo.quellbrook.json" (atomically, mode 0644) into
// every given user-data folder, or, when none is given, into those of kBrowserFolders that exist
// under `configHome`. Answers the files written; a folder that fails is logged and skipped.
std::vector<std::string> writeHostManifests(const std::string& hostPath, const std::string& extensionId,
                                            const std::string& configHome,
                                            const std::vector<std::string>& userDataFolders = {});

}  // namespace quellbrook
