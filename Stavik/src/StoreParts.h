#pragma once
// What the parts of CLAppGroupsOperation share: the uid folder's lock, the store's version, what a
// clear keeps, and the catch of every public operation.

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
