#pragma once
// What the parts of CLAppGroupsOperation share: the uid folder's and the container's locks, the
// claim file's byte locks, the marks of live folders, the store's version, what a clear keeps, and
// the catch of every public operation.

#include <fcntl.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/Value.h"
#include "stavik/CLAppGroupsOperation.h"

namespace stavik::detail {

// Held while the store or a data file of a uid folder is rewritten, by either process: a
// read-modify-write never interleaves with another, and leftovers are removed only while no
// writer runs. The lock goes with the holder when it dies. Its waits take from the thread's
// LockBudget.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The group container's lock: held shared while a host makes and marks a uid folder, and
// exclusively while a clearing decides what to remove, so that a clearing sees a folder marked or
// not at all. Its waits take from the thread's LockBudget, as FolderLock's.
class ContainerLock {
public:
    ContainerLock(const std::string& container, bool exclusive);
    ~ContainerLock();
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The claim file's byte locks (open-file-description locks, which another open, in this process
// or another, tests without taking them): F_RDLCK or F_WRLCK on `byte` of `fd`, without waiting.
bool setByteLock(int fd, off_t byte, short type = F_WRLCK);
// Whether an open of the file at `path` other than a new one holds a lock on `byte`.
bool byteLocked(const std::string& path, off_t byte);

// This process's marks of the uid folders its pages hold (see CLAppGroupsOperation::holdLiveFolders):
// whether the switch is on; marks `folder` when it is, true when it is marked (or the switch is
// off). The caller holds the container's shared lock.
bool holdsLiveFolders();
bool markLiveFolder(const std::string& folder, std::string* reason);
// Drops this process's mark of `folder`, or all of them.
void releaseLiveFolder(const std::string& folder);
void releaseLiveFolders();

// The version of the store at `path`: every change renames a new file into place.
std::optional<StoreVersion> storeVersion(const std::string& path);

// What a clear keeps: the grants, and the debug mark as true.
platform::Value::Dictionary clearedStore(platform::Value::Dictionary& store);

}  // namespace stavik::detail

#define STAVIK_CATCH(text)                                                                   \
    catch (const std::exception& e) {                                                        \
        NORVO_LOGF(text "(%s:%s)", detail::exceptionName(e).c_str(), e.what());              \
        detail::fail(error);                                                                 \
    }                                                                                        \
    catch (...) {                                                                            \
        NORVO_LOGF(text "(%s:%s)", "unknown", "");                                           \
        detail::fail(error);                                                                 \
    }
