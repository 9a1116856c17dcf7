/*
 * Builds the native-messaging host manifest as indented JSON and writes one copy into the
 * NativeMessagingHosts folder of each browser user-data folder. writeHostManifests picks the
 * folders: the ones given, or else the known browser folders that exist under configHome. It
 * renders the text once, writes each copy through writeAtomically, and returns only the paths that
 * were written.
 */
#include "quellbrook/HostManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/Log.h"

namespace quellbrook {

namespace fs = std::filesystem;

std::string hostManifestText(const std::string& hostPath, const std::string& extensionId) {
    nlohmann::json manifest = {
        {"name", kHostName},
        {"description", "Quellbrook native-messaging host"},
        {"path", hostPath},
        {"type", "stdio"},
        {"allowed_origins", {"chrome-extension://" + extensionId + "/"}},
    };
    return manifest.dump(2) + "\n";
}

namespace {

bool writeAtomically(const fs::path& path, const std::string& text, std::string& reason) {
    const std::string temporary = path.string() + ".tmp";
    // O_NOFOLLOW refuses a symbolic link at the temporary path, and fchmod then sets 0644 whatever
    // the umask or an older file's mode.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    // errno is read here, before close can change it.
    if (!ok) reason = std::strerror(errno);
    ::close(fd);
    // fsync comes before the rename, so the manifest's name only ever shows a complete file; on
    // any failure the temporary is removed and the old manifest stays.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

std::vector<std::string> writeHostManifests(const std::string& hostPath, const std::string& extensionId,
                                            const std::string& configHome,
                                            const std::vector<std::string>& userDataFolders) {
    std::vector<std::string> folders = userDataFolders;
    // With no folder named, only browser folders that already exist get a manifest.
    if (folders.empty()) {
        for (const auto& b : kBrowserFolders) {
            fs::path folder = fs::path(configHome) / b.userDataFolder;
            std::error_code ec;
            if (fs::is_directory(folder, ec)) folders.push_back(folder.string());
        }
    }
    const std::string text = hostManifestText(hostPath, extensionId);
    std::vector<std::string> written;
    for (const auto& folder : folders) {
        fs::path dir = fs::path(folder) / "NativeMessagingHosts";
        fs::path file = dir / (std::string(kHostName) + ".json");
        std::error_code ec;
        fs::create_directories(dir, ec);
        // The reason starts as the folder's error; writeAtomically replaces it when the folder was
        // made but the file was not.
        std::string reason = ec.message();
        if (!ec && writeAtomically(file, text, reason)) {
            written.push_back(file.string());
        } else {
            NORVO_LOGF("host manifest not written (%s: %s)", file.c_str(), reason.c_str());
        }
    }
    return written;
}

}  // namespace quellbrook
