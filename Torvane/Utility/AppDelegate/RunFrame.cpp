/*
 * Turns the launcher's request into decisions and hands the result back through the shared suite.
 * readRequest fills the request dictionary that chooseFirstScreen and receiveDataPairs both read,
 * so it runs first. openCardModule keeps AppState's pkcsReConnectionFlg in step with whether the
 * last module opened. receiveDataPairs builds the pair list that writeReceiveData stores in the
 * same suite update that removes the request keys.
 */
#include "RunFrame.h"

#include "../ResultCodeManager/ResultCodeManager.h"
#include "../UserDefaults/UserDefaults.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace torvane {

using platform::Value;

bool readRequest(const Value& sendData, AppState::Dictionary& request) {
    if (!sendData.isArray()) return false;
    bool any = false;
    for (const Value& element : sendData.array()) {
        // Items past the second are ignored, so [key, value, extra] still counts as a pair.
        if (!element.isArray() || element.array().size() < 2 || !element.array()[0].isString()) {
            NORVO_LOG("request element skipped: not a [key, value] pair");
            continue;
        }
        // A repeated key overwrites the earlier value, so the last pair wins.
        request[element.array()[0].string()] = element.array()[1];
        any = true;
    }
    return any;
}

namespace {
Value lookup(const AppState::Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    // A missing key yields a default Value, which callers then test with isNull or isString.
    return it == d.end() ? Value() : it->second;
}
}  // namespace

FirstScreen chooseFirstScreen(const AppState::Dictionary& request) {
    const std::int64_t appProcessing = lookup(request, "AppProcessing").integerValue();
    const std::int64_t transmissionType = lookup(request, "TransmissionType").integerValue();
    const Value transferInfo = lookup(request, "TransferInfo");
    // Only a text TransferInfo that is empty counts as not logged in; a missing one leads to
    // ProcessingSend. For example, 20 with type 1 and "" gives UserCertLogin, but "abc" gives
    // ProcessingSend.
    const bool notLoggedIn = transferInfo.isString() && transferInfo.string().empty();
    switch (appProcessing) {
        case 10:
            return FirstScreen::SignedCertLogin;
        case 20:
            if (transmissionType == 1) return notLoggedIn ? FirstScreen::UserCertLogin : FirstScreen::ProcessingSend;
            if (transmissionType == 0) return notLoggedIn ? FirstScreen::InputPassword : FirstScreen::ProcessingSend;
            // A procedure 20 with a transmission type other than 0 or 1 starts no screen.
            return FirstScreen::None;
        case 30:
            return FirstScreen::ProcessingReception;
        default:
            return FirstScreen::NoProcedure;
    }
}

std::optional<CardOpenFailure> openCardModule(CardModules& modules, bool signing, AppState& state,
                                              const platform::Bundle& bundle) {
    // A module is never opened on top of an open one.
    if (modules.close) modules.close();
    auto& connect = signing ? modules.connectSigned : modules.connectAuth;
    // Without a connect function, code 6 is made up, with kansuuName 2 for signing and 1
    // otherwise. It then takes the 0x06 row below: pkcsErrorNo 1 and E0008.
    std::optional<platform::Error> error =
        connect ? connect() : platform::Error{"getfunctionListfailure", 6, {{"kansuuName", Value(signing ? 2 : 1)}}};
    if (!error) {
        state.setPkcsReConnectionFlg(false);
        return std::nullopt;
    }

    CardOpenFailure page;
    std::int32_t pkcsErrorNo = 0;
    std::optional<std::string> text;
    switch (error->code) {
        case 0x06:
            pkcsErrorNo = 1, text = bundle.localizedString("E0008"), page.okType = 3, page.cancelType = 2;
            break;
        case 0xE0:
            pkcsErrorNo = 2, text = bundle.localizedString("E0001"), page.okType = 3, page.cancelType = 0;
            break;
        case 0xE1:
            pkcsErrorNo = 4, text = bundle.localizedString("E0002"), page.okType = 3, page.cancelType = 0;
            break;
        // Any other code keeps pkcsErrorNo 0, no text and both button types at 0.
        default:
            break;
    }
    const auto kansuu = error->detail.find("kansuuName");
    // An error without a kansuuName detail passes 0.
    const std::int32_t kansuuName = kansuu == error->detail.end() ? 0 : kansuu->second.intValue();
    page.message = ResultCodeManager(state, bundle).getPkcsErrorMessage(text, 1, kansuuName, pkcsErrorNo);
    // Closing after a failure means the next attempt never starts with a module half open.
    if (modules.close) modules.close();
    state.setPkcsReConnectionFlg(true);
    return page;
}

