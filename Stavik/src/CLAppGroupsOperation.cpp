// CLAppGroupsOperation: the uid folder, its exchange store and its data files.

#include "stavik/CLAppGroupsOperation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "Internal.h"
#include "StoreParts.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"

namespace stavik {

using platform::Value;
using detail::FolderLock;

namespace {

// 1 << 30 bytes, or 1 GiB. It caps the reads of the store and the data files.
constexpr std::size_t kMaxFileSize = std::size_t{1} << 30;

// A temporary file of an atomic write: "<name>.XXXXXX".
bool isTemporaryOf(const std::string& entry, const std::string& name) {
    // Exactly seven more characters: a '.' then six letters or digits. For "data.plist",
    // "data.plist.Ab3x9Z" matches and "data.plist.tmp" does not.
    if (entry.size() != name.size() + 7 || entry.compare(0, name.size(), name) != 0 || entry[name.size()] != '.') {
        return false;
    }
    for (std::size_t i = name.size() + 1; i < entry.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
    }
    return true;
}

// The file name of a data name in the `filedata` map; nullopt for an unknown or unsafe entry.
std::optional<std::string> dataFileName(const std::string& dataName) {
    const Value info(detail::stavikInfo());
    const Value& name = info["filedata"][dataName];
    // "data.plist" is refused so that no data name can overwrite the store.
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
        // Entries that are not strings, or not bare names, are skipped. The list only serves to
        // match leftovers.
        if (v.isString() && detail::isBareFileName(v.string())) names.push_back(v.string());
    }
    return names;
}

// Removes what a writer killed halfway left in the uid folder: the temporary files of the store
// and of the data files (one may hold a password) and the crash handler's one. The caller holds
// the folder's lock.
void removeLeftovers(const FolderLock& lock) {
    // fdopendir takes over the fd it is given and closedir closes it. A duplicate keeps the lock's
    // own fd open.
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
    // Names are collected first and removed afterwards, so the directory is not changed while it
    // is being read.
    while (dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        bool temporary = entry == "data.plist.crash";
        for (const auto& n : names) temporary = temporary || isTemporaryOf(entry, n);
        if (temporary) leftovers.push_back(entry);
    }
    for (const auto& entry : leftovers) {
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW only regular files are removed. A symlink or directory with a
        // matching name is left alone.
        if (::fstatat(::dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(::dirfd(dir), entry.c_str(), 0) == 0) NORVO_LOGF("leftover removed (%s)", entry.c_str());
    }
    ::closedir(dir);
}

// Whether a clear would leave the store as it is.
bool holdsOnlyKept(const Value::Dictionary& store) {
    // An empty store counts as kept. A DebugOutput that is not true would become true on a clear,
    // so it counts as a change.
    for (const auto& [key, value] : store) {
        if (key == "bookmark" || (key == "DebugOutput" && value == Value(true))) continue;
        return false;
    }
    return true;
}

void setValues(Value::Dictionary& store, Value::Dictionary&& values) {
    // A null value is stored as "". Existing keys are overwritten.
    for (auto& [key, value] : values) store[key] = value.isNull() ? Value("") : std::move(value);
}

}  // namespace

namespace detail {

// The version of the store at `path`: every change renames a new file into place.
std::optional<StoreVersion> storeVersion(const std::string& path) {
    struct stat st {};
    // lstat is used, so a symlink in place gives nullopt. A rename into place brings a new inode,
    // and the size, mtime and ctime catch a change made in place.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return StoreVersion{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// What a clear keeps: the grants, and the debug mark as true.
Value::Dictionary clearedStore(Value::Dictionary& store) {
    Value::Dictionary kept;
    // The grants are moved out, so the store passed in loses them. The caller replaces it with the
    // result. A DebugOutput of any value is kept as true.
    if (auto it = store.find("bookmark"); it != store.end()) kept.emplace("bookmark", std::move(it->second));
    if (store.count("DebugOutput")) kept.emplace("DebugOutput", Value(true));
    return kept;
}

}  // namespace detail

using detail::clearedStore;
using detail::storeVersion;


std::unique_ptr<CLAppGroupsOperation> CLAppGroupsOperation::create(const std::string& uid, ErrorOut* error,
                                                                   bool makeFolder) {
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
            container = groupContainerPath(*groupId, makeFolder, &reason);
        }
        // dir is empty without a container and is used only after the container check.
        std::string dir = container ? *container + "/" + uid : std::string();
        // A page's folder is made (or found) and marked under the container's shared lock: a
        // clearing, which holds it exclusively, sees the folder marked or not at all.
        std::optional<detail::ContainerLock> shared;
        if (container && detail::holdsLiveFolders()) {
            shared.emplace(*container, false);
            if (!shared->held()) {
                reason = "the container stays locked";
                container.reset();
            }
        }
        // existed only decides whether the creation is logged.
        bool existed = container && detail::existsNoFollow(dir);
        if (!container || !detail::ensurePrivateFolder(dir, makeFolder, &reason) ||
            !detail::markLiveFolder(dir, &reason)) {
            NORVO_LOGF("フォルダ作成失敗(%s)", reason.c_str());
            detail::fail(error);
            return nullptr;
        }
        // The container's shared lock is released once the folder is marked, before the folder
        // lock is taken.
        shared.reset();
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
            // When the version moved during the read, nothing is cached and the next call parses
            // again.
            if (before == storeVersion(op->containerProperty_)) readable = before;
        } else {
            platform::Error e;
            // An unreadable or non-dictionary store is replaced by an empty dictionary. Everything
            // in it is lost, grants included.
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
    // A folder that does not exist counts as removed. reason must not be null.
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
            // Runs on every return. For example, a 10 MiB capacity after a 3 MiB read exceeds
            // 2×3+1 = 7 MiB, so the buffer is freed. A 5 MiB capacity would be kept.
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
    // The whole read–check–change–write runs under the folder lock. Two writers therefore never
    // interleave.
    FolderLock lock(appDirFullPath_);
    if (!lock.held()) {
        *reason = "the uid folder cannot be locked";
        return Change::Failed;
    }
    auto store = readStore();
    if (!store) return Change::Unreadable;
    if (guard_) {
        // With a guard, the store must still hold the request and take the mark. Otherwise
        // requestGone_ is set and nothing is written.
        if (!holdsRequest(*store) || !markTaken(*store)) {
            requestGone_ = true;
            return Change::NotCurrent;
        }
    }
    // A change that returns false means nothing changed. Done is reported without a write.
    if (!change(*store)) return Change::Done;
    Value::Dictionary answer;
    // The answer keys are copied before the store is moved into the write.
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
    // Done is silent. Every other outcome is logged and then marks the error.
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
    // Copies the values and hands them to the rvalue overload.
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
                // The clear comes first, so the new values survive it.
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
        // Removing an absent key writes nothing and reports Done.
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
    // The same keys that holdsOnlyKept and clearedStore spare.
    return key == "bookmark" || key == "DebugOutput";
}

std::optional<Value::Dictionary> CLAppGroupsOperation::takeAppGroup(const KeyFilter& leaves, ErrorOut* error) {
    detail::reset(error);
    try {
        std::optional<Value::Dictionary> read;
        std::string reason;
        auto outcome = modifyStore(
            [&](Value::Dictionary& store) {
                // Filled only inside the change, which runs only when the store was read and the
                // guard passed. Otherwise read stays nullopt.
                read.emplace();
                bool removed = false;
                for (auto it = store.begin(); it != store.end();) {
                    // The result holds every key: taken ones are moved out of the store, kept ones
                    // are copied. The store is written only when something was taken.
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
        // On a failed write the taken values are still returned, with the error set, while the
        // file on disk keeps them.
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
        // A missing key gives a null Value. An unreadable store gives "" with the error set.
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
                // A store with only kept keys is left unwritten.
                if (holdsOnlyKept(store)) return false;
                store = clearedStore(store);
                return true;
            },
            &reason);
        if (outcome == Change::Failed) NORVO_LOGF("AppGroup clear failed(%s)", reason.c_str());
        // Unreadable and NotCurrent also fail, but only a failed write is logged here.
        if (outcome != Change::Done) detail::fail(error);
    }
    STAVIK_CATCH("各処理初期化終了処理に失敗")
}

void CLAppGroupsOperation::setFileData(const std::string& dataName, const std::optional<std::string>& data,
                                       ErrorOut* error) {
    detail::reset(error);
    try {
        auto name = dataFileName(dataName);
        // The reason starts as the unknown-name message. Each later check replaces it with a more
        // specific one.
        std::string reason = "no data file for " + dataName;
        FolderLock lock(appDirFullPath_);
        if (!lock.held()) reason = "the uid folder cannot be locked";
        bool current = true;
        // The guard only checks that the request is still held. The store is read but not written,
        // and requestGone_ is set only when the store was readable.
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
        // Read without the folder lock, up to 1 GiB.
        if (name) text = platform::files::readRegularFile(appDirFullPath_ + "/" + *name, kMaxFileSize, &reason);
        if (text && !platform::text::isValidUtf8(*text)) {
            reason = "not UTF-8";
            text.reset();
        }
        // An empty string is also valid content. Only the error tells a failure apart.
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
        // Only the name is checked. The file may not exist.
        return appDirFullPath_ + "/" + *name;
    }
    STAVIK_CATCH("AppGroupsに格納されたデータファイルパス取得に失敗")
    return {};
}

std::string CLAppGroupsOperation::getErrorCode(const platform::Error& error) { return error.domain; }

std::string CLAppGroupsOperation::getDetailErrorCode(const platform::Error& error) {
    auto it = error.detail.find("detailErrorInfo");
    // The string value of "detailErrorInfo", or "" when the key is absent.
    return it == error.detail.end() ? std::string() : it->second.stringValue();
}

}  // namespace stavik
