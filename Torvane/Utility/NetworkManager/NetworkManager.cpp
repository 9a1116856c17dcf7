#include "NetworkManager.h"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "CertificateDocument.h"
#include "platform/Log.h"

namespace torvane {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One table from libcurl's codes to the platform's URL error codes.
std::int64_t urlErrorCode(CURLcode code) {
    switch (code) {
    case CURLE_URL_MALFORMAT: return URLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return URLErrorUnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return URLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return URLErrorTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return URLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: return URLErrorSecureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return URLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS: return URLErrorBadServerResponse;
    default: return URLErrorUnknown;
    }
}

const char* faultText(BuildFault f) {
    switch (f) {
    case BuildFault::ValueNotEncodable: return "a form value is not UTF-8 text";
    case BuildFault::DocumentMissing: return "the document to upload is missing";
    case BuildFault::DocumentNotBase64: return "the document to upload is not base64";
    case BuildFault::DocumentNotUtf8: return "the document to upload is not UTF-8 text";
    case BuildFault::None: break;
    }
    return "";
}

// The reply body, refused past its cap: returning less than was given ends the transfer.
struct ReplySink {
    platform::Bytes body;
    std::size_t cap = 0;
    bool overflowed = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const std::size_t n = size * count;
    if (n > sink->cap - sink->body.size()) {
        sink->overflowed = true;
        return 0;
    }
    sink->body.insert(sink->body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
    return n;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string normalisedAuthority(std::string_view entry) {
    auto a = urlAuthority("https://" + std::string(entry));
    return a ? *a : std::string();
}

bool isFollowableLinkIn(const NetworkSettings& s, std::string_view url) {
    std::string scheme;
    auto authority = urlAuthority(url, &scheme);
    if (!authority || scheme != "https") return false;
    for (const auto& host : s.filingServerHosts)
        if (normalisedAuthority(host) == *authority) return true;
    return false;
}

}  // namespace

NetworkSettings NetworkSettings::fromEnvironment() {
    NetworkSettings s;
    if (const char* ca = std::getenv("NORVO_TORVANE_CA_FILE"); ca && *ca) s.extraCaFile = ca;
    return s;
}

std::optional<std::string> urlAuthority(std::string_view url, std::string* scheme) {
    globalInit();
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> result;
    std::string text(url);
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* s = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            std::string h(host);
            for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            result = h + ":" + port;
            if (scheme) scheme->assign(s);
        }
        curl_free(s);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return result;
}

struct NetworkManager::State : std::enable_shared_from_this<State> {
    mutable std::mutex mutex;
    std::optional<std::string> hktgInfo, screenId, linkInfo, messageId;
    std::weak_ptr<NetworkManagerDelegate> delegate;
    std::shared_ptr<NetworkRunFrame> frame;
    NetworkSettings settings = NetworkSettings::fromEnvironment();

    // Cookies shared by every request of this manager.
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    State() {
        globalInit();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &State::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    }
    ~State() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<State*>(user)->shareLocks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<State*>(user)->shareLocks[data].unlock(); }

    std::shared_ptr<NetworkManagerDelegate> currentDelegate() const {
        std::lock_guard<std::mutex> g(mutex);
        return delegate.lock();
    }
    std::shared_ptr<NetworkRunFrame> currentFrame() const {
        std::lock_guard<std::mutex> g(mutex);
        return frame;
    }
    NetworkSettings currentSettings() const {
        std::lock_guard<std::mutex> g(mutex);
        return settings;
    }

    void updateShareData(std::optional<std::string> h, std::optional<std::string> s, std::optional<std::string> l,
                         std::optional<std::string> m) {
        std::lock_guard<std::mutex> g(mutex);
        hktgInfo = std::move(h);
        screenId = std::move(s);
        linkInfo = std::move(l);
        messageId = std::move(m);
    }

    void httpErrorMessage() {
        auto f = currentFrame();
        std::string token;
        if (f) token = f->sendDataText("TransferInfo").value_or("");
        updateShareData(token, std::nullopt, std::nullopt, std::nullopt);
        if (f) f->showHttpFailurePage();
    }

