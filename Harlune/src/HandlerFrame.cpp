#include "harlune/HandlerFrame.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "harlune/RequestChannel.h"
#include "harlune/Results.h"
#include "harlune/SignalHandler.h"
#include "platform/Log.h"
#include "stavik/Configuration.h"

namespace harlune {

using platform::Value;
using stavik::CLAppGroupsOperation;

namespace {

std::string exceptionText(const std::exception& e) { return e.what(); }

bool isMessageCodeKey(const std::string& key) { return key == "errCode" || key == "errorCode"; }

// The bytes of text and data a value holds.
std::size_t payloadSize(const Value& v) {
    if (v.isString()) return v.string().size();
    if (v.isBytes()) return v.bytes().size();
    std::size_t n = 0;
    if (v.isArray()) {
        for (const auto& e : v.array()) n += payloadSize(e);
    } else if (v.isDictionary()) {
        for (const auto& [k, e] : v.dictionary()) n += k.size() + payloadSize(e);
    }
    return n;
}

// Arguments that leave the store as soon as they are read: a secret, and one so large that each
// later rewrite of the store would copy it again. What outlives requests (the grants) stays.
bool leavesWhenRead(const std::string& key, const Value& value) {
    constexpr std::size_t kLarge = 1 << 20;
    if (CLAppGroupsOperation::keptAcrossRequests(key)) return false;
    return key == "password" || (key != stavik::kRequestIdKey && payloadSize(value) >= kLarge);
}

// Folders a request makes in the uid folder for the files it hands on: links to its open files
// (gone when it ends) and the viewer's copy (kept for the viewer).
constexpr const char* kLinkFolder = ".opened-XXXXXX";
constexpr const char* kHandedOnFolder = ".view-XXXXXX";

// Whether `entry` is a name mkdtemp makes from `pattern`.
bool isMadeFrom(const std::string& entry, std::string_view pattern) {
    const std::size_t prefix = pattern.size() - 6;
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    return entry.size() == pattern.size() && entry.compare(0, prefix, pattern.substr(0, prefix)) == 0 &&
           std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix), entry.end(), alnum);
}

// Removes what earlier requests of the uid handed on (the viewer's copy) and what a killed
// process left (link folders, a copy cut short). Requests run one at a time: none is in use.
void removeHandedOnFolders(const std::string& uidFolder) {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(uidFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entry;
        if ((isMadeFrom(name, kLinkFolder) || isMadeFrom(name, kHandedOnFolder)) && !it->is_symlink(entry) &&
            it->is_directory(entry)) {
            found.push_back(it->path());
        }
    }
    for (const auto& folder : found) {
        ec.clear();
        std::filesystem::remove_all(folder, ec);
        if (!ec) NORVO_LOGF("folder of an earlier request removed (%s)", folder.filename().c_str());
    }
}

std::function<void(const std::string&)>& fileCheckedHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void fileChecked(const std::string& path) {
    if (fileCheckedHook()) fileCheckedHook()(path);
}

}  // namespace

void HandlerFrame::setFileCheckedHook(std::function<void(const std::string&)> hook) {
    fileCheckedHook() = std::move(hook);
}

HandlerFrame::HandlerFrame(const stavik::PageFunction& function, std::string uid,
                           std::optional<std::string> requestId)
    : function_(function), uid_(std::move(uid)), requestId_(std::move(requestId)) {}

HandlerFrame::~HandlerFrame() { closeFiles(); }

const Value& HandlerFrame::argument(const std::string& key) const {
    static const Value absent;
    auto it = arguments_.find(key);
    return it == arguments_.end() ? absent : it->second;
}

void HandlerFrame::fail(const platform::Error& error) {
    failed_ = true;
    result_ = "E_FAIL";
    messageCode_ = CLAppGroupsOperation::getErrorCode(error);
    detail_ = CLAppGroupsOperation::getDetailErrorCode(error);
    outputs_.clear();
    dataOutput_.reset();
}

