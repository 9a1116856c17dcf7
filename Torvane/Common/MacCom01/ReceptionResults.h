#pragma once
// The reception pages of the filing server: the upload result, the receipt, and the reception
// result with its notice lines. What the launcher is to receive goes into the run's result; the
// usage summary of the outcome and the follow-ups of two server messages are sent from here.
// Free of widgets: the run is reached through ReceptionContext.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HttpRequest.h"
#include "ServerReplySearch.h"
#include "platform/Value.h"

namespace torvane {

// What the reception pages use of the run.
class ReceptionContext {
public:
    virtual ~ReceptionContext() = default;

    // The step ("resultCodeProcessName") set by the caller before the call.
    virtual std::int64_t step() const = 0;
    virtual platform::Value receiveDataValue(const std::string& key) const = 0;
    // A null value removes the key.
    virtual void setReceiveDataValue(const std::string& key, platform::Value v) = 0;
    // The next server message composed gets the fixed code 418199.
    virtual void setCodeErrHasReceiveNoticeInfoFlg() = 0;
    // A server message composed by a new composer, which records it under "NoticeErrInfo" and
    // may set a fixed "ResultCode".
    virtual std::string composeServerMessage(const std::string& text, std::int32_t checkInfo,
                                             std::int32_t processName) = 0;
    // Usage-summary request `entry` of the run's route (pauses the calling thread).
    virtual void sendRunningSummary(std::int64_t entry) = 0;
    // Entry `n` of the filing server's addresses.
    virtual std::optional<std::string> url(std::int64_t n) const = 0;
    virtual std::optional<std::string> hktgInfo() const = 0;
    virtual void postForm(const FormFields& fields, const std::optional<std::string>& url) = 0;
    // Replaces the HTTP client's share data as a whole; an absent item is cleared.
    virtual void updateShareData(std::optional<std::string> hktgInfo, std::optional<std::string> screenId,
                                 std::optional<std::string> linkInfo, std::optional<std::string> messageId) = 0;
    // The final message page: OK quits, no Cancel. The card module is not reopened after it.
    virtual void showQuitPage(const std::string& message) = 0;
};

// Empty, one space or one ideographic space.
bool isBlankText(std::string_view text);

// The label whose value is the server's error information, and the two dated ones.
inline constexpr std::string_view kErrorInfoLabel = "エラー情報";
inline constexpr std::string_view kReceiptTimeLabel = "受付日時";
inline constexpr std::string_view kReceiptNoLabel = "受付番号";
// The error information that says the filing data has not arrived yet.
inline constexpr std::string_view kNotYetReceived = "電子申告等データはまだ受け付けられていません。";

// The upload-result page (step 4) or the receipt page (step 8).
void immediateNotificationParser(ReplyPairs pairs, ReceptionContext& run);

// The reception-result page (step 5, or 9 after a receipt). True when the page offers a direct
// reception notice; false, writing nothing, when the pairs are no reception-result page.
bool uketsukeKekkaParse(ReplyPairs pairs, ReceptionContext& run);

// Label -> value of the reception-result lines, the composed error information under its label.
platform::Value::Dictionary getUketsukeKekkaDictionary(ReplyPairs pairs, ReceptionContext& run);

// The notice lines [label, value] in page order, as received.
platform::Value::Array getReceiveNoticeDetailList(ReplyPairs pairs);

}  // namespace torvane
