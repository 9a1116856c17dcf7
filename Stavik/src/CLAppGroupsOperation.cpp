#include "stavik/CLAppGroupsOperation.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Internal.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"

namespace stavik {

using platform::Value;

namespace {

constexpr std::size_t kMaxFileSize = std::size_t{1} << 30;
constexpr auto kLockWait = std::chrono::seconds(30);

// The lock waits left to this thread's request (see LockBudget).
struct Budget {
    bool active = false;
    bool spent = false;
    std::chrono::steady_clock::duration left{};
};
thread_local Budget budget;
thread_local int budgetPauses = 0;

// Held while the store or a data file of a uid folder is rewritten, by either process: a
// read-modify-write never interleaves with another, and leftovers are removed only while no
// writer runs. The lock goes with the holder when it dies.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) return;
        const auto start = std::chrono::steady_clock::now();
        const bool budgeted = budget.active && budgetPauses == 0;
        const auto wait = budgeted ? std::min<std::chrono::steady_clock::duration>(kLockWait, budget.left)
                                   : std::chrono::steady_clock::duration(kLockWait);
        bool held = true;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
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
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A temporary file of an atomic write: "<name>.XXXXXX".
bool isTemporaryOf(const std::string& entry, const std::string& name) {
    if (entry.size() != name.size() + 7 || entry.compare(0, name.size(), name) != 0 || entry[name.size()] != '.') {
        return false;
    }
    for (std::size_t i = name.size() + 1; i < entry.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
    }
    return true;
}

#define STAVIK_CATCH(text)                                                                   \
    catch (const std::exception& e) {                                                        \
        NORVO_LOGF(text "(%s:%s)", detail::exceptionName(e).c_str(), e.what());              \
        detail::fail(error);                                                                 \
    }                                                                                        \
    catch (...) {                                                                            \
        NORVO_LOGF(text "(%s:%s)", "unknown", "");                                           \
        detail::fail(error);                                                                 \
    }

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
    std::optional<platform::Bytes> handle;
};

std::optional<platform::Bytes> fileHandle(int dirfd, const char* path, int flags) {
    struct {
        file_handle head;
        unsigned char bytes[MAX_HANDLE_SZ];
    } fh{};
    fh.head.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(dirfd, path, &fh.head, &mountId, flags) != 0) return std::nullopt;
    platform::Bytes out(sizeof fh.head.handle_type + fh.head.handle_bytes);
    std::memcpy(out.data(), &fh.head.handle_type, sizeof fh.head.handle_type);
    std::memcpy(out.data() + sizeof fh.head.handle_type, fh.head.f_handle, fh.head.handle_bytes);
    return out;
}

Identity identityOf(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
            static_cast<std::int64_t>(st.st_size), std::nullopt};
}

// A grant: the canonical path and the identity of the file the user chose.
std::optional<Value::Dictionary> makeGrant(const std::string& path, std::string* reason) {
    auto canonical = canonicalPath(path);
    struct stat st {};
    if (!canonical || ::stat(canonical->c_str(), &st) != 0) {
        if (reason) *reason = "no file at " + path;
        return std::nullopt;
    }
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
    if (auto handle = fileHandle(AT_FDCWD, canonical->c_str(), 0)) grant["handle"] = Value(std::move(*handle));
    // The file may have been swapped while its handle was taken.
    struct stat again {};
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
    if (!device.isInteger() || !inode.isInteger() || !changeTime.isInteger() || !size.isInteger()) return false;
    Identity id = identityOf(st);
    if (!S_ISREG(st.st_mode) || id.device != device.integerValue() || id.inode != inode.integerValue() ||
        id.changeTime != changeTime.integerValue() || id.size != size.integerValue()) {
        return false;
    }
    const Value& handle = grant["handle"];
    if (handle.isNull()) return true;
    auto now = fd >= 0 ? fileHandle(fd, "", AT_EMPTY_PATH) : fileHandle(AT_FDCWD, path.c_str(), 0);
    return handle.isBytes() && now && *now == handle.bytes();
}

enum class GrantState { Valid, Stale, Unresolvable };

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

Value::Dictionary grantsOf(const Value::Dictionary& store) {
    auto it = store.find("bookmark");
    if (it == store.end() || !it->second.isDictionary()) return {};
    return it->second.dictionary();
}

std::string describeGrant(const Value::Dictionary& g) {
    return g.at("path").string() + " (" + g.at("device").stringValue() + ":" + g.at("inode").stringValue() + ")";
}

