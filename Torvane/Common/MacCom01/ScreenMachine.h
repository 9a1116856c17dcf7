#pragma once
// The server-driven half of the procedure driver: every XML page of the filing server is read for
// its screen identifier and the run follows it (error pages, the next request, the next screen,
// the uploads, the reception notice, the end of the run). Free of widgets: the run is reached
// through ScreenContext.

#include <cstdint>
#include <optional>
#include <string>

#include "HttpRequest.h"
#include "ReceptionResults.h"

namespace torvane {

// A screen the machine shows, or names as the next screen of a message page.
enum class NextView {
    None,
    ContinueView,     // the running step's retry screen
    ChangePassword,   // a new password change screen
    AuthNumRegister,  // a new number registration screen
    UserNumCheck,     // what a fresh taxpayer data check screen offers (the screen, or its error page)
    SendWithLogin,    // a new procedure driver of process type 7
};

class ScreenContext : public ReceptionContext {
public:
    virtual platform::Value sendDataValue(const std::string& key) const = 0;
    virtual platform::Value appInfoValue(const std::string& key) const = 0;
    // The driver's process type ("currentScreenType").
    virtual std::int64_t processType() const = 0;
    virtual void setProcessType(std::int64_t type) = 0;
    // Step n: process name number, kinou number, failure text and retry screen.
    virtual void updateProcessName(std::int64_t n) = 0;
    virtual void updateMessage(const std::string& key) = 0;
    virtual std::string localizedString(const std::string& key) const = 0;
    // A dictionary property list of the bundle ("NorvoMessageList", "NorvoCustomMessage").
    virtual platform::Value::Dictionary bundleTable(const std::string& name) const = 0;
    // Records a finished message for the launcher ("NoticeErrInfo").
    virtual void recordNotice(const std::string& message) = 0;
    // The final page of an error screen of the filing server (OK quits).
    virtual void screenIdErrorMsg(const std::string& screenId) = 0;
    virtual std::string httpErrorMessage() const = 0;
    virtual void showPage(std::int64_t okType, std::int64_t cancelType, const std::string& message,
                          const std::string& completion, NextView next) = 0;
    virtual void showScreen(NextView screen) = 0;
    virtual void terminateProcessing() = 0;
    virtual std::optional<std::string> linkInfo() const = 0;
    // https on a configured filing-server host.
    virtual bool isFollowableLink(const std::string& url) const = 0;
    virtual void postMultiPart(const FormFields& fields, const std::optional<std::string>& url) = 0;
    virtual void postMultiPartSendData(const FormFields& fields, const std::optional<std::string>& url,
                                       const std::optional<std::string>& sendType) = 0;
    virtual void setMyNumberCardMenuUrls(std::string yuc080, std::string yuc090) = 0;
    // The reply body in base64.
    virtual std::optional<std::string> receiveXmlData() const = 0;
    // Calls sendReceptionNotice with `form` on the main thread once the reception-notice wait is over.
    virtual void scheduleReceptionNotice(FormFields form) = 0;
    // The running step's failure page: its failure text with a code, OK leads to its retry screen.
    virtual void showStepFailurePage() = 0;
};

// The run's next move for one XML page of the filing server.
void completeXMLParseArray(ReplyPairs pairs, ScreenContext& run);

// The delayed reception-notice request: `form` posted to the link of the moment.
void sendReceptionNotice(const FormFields& form, ScreenContext& run);

// `format` with its "%d"/"%ld" placeholders filled by `number` and its "%@" placeholders by
// `texts` in order ("" once they run out); every other character, "%" included, stays.
std::string fillPlaceholders(const std::string& format, std::optional<std::int64_t> number,
                             const std::vector<std::string>& texts = {});

}  // namespace torvane
