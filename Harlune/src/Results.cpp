#include "harlune/Results.h"

#include "platform/Log.h"
#include "stavik/CLAppGroupsOperation.h"
#include "stavik/CLInitializationExit.h"

namespace harlune {

std::mutex& storeMutex() {
    static std::mutex m;
    return m;
}

Ledger& ledger() {
    static Ledger l;
    return l;
}

std::vector<std::pair<std::string, platform::Value>> sharedFailureKeys() {
    const auto e = stavik::sharedFailureError();
    const auto code = stavik::CLAppGroupsOperation::getErrorCode(e);
    return {{"errorCode", platform::Value(code)},
            {"errCode", platform::Value(code)},
            {"detailErrorInfo", platform::Value(stavik::CLAppGroupsOperation::getDetailErrorCode(e))},
            {"result", platform::Value("E_FAIL")}};
}

namespace {

std::unique_ptr<stavik::CLAppGroupsOperation> openExisting(const std::string& uid) {
    if (!stavik::CLInitializationExit().isAppGroupsUidDir(uid)) return nullptr;
    stavik::ErrorOut error;
    return stavik::CLAppGroupsOperation::create(uid, &error);
}

}  // namespace

void writeSharedFailure(const std::string& uid, const std::optional<std::string>& requestId) {
    auto op = openExisting(uid);
    if (!op) {
        NORVO_LOGF("uid(%s) folder missing: nothing written", uid.c_str());
        return;
    }
    std::optional<std::string> id = requestId;
    if (!id) {
        stavik::ErrorOut error;
        platform::Value stored = op->getAppGroupForSingle(stavik::kRequestIdKey, &error);
        if (stored.isString()) id = stored.string();
    }
    for (const auto& [key, value] : sharedFailureKeys()) {
        platform::Value::Dictionary values{{key, value}};
        if (key == "result" && id) values[stavik::kResultRequestIdKey] = platform::Value(*id);
        stavik::ErrorOut error;
        op->setAppGroupValues(values, &error);
        if (error) NORVO_LOG("シグナルハンドラ処理に失敗");
    }
}

void writeResultOnly(const std::string& uid, const std::string& value) {
    auto op = openExisting(uid);
    if (!op) return;
    stavik::ErrorOut error;
    op->setAppGroup("result", platform::Value(value), &error);
    if (error) NORVO_LOGF("AppGroup登録失敗[result](%s)", error->domain.c_str());
}

}  // namespace harlune