    void reportFailure(const HttpRequest& request, const platform::Error& error) {
        if (request.kind == HttpRequest::Kind::RunningSummary) return;
        auto d = currentDelegate();
        if (!d) return;
        if (request.kind == HttpRequest::Kind::XmlFetch)
            d->requestXMLHttpFailed(request.url, error);
        else
            d->networkResultHttpFailed(0, error);
    }

    // One exchange of a request: its outcome, and where a redirect points.
    struct Exchange {
        CURLcode code = CURLE_OK;
        long status = 0;
        std::string location;
        ReplySink sink;
        std::string errorText;
    };

    Exchange exchange(const HttpRequest& request, const NetworkSettings& s, std::chrono::milliseconds timeLeft) {
        Exchange x;
        x.sink.cap = s.maxReplyBytes;
        std::array<char, CURL_ERROR_SIZE> errorText{};
        CURL* curl = curl_easy_init();
        if (!curl) {
            x.code = CURLE_FAILED_INIT;
            return x;
        }
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
        headers = curl_slist_append(headers, "Expect:");

        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        // A usage summary's path carries the request's values as they are, dot segments included.
        if (request.kind == HttpRequest::Kind::RunningSummary) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        // Redirects are followed by the caller, which checks each target first.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!s.extraCaFile.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, s.extraCaFile.c_str());
            std::error_code ec;
            if (std::filesystem::is_directory("/etc/ssl/certs", ec)) curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
        }
        const long idle = static_cast<long>(s.idleTimeout.count());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idle);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeLeft.count())));
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxReplyBytes));
        curl_easy_setopt(curl, CURLOPT_SHARE, share);
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x.sink);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText.data());
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            const std::string& b = request.body ? *request.body : std::string();
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }

        x.code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &x.status);
        char* location = nullptr;
        if (x.code == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            x.location = location;
        x.errorText = errorText[0] ? errorText.data() : curl_easy_strerror(x.code);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        return x;
    }

    void fail(const HttpRequest& request, std::int64_t code, const std::string& description, std::int64_t curlCode) {
        platform::Value::Dictionary detail{{"NSErrorFailingURLStringKey", request.url},
                                           {"NSLocalizedDescription", description},
                                           {"curlCode", curlCode}};
        reportFailure(request, platform::Error{kURLErrorDomain, code, std::move(detail)});
    }

    void perform(const HttpRequest& request) {
        using Clock = std::chrono::steady_clock;
        const NetworkSettings s = currentSettings();
        const auto deadline = Clock::now() + s.requestDeadline;
        HttpRequest current = request;
        for (int redirects = 0;; ++redirects) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                NORVO_LOGF("request failed: no answer within %lld s", static_cast<long long>(s.requestDeadline.count()));
                fail(request, URLErrorTimedOut, "the request did not end in time", CURLE_OPERATION_TIMEDOUT);
                return;
            }
            Exchange x = exchange(current, s, left);
            if (x.code == CURLE_OK && isRedirect(x.status) && !x.location.empty()) {
                // A redirect may lead only where a link from a reply may: https on a filing-server host.
                // Anything else would carry the form (token, password) to a stranger.
                if (!isFollowableLinkIn(s, x.location)) {
                    if (request.kind == HttpRequest::Kind::RunningSummary) return;
                    NORVO_LOGF("redirect (status %ld) to a host that is not a filing server refused", x.status);
                    fail(request, x.location.rfind("https:", 0) == 0 ? URLErrorBadServerResponse : URLErrorUnsupportedURL,
                         "redirect to a host that is not a filing server", 0);
                    return;
                }
                if (redirects >= s.maxRedirects) {
                    if (request.kind == HttpRequest::Kind::RunningSummary) return;
                    NORVO_LOGF("request failed: more than %d redirects", s.maxRedirects);
                    fail(request, URLErrorHTTPTooManyRedirects, "too many redirects", CURLE_TOO_MANY_REDIRECTS);
                    return;
                }
                current.url = x.location;
                // As browsers do: 303, and 301 or 302 after a POST, continue as a GET without the form.
                if (x.status == 303 || (current.method == "POST" && (x.status == 301 || x.status == 302))) {
                    current.method = "GET";
                    current.body.reset();
                    std::erase_if(current.headers, [](const auto& h) { return h.first == "Content-Type"; });
                }
                continue;
            }
            if (request.kind == HttpRequest::Kind::RunningSummary) return;
            if (x.sink.overflowed || x.code == CURLE_FILESIZE_EXCEEDED) {
                NORVO_LOGF("request failed: reply larger than %zu bytes", s.maxReplyBytes);
                fail(request, URLErrorDataLengthExceedsMaximum, "the reply is larger than the limit", x.code);
                return;
            }
            if (x.code != CURLE_OK) {
                NORVO_LOGF("request failed: curl %d (%s)", static_cast<int>(x.code), curl_easy_strerror(x.code));
                fail(request, urlErrorCode(x.code), x.errorText, x.code);
                return;
            }
            if (x.status == 200) {
                if (auto d = currentDelegate()) d->requestXMLSuccess(x.sink.body);
                return;
            }
            NORVO_LOGF("request answered with status %ld", x.status);
            httpErrorMessage();
            return;
        }
    }
};