// The file name of a data name in the `filedata` map; nullopt for an unknown or unsafe entry.
std::optional<std::string> dataFileName(const std::string& dataName) {
    const Value info(detail::stavikInfo());
    const Value& name = info["filedata"][dataName];
    if (!name.isString() || !detail::isBareFileName(name.string()) || name.string() == "data.plist") {
        return std::nullopt;
    }
    return name.string();
}

// Every file name of the `filedata` map.
std::vector<std::string> dataFileNames() {
    std::vector<std::string> names;
    const Value info(detail::stavikInfo());
    const Value& map = info["filedata"];
    if (!map.isDictionary()) return names;
    for (const auto& [k, v] : map.dictionary()) {
        if (v.isString() && detail::isBareFileName(v.string())) names.push_back(v.string());
    }
    return names;
}

// Removes what a writer killed halfway left in the uid folder: the temporary files of the store
// and of the data files (one may hold a password) and the crash handler's one. The caller holds
// the folder's lock.
void removeLeftovers(const FolderLock& lock) {
    int fd = ::dup(lock.fd());
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    auto names = dataFileNames();
    names.push_back("data.plist");
    std::vector<std::string> leftovers;
    while (dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        bool temporary = entry == "data.plist.crash";
        for (const auto& n : names) temporary = temporary || isTemporaryOf(entry, n);
        if (temporary) leftovers.push_back(entry);
    }
    for (const auto& entry : leftovers) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(::dirfd(dir), entry.c_str(), 0) == 0) NORVO_LOGF("leftover removed (%s)", entry.c_str());
    }
    ::closedir(dir);
}

// The version of the store at `path`: every change renames a new file into place.
std::optional<StoreVersion> storeVersion(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return StoreVersion{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// What a clear keeps: the grants, and the debug mark as true.
Value::Dictionary clearedStore(Value::Dictionary& store) {
    Value::Dictionary kept;
    if (auto it = store.find("bookmark"); it != store.end()) kept.emplace("bookmark", std::move(it->second));
    if (store.count("DebugOutput")) kept.emplace("DebugOutput", Value(true));
    return kept;
}

// Whether a clear would leave the store as it is.
bool holdsOnlyKept(const Value::Dictionary& store) {
    for (const auto& [key, value] : store) {
        if (key == "bookmark" || (key == "DebugOutput" && value == Value(true))) continue;
        return false;
    }
    return true;
}

void setValues(Value::Dictionary& store, Value::Dictionary&& values) {
    for (auto& [key, value] : values) store[key] = value.isNull() ? Value("") : std::move(value);
}

}  // namespace

std::unique_ptr<CLAppGroupsOperation> CLAppGroupsOperation::create(const std::string& uid, ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason;
        std::optional<std::string> container;
        auto groupId = appGroupIdentifier();
        if (!isValidUid(uid)) {
            reason = "invalid uid";
        } else if (!groupId) {
            reason = "no bundleGroupId";
        } else {
            container = groupContainerPath(*groupId, true, &reason);
        }
        std::string dir = container ? *container + "/" + uid : std::string();
        bool existed = container && detail::existsNoFollow(dir);
        if (!container || !detail::ensurePrivateFolder(dir, true, &reason)) {
            NORVO_LOGF("フォルダ作成失敗(%s)", reason.c_str());
            detail::fail(error);
            return nullptr;
        }
        if (!existed) NORVO_LOGF("AppGroupにuid(%s)フォルダ作成成功", uid.c_str());

        std::unique_ptr<CLAppGroupsOperation> op(new CLAppGroupsOperation());
        op->appDirFullPath_ = dir;
        op->containerProperty_ = dir + "/data.plist";
        op->appGroupsPath_ = *groupId + "/" + uid;
        FolderLock lock(dir);
        if (!lock.held()) {
            NORVO_LOGF("フォルダ作成失敗(%s)", "the uid folder stays locked");
            detail::fail(error);
            return nullptr;
        }
        removeLeftovers(lock);
        // A store this thread found readable and that has not changed since is not read again.
        thread_local std::optional<StoreVersion> readable;
        const auto before = storeVersion(op->containerProperty_);
        if (before && before == readable) return op;
        if (op->readStore(false)) {
            if (before == storeVersion(op->containerProperty_)) readable = before;
        } else {
            platform::Error e;
            if (!platform::plist::writeFile(op->containerProperty_, Value(Value::Dictionary{}),
                                            platform::plist::Format::Xml, &e)) {
                NORVO_LOGF("フォルダ作成失敗(%s)", e.detail["message"].stringValue().c_str());
                detail::fail(error);
                return nullptr;
            }
        }
        return op;
    }
    STAVIK_CATCH("AppGroupsOperation生成に失敗")
    return nullptr;
}

