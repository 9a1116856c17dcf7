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
    stavik::ErrorOut error;
    return stavik::CLAppGroupsOperation::create(uid, &error, false);
}

}  // namespace

void writeSharedFailure(const std::string& uid, const stavik::RequestGuard& request) {
    auto op = openExisting(uid);
    if (!op) {
        NORVO_LOGF("uid(%s) folder missing: nothing written", uid.c_str());
        return;
    }
    op->setRequestGuard(request);
    for (const auto& [key, value] : sharedFailureKeys()) {
        platform::Value::Dictionary values{{key, value}};
        if (key == "result" && request.id) values[stavik::kResultRequestIdKey] = platform::Value(*request.id);
        stavik::ErrorOut error;
        op->setAppGroupValues(values, &error);
        if (op->requestGone()) {
            NORVO_LOGF("uid(%s) request no longer current: nothing written", uid.c_str());
            return;
        }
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