bool forcedTerminationRequested(const AppState::Dictionary& suite, pid_t pid) {
    if (!lookup(suite, "forceTerminateAPP_flg").boolValue()) return false;
    const Value target = lookup(suite, "forceTerminateAPP_processID");
    // Without a process ID the flag alone never ends the run.
    if (target.isNull()) return false;
    // The ID is compared as text, so pid 4321 matches only when stringValue gives "4321".
    return target.stringValue() == std::to_string(static_cast<long long>(pid));
}

Value::Array receiveDataPairs(const AppState::Dictionary& request, const AppState::Dictionary& result,
                              const std::optional<std::string>& hktgInfo) {
    const std::int64_t appProcessing = lookup(request, "AppProcessing").integerValue();
    const std::int64_t resultCode = lookup(result, "ResultCode").integerValue();
    const Value notice = lookup(result, "NoticeErrInfo");
    const std::string noticeText = notice.isString() ? notice.string() : std::string();

    std::vector<const char*> keys;
    // A result code of -1 reports only these two keys, whatever the procedure.
    if (resultCode == -1) {
        keys = {"ResultCode", "NoticeErrInfo"};
    } else if (appProcessing == 10) {
        keys = {"AppProcessing", "ResultCode", "NoticeErrInfo", "SignedXml", "NouzeiSyomeiFlg"};
    } else if (appProcessing == 20) {
        keys = {"AppProcessing", "ResultCode", "NoticeErrInfo", "XMLResultData", "ReceiptNo", "ReceiptTime",
                "TransferInfo", "TetsuzukiID"};
    } else if (appProcessing == 30) {
        keys = {"AppProcessing",   "DisagreementErrorFlg", "ResultCode",      "NoticeErrInfo",
                "ReceiveNoticeDetailList", "TransferInfo", "DirectReceiptNo", "DirectURL",
                "DirectTetsuzukiID", "ReceiptNo",      "ReceiptTime",     "TetsuzukiID",
                "XMLResultData"};
    } else {
        keys = {"ResultCode", "NoticeErrInfo"};
    }

    Value::Array pairs;
    // The order of `keys` is the order of the pairs handed back.
    for (const std::string key : keys) {
        Value v;
        if (key == "AppProcessing") {
            v = lookup(request, key);
        } else if (key == "ResultCode") {
            v = Value(resultCode);
        } else if (key == "NoticeErrInfo") {
            // On success the notice is always empty; otherwise surrounding whitespace is trimmed.
            v = Value(resultCode == 0 ? std::string() : platform::text::trimWhitespace(noticeText));
        } else if (key == "TransferInfo") {
            // The token is handed over on success, or when the notice names either of these two
            // codes. Otherwise the launcher gets empty text, and a missing token also gives "".
            const bool handOver = resultCode == 0 || noticeText.find("414176") != std::string::npos ||
                                  noticeText.find("414251") != std::string::npos;
            v = Value(handOver ? hktgInfo.value_or("") : std::string());
        } else {
            v = lookup(result, key);
        }
        // A missing value becomes "", so every listed key appears in the list.
        if (v.isNull()) v = Value("");
        pairs.push_back(Value(Value::Array{Value(key), std::move(v)}));
    }
    return pairs;
}

bool initializeCombinationData(UserDefaults& suite) {
    // The result is whatever suite.update reports.
    return suite.update([](Value::Dictionary& d) {
        d.erase("resProcessID");
        d.erase("SendData");
        d.erase("ReceiveData");
    });
}

bool writeReceiveData(UserDefaults& suite, const Value::Array& pairs) {
    // Erasing the request keys in the same update as the write means no reader sees a stale
    // SendData beside the new ReceiveData.
    return suite.update([&](Value::Dictionary& d) {
        d.erase("resProcessID");
        d.erase("SendData");
        d["ReceiveData"] = Value(pairs);
    });
}

}  // namespace torvane