NetworkManager::NetworkManager() : state_(std::make_shared<State>()) {}
NetworkManager::~NetworkManager() = default;

NetworkManager& NetworkManager::sharedInstance() {
    static std::mutex lock;
    static NetworkManager* shardObj = nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (!shardObj) shardObj = new NetworkManager();
    return *shardObj;
}

void NetworkManager::setSettings(NetworkSettings settings) {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->settings = std::move(settings);
}

NetworkSettings NetworkManager::settings() const { return state_->currentSettings(); }

void NetworkManager::send(BuiltRequest built) {
    std::thread([state = state_, built = std::move(built)] {
        try {
            if (built.fault != BuildFault::None) {
                NORVO_LOGF("request not sent: %s", faultText(built.fault));
                platform::Value::Dictionary detail{{"NSLocalizedDescription", std::string(faultText(built.fault))}};
                state->reportFailure(built.request, platform::Error{kNetworkManagerErrorDomain,
                                                                    static_cast<std::int64_t>(built.fault), detail});
                return;
            }
            state->perform(built.request);
        } catch (const std::exception& e) {
            NORVO_LOGF("request handling failed: %s", e.what());
        }
    }).detach();
}

namespace {
BuiltRequest withUrl(BuiltRequest b, const std::optional<std::string>& url) {
    // A missing address fails like a malformed one.
    if (!url) b.request.url.clear();
    return b;
}
}  // namespace

void NetworkManager::requestWithDictionary(const std::optional<FormFields>& dictionary,
                                           const std::optional<std::string>& urlString) {
    send(withUrl(buildFormRequest(dictionary, urlString.value_or(""), false), urlString));
}

void NetworkManager::requestWithDictionaryMyNumberCardLogin(const std::optional<FormFields>& dictionary,
                                                            const std::optional<std::string>& urlString) {
    send(withUrl(buildFormRequest(dictionary, urlString.value_or(""), true), urlString));
}

void NetworkManager::requestMultiPart(const std::optional<FormFields>& dictionary,
                                      const std::optional<std::string>& urlString) {
    auto f = runFrame();
    auto document = f ? f->receiveDataText("SignedXml") : std::nullopt;
    send(withUrl(buildUploadRequest(dictionary, urlString.value_or(""), "oStEcertFileSel", false, document), urlString));
}

void NetworkManager::requestMultiPartSendData(const std::optional<FormFields>& dictionary,
                                              const std::optional<std::string>& urlString,
                                              const std::optional<std::string>& sendType) {
    auto f = runFrame();
    auto document = f ? f->sendDataText("SignedXml") : std::nullopt;
    send(withUrl(buildUploadRequest(dictionary, urlString.value_or(""), "oStSendFileSel", sendType == "2", document),
                 urlString));
}