const stavik::GrantedFile* HandlerFrame::openFile(const std::string& path) {
    stavik::ErrorOut error;
    auto file = store_->openBookmarkedFile(path, &error);
    if (!file) {
        fail(error ? *error : stavik::sharedFailureError());
        return nullptr;
    }
    openedDescriptors_.push_back(std::move(*file));
    fileChecked(path);
    return &openedDescriptors_.back();
}

std::optional<std::string> HandlerFrame::openFileAsPath(const std::string& path) {
    const stavik::GrantedFile* file = openFile(path);
    if (!file) return std::nullopt;
    std::string folder = store_->getAppGroupFullPath() + "/" + kLinkFolder;
    if (!::mkdtemp(folder.data())) {
        NORVO_LOGF("link folder not made (%s)", std::strerror(errno));
        fail(stavik::sharedFailureError());
        return std::nullopt;
    }
    linkFolders_.push_back(folder);
    const std::string link = folder + "/" + std::filesystem::path(file->path()).filename().string();
    if (::symlink(file->descriptorPath().c_str(), link.c_str()) != 0) {
        NORVO_LOGF("link not made (%s)", std::strerror(errno));
        fail(stavik::sharedFailureError());
        return std::nullopt;
    }
    return link;
}

std::optional<std::string> HandlerFrame::makeHandedOnFolder() {
    std::string folder = store_->getAppGroupFullPath() + "/" + kHandedOnFolder;
    if (!::mkdtemp(folder.data())) {
        NORVO_LOGF("folder for another program not made (%s)", std::strerror(errno));
        fail(stavik::sharedFailureError());
        return std::nullopt;
    }
    return folder;
}

void HandlerFrame::closeFiles() {
    for (const auto& folder : linkFolders_) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    linkFolders_.clear();
    openedDescriptors_.clear();
}

bool HandlerFrame::run(const std::function<void(HandlerFrame&)>& body) {
    const std::string name(function_.name);
    // Taken when needed: a handler names its texts while it runs.
    auto text = [&](const std::optional<std::string>& set, const char* otherwise) {
        return set.value_or("「" + name + "」" + otherwise);
    };
    try {
        {
            std::lock_guard<std::mutex> lock(storeMutex());
            stavik::ErrorOut error;
            // The host made the folder; one removed since (its page ended) is not made again.
            store_ = CLAppGroupsOperation::create(uid_, &error, false);
            if (!store_) {
                NORVO_LOGF("AppGroupインスタンス生成失敗(%s)", error ? error->domain.c_str() : "");
                tellRequest(stavik::RequestWord::GivenUp);
                return false;
            }
            // One read, only while the store holds this request; the arguments that leave go in
            // the same transaction.
            store_->setRequestGuard(stavik::RequestGuard{requestId_, name, true});
            auto all = store_->takeAppGroup(leavesWhenRead, &error);
            if (!all && store_->requestGone()) {
                NORVO_LOGF("「%s」request no longer current: dropped", name.c_str());
                ledger().answered = true;
                return false;
            }
            removeHandedOnFolders(store_->getAppGroupFullPath());
            if (!all) {
                NORVO_LOGF("AppGroupからの引数取得失敗(%s)", error ? error->domain.c_str() : "");
                fail(error ? *error : stavik::sharedFailureError());
            } else {
                tellRequest(stavik::RequestWord::Taken);
                arguments_ = std::move(*all);
                if (error) fail(*error);
                Value::Dictionary prepared;
                for (const auto& [key, value] : arguments_) {
                    if (!leavesWhenRead(key, value)) prepared.emplace(key, value);
                }
                if (auto id = requestId()) prepared[stavik::kResultRequestIdKey] = Value(*id);
                prepareCrashFailure(store_->containerProperty(), prepared);
            }
        }
        if (!failed_) {
            body(*this);
            closeFiles();
        }
    } catch (const std::exception& e) {
        NORVO_LOGF("%s(%s:%s)", text(workExceptionText_, "例外発生").c_str(), "std::exception",
                   exceptionText(e).c_str());
        fail(stavik::sharedFailureError());
    } catch (...) {
        NORVO_LOGF("%s(%s:%s)", text(workExceptionText_, "例外発生").c_str(), "unknown", "");
        fail(stavik::sharedFailureError());
    }
    closeFiles();
    if (!store_) return false;
    try {
        write();
    } catch (const std::exception& e) {
        NORVO_LOGF("%s(%s:%s)", text(writeExceptionText_, "処理結果登録 例外発生").c_str(), "std::exception",
                   exceptionText(e).c_str());
    }
    clearCrashFailure();
    return true;
}

