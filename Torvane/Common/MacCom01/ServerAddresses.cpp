#include "ServerAddresses.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "NetworkManager.h"

namespace torvane {

namespace {

const platform::Value& lookup(const platform::Value::Dictionary& d, const std::string& key) {
    static const platform::Value none;
    auto it = d.find(key);
    return it == d.end() ? none : it->second;
}

std::optional<std::string> textOf(const platform::Value::Dictionary& d, const std::string& key) {
    const auto& v = lookup(d, key);
    if (v.isNull()) return std::nullopt;
    return v.stringValue();
}

// Only what a URL path cannot hold is encoded (blanks, controls, non-ASCII, "%", "?", "#" and the
// other characters outside the path set); "/" and the rest of the path set stay as they are.
std::string percentEncodeSegment(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kPathCharacters = "-._~!$&'()*+,;=:@/";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c != 0 && kPathCharacters.find(static_cast<char>(c)) != std::string_view::npos)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace

ServerAddresses::ServerAddresses(platform::Bundle bundle)
    : bundle_(bundle), settings_(platform::Settings::forBundle(std::move(bundle))) {}

std::optional<std::string> ServerAddresses::entry(std::string_view list, std::int64_t n) const {
    auto plist = settings_.propertyList(list);
    if (!plist || !plist->isDictionary()) return std::nullopt;
    const auto& v = (*plist)[std::to_string(n)];
    if (!v.isString()) return std::nullopt;
    return v.string();
}

std::optional<std::string> ServerAddresses::getURL(std::int64_t n) const { return entry("url_honban", n); }

std::optional<std::string> ServerAddresses::getUrlRunningSummary(std::int64_t n,
                                                                 const platform::Value::Dictionary& sendData) const {
    const bool passwordRoute = lookup(sendData, "TransmissionType").integerValue() == 0;
    return entry(passwordRoute ? "NorvoRunningSummary" : "myNumberCardRunningSummary", n);
}

std::optional<std::string> ServerAddresses::shomeiParseUrl(const platform::Value::Dictionary& sendData) const {
    auto signingServer = getUrlRunningSummary(1, sendData);
    if (!signingServer) return std::nullopt;
    auto authority = urlAuthority(*signingServer);
    if (!authority) return std::nullopt;
    return "https://" + *authority + "/shomei2/CLJSB0010/sf/syomei/parse";
}

std::vector<std::string> ServerAddresses::filingServerHosts() const {
    std::vector<std::string> hosts;
    auto plist = settings_.propertyList("url_honban");
    if (!plist || !plist->isDictionary()) return hosts;
    for (const auto& [key, value] : plist->dictionary()) {
        if (!value.isString()) continue;
        std::string scheme;
        auto authority = urlAuthority(value.string(), &scheme);
        if (authority && scheme == "https" && std::find(hosts.begin(), hosts.end(), *authority) == hosts.end())
            hosts.push_back(*authority);
    }
    return hosts;
}

std::string appendRunnningSummaryUrlString(const std::string& url, const std::optional<std::string>& segment) {
    if (!segment || segment->empty()) return url;
    return url + "/" + percentEncodeSegment(*segment);
}

std::string runningSummaryUrl(const std::string& base, const platform::Value::Dictionary& sendData) {
    std::string url = appendRunnningSummaryUrlString(base, textOf(sendData, "PastYearType"));
    const auto taxType = lookup(sendData, "TaxType").integerValue();
    url = appendRunnningSummaryUrlString(url, std::string(taxType == 1 ? "syotoku" : taxType == 3 ? "syouhi" : "zoyo"));
    const auto logParameter = textOf(sendData, "LogParameter");
    if (logParameter && !logParameter->empty()) {
        url = appendRunnningSummaryUrlString(url, textOf(sendData, "UserNo"));
        url = appendRunnningSummaryUrlString(url, textOf(sendData, "TaxOfficeCode"));
        url = appendRunnningSummaryUrlString(url, logParameter);
    }
    return url;
}

void getRunnningSummaryUrlParameter(const std::optional<std::string>& base, const platform::Value::Dictionary& sendData,
                                    NetworkManager& network, const std::function<void()>& pause) {
    if (base) network.requestRunningSummary(runningSummaryUrl(*base, sendData));
    if (pause) pause();
}

void runningSummaryPause() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

}  // namespace torvane
