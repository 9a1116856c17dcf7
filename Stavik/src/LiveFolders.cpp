// CLAppGroupsOperation: the marks of the uid folders that this process's pages hold, which another
// process's clearing of the container leaves.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "StoreParts.h"

namespace stavik {

namespace {

// A byte of the claim file above the claim (0) and the taken marks (1 to 2^40).
constexpr off_t kLiveByte = off_t{1} << 41;

struct Mark {
    int fd = -1;  // holds the shared lock on kLiveByte
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t used = 0;  // the touch that last marked or found it
};

std::atomic<bool> holding{false};
std::mutex marksMutex;
std::map<std::string, Mark> marks;  // by uid folder
std::uint64_t touches = 0;

std::string claimFile(const std::string& folder) { return folder + "/request.lock"; }

}  // namespace

namespace detail {

bool holdsLiveFolders() { return holding.load(); }

bool markLiveFolder(const std::string& folder, std::string* reason) {
    if (!holding.load()) return true;
    const std::string path = claimFile(folder);
    std::lock_guard<std::mutex> lock(marksMutex);
    auto it = marks.find(folder);
    struct stat now {};
    if (it != marks.end() && ::lstat(path.c_str(), &now) == 0 && now.st_dev == it->second.device &&
        now.st_ino == it->second.inode) {
        it->second.used = ++touches;
        return true;
    }
    // A new folder, or one removed (and made again) since it was marked: its old mark holds
    // nothing any more.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat marked {};
    if (fd < 0 || !setByteLock(fd, kLiveByte, F_RDLCK) || ::fstat(fd, &marked) != 0) {
        *reason = std::string("the uid folder cannot be marked: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (it != marks.end()) ::close(it->second.fd);
    marks[folder] = Mark{fd, marked.st_dev, marked.st_ino, ++touches};
    if (marks.size() > CLAppGroupsOperation::kMostLiveFolders) {
        auto oldest = std::min_element(marks.begin(), marks.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        ::close(oldest->second.fd);
        marks.erase(oldest);
    }
    return true;
}

void releaseLiveFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(marksMutex);
    if (auto it = marks.find(folder); it != marks.end()) {
        ::close(it->second.fd);
        marks.erase(it);
    }
}

void releaseLiveFolders() {
    std::lock_guard<std::mutex> lock(marksMutex);
    for (auto& [folder, mark] : marks) ::close(mark.fd);
    marks.clear();
}

}  // namespace detail

void CLAppGroupsOperation::holdLiveFolders(bool on) {
    holding.store(on);
    if (!on) detail::releaseLiveFolders();
}

bool CLAppGroupsOperation::folderLive(const std::string& folder) {
    return detail::byteLocked(claimFile(folder), kLiveByte);
}

}  // namespace stavik