bool CLAppGroupsOperation::removeFolder(const std::string& folder, std::string* reason) {
    if (!detail::existsNoFollow(folder)) return true;
    bool pending = false;
    auto claim = claimFolder(folder, &pending);
    if (!claim) {
        *reason = pending ? "a request is pending" : "the uid folder cannot be claimed";
        return false;
    }
    FolderLock lock(folder);
    if (!lock.held()) {
        *reason = "the uid folder stays locked";
        return false;
    }
    return detail::removeTree(folder, reason);
}

std::optional<Value::Dictionary> CLAppGroupsOperation::readStore(bool longTexts) const {
    // The buffer stays with the thread while the store is large: the reads of one request (the
    // open, the arguments, the waits) then touch no new memory.
    thread_local std::string data;
    const bool read = platform::files::readRegularFile(containerProperty_, kMaxFileSize, data, nullptr);
    struct Release {
        std::string& data;
        ~Release() {
            if (data.capacity() > 2 * data.size() + (std::size_t{1} << 20)) std::string().swap(data);
        }
    } release{data};
    if (!read) return std::nullopt;
    // A long text read whole takes the buffer with it.
    auto v = longTexts ? platform::plist::parseConsuming(std::move(data)) : platform::plist::parseShortValues(data);
    if (!v || !v->isDictionary()) return std::nullopt;
    return std::move(v->dictionary());
}

CLAppGroupsOperation::Change CLAppGroupsOperation::modifyStore(const std::function<bool(Value::Dictionary&)>& change,
                                                               std::string* reason) {
    FolderLock lock(appDirFullPath_);
    if (!lock.held()) {
        *reason = "the uid folder cannot be locked";
        return Change::Failed;
    }
    auto store = readStore();
    if (!store) return Change::Unreadable;
    if (guard_) {
        if (!holdsRequest(*store)) {
            requestGone_ = true;
            return Change::NotCurrent;
        }
        markTaken();
    }
    if (!change(*store)) return Change::Done;
    Value::Dictionary answer;
    for (const char* key : {"result", kResultRequestIdKey}) {
        if (auto it = store->find(key); it != store->end()) answer.emplace(key, it->second);
    }
    platform::Error e;
    if (!platform::plist::writeFile(containerProperty_, Value(std::move(*store)), platform::plist::Format::Xml, &e)) {
        *reason = e.detail["message"].stringValue();
        return Change::Failed;
    }
    // Still locked: the file in place is the one just written.
    if (auto version = storeVersion(containerProperty_)) written_ = Written{*version, std::move(answer)};
    return Change::Done;
}

void CLAppGroupsOperation::setAppGroup(const std::string& key, const Value& value, ErrorOut* error) {
    setAppGroupValues({{key, value}}, error);
}

void CLAppGroupsOperation::reportChange(Change outcome, const char* failure, const std::string& reason,
                                        ErrorOut* error) {
    switch (outcome) {
    case Change::Done:
        return;
    case Change::Unreadable:
        NORVO_LOGF("%s(dictForAppがnil)", failure);
        break;
    case Change::Failed:
        NORVO_LOGF("%s(%s)", failure, reason.c_str());
        break;
    case Change::NotCurrent:
        NORVO_LOGF("%s(%s)", failure, "the request is no longer current");
        break;
    }
    detail::fail(error);
}

void CLAppGroupsOperation::setAppGroupValues(const Value::Dictionary& values, ErrorOut* error) {
    setAppGroupValues(Value::Dictionary(values), error);
}

void CLAppGroupsOperation::setAppGroupValues(Value::Dictionary&& values, ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason;
        const Change outcome = modifyStore(
            [&](Value::Dictionary& store) {
                setValues(store, std::move(values));
                return true;
            },
            &reason);
        reportChange(outcome, "AppGroupsの登録に失敗", reason, error);
    }
    STAVIK_CATCH("AppGroupsの登録に失敗")
}

