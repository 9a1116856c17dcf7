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

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize, std::string* reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        setReason(reason, "cannot open " + path, errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason) *reason = path + ": not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    if (static_cast<std::size_t>(st.st_size) > maxSize) {
        if (reason) *reason = path + ": too large";
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            setReason(reason, "cannot read " + path, errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > maxSize) {
            if (reason) *reason = path + ": too large";
            ::close(fd);
            return std::nullopt;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode, std::string* reason) {
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        setReason(reason, "cannot create a temporary file for " + path, errno);
        return false;
    }
    auto fail = [&](const char* what) {
        setReason(reason, what, errno);
        ::close(fd);
        ::unlink(name.data());
        return false;
    };
    if (::fchmod(fd, mode) != 0) return fail("cannot set mode");
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot sync");
    if (::close(fd) != 0) {
        setReason(reason, "cannot close", errno);
        ::unlink(name.data());
        return false;
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        setReason(reason, "cannot rename to " + path, errno);
        ::unlink(name.data());
        return false;
    }
    int dfd = ::open(splitParent(path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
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
