#include "stavik/CLAppGroupsOperation.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstdlib>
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

// A grant: the canonical path, device and inode of the file the user chose.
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
    return Value::Dictionary{{"path", Value(*canonical)},
                             {"device", Value(static_cast<std::int64_t>(st.st_dev))},
                             {"inode", Value(static_cast<std::int64_t>(st.st_ino))}};
}

enum class GrantState { Valid, Stale, Unresolvable };

GrantState resolveGrant(const Value& grant, std::string* resolved) {
    const Value& path = grant["path"];
    const Value& device = grant["device"];
    const Value& inode = grant["inode"];
    if (!path.isString() || !device.isInteger() || !inode.isInteger()) return GrantState::Unresolvable;
    struct stat st {};
    if (::lstat(path.string().c_str(), &st) != 0) return GrantState::Unresolvable;
    auto canonical = canonicalPath(path.string());
    if (!S_ISREG(st.st_mode) || !canonical || *canonical != path.string() ||
        static_cast<std::int64_t>(st.st_dev) != device.integerValue() ||
        static_cast<std::int64_t>(st.st_ino) != inode.integerValue()) {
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
        if (!op->readStore()) {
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

std::optional<Value::Dictionary> CLAppGroupsOperation::readStore() const {
    auto data = platform::files::readRegularFile(containerProperty_, kMaxFileSize, nullptr);
    if (!data) return std::nullopt;
    auto v = platform::plist::parse(*data);
    if (!v || !v->isDictionary()) return std::nullopt;
    return std::move(v->dictionary());
}

void CLAppGroupsOperation::setAppGroup(const std::string& key, const Value& value, ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            NORVO_LOG("AppGroupsの登録に失敗(dictForAppがnil)");
            detail::fail(error);
            return;
        }
        (*store)[key] = value.isNull() ? Value("") : value;
        platform::Error e;
        if (!platform::plist::writeFile(containerProperty_, Value(std::move(*store)), platform::plist::Format::Xml,
                                        &e)) {
            NORVO_LOGF("AppGroupsの登録に失敗(%s)", e.detail["message"].stringValue().c_str());
            detail::fail(error);
        }
    }
    STAVIK_CATCH("AppGroupsの登録に失敗")
}

void CLAppGroupsOperation::removeAppGroup(const std::string& key, ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            NORVO_LOG("AppGroupsの削除に失敗(dictForAppがnil)");
            detail::fail(error);
            return;
        }
        if (store->erase(key) == 0) return;
        if (!platform::plist::writeFile(containerProperty_, Value(std::move(*store)))) detail::fail(error);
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
        auto store = readStore();
        if (!store) {
            detail::fail(error);
            return;
        }
        Value::Dictionary kept;
        if (auto it = store->find("bookmark"); it != store->end()) kept.emplace("bookmark", it->second);
        if (store->count("DebugOutput")) kept.emplace("DebugOutput", Value(true));
        if (!platform::plist::writeFile(containerProperty_, Value(std::move(kept)))) detail::fail(error);
    }
    STAVIK_CATCH("各処理初期化終了処理に失敗")
}

void CLAppGroupsOperation::clearBookmark(ErrorOut* error) {
    detail::reset(error);
    try {
        auto store = readStore();
        if (!store) {
            detail::fail(error);
            return;
        }
        store->erase("bookmark");
        if (!platform::plist::writeFile(containerProperty_, Value(std::move(*store)))) detail::fail(error);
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

void CLAppGroupsOperation::polling(ErrorOut* error) { checkResponse(1000, 3600, error); }

void CLAppGroupsOperation::endPolling(ErrorOut* error) { checkResponse(100, 20, error); }

void CLAppGroupsOperation::checkResponse(std::uint32_t interval, std::uint32_t retry, ErrorOut* error) {
    detail::reset(error);
    try {
        const auto step = std::chrono::milliseconds(interval);
        const auto deadline = std::chrono::steady_clock::now() + step * static_cast<std::uint64_t>(retry);
        while (true) {
            ErrorOut readError;
            Value result = getAppGroupForSingle("result", &readError);
            if (readError) {
                NORVO_LOG("ポーリング処理に失敗");
                detail::fail(error);
                return;
            }
            if (!result.isNull()) return;
            if (sleeper_) {
                sleeper_(step);
            } else {
                std::this_thread::sleep_for(step);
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

namespace {

// The file name of a data name in the `filedata` map; nullopt for an unknown or unsafe entry.
std::optional<std::string> dataFileName(const std::string& dataName) {
    const Value info(detail::stavikInfo());
    const Value& name = info["filedata"][dataName];
    if (!name.isString() || !detail::isBareFileName(name.string()) || name.string() == "data.plist") {
        return std::nullopt;
    }
    return name.string();
}

}  // namespace

void CLAppGroupsOperation::setFileData(const std::string& dataName, const std::optional<std::string>& data,
                                       ErrorOut* error) {
    detail::reset(error);
    try {
        auto name = dataFileName(dataName);
        std::string reason = "no data file for " + dataName;
        if (!name || !platform::files::writeFileAtomically(appDirFullPath_ + "/" + *name, data.value_or(""), 0600, &reason)) {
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

std::string CLAppGroupsOperation::getErrorCode(const platform::Error& error) { return error.domain; }

std::string CLAppGroupsOperation::getDetailErrorCode(const platform::Error& error) {
    auto it = error.detail.find("detailErrorInfo");
    return it == error.detail.end() ? std::string() : it->second.stringValue();
}

}  // namespace stavik