void CLAppGroupsOperation::clearAppGroupSetting(Value::Dictionary values, ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason;
        const Change outcome = modifyStore(
            [&](Value::Dictionary& store) {
                store = clearedStore(store);
                setValues(store, std::move(values));
                return true;
            },
            &reason);
        reportChange(outcome, "AppGroupsの登録に失敗", reason, error);
    }
    STAVIK_CATCH("AppGroupsの登録に失敗")
}

void CLAppGroupsOperation::removeAppGroup(const std::string& key, ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason;
        reportChange(modifyStore([&](Value::Dictionary& store) { return store.erase(key) != 0; }, &reason),
                     "AppGroupsの削除に失敗", reason, error);
    }
    STAVIK_CATCH("AppGroupsの削除に失敗")
}

std::optional<Value::Dictionary> CLAppGroupsOperation::getAppGroup(const std::optional<std::vector<std::string>>& keys,
                                                                   ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            NORVO_LOG("AppGroups取得に失敗");
            detail::fail(error);
            return std::nullopt;
        }
        if (!keys) return store;
        Value::Dictionary out;
        for (const auto& k : *keys) {
            auto it = store->find(k);
            if (it != store->end()) out.emplace(k, it->second);
        }
        return out;
    }
    STAVIK_CATCH("AppGroups取得に失敗")
    return std::nullopt;
}

bool CLAppGroupsOperation::keptAcrossRequests(const std::string& key) {
    return key == "bookmark" || key == "DebugOutput";
}

std::optional<Value::Dictionary> CLAppGroupsOperation::takeAppGroup(const KeyFilter& leaves, ErrorOut* error) {
    detail::reset(error);
    try {
        std::optional<Value::Dictionary> read;
        std::string reason;
        auto outcome = modifyStore(
            [&](Value::Dictionary& store) {
                read.emplace();
                bool removed = false;
                for (auto it = store.begin(); it != store.end();) {
                    if (!keptAcrossRequests(it->first) && leaves(it->first, it->second)) {
                        read->emplace(it->first, std::move(it->second));  // moved: it may be large
                        it = store.erase(it);
                        removed = true;
                    } else {
                        read->emplace(it->first, it->second);
                        ++it;
                    }
                }
                return removed;
            },
            &reason);
        if (outcome == Change::Failed) {
            NORVO_LOGF("AppGroupsの削除に失敗(%s)", reason.c_str());
            detail::fail(error);
        } else if (outcome == Change::Unreadable || outcome == Change::NotCurrent) {
            NORVO_LOG("AppGroups取得に失敗");
            detail::fail(error);
            read.reset();
        }
        return read;
    }
    STAVIK_CATCH("AppGroups取得に失敗")
    return std::nullopt;
}

Value CLAppGroupsOperation::getAppGroupForSingle(const std::string& key, ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            NORVO_LOG("AppGroups取得に失敗");
            detail::fail(error);
            return Value("");
        }
        auto it = store->find(key);
        return it == store->end() ? Value() : it->second;
    }
    STAVIK_CATCH("AppGroups取得に失敗")
    return Value("");
}

void CLAppGroupsOperation::clearAppGroup(ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason;
        auto outcome = modifyStore(
            [](Value::Dictionary& store) {
                if (holdsOnlyKept(store)) return false;
                store = clearedStore(store);
                return true;
            },
            &reason);
        if (outcome == Change::Failed) NORVO_LOGF("AppGroup clear failed(%s)", reason.c_str());
        if (outcome != Change::Done) detail::fail(error);
    }
    STAVIK_CATCH("各処理初期化終了処理に失敗")
}

void CLAppGroupsOperation::clearBookmark(ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason;
        if (modifyStore([](Value::Dictionary& store) { return store.erase("bookmark") != 0; }, &reason) !=
            Change::Done) {
            detail::fail(error);
        }
    }
    STAVIK_CATCH("Bookmark初期化処理に失敗")
}

std::string CLAppGroupsOperation::registBookmarkFromUrlList(const std::vector<std::string>& paths,
                                                            const std::string& connector, ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            detail::fail(error);
            return {};
        }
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
        if (added) {
            setAppGroup("bookmark", Value(std::move(grants)), error);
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
        auto found = grants.find(path);
        std::string resolved;
        if (found == grants.end()) {
            // Files inside the uid folder need no grant.
            auto canonical = canonicalPath(path);
            auto dir = canonicalPath(appDirFullPath_);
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
            if (found != grants.end()) NORVO_LOG("bookmarkデータが古くなっています");
        }
        NORVO_LOGF("ファイルパスからbookmarkを取得しアクセスを開始に失敗(%s)", path.c_str());
        detail::fail(error);
        return std::nullopt;
    }
    STAVIK_CATCH("ファイルパスからbookmarkを取得しアクセスを開始に失敗")
    return std::nullopt;
}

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

