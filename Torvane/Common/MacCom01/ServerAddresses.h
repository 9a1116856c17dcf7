#pragma once
// Server addresses by number from the bundle's property lists, and the usage-summary request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Settings.h"
#include "platform/Value.h"

namespace torvane {

class NetworkManager;

// The address lists are settings: the bundle's entries, replaced by those of the system's and the
// user's settings folders (platform::Settings).
class ServerAddresses {
public:
    explicit ServerAddresses(platform::Bundle bundle);

    // Entry n ("%ld") of "url_honban", read afresh; nullopt when the list or the entry is missing.
    std::optional<std::string> getURL(std::int64_t n) const;
    // Entry n of "NorvoRunningSummary" ("TransmissionType" 0) or "myNumberCardRunningSummary".
    std::optional<std::string> getUrlRunningSummary(std::int64_t n, const platform::Value::Dictionary& sendData) const;
    // The signing server's parse address: https, the host of the route's running-summary entry 1
    // (the signing server), and the fixed path "/shomei2/CLJSB0010/sf/syomei/parse".
    std::optional<std::string> shomeiParseUrl(const platform::Value::Dictionary& sendData) const;
    // "host:port" of every https address in "url_honban": the hosts a reply's link may lead to.
    std::vector<std::string> filingServerHosts() const;

    const platform::Bundle& bundle() const { return bundle_; }

private:
    std::optional<std::string> entry(std::string_view list, std::int64_t n) const;
    platform::Bundle bundle_;
    platform::Settings settings_;
};

// `url` + "/" + the segment, with only what a URL path cannot hold percent-encoded ("/" stays);
// `url` alone when the segment is absent or empty.
std::string appendRunnningSummaryUrlString(const std::string& url, const std::optional<std::string>& segment);

// The usage-summary address: base, "PastYearType", the tax word ("syotoku" for "TaxType" 1,
// "syouhi" for 3, else "zoyo") and, when "LogParameter" is not empty, "UserNo", "TaxOfficeCode"
// and "LogParameter"; empty values are left out with their "/".
std::string runningSummaryUrl(const std::string& base, const platform::Value::Dictionary& sendData);

// Sends the usage summary of `base` (nothing is sent without a base) and then calls `pause`
// (production: sleep 1.0 s on the calling thread).
void getRunnningSummaryUrlParameter(const std::optional<std::string>& base, const platform::Value::Dictionary& sendData,
                                    NetworkManager& network, const std::function<void()>& pause);
// The production pause: 1.0 s on the calling thread.
void runningSummaryPause();

}  // namespace torvane
