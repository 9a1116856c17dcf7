#pragma once
// The first request of each process type of the procedure driver, with the step settings that
// come before it, as a plain value: the driver applies the settings in order and sends the request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "HttpRequest.h"
#include "ServerAddresses.h"
#include "StepRecord.h"
#include "platform/Value.h"

namespace torvane {

class NetworkManager;

// What the first request reads of the run.
struct DriverInputs {
    platform::Value::Dictionary sendData;     // sendDataDic
    platform::Value::Dictionary receiveData;  // receiveDataDic
    platform::Value::Dictionary appInfo;      // appInfoDic
    bool dairiCountFlg = false;
    std::optional<std::string> hktgInfo;      // NetworkManager's current hand-over token
    // The certificate-registration document (signing in AppProcessing 20 and 30 runs).
    std::function<std::optional<std::string>()> certificateDocument;
    // The wait before the reception-result fetch.
    std::chrono::milliseconds receptionResultDelay{10000};
};

struct FirstRequest {
    enum class Kind {
        None,             // process type without a request: nothing is sent
        MissingValue,     // a value the request needs is missing: the step ends on its failure page
        XmlFetch,         // requestXMLWithURL(url, nullopt)
        Form,             // requestWithDictionary(fields, url)
        DelayedForm,      // after `delay`, requestWithDictionary(fields, receptionResultUrl(...))
        DigestRequest,    // the signing exchange's digest request of `documentBase64` to `url`
        SecondSignature,  // the second signature on a worker; no request here
    };
    Kind kind = Kind::None;

    // Settings in the order the driver applies them: failure text, retry screen and kinou number;
    // the step text; updateProcessName; then the retry screen and kinou number that replace those
    // of updateProcessName.
    std::optional<std::string> failureTextKey;
    std::optional<RetryScreen> retryScreen;
    std::optional<std::int64_t> kinouName;
    std::optional<std::string> stepTextKey;
    std::optional<std::int64_t> processName;
    std::optional<RetryScreen> retryScreenAfter;
    std::optional<std::int64_t> kinouNameAfter;

    std::optional<std::string> url;
    FormFields fields;
    std::string documentBase64;
    std::chrono::milliseconds delay{0};
    std::string missingValue;  // the key that was missing (MissingValue)
};

FirstRequest firstRequest(std::int64_t processType, const DriverInputs& in, const ServerAddresses& addresses);

// The address of the delayed reception-result fetch, read when it is sent: URL 11 on the card
// route ("TransmissionType" 1), else URL 6.
std::optional<std::string> receptionResultUrl(const platform::Value::Dictionary& sendData,
                                              const ServerAddresses& addresses);

// Sends a first request of kind XmlFetch, Form or DelayedForm (the latter at once: the caller
// waits `delay` first) through `network`; false, sending nothing, for the other kinds.
bool sendFirstRequest(const FirstRequest& request, const platform::Value::Dictionary& sendData,
                      const ServerAddresses& addresses, NetworkManager& network);

}  // namespace torvane
