// CLAppGroupsOperation: the grants of files the user chose, and the reading of files through them.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Internal.h"
#include "StoreParts.h"
#include "platform/Log.h"

namespace stavik {

using platform::Value;

namespace {

// Resolves symlinks, "." and ".." into an absolute path through realpath, which needs a buffer of
// PATH_MAX bytes. Gives nullopt when the path or any directory on it cannot be resolved.
std::optional<std::string> canonicalPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// What tells one file from another that later took its place at the same path, its device and
// inode (which file systems reuse): change time, size and, where the file system gives one, its
// file handle (which carries the inode's generation).
struct Identity {
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::int64_t changeTime = 0;  // nanoseconds
    std::int64_t size = 0;
    // Left empty when the file system gives no handle. The grant then has no "handle" key and the
    // match rests on the stat fields alone.
    std::optional<platform::Bytes> handle;
};

// Packs handle_type followed by the handle's own bytes. Two results are equal only when both the
// type and the content match. Gives nullopt when name_to_handle_at fails, for example on a file
// system without handles. With AT_EMPTY_PATH and "", the handle is that of dirfd itself.
std::optional<platform::Bytes> fileHandle(int dirfd, const char* path, int flags) {
    struct {
        file_handle head;
        unsigned char bytes[MAX_HANDLE_SZ];
    } fh{};
    // The kernel reads handle_bytes as the buffer's capacity and rewrites it with the real length.
    // It must be set before the call.
    fh.head.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(dirfd, path, &fh.head, &mountId, flags) != 0) return std::nullopt;
    // For example, a 4-byte handle_type and 8 handle bytes give 12 bytes in all.
    platform::Bytes out(sizeof fh.head.handle_type + fh.head.handle_bytes);
    std::memcpy(out.data(), &fh.head.handle_type, sizeof fh.head.handle_type);
    std::memcpy(out.data() + sizeof fh.head.handle_type, fh.head.f_handle, fh.head.handle_bytes);
    return out;
}

// The change time is seconds × 1000000000 + nanoseconds, so 2 s and 5 ns give 2000000005. The
// handle stays empty; makeGrant adds it.
Identity identityOf(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
            static_cast<std::int64_t>(st.st_size), std::nullopt};
}

// A grant: the canonical path and the identity of the file the user chose.
std::optional<Value::Dictionary> makeGrant(const std::string& path, std::string* reason) {
    // The grant stores the canonical path, and the stat is taken through it. A grant registered
    // through a link therefore names the file the link pointed to.
    auto canonical = canonicalPath(path);
    struct stat st {};
    if (!canonical || ::stat(canonical->c_str(), &st) != 0) {
        if (reason) *reason = "no file at " + path;
        return std::nullopt;
    }
    // Directories, devices, fifos and sockets are refused.
    if (!S_ISREG(st.st_mode)) {
        if (reason) *reason = path + " is not a regular file";
        return std::nullopt;
    }
    Identity id = identityOf(st);
    Value::Dictionary grant{{"path", Value(*canonical)},
                            {"device", Value(id.device)},
                            {"inode", Value(id.inode)},
                            {"changeTime", Value(id.changeTime)},
                            {"size", Value(id.size)}};
    // A failed handle lookup is not an error. The grant is simply kept without "handle".
    if (auto handle = fileHandle(AT_FDCWD, canonical->c_str(), 0)) grant["handle"] = Value(std::move(*handle));
    // The file may have been swapped while its handle was taken.
    struct stat again {};
    // Only the device and inode are compared again. This shows that the file whose handle was
    // taken is the one stat described.
    if (::stat(canonical->c_str(), &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev) {
        if (reason) *reason = path + " changed while it was granted";
        return std::nullopt;
    }
    return grant;
}

// Whether the file described by `st` (and reachable as `fd`, or as `path` when fd < 0) is the
// one of the grant.
bool matchesGrant(const Value& grant, const struct stat& st, int fd, const std::string& path) {
    const Value& device = grant["device"];
    const Value& inode = grant["inode"];
    const Value& changeTime = grant["changeTime"];
    const Value& size = grant["size"];
    // A grant with any field missing or not an integer never matches.
    if (!device.isInteger() || !inode.isInteger() || !changeTime.isInteger() || !size.isInteger()) return false;
    Identity id = identityOf(st);
    if (!S_ISREG(st.st_mode) || id.device != device.integerValue() || id.inode != inode.integerValue() ||
        id.changeTime != changeTime.integerValue() || id.size != size.integerValue()) {
        return false;
    }
    const Value& handle = grant["handle"];
    // A grant without a handle matches on the stat fields alone.
    if (handle.isNull()) return true;
    // An open fd is asked for its own handle. Otherwise the handle is looked up by path with flags
    // 0, so a final symlink is not followed.
    auto now = fd >= 0 ? fileHandle(fd, "", AT_EMPTY_PATH) : fileHandle(AT_FDCWD, path.c_str(), 0);
    // When the grant holds a handle, failing to get one now also fails the match.
    return handle.isBytes() && now && *now == handle.bytes();
}

// Valid means the file at the path is the granted one. Stale means a file is there but differs or
// is reached through a link. Unresolvable means there is no usable path or nothing at it.
enum class GrantState { Valid, Stale, Unresolvable };

// lstat is used, so a symlink at the path fails the S_ISREG check. A link in any directory above
// it makes the canonical path differ from the stored one. Both cases give Stale. *resolved is
// written only for Valid.
GrantState resolveGrant(const Value& grant, std::string* resolved) {
    const Value& path = grant["path"];
    if (!path.isString()) return GrantState::Unresolvable;
    struct stat st {};
    if (::lstat(path.string().c_str(), &st) != 0) return GrantState::Unresolvable;
    auto canonical = canonicalPath(path.string());
    if (!canonical || *canonical != path.string() || !matchesGrant(grant, st, -1, path.string())) {
        return GrantState::Stale;
    }
    *resolved = path.string();
    return GrantState::Valid;
}

// Returns a copy of the "bookmark" dictionary, keyed by the path or key the caller registered, not
// by the canonical path. A missing or non-dictionary entry reads as no grants.
Value::Dictionary grantsOf(const Value::Dictionary& store) {
    auto it = store.find("bookmark");
    if (it == store.end() || !it->second.isDictionary()) return {};
    return it->second.dictionary();
}

std::string describeGrant(const Value::Dictionary& g) {
    // at() throws on a missing key. This is only called on a fresh makeGrant result, which has all
    // five keys. The output looks like "path (device:inode)".
    return g.at("path").string() + " (" + g.at("device").stringValue() + ":" + g.at("inode").stringValue() + ")";
}

}  // namespace