RequestClaim& RequestClaim::operator=(RequestClaim&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RequestClaim::~RequestClaim() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The claim file's locks, open-file-description locks that another open (in this process or
// another) can test without taking them: its first byte for the host's claim, and a byte of
// each request id for Harlune's mark that it has taken that request.
constexpr off_t kClaimByte = 0;

off_t takenByte(const std::string& id) {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : id) h = (h ^ c) * 1099511628211ULL;
    return static_cast<off_t>(1 + h % (std::uint64_t{1} << 40));
}

bool setByteLock(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool byteLocked(const std::string& path, off_t byte) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

}  // namespace

CLAppGroupsOperation::~CLAppGroupsOperation() {
    if (takenFd_ >= 0) ::close(takenFd_);
}

void CLAppGroupsOperation::markTaken() {
    if (takenFd_ >= 0 || !guard_->id) return;
    int fd = ::open((appDirFullPath_ + "/request.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // Only a sign for the host's withdrawal: another object of this process may hold it already.
    if (fd >= 0 && setByteLock(fd, takenByte(*guard_->id))) {
        takenFd_ = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

std::optional<RequestClaim> CLAppGroupsOperation::claimFolder(const std::string& folder, bool* pending) {
    if (pending) *pending = false;
    const std::string path = folder + "/request.lock";
    // A claim file removed (its folder emptied) between the open and the lock is no claim.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            NORVO_LOGF("request claim failed(%s)", std::strerror(errno));
            return std::nullopt;
        }
        if (!setByteLock(fd, kClaimByte)) {
            const bool held = errno == EAGAIN || errno == EACCES;
            NORVO_LOGF("request claim failed(%s)", held ? "another request of the uid is pending" : std::strerror(errno));
            if (pending) *pending = held;
            ::close(fd);
            return std::nullopt;
        }
        struct stat locked {};
        struct stat now {};
        if (::fstat(fd, &locked) == 0 && locked.st_nlink > 0 && ::lstat(path.c_str(), &now) == 0 &&
            now.st_ino == locked.st_ino && now.st_dev == locked.st_dev) {
            return RequestClaim(fd);
        }
        ::close(fd);
    }
    NORVO_LOG("request claim failed(the claim file keeps being replaced)");
    return std::nullopt;
}

std::optional<RequestClaim> CLAppGroupsOperation::claimRequest(ErrorOut* error) {
    detail::reset(error);
    auto claim = claimFolder(appDirFullPath_);
    if (!claim) detail::fail(error);
    return claim;
}

bool CLAppGroupsOperation::requestClaimed() const { return byteLocked(appDirFullPath_ + "/request.lock", kClaimByte); }

bool CLAppGroupsOperation::holdsRequest(const Value::Dictionary& store) const {
    if (!guard_) return true;
    auto id = store.find(kRequestIdKey);
    std::optional<std::string> stored;
    if (id != store.end()) {
        if (!id->second.isString()) return false;
        stored = id->second.string();
    }
    if (stored != guard_->id) return false;
    auto function = store.find(kRequestFunctionKey);
    if (function != store.end() && function->second != Value(guard_->function)) return false;
    // A request whose host has ended is answered to nobody.
    return !guard_->id || requestClaimed();
}

CLAppGroupsOperation::Withdrawal CLAppGroupsOperation::withdrawRequest(const std::string& id) {
    try {
        bool taken = false;
        std::string reason;
        auto outcome = modifyStore(
            [&](Value::Dictionary& store) {
                // Harlune marks the request taken under the folder's lock, which is held here.
                if (byteLocked(appDirFullPath_ + "/request.lock", takenByte(id))) {
                    taken = true;
                    return false;
                }
                auto r = store.find(kRequestIdKey);
                if (r == store.end() || r->second != Value(id)) return false;
                store = clearedStore(store);
                return true;
            },
            &reason);
        if (outcome != Change::Done) {
            NORVO_LOGF("request withdrawal failed(%s)", reason.empty() ? "unreadable store" : reason.c_str());
            return Withdrawal::Failed;
        }
        return taken ? Withdrawal::Taken : Withdrawal::Withdrawn;
    } catch (const std::exception& e) {
        NORVO_LOGF("request withdrawal failed(%s:%s)", detail::exceptionName(e).c_str(), e.what());
        return Withdrawal::Failed;
    }
}

namespace {

std::string abandonedPath(const std::string& folder, const std::string& id) { return folder + "/abandoned." + id; }

}  // namespace

void CLAppGroupsOperation::abandonRequest(const std::string& uid, const std::string& id) {
    auto groupId = appGroupIdentifier();
    std::string reason = "invalid uid or request id";
    std::optional<std::string> container;
    if (groupId && isValidUid(uid) && isRequestId(id)) container = groupContainerPath(*groupId, false, &reason);
    int dir = container ? ::open((*container + "/" + uid).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                        : -1;
    if (container && dir < 0) reason = std::strerror(errno);
    int fd = dir >= 0 ? ::openat(dir, ("abandoned." + id).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                      : -1;
    if (dir >= 0 && fd < 0) reason = std::strerror(errno);
    if (fd < 0) NORVO_LOGF("request not marked as given up(%s)", reason.c_str());
    if (fd >= 0) ::close(fd);
    if (dir >= 0) ::close(dir);
}

bool CLAppGroupsOperation::requestAbandoned(const std::string& id) const {
    return isRequestId(id) && detail::existsNoFollow(abandonedPath(appDirFullPath_, id));
}

void CLAppGroupsOperation::removeAbandoned(const std::string& id) {
    if (isRequestId(id)) ::unlink(abandonedPath(appDirFullPath_, id).c_str());
}

bool isRequestId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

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

void CLAppGroupsOperation::polling(ErrorOut* error) { checkResponse(1000, 3600, error); }

void CLAppGroupsOperation::endPolling(ErrorOut* error) { checkResponse(100, 20, error); }

namespace {

// Wakes a wait when the store of a uid folder is replaced (every change renames a new store into
// place). Without inotify (no instance left) the pause lasts the whole step.
class StoreWatch {
public:
    enum class Woken { Changed, StepOver, Stopped };

    StoreWatch(const std::string& dir, const std::string& storeName) : storeName_(storeName) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            NORVO_LOGF("no inotify for the store (%s)", std::strerror(errno));
            return;
        }
        if (::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                                      IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StoreWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;

    // Waits at most `step` for the store to be replaced or `stopFd` to become readable.
    Woken wait(std::chrono::milliseconds step, int stopFd) {
        const auto end = std::chrono::steady_clock::now() + step;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Woken::StepOver;
            pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd_, POLLIN, 0}};
            int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (rc < 0 && errno != EINTR) {
                std::this_thread::sleep_for(left);
                return Woken::StepOver;
            }
            if (rc <= 0) continue;
            if (fds[0].revents) return Woken::Stopped;
            if (fds[1].revents && drain()) return Woken::Changed;
        }
    }

private:
    // Reads the pending events; true when one names the store or the folder itself went.
    bool drain() {
        alignas(inotify_event) char buf[8192];
        bool changed = false;
        while (true) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
                    changed = true;
                    if (e->mask & IN_IGNORED) {
                        ::close(fd_);  // nothing more to watch: the rest of the steps are sleeps
                        fd_ = -1;
                        return true;
                    }
                } else if (e->len > 0 && storeName_ == e->name) {
                    changed = true;
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
        return changed;
    }

    std::string storeName_;
    int fd_ = -1;
};

}  // namespace

void CLAppGroupsOperation::checkResponse(std::uint32_t interval, std::uint32_t retry, ErrorOut* error) {
    detail::reset(error);
    try {
        const auto step = std::chrono::milliseconds(interval);
        const auto deadline = std::chrono::steady_clock::now() + step * static_cast<std::uint64_t>(retry);
        // Watched before the first read: a store replaced after it wakes the first pause.
        std::optional<StoreWatch> watch;
        if (!sleeper_) {
            watch.emplace(appDirFullPath_, containerProperty_.substr(containerProperty_.find_last_of('/') + 1));
        }
        bool foreignSeen = false;
        bool peerGone = false;
        while (true) {
            // "result" and the id it answers are short: long arguments are not copied out, and a
            // store this object wrote itself is not read back.
            std::optional<Value::Dictionary> store;
            if (written_ && storeVersion(containerProperty_) == written_->version) {
                store = written_->answer;
            } else {
                store = readStore(false);
            }
            if (!store) {
                NORVO_LOG("ポーリング処理に失敗");
                detail::fail(error);
                return;
            }
            if (store->count("result")) {
                // Only the answer to this very request ends the wait, not a late one of an
                // earlier request of the uid.
                if (!expectedRequestId_) return;
                auto answered = store->find(kResultRequestIdKey);
                if (answered != store->end() && answered->second.isString() &&
                    answered->second.string() == *expectedRequestId_) {
                    return;
                }
                if (!foreignSeen) NORVO_LOG("result of an earlier request ignored");
                foreignSeen = true;
            }
            if (peerGone) {
                NORVO_LOG("ポーリング処理に失敗(the answering process has ended)");
                detail::fail(error);
                return;
            }
            if (sleeper_) {
                sleeper_(step);
            } else if (watch->wait(std::min(step, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now())),
                                   stopFd_) == StoreWatch::Woken::Stopped) {
                NORVO_LOG("ポーリング処理に失敗(the wait was stopped)");
                detail::fail(error);
                return;
            }
            if (peerCheck_ && !peerCheck_()) {
                peerGone = true;  // one last read: it may have answered before it ended
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                NORVO_LOG("ポーリングタイムアウト");
                detail::fail(error);
                return;
            }
        }
    }
    STAVIK_CATCH("ポーリング処理に失敗")
}

