#pragma once
// The procedure driver: a waiting page that runs one step of a server procedure. When shown it
// becomes the HTTP client's delegate and sends the first request of its process type; replies
// and failures arrive on the client's worker threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Dispatch.h"
#include "FirstRequest.h"
#include "NetworkManagerDelegate.h"
#include "ServerReplySearch.h"
#include "StepRecord.h"
#include "ViewController.h"
#include "XMLParserDelegate.h"
#include "platform/Value.h"

class QLabel;
class QProgressBar;
class QString;

namespace torvane {

class ProcessingViewController : public ViewController,
                                 public NetworkManagerDelegate,
                                 public XMLParserDelegate {
public:
    static constexpr std::int64_t kScreenType = 7;
    static constexpr std::chrono::milliseconds kReceptionResultDelay{10000};

    // initWithProcessType
    explicit ProcessingViewController(std::int64_t processType);
    ~ProcessingViewController() override;

    std::string className() const override { return "ProcessingViewController"; }

    // Properties; any thread.
    std::int64_t currentScreenType() const { return currentScreenType_.load(); }
    void setCurrentScreenType(std::int64_t v) { currentScreenType_.store(v); }
    std::optional<std::string> myNumberCardMenuUrlYUC080() const;
    void setMyNumberCardMenuUrlYUC080(std::optional<std::string> v);
    std::optional<std::string> myNumberCardMenuUrlYUC090() const;
    void setMyNumberCardMenuUrlYUC090(std::optional<std::string> v);
    std::optional<std::string> receiveXmlData() const;
    void setReceiveXmlData(std::optional<std::string> v);
    std::optional<platform::Date> startupTime() const;
    void setStartupTime(std::optional<platform::Date> v);
    std::optional<std::string> httpErrorMessage() const;
    void setHttpErrorMessage(std::optional<std::string> v);
    std::shared_ptr<ViewController> continueView() const;
    void setContinueView(std::shared_ptr<ViewController> v);
    platform::Bytes sinkokuData() const;
    void setSinkokuData(platform::Bytes v);

    // Outlets; GUI thread, valid once the view is loaded.
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    QLabel* procedureLabel() const { return procedureLabel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // GUI thread: the strings-table key of the step text shown ("I0001", ...); empty before any.
    const std::string& messageKey() const { return messageKey_; }

    // The wait before the reception-result fetch (shorter in tests).
    void setReceptionResultDelay(std::chrono::milliseconds d) { receptionResultDelay_ = d; }
    // Cancels a reception-result fetch that is still waiting.
    void cancelDelayedRequest();

    void viewDidAppear() override;

    // Step text, step record and end of the procedure; any thread.
    void updateMessage(const std::string& key);
    void updateProcessName(std::int64_t n);
    void terminateProcessing();

    // Server addresses and the usage summary (which pauses the calling thread 1 s).
    std::optional<std::string> getURL(std::int64_t n) const;
    std::optional<std::string> getUrlRunningSummary(std::int64_t n) const;
    void getRunnningSummaryUrlParameter(const std::optional<std::string>& url) const;

    // Searches over a reply pair list, and the check of the signing server's first reply.
    bool searchXMLTag(ReplyPairs pairs, std::optional<std::string_view> tagInfo) const;
    std::string getXMLElement(ReplyPairs pairs, std::string_view tagInfo) const;
    std::string getXMLElementFromTitle(ReplyPairs pairs, std::string_view title) const;
    std::optional<std::string> searchScreenID(ReplyPairs pairs) const;
    bool isNormalXML(const platform::Value::Dictionary& reply);

    // The reception pages (upload result, receipt, reception result) into the run's result, with
    // their usage summaries and follow-ups; on the reply's thread.
    void immediateNotificationParser(const ReplyPairList& pairs);
    bool uketsukeKekkaParse(const ReplyPairList& pairs);
    platform::Value::Dictionary getUketsukeKekkaDictionary(const ReplyPairList& pairs);
    platform::Value::Array getReceiveNoticeDetailList(const ReplyPairList& pairs) const;

    // NetworkManagerDelegate, on the request's worker thread.
    void networkResultHttpFailed(long code, const platform::Error& error) override;
    void requestXMLSuccess(const platform::Bytes& data) override;
    void requestXMLHttpFailed(const std::string& url, const platform::Error& error) override;

    // The HTTP failure page of a failed request.
    void changePageHttpError();
    // The final page for an error screen of the filing server.
    void screenIdErrorMsg(const std::string& messageId, std::int32_t checkInfo, std::int32_t processName,
                          std::int64_t okButtonType, std::shared_ptr<ViewController> nextView);

    // XMLParserDelegate: the reply pair list of an XML page. The reply dispatch continues here;
    // until then the reply stops.
    void completeXMLParseArray(const ReplyPairList& pairs) override;
    // The reception-notice request `form` after the reception-result wait, on the main thread
    // (cancelled by cancelDelayedRequest).
    void scheduleReceptionNotice(FormFields form);

    // The signature request: reads the user certificate, signs the SignedInfo digest on the card
    // and posts document, signature, certificate and digest to the signing server. A card failure
    // ends on the card failure page. Runs on the calling thread.
    void shomeiFuyo();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

    // A signing-server map: an error status, the digests to sign on the card, or the signed document.
    virtual void signingServerReply(const platform::Bytes& data);
    // A JSON object of the card-menu login: a login error, the token and challenge, or the end.
    virtual void cardMenuLoginReply(const platform::Value& object);
    // The second signature of a report that two people sign, on a worker: the signed document of
    // the first signature signed again with the digests kept from it.
    virtual void secondSignature();

private:
    friend class DriverRun;
    // The signing-server error page (E0003): the card module closed and marked for reopening,
    // OK leading to the card screen.
    void signingServerFailure(std::int32_t kinouName, std::int32_t processName);
    // The card failure page of the certificate read (kinou 3) or the signing (kinou 4).
    void cardFailure(const platform::Error& error, std::int32_t kinouName);
    void signedDocumentReceived(const std::string& document);
    // A link taken from a reply is used only when it leads to the filing server; any other ends
    // the step on its failure page.
    bool followable(const std::optional<std::string>& url);

    void applySettings(const FirstRequest& r);
    void sendDigestRequest(const FirstRequest& r);
    // The failure page of the running step: its failure text with a code, OK leads to its retry screen.
    void showStepFailurePage();
    std::shared_ptr<ProcessingViewController> self();
    // GUI thread: shows the step text `t` of `key`.
    void showMessage(const std::string& key, const QString& t);

    std::atomic<std::int64_t> currentScreenType_;
    std::chrono::milliseconds receptionResultDelay_ = kReceptionResultDelay;

    mutable std::mutex mutex_;
    std::optional<std::string> myNumberCardMenuUrlYUC080_;
    std::optional<std::string> myNumberCardMenuUrlYUC090_;
    std::optional<std::string> receiveXmlData_;
    std::optional<platform::Date> startupTime_;
    std::optional<std::string> httpErrorMessage_;
    std::shared_ptr<ViewController> continueView_;
    platform::Bytes sinkokuData_;
    Dispatch::Delay delayedRequest_;

    QProgressBar* progressIndicator_ = nullptr;
    QLabel* procedureLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    std::string messageKey_;
};

// A new screen for a retry, made by the run's screen makers.
std::shared_ptr<ViewController> makeRetryScreen(RetryScreen screen);

// The HTTP failure page: "ResultCode" -1, the E0030 message with the running step's codes and
// process name 2, OK leading to the run's retry screen, Cancel quitting. Any thread.
void showHttpFailurePage();

}  // namespace torvane