void CLAppGroupsOperation::clearBookmark(ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason;
        // The lambda returns false when there are no grants. modifyStore then writes nothing and
        // reports Done, so clearing an empty set succeeds.
        if (modifyStore([](Value::Dictionary& store) { return store.erase("bookmark") != 0; }, &reason) !=
            Change::Done) {
            detail::fail(error);
        }
    }
    STAVIK_CATCH("Bookmark初期化処理に失敗")
}

// Paths that fail stat, and directories, are skipped silently. Any other refusal, such as a fifo,
// ends the call with nothing stored. The names are the last path components joined by connector:
// "/a/x.txt" and "/b/y.txt" with ", " give "x.txt, y.txt". An empty connector gives "".
std::string CLAppGroupsOperation::registBookmarkFromUrlList(const std::vector<std::string>& paths,
                                                            const std::string& connector, ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            detail::fail(error);
            return {};
        }
        // These grants are written back below as the whole "bookmark" value through setAppGroup.
        Value::Dictionary grants = grantsOf(*store);
        std::string names;
        bool added = false;
        for (const auto& path : paths) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            std::string reason;
            auto grant = makeGrant(path, &reason);
            if (!grant) {
                NORVO_LOGF("bookmark取得に失敗(%s)", reason.c_str());
                detail::fail(error);
                return {};
            }
            grants[path] = Value(std::move(*grant));
            added = true;
            if (!connector.empty()) {
                if (!names.empty()) names += connector;
                auto slash = path.find_last_of('/');
                names += slash == std::string::npos ? path : path.substr(slash + 1);
            }
        }
        // When no path was added, the store is left unwritten.
        if (added) {
            setAppGroup("bookmark", Value(std::move(grants)), error);
            // A failed write is only seen when an error slot was given. In that case the names are
            // dropped.
            if (error && *error) return {};
        }
        return names;
    }
    STAVIK_CATCH("各bookmarkを作成しAppGroups登録に失敗")
    return {};
}

void CLAppGroupsOperation::registBookmark(const std::string& path, ErrorOut* error) {
    registBookmarkPath(path, std::nullopt, error);
}

// keyPath lets the grant sit under a key other than the file's path. An entry already under that
// key is replaced.
void CLAppGroupsOperation::registBookmarkPath(const std::string& path, const std::optional<std::string>& keyPath,
                                              ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason;
        auto grant = makeGrant(path, &reason);
        if (!grant) {
            NORVO_LOGF("各bookmarkを作成しAppGroups登録に失敗(%s)", reason.c_str());
            detail::fail(error);
            return;
        }
        NORVO_LOGF("bookmark:%s", describeGrant(*grant).c_str());
        auto store = readStore();
        if (!store) {
            detail::fail(error);
            return;
        }
        Value::Dictionary grants = grantsOf(*store);
        grants[keyPath ? *keyPath : path] = Value(std::move(*grant));
        setAppGroup("bookmark", Value(std::move(grants)), error);
    }
    STAVIK_CATCH("各bookmarkを作成しAppGroups登録に失敗")
}