void CLAppGroupsOperation::setFileData(const std::string& dataName, const std::optional<std::string>& data,
                                       ErrorOut* error) {
    detail::reset(error);
    try {
        auto name = dataFileName(dataName);
        std::string reason = "no data file for " + dataName;
        FolderLock lock(appDirFullPath_);
        if (!lock.held()) reason = "the uid folder cannot be locked";
        bool current = true;
        if (guard_ && lock.held()) {
            auto store = readStore(false);
            current = store && holdsRequest(*store);
            if (!current) {
                reason = store ? "the request is no longer current" : "the store cannot be read";
                requestGone_ = requestGone_ || store.has_value();
            }
        }
        if (!name || !lock.held() || !current ||
            !platform::files::writeFileAtomically(appDirFullPath_ + "/" + *name, data.value_or(""), 0600, &reason)) {
            NORVO_LOGF("ファイル保存に失敗(%s)", reason.c_str());
            detail::fail(error);
        }
    }
    STAVIK_CATCH("ファイル保存に失敗")
}

std::string CLAppGroupsOperation::getFileData(const std::string& dataName, ErrorOut* error) {
    detail::reset(error);
    try {
        auto name = dataFileName(dataName);
        std::string reason = "no data file for " + dataName;
        std::optional<std::string> text;
        if (name) text = platform::files::readRegularFile(appDirFullPath_ + "/" + *name, kMaxFileSize, &reason);
        if (text && !platform::text::isValidUtf8(*text)) {
            reason = "not UTF-8";
            text.reset();
        }
        if (!text) {
            NORVO_LOGF("ファイルデータの取得に失敗(%s)", reason.c_str());
            detail::fail(error);
            return {};
        }
        return *text;
    }
    STAVIK_CATCH("ファイルデータの取得に失敗")
    return {};
}

std::string CLAppGroupsOperation::getFileDataPath(const std::string& dataName, ErrorOut* error) {
    detail::reset(error);
    try {
        auto name = dataFileName(dataName);
        if (!name) {
            NORVO_LOGF("AppGroupsに格納されたデータファイルパス取得に失敗(%s)", dataName.c_str());
            detail::fail(error);
            return {};
        }
        return appDirFullPath_ + "/" + *name;
    }
    STAVIK_CATCH("AppGroupsに格納されたデータファイルパス取得に失敗")
    return {};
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
        for (const auto& [k, v] : grantsOf(*store)) paths.push_back(k);
        return paths;
    }
    STAVIK_CATCH("AppGroupsからのBookmark登録されたファイルパスの取得に失敗")
    return {};
}

std::string CLAppGroupsOperation::makeRequestId() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random bytes for a request id");
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

std::string CLAppGroupsOperation::getErrorCode(const platform::Error& error) { return error.domain; }

std::string CLAppGroupsOperation::getDetailErrorCode(const platform::Error& error) {
    auto it = error.detail.find("detailErrorInfo");
    return it == error.detail.end() ? std::string() : it->second.stringValue();
}

}  // namespace stavik