void NetworkManager::requestWithShomei(const platform::Bytes& data, const std::optional<std::string>& urlString) {
    send(withUrl(buildShomeiRequest(data, urlString.value_or("")), urlString));
}

void NetworkManager::requestXMLWithURL(const std::optional<std::string>& urlString,
                                       const std::optional<std::string>& sessionStr) {
    send(withUrl(buildXmlFetchRequest(urlString.value_or(""), sessionStr), urlString));
}

void NetworkManager::requestRunningSummary(const std::optional<std::string>& urlString) {
    send(withUrl(buildRunningSummaryRequest(urlString.value_or("")), urlString));
}

std::optional<std::string> NetworkManager::escapeWithURLWithString(std::string_view value) {
    return escapeFormValue(value);
}

void NetworkManager::updateShareData(std::optional<std::string> hktgInfo, std::optional<std::string> screenId,
                                     std::optional<std::string> linkInfo, std::optional<std::string> messageId) {
    state_->updateShareData(std::move(hktgInfo), std::move(screenId), std::move(linkInfo), std::move(messageId));
}

#define NORVO_SHARE_FIELD(getter, setter, field)                        \
    std::optional<std::string> NetworkManager::getter() const {         \
        std::lock_guard<std::mutex> g(state_->mutex);                   \
        return state_->field;                                           \
    }                                                                   \
    void NetworkManager::setter(std::optional<std::string> v) {         \
        std::lock_guard<std::mutex> g(state_->mutex);                   \
        state_->field = std::move(v);                                   \
    }
NORVO_SHARE_FIELD(getHktgInfo, setShareDataHktgInfo, hktgInfo)
NORVO_SHARE_FIELD(getScreenId, setShareDataScreenId, screenId)
NORVO_SHARE_FIELD(getLinkInfo, setShareDataLinkInfo, linkInfo)
NORVO_SHARE_FIELD(getMessageId, setShareDataMessageId, messageId)
#undef NORVO_SHARE_FIELD

bool NetworkManager::isFollowableLink(std::string_view url) const { return isFollowableLinkIn(settings(), url); }

std::shared_ptr<NetworkManagerDelegate> NetworkManager::delagete() const { return state_->currentDelegate(); }

void NetworkManager::setDelagete(std::weak_ptr<NetworkManagerDelegate> delegate) {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->delegate = std::move(delegate);
}

void NetworkManager::setRunFrame(std::shared_ptr<NetworkRunFrame> frame) {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->frame = std::move(frame);
}

std::shared_ptr<NetworkRunFrame> NetworkManager::runFrame() const { return state_->currentFrame(); }

void NetworkManager::httpErrorMessage() { state_->httpErrorMessage(); }

std::optional<std::string> NetworkManager::getZeimushoNameXtx(const std::string& code) const {
    auto frame = runFrame();
    const auto table = frame ? frame->bundlePropertyList("taxoffice") : std::nullopt;
    return table ? zeimushoNameIn(*table, code) : std::nullopt;
}

std::optional<std::string> NetworkManager::createXtx(std::string* fault) const {
    auto frame = runFrame();
    if (!frame) {
        if (fault) *fault = "no run";
        return std::nullopt;
    }
    CertificateDocumentValues v;
    v.userName = frame->sendDataText("UserName");
    v.userNo = frame->sendDataText("UserNo");
    v.userLocation1 = frame->sendDataText("UserLocation1");
    v.userLocation2 = frame->sendDataText("UserLocation2");
    v.taxOfficeCode = frame->sendDataText("TaxOfficeCode");
    const auto name = v.taxOfficeCode ? getZeimushoNameXtx(*v.taxOfficeCode) : std::nullopt;
    return certificateDocument(v, name, fault);
}

}  // namespace torvane
