#include "harlune/HandlerFrame.h"

#include <algorithm>
#include <mutex>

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

// Arguments that hold a secret and leave the store as soon as they are read.
constexpr const char* kSecretKeys[] = {"password"};

}  // namespace

HandlerFrame::HandlerFrame(const stavik::PageFunction& function, std::string uid)
    : function_(function), uid_(std::move(uid)) {}

HandlerFrame::~HandlerFrame() = default;

std::optional<std::string> HandlerFrame::requestId() const {
    auto it = arguments_.find(stavik::kRequestIdKey);
    if (it == arguments_.end() || !it->second.isString()) return std::nullopt;
    return it->second.string();
}

Value HandlerFrame::argument(const std::string& key) const {
    auto it = arguments_.find(key);
    return it == arguments_.end() ? Value() : it->second;
}

void HandlerFrame::fail(const platform::Error& error) {
    failed_ = true;
    result_ = "E_FAIL";
    messageCode_ = CLAppGroupsOperation::getErrorCode(error);
    detail_ = CLAppGroupsOperation::getDetailErrorCode(error);
    outputs_.clear();
    dataOutput_.reset();
}

std::optional<std::string> HandlerFrame::startFileAccess(const std::string& path) {
    stavik::ErrorOut error;
    std::string usable = store_->readBookmarkStart(path, &error);
    if (error || usable.empty()) {
        fail(error ? *error : stavik::sharedFailureError());
        return std::nullopt;
    }
    openedFiles_.push_back(path);
    return usable;
}

const stavik::GrantedFile* HandlerFrame::openFile(const std::string& path) {
    stavik::ErrorOut error;
    auto file = store_->openBookmarkedFile(path, &error);
    if (!file) {
        fail(error ? *error : stavik::sharedFailureError());
        return nullptr;
    }
    openedDescriptors_.push_back(std::move(*file));
    return &openedDescriptors_.back();
}

void HandlerFrame::endFileAccess() {
    openedDescriptors_.clear();
    for (const auto& path : openedFiles_) {
        stavik::ErrorOut error;
        store_->readBookmarkEnd(path, &error);
        if (error) fail(*error);
    }
    openedFiles_.clear();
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
            store_ = CLAppGroupsOperation::create(uid_, &error);
            if (!store_) {
                NORVO_LOGF("AppGroupインスタンス生成失敗(%s)", error ? error->domain.c_str() : "");
                return false;
            }
            auto all = store_->getAppGroup(std::nullopt, &error);
            if (!all) {
                NORVO_LOGF("AppGroupからの引数取得失敗(%s)", error ? error->domain.c_str() : "");
                fail(error ? *error : stavik::sharedFailureError());
            } else {
                arguments_ = std::move(*all);
                for (const char* secret : kSecretKeys) {
                    if (!arguments_.count(secret)) continue;
                    store_->removeAppGroup(secret, &error);
                    if (error) fail(*error);
                }
                auto prepared = arguments_;
                for (const char* secret : kSecretKeys) prepared.erase(secret);
                if (auto id = requestId()) prepared[stavik::kResultRequestIdKey] = Value(*id);
                ledger().currentRequestId = requestId();
                prepareCrashFailure(store_->containerProperty(), prepared);
            }
        }
        if (!failed_) {
            body(*this);
            endFileAccess();
        }
    } catch (const std::exception& e) {
        NORVO_LOGF("%s(%s:%s)", text(workExceptionText_, "例外発生").c_str(), "std::exception",
                   exceptionText(e).c_str());
        fail(stavik::sharedFailureError());
    } catch (...) {
        NORVO_LOGF("%s(%s:%s)", text(workExceptionText_, "例外発生").c_str(), "unknown", "");
        fail(stavik::sharedFailureError());
    }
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
    const auto keys = resultKeys();
    bool failedBefore = failed_ || result_ == "E_FAIL";
    std::string result = result_;
    std::string messageCode = messageCode_;
    std::string detail = detail_;
    auto put = [&](const std::string& key, const Value& value) {
        stavik::ErrorOut error;
        store_->setAppGroup(key, value, &error);
        if (!error) return;
        NORVO_LOGF("AppGroup登録失敗[%s](%s)", key.c_str(), error->domain.c_str());
        result = "E_FAIL";
        if (!failedBefore) {
            messageCode = CLAppGroupsOperation::getErrorCode(*error);
            detail = CLAppGroupsOperation::getDetailErrorCode(*error);
            failedBefore = true;
        }
    };
    if (dataOutput_ && result == "S_OK" && !function_.replyName.empty()) {
        stavik::ErrorOut error;
        store_->setFileData(std::string(function_.replyName), dataOutput_, &error);
        if (error) {
            NORVO_LOGF("AppGroup登録失敗[%s](%s)", std::string(function_.resultDataKey).c_str(),
                       error->domain.c_str());
            result = "E_FAIL";
            messageCode = CLAppGroupsOperation::getErrorCode(*error);
            detail = CLAppGroupsOperation::getDetailErrorCode(*error);
            failedBefore = true;
        }
    }
    for (const auto& key : keys) {
        if (key == "result" || key == "detailErrorInfo") continue;
        if (isMessageCodeKey(key)) {
            put(key, Value(messageCode));
        } else {
            auto it = outputs_.find(key);
            put(key, it == outputs_.end() ? Value("") : it->second);
        }
    }
    if (std::find(keys.begin(), keys.end(), "detailErrorInfo") != keys.end()) put("detailErrorInfo", Value(detail));
    // "result" and the id of the request it answers, in one write.
    Value::Dictionary last{{"result", Value(result)}};
    if (auto id = requestId()) last[stavik::kResultRequestIdKey] = Value(*id);
    stavik::ErrorOut error;
    store_->setAppGroupValues(last, &error);
    if (error) NORVO_LOGF("AppGroup登録失敗[%s](%s)", "result", error->domain.c_str());
    ledger().answered = true;
}

}  // namespace harlune
