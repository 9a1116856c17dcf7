#pragma once
// Receiver of the outcome of a NetworkManager request. Called on the request's worker thread.

#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"

namespace torvane {

class NetworkManagerDelegate {
public:
    virtual ~NetworkManagerDelegate() = default;
    // A form post, upload or signing post failed before any status arrived (code is always 0).
    virtual void networkResultHttpFailed(long code, const platform::Error& error) = 0;
    // Status 200: the body as received.
    virtual void requestXMLSuccess(const platform::Bytes& data) {}
    // The XML fetch to `url` failed before any status arrived.
    virtual void requestXMLHttpFailed(const std::string& url, const platform::Error& error) {}
};

// What the HTTP client needs of the run: request and result values, and the failure page.
class NetworkRunFrame {
public:
    virtual ~NetworkRunFrame() = default;
    // Text values of the launcher's request (sendDataDic) and of the result (receiveDataDic);
    // nullopt when absent.
    virtual std::optional<std::string> sendDataText(const std::string& key) const = 0;
    virtual std::optional<std::string> receiveDataText(const std::string& key) const = 0;
    // The rest of the HTTP failure page once the share data are reset: the E0030 message,
    // "ResultCode" -1 and the message page with the request's retry screen.
    virtual void showHttpFailurePage() = 0;
    // A property list of the application bundle ("taxoffice"); nullopt when there is none.
    virtual std::optional<platform::Value> bundlePropertyList(const std::string& name) const { return std::nullopt; }
};

}  // namespace torvane