std::vector<std::string> HandlerFrame::resultKeys() const {
    if (resultKeys_) return *resultKeys_;
    return {function_.resultKeys.begin(), function_.resultKeys.end()};
}

void HandlerFrame::write() {
    std::lock_guard<std::mutex> lock(storeMutex());
    // Every write checks, in the same locked change, that the store still holds the request: one
    // outlived by a later one of its uid (its host gone, another's arguments in the store) leaves
    // the store alone.
    auto gone = [&] {
        if (!store_->requestGone()) return false;
        NORVO_LOGF("「%s」request no longer current: nothing written", std::string(function_.name).c_str());
        ledger().answered = true;
        return true;
    };
    if (gone()) return;
    const auto keys = resultKeys();
    // Only an error of the frame stands; a library's "E_FAIL" keeps its own code until a write fails.
    bool errorStands = failed_;
    std::string result = result_;
    std::string messageCode = messageCode_;
    std::string detail = detail_;
    auto writeFailed = [&](const platform::Error& error) {
        result = "E_FAIL";
        if (errorStands) return;
        messageCode = CLAppGroupsOperation::getErrorCode(error);
        detail = CLAppGroupsOperation::getDetailErrorCode(error);
        errorStands = true;
    };
    // The XTX document is the handler's; other reply data (signed documents) the library writes itself.
    if (function_.resultDataKey == "xtxData") {
        stavik::ErrorOut error;
        store_->setFileData(std::string(function_.replyName), dataOutput_.value_or(""), &error);
        if (gone()) return;
        if (error) {
            NORVO_LOGF("AppGroupファイル出力失敗[%s](%s)", std::string(function_.resultDataKey).c_str(),
                       error->domain.c_str());
            writeFailed(*error);
        }
    }
    // Outputs, then the message code, the detail and "result".
    std::vector<std::string> order;
    for (const auto& key : keys) {
        if (key != "result" && key != "detailErrorInfo" && !isMessageCodeKey(key)) order.push_back(key);
    }
    for (const auto& key : keys) {
        if (isMessageCodeKey(key)) order.push_back(key);
    }
    if (std::find(keys.begin(), keys.end(), "detailErrorInfo") != keys.end()) order.push_back("detailErrorInfo");
    auto valueOf = [&](const std::string& key) {
        if (isMessageCodeKey(key)) return Value(messageCode);
        if (key == "detailErrorInfo") return Value(detail);
        auto it = outputs_.find(key);
        return it == outputs_.end() ? Value("") : it->second;
    };
    auto last = [&] {
        Value::Dictionary values{{"result", Value(result)}};
        if (auto id = requestId()) values[stavik::kResultRequestIdKey] = Value(*id);
        return values;
    };
    // Everything in one replacement of the store: a large argument is not rewritten once per key.
    Value::Dictionary all = last();
    for (const auto& key : order) all[key] = valueOf(key);
    stavik::ErrorOut error;
    store_->setAppGroupValues(all, &error);
    if (!error) {
        ledger().answered = true;
        tellRequest(stavik::RequestWord::Answered);
        return;
    }
    if (gone()) return;
    // Key by key, to tell which write fails; "result" and the id of the request it answers last.
    for (const auto& key : order) {
        store_->setAppGroup(key, valueOf(key), &error);
        if (gone()) return;
        if (!error) continue;
        NORVO_LOGF("AppGroup登録失敗[%s](%s)", key.c_str(), error->domain.c_str());
        writeFailed(*error);
    }
    store_->setAppGroupValues(last(), &error);
    if (gone()) return;
    if (error) {
        NORVO_LOGF("AppGroup登録失敗[%s](%s)", "result", error->domain.c_str());
        tellRequest(stavik::RequestWord::GivenUp);
    } else {
        tellRequest(stavik::RequestWord::Answered);
    }
    ledger().answered = true;
}

}  // namespace harlune
