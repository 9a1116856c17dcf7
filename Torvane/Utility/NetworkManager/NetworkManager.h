#pragma once
// Torvane's HTTP client for the filing server and the signing server. Each request runs on a worker
// thread of its own, and its outcome reaches the delegate on that thread. The share data of the
// server dialogue live here for the whole run, behind a mutex.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpRequest.h"
#include "NetworkManagerDelegate.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace torvane {

struct NetworkSettings {
    // A CA file trusted beside the system's; empty for the system's alone.
    std::string extraCaFile;
    // Hosts (optionally "host:port") to which a link from a server reply may lead.
    std::vector<std::string> filingServerHosts;
    // A request fails when no data arrives for this long.
    std::chrono::seconds idleTimeout{60};
    // A request, redirects included, fails when it has not ended after this long.
    std::chrono::seconds requestDeadline{600};
    // A reply body larger than this fails the request. The largest reply is the signing server's
    // map holding a signed document of at most 19 MiB.
    std::size_t maxReplyBytes = 64u << 20;
    // Redirects followed for one request, each only to a link isFollowableLink accepts.
    int maxRedirects = 16;

    // Defaults, with the CA file of NORVO_TORVANE_CA_FILE when that is set.
    static NetworkSettings fromEnvironment();
};

// Error records of failed requests.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kNetworkManagerErrorDomain = "NetworkManager";
enum URLErrorCode : std::int64_t {
    URLErrorUnknown = -1,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorBadServerResponse = -1011,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorServerCertificateUntrusted = -1202,
};
// Codes of kNetworkManagerErrorDomain: the request could not be built (values of BuildFault).

class NetworkManager {
public:
    NetworkManager();
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // The process-wide instance, created under a lock on first use and never destroyed.
    static NetworkManager& sharedInstance();

    void setSettings(NetworkSettings settings);
    NetworkSettings settings() const;

    // Form post (Accept, Content-Type, Accept-Language, User-Agent). No fields: no body.
    void requestWithDictionary(const std::optional<FormFields>& dictionary, const std::optional<std::string>& urlString);
    // The same with the content type "…;charset=UTF-8" (answer to the card-menu login challenge).
    void requestWithDictionaryMyNumberCardLogin(const std::optional<FormFields>& dictionary,
                                                const std::optional<std::string>& urlString);
    // Upload of the certificate document (receiveDataDic "SignedXml"); only "oStHktgInf" is used.
    void requestMultiPart(const std::optional<FormFields>& dictionary, const std::optional<std::string>& urlString);
    // Upload of the report (sendDataDic "SignedXml"); sendType "2" adds the retransmission part.
    void requestMultiPartSendData(const std::optional<FormFields>& dictionary,
                                  const std::optional<std::string>& urlString,
                                  const std::optional<std::string>& sendType);
    // POST of a serialised map to the signing server.
    void requestWithShomei(const platform::Bytes& data, const std::optional<std::string>& urlString);
    // XML fetch: GET without a token, POST "oStHktgInf=<token>" with one.
    void requestXMLWithURL(const std::optional<std::string>& urlString, const std::optional<std::string>& sessionStr);
    // Usage summary: a GET whose outcome nobody hears of.
    void requestRunningSummary(const std::optional<std::string>& urlString);

    // nullopt when the value is not UTF-8 (the request then fails instead).
    static std::optional<std::string> escapeWithURLWithString(std::string_view value);

    // Share data: all four replaced together.
    void updateShareData(std::optional<std::string> hktgInfo, std::optional<std::string> screenId,
                         std::optional<std::string> linkInfo, std::optional<std::string> messageId);
    std::optional<std::string> getHktgInfo() const;
    std::optional<std::string> getScreenId() const;
    std::optional<std::string> getLinkInfo() const;
    std::optional<std::string> getMessageId() const;
    std::optional<std::string> shareDataHktgInfo() const { return getHktgInfo(); }
    std::optional<std::string> shareDataScreenId() const { return getScreenId(); }
    std::optional<std::string> shareDataLinkInfo() const { return getLinkInfo(); }
    std::optional<std::string> shareDataMessageId() const { return getMessageId(); }
    void setShareDataHktgInfo(std::optional<std::string> v);
    void setShareDataScreenId(std::optional<std::string> v);
    void setShareDataLinkInfo(std::optional<std::string> v);
    void setShareDataMessageId(std::optional<std::string> v);

    // The certificate-registration document of the launcher's request (see CertificateDocument.h);
    // nullopt, with the reason in `fault`, when it cannot be written.
    std::optional<std::string> createXtx(std::string* fault = nullptr) const;
    // The office name of a tax-office code from the bundle's "taxoffice" table; nullopt when the
    // table has no entry for it.
    std::optional<std::string> getZeimushoNameXtx(const std::string& code) const;
    std::optional<std::string> getZeimushoName(const std::string& code) const { return getZeimushoNameXtx(code); }

    // True when `url` is https on one of the configured filing-server hosts: only such a link
    // taken from a reply is followed.
    bool isFollowableLink(std::string_view url) const;

    // Held weakly; read when an outcome arrives, not when the request is made.
    std::shared_ptr<NetworkManagerDelegate> delagete() const;
    void setDelagete(std::weak_ptr<NetworkManagerDelegate> delegate);

    void setRunFrame(std::shared_ptr<NetworkRunFrame> frame);
    std::shared_ptr<NetworkRunFrame> runFrame() const;

    // The HTTP failure page for a status other than 200: the share data fall back to the launcher's
    // "TransferInfo" (or ""), then the run frame shows the page.
    void httpErrorMessage();

private:
    struct State;
    void send(BuiltRequest built);
    std::shared_ptr<State> state_;
};

// The host and port of an absolute URL ("host" or "host:port"), with scheme and host in lower case;
// nullopt when the URL has no authority. `scheme` receives the scheme.
std::optional<std::string> urlAuthority(std::string_view url, std::string* scheme = nullptr);

}  // namespace torvane
