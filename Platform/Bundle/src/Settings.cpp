#include "platform/Settings.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#ifndef NORVO_PRIVATE_DIR
#define NORVO_PRIVATE_DIR "lib/norvo"
#endif

namespace platform {

namespace fs = std::filesystem;

namespace {

// Settings files are small; a larger one is not a settings file.
constexpr std::size_t kMaxSettingsFile = std::size_t{1} << 20;

std::optional<gid_t> settingsGroup() {
    std::vector<char> buf(16384);
    struct group g {};
    struct group* found = nullptr;
    if (::getgrnam_r(Settings::kGroup, &g, buf.data(), buf.size(), &found) == 0 && found) return found->gr_gid;
    return std::nullopt;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The contents of a secret file; nullopt when it is absent (no `refusal`), or refused.
std::optional<std::string> readSecretFile(const fs::path& path, std::string* refusal) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) *refusal = path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        why = "belongs to another user; it must belong to you or to root";
    } else if ((st.st_mode & S_IROTH) || ((st.st_mode & S_IRGRP) && st.st_gid != settingsGroup())) {
        why = std::string("others can read it (mode ") + octal(st.st_mode) +
              "); make it readable by its owner only (chmod 600), or by the group " + Settings::kGroup +
              " too (chgrp " + Settings::kGroup + ", chmod 640)";
    } else if (static_cast<std::size_t>(st.st_size) > kMaxSettingsFile) {
        why = "larger than 1 MiB";
    }
    std::string data;
    if (why.empty()) {
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (data.size() > kMaxSettingsFile) {
                why = "larger than 1 MiB";
                break;
            }
        }
    }
    ::close(fd);
    if (!why.empty()) {
        *refusal = path.string() + ": not used: " + why;
        return std::nullopt;
    }
    return data;
}

}  // namespace

Settings::Settings(Bundle bundle, std::optional<fs::path> systemFolder, std::optional<fs::path> userFolder)
    : bundle_(std::move(bundle)), system_(std::move(systemFolder)), user_(std::move(userFolder)) {}

Settings Settings::forBundle(Bundle bundle) {
    auto system = systemFolderFor(bundle.resourcePath());
    return Settings(std::move(bundle), std::move(system), userFolder());
}

std::optional<fs::path> Settings::systemFolderFor(const fs::path& resourceDir) {
    fs::path dir = resourceDir.lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    if (!dir.is_absolute()) return std::nullopt;
    fs::path prefix = dir.parent_path();
    fs::path privateDir = fs::path(NORVO_PRIVATE_DIR).lexically_normal();
    for (auto it = privateDir.end(); it != privateDir.begin();) {
        --it;
        if (it->empty()) continue;
        if (prefix.filename() != *it) return std::nullopt;
        prefix = prefix.parent_path();
    }
    if (prefix.filename() == "usr") prefix = prefix.parent_path();
    return prefix / "etc" / "norvo";
}

std::optional<fs::path> Settings::userFolder() {
    auto config = files::userBaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    return fs::path(*config) / "norvo";
}

std::optional<Value> Settings::propertyList(std::string_view name, Error* error) const {
    return merged(name, false, error, nullptr);
}

std::optional<Value> Settings::secretPropertyList(std::string_view name, std::string* refusal) const {
    std::string why;
    auto value = merged(name, true, nullptr, &why);
    if (refusal) *refusal = why;
    return value;
}

std::optional<Value> Settings::merged(std::string_view name, bool secret, Error* error, std::string* refusal) const {
    std::optional<Value> result = bundle_.propertyList(name, "plist", error);
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return result;
    const std::string file = std::string(name) + ".plist";
    for (const auto& folder : {system_, user_}) {
        if (!folder) continue;
        const fs::path path = *folder / file;
        std::optional<Value> layer;
        Error why;
        if (secret) {
            std::string refused;
            auto data = readSecretFile(path, &refused);
            if (!refused.empty()) {
                *refusal = refused;
                return std::nullopt;
            }
            if (!data) continue;
            layer = plist::parse(*data, &why);
        } else {
            std::error_code ec;
            if (!fs::exists(path, ec)) continue;
            layer = plist::readFile(path.string(), &why, kMaxSettingsFile);
        }
        if (!layer) {
            std::string message = path.string() + ": not a property list; its settings are not used";
            if (secret) {
                *refusal = message;
                return std::nullopt;
            }
            NORVO_LOG(message);
            continue;
        }
        if (result && result->isDictionary() && layer->isDictionary()) {
            for (auto& [key, value] : layer->dictionary()) result->dictionary()[key] = std::move(value);
        } else {
            result = std::move(layer);
        }
    }
    return result;
}

std::optional<fs::path> Settings::pathForFile(std::string_view fileName) const {
    if (fileName.empty() || fileName.find('/') != std::string_view::npos || fileName == "." || fileName == "..") {
        return std::nullopt;
    }
    for (const auto& folder : {user_, system_}) {
        if (!folder) continue;
        std::error_code ec;
        fs::path path = *folder / fileName;
        if (fs::is_regular_file(path, ec)) return path;
    }
    return bundle_.pathForResource(fileName, "");
}

}  // namespace platform