std::string CLAppGroupsOperation::readBookmarkStart(const std::string& path, ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            detail::fail(error);
            return {};
        }
        const auto grants = grantsOf(*store);
        // The lookup uses the exact string given, not its canonical form.
        auto found = grants.find(path);
        std::string resolved;
        if (found == grants.end()) {
            // Files inside the uid folder need no grant.
            auto canonical = canonicalPath(path);
            auto dir = canonicalPath(appDirFullPath_);
            // Requires the folder plus "/" and at least one more character. The folder itself is
            // refused, and a folder "/c/u1" does not admit "/c/u10/x".
            if (canonical && dir && canonical->size() > dir->size() + 1 &&
                canonical->compare(0, dir->size() + 1, *dir + "/") == 0) {
                return *canonical;
            }
            NORVO_LOGF("bookmark取得失敗(%s)", path.c_str());
        } else {
            switch (resolveGrant(found->second, &resolved)) {
            case GrantState::Valid:
                return resolved;
            case GrantState::Stale:
                NORVO_LOG("bookmarkデータが古くなっています");
                detail::fail(error);
                return {};
            case GrantState::Unresolvable:
                // Unresolvable falls through to the common failure below. Only Stale gets its own
                // log line.
                break;
            }
        }
        NORVO_LOGF("ファイルパスからbookmarkを取得しアクセスを開始に失敗(%s)", path.c_str());
        detail::fail(error);
        return {};
    }
    STAVIK_CATCH("ファイルパスからbookmarkを取得しアクセスを開始に失敗")
    return {};
}

// The fd already held is closed first. The source is left at -1 so its destructor closes nothing.
GrantedFile& GrantedFile::operator=(GrantedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

GrantedFile::~GrantedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The target is the grant's stored path or a file inside the uid folder. The checks run on the
// opened fd, so they describe the file that is actually read. O_NOFOLLOW refuses a final symlink.
// O_NONBLOCK keeps the open of a fifo from blocking, and the S_ISREG check then refuses it.
std::optional<GrantedFile> CLAppGroupsOperation::openBookmarkedFile(const std::string& path, ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            detail::fail(error);
            return std::nullopt;
        }
        const auto grants = grantsOf(*store);
        auto found = grants.find(path);
        std::optional<std::string> target;
        if (found != grants.end()) {
            if (found->second["path"].isString()) target = found->second["path"].string();
        } else {
            auto canonical = canonicalPath(path);
            auto dir = canonicalPath(appDirFullPath_);
            if (canonical && dir && canonical->size() > dir->size() + 1 &&
                canonical->compare(0, dir->size() + 1, *dir + "/") == 0) {
                target = canonical;
            }
        }
        if (target) {
            int fd = ::open(target->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            struct stat st {};
            // The open file must be reached at the granted path itself, not through a link.
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                canonicalPath("/proc/self/fd/" + std::to_string(fd)) == target &&
                (found == grants.end() || matchesGrant(found->second, st, fd, *target))) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return GrantedFile(fd, *target);
            }
            if (fd >= 0) ::close(fd);
            // The fd is closed on every failed check. Files inside the uid folder get no identity
            // check.
            if (found != grants.end()) NORVO_LOG("bookmarkデータが古くなっています");
        }
        NORVO_LOGF("ファイルパスからbookmarkを取得しアクセスを開始に失敗(%s)", path.c_str());
        detail::fail(error);
        return std::nullopt;
    }
    STAVIK_CATCH("ファイルパスからbookmarkを取得しアクセスを開始に失敗")
    return std::nullopt;
}

// Re-runs the start checks, so the end fails when the grant no longer holds. The inner error is
// dropped; only the outcome counts.
void CLAppGroupsOperation::readBookmarkEnd(const std::string& path, ErrorOut* error) {
    detail::reset(error);
    try {
        if (!readStore()) {
            detail::fail(error);
            return;
        }
        // Nothing to stop: access lasts while the grant holds. The same checks as at the start.
        ErrorOut start;
        if (readBookmarkStart(path, &start).empty()) {
            NORVO_LOGF("ファイルパスからbookmarkを取得しアクセスを終了に失敗(%s)", path.c_str());
            detail::fail(error);
        }
    }
    STAVIK_CATCH("ファイルパスからbookmarkを取得しアクセスを終了に失敗")
}

std::vector<std::string> CLAppGroupsOperation::getBookmarkPathList(ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            detail::fail(error);
            return {};
        }
        std::vector<std::string> paths;
        // The keys are the registered paths or keys, not canonical paths.
        for (const auto& [k, v] : grantsOf(*store)) paths.push_back(k);
        return paths;
    }
    STAVIK_CATCH("AppGroupsからのBookmark登録されたファイルパスの取得に失敗")
    return {};
}

}  // namespace stavik
