#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Internal.h"

namespace stavik::detail {

namespace {

void setReason(std::string* reason, const std::string& what, int err) {
    if (reason) *reason = what + ": " + std::strerror(err);
}

std::pair<std::string, std::string> splitParent(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Removes the entry `name` of the open folder `dirfd`.
bool removeAt(int dirfd, const char* name, std::string* reason, int depth) {
    if (::unlinkat(dirfd, name, 0) == 0) return true;
    if (errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) {
        setReason(reason, std::string("cannot remove ") + name, errno);
        return false;
    }
    if (depth > 256) {
        if (reason) *reason = "folders nested too deep";
        return false;
    }
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setReason(reason, std::string("cannot open ") + name, errno);
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        setReason(reason, std::string("cannot list ") + name, errno);
        ::close(fd);
        return false;
    }
    std::vector<std::string> entries;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_name);
    }
    bool ok = true;
    for (const auto& e : entries) ok = removeAt(::dirfd(dir), e.c_str(), reason, depth + 1) && ok;
    ::closedir(dir);
    if (ok && ::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        setReason(reason, std::string("cannot remove ") + name, errno);
        ok = false;
    }
    return ok;
}

}  // namespace

bool isBareFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool ensurePrivateFolder(const std::string& path, bool create, std::string* reason, bool* absent) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            if (absent) *absent = errno == ENOENT;
            setReason(reason, path, errno);
            return false;
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            setReason(reason, "cannot create " + path, errno);
            return false;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            setReason(reason, path, errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        if (reason) *reason = path + ": not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        if (reason) *reason = path + ": owned by another user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        setReason(reason, "cannot set the mode of " + path, errno);
        return false;
    }
    return true;
}



bool removeTree(const std::string& path, std::string* reason) {
    auto [parent, name] = splitParent(path);
    if (!isBareFileName(name)) {
        if (reason) *reason = "cannot remove " + path;
        return false;
    }
    int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        setReason(reason, "cannot open " + parent, errno);
        return false;
    }
    bool ok = removeAt(dirfd, name.c_str(), reason, 0);
    ::close(dirfd);
    return ok;
}

bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace stavik::detail
