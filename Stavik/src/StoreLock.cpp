// CLAppGroupsOperation: the uid folder's and the container's locks and the budget of their waits.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "StoreParts.h"

namespace stavik {

namespace {

constexpr auto kLockWait = std::chrono::seconds(30);

// The lock waits left to this thread's request (see LockBudget).
struct Budget {
    bool active = false;
    bool spent = false;
    std::chrono::steady_clock::duration left{};
};
thread_local Budget budget;
thread_local int budgetPauses = 0;

// Opens the folder `dir` and takes its flock (`operation`), waiting at most 30 s or what is left
// of the thread's budget; -1 when it cannot be had.
int lockFolder(const std::string& dir, int operation) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    const bool budgeted = budget.active && budgetPauses == 0;
    const auto wait = budgeted ? std::min<std::chrono::steady_clock::duration>(kLockWait, budget.left)
                               : std::chrono::steady_clock::duration(kLockWait);
    bool held = true;
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() - start >= wait) {
            held = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (budgeted) {
        budget.left -= std::min(budget.left, std::chrono::steady_clock::now() - start);
        if (!held && budget.left.count() <= 0) budget.spent = true;
    }
    if (!held) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

namespace detail {

FolderLock::FolderLock(const std::string& dir) : fd_(lockFolder(dir, LOCK_EX)) {}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

ContainerLock::ContainerLock(const std::string& container, bool exclusive)
    : fd_(lockFolder(container, exclusive ? LOCK_EX : LOCK_SH)) {}

ContainerLock::~ContainerLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace detail

LockBudget::LockBudget(std::chrono::milliseconds total) { budget = Budget{true, false, total}; }

LockBudget::~LockBudget() { budget = Budget{}; }

bool LockBudget::spent() { return budget.spent; }

LockBudget::Pause::Pause() { ++budgetPauses; }

LockBudget::Pause::~Pause() { --budgetPauses; }

bool CLAppGroupsOperation::folderLocked() const {
    int fd = ::open(appDirFullPath_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

}  // namespace stavik
