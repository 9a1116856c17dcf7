/*
 * Implements ScreenContext for one procedure driver and the app delegate, forwarding each call to
 * the app's state, bundle and screens, to the driver, or to the NetworkManager singleton. The page
 * logic in completeXMLParseArray and sendReceptionNotice works only through this context. A
 * DriverRun holds references only and is built on the stack for each call. Both entry points at
 * the end do nothing when there is no shared AppDelegate. The reception notice is deferred with
 * Dispatch::after and builds its own DriverRun when it fires.
 */
#include "DriverRun.h"

#include "MessageViewController.h"
#include "NetworkManager.h"
#include "ResultCodeManager.h"
#include "UserNumCheckViewController.h"

namespace torvane {

using platform::Value;

// The state's result-code process name serves as the step; screenIdErrorMsg narrows it to 32 bits.
std::int64_t DriverRun::step() const { return app_.state().resultCodeProcessName(); }
Value DriverRun::receiveDataValue(const std::string& key) const { return app_.state().receiveDataValue(key); }
void DriverRun::setReceiveDataValue(const std::string& key, Value v) {
    app_.state().setReceiveDataValue(key, std::move(v));
}
void DriverRun::setCodeErrHasReceiveNoticeInfoFlg() { app_.state().setCodeErrHasReceiveNoticeInfoFlg(true); }
// A ResultCodeManager is built over the app's state and bundle on each call, so none outlives the
// call.
std::string DriverRun::composeServerMessage(const std::string& text, std::int32_t checkInfo,
                                            std::int32_t processName) {
    return ResultCodeManager(app_.state(), app_.bundle()).getNorvoErrorMessage(text, checkInfo, processName);
}
// The driver builds the summary URL for the entry, and the driver's getRunnningSummaryUrlParameter
// then receives it.
void DriverRun::sendRunningSummary(std::int64_t entry) {
    driver_.getRunnningSummaryUrlParameter(driver_.getUrlRunningSummary(entry));
}
std::optional<std::string> DriverRun::url(std::int64_t n) const { return driver_.getURL(n); }
std::optional<std::string> DriverRun::hktgInfo() const { return NetworkManager::sharedInstance().getHktgInfo(); }
void DriverRun::postForm(const FormFields& fields, const std::optional<std::string>& url) {
    NetworkManager::sharedInstance().requestWithDictionary(fields, url);
}
void DriverRun::updateShareData(std::optional<std::string> hktgInfo, std::optional<std::string> screenId,
                                std::optional<std::string> linkInfo, std::optional<std::string> messageId) {
    NetworkManager::sharedInstance().updateShareData(std::move(hktgInfo), std::move(screenId), std::move(linkInfo),
                                                     std::move(messageId));
}
// The quit page is a message page with okType 1, cancelType 0, an empty completion and no next
// view. The PKCS reconnection flag is set before the page changes.
void DriverRun::showQuitPage(const std::string& message) {
    auto page = std::make_shared<MessageViewController>(1, 0, message, std::string(), nullptr);
    app_.state().setPkcsReConnectionFlg(true);
    app_.changePage(std::move(page));
}

Value DriverRun::sendDataValue(const std::string& key) const { return app_.state().sendDataValue(key); }
Value DriverRun::appInfoValue(const std::string& key) const { return app_.state().appInfoValue(key); }
std::int64_t DriverRun::processType() const { return driver_.currentScreenType(); }
void DriverRun::setProcessType(std::int64_t type) { driver_.setCurrentScreenType(type); }
void DriverRun::updateProcessName(std::int64_t n) { driver_.updateProcessName(n); }
void DriverRun::updateMessage(const std::string& key) { driver_.updateMessage(key); }
std::string DriverRun::localizedString(const std::string& key) const { return app_.localizedString(key); }

// A missing property list or one that is not a dictionary yields an empty dictionary, so callers
// can look up keys without checking.
Value::Dictionary DriverRun::bundleTable(const std::string& name) const {
    auto v = app_.bundle().propertyList(name);
    return v && v->isDictionary() ? v->dictionary() : Value::Dictionary{};
}

void DriverRun::recordNotice(const std::string& message) {
    ResultCodeManager(app_.state(), app_.bundle()).updateAppDelegate(message);
}

void DriverRun::screenIdErrorMsg(const std::string& screenId) {
    driver_.screenIdErrorMsg(screenId, 1, static_cast<std::int32_t>(step()), 1, nullptr);
}

// With no HTTP error message from the driver, this returns an empty string.
std::string DriverRun::httpErrorMessage() const { return driver_.httpErrorMessage().value_or(""); }

// Maps a NextView to its controller, with None giving null. UserNumCheck builds a fresh controller
// and returns that controller's next view, not the controller itself.
std::shared_ptr<ViewController> DriverRun::makeView(NextView view) const {
    const Screens& s = app_.screens();
    switch (view) {
    case NextView::None: return nullptr;
    case NextView::ContinueView: return driver_.continueView();
    case NextView::ChangePassword: return s.changePassword();
    case NextView::AuthNumRegister: return s.authNumRegister();
    case NextView::UserNumCheck: return UserNumCheckViewController().getNextView();
    case NextView::SendWithLogin: return s.processing(7);  // process type 7: the upload with an existing login
    }
    // Reached only for a value outside the listed enumerators.
    return nullptr;
}

void DriverRun::showPage(std::int64_t okType, std::int64_t cancelType, const std::string& message,
                         const std::string& completion, NextView next) {
    // The next view is built now, before the message page, and handed to it; None gives the page a
    // null next view.
    app_.changePage(std::make_shared<MessageViewController>(okType, cancelType, message, completion, makeView(next)));
}

// The page changes only when makeView yields a view, so None or a null screen leaves the current
// page showing.
void DriverRun::showScreen(NextView screen) {
    if (auto view = makeView(screen)) app_.changePage(std::move(view));
}

void DriverRun::terminateProcessing() { driver_.terminateProcessing(); }
std::optional<std::string> DriverRun::linkInfo() const { return NetworkManager::sharedInstance().getLinkInfo(); }
bool DriverRun::isFollowableLink(const std::string& url) const {
    return NetworkManager::sharedInstance().isFollowableLink(url);
}
void DriverRun::postMultiPart(const FormFields& fields, const std::optional<std::string>& url) {
    NetworkManager::sharedInstance().requestMultiPart(fields, url);
}
void DriverRun::postMultiPartSendData(const FormFields& fields, const std::optional<std::string>& url,
                                      const std::optional<std::string>& sendType) {
    NetworkManager::sharedInstance().requestMultiPartSendData(fields, url, sendType);
}
void DriverRun::setMyNumberCardMenuUrls(std::string yuc080, std::string yuc090) {
    driver_.setMyNumberCardMenuUrlYUC080(std::move(yuc080));
    driver_.setMyNumberCardMenuUrlYUC090(std::move(yuc090));
}
std::optional<std::string> DriverRun::receiveXmlData() const { return driver_.receiveXmlData(); }
void DriverRun::scheduleReceptionNotice(FormFields form) { driver_.scheduleReceptionNotice(std::move(form)); }
void DriverRun::showStepFailurePage() { driver_.showStepFailurePage(); }

// The context is built over this driver and the shared delegate for this call alone; nothing is
// parsed without a delegate.
void ProcessingViewController::completeXMLParseArray(const ReplyPairList& pairs) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    DriverRun run(*this, *a);
    torvane::completeXMLParseArray(pairs, run);
}

// The delegate is looked up when the notice fires, not when it is scheduled.
void ProcessingViewController::scheduleReceptionNotice(FormFields form) {
    // The driver stays alive until the notice has gone.
    auto send = [driver = self(), form = std::move(form)] {
        AppDelegate* a = AppDelegate::shared();
        if (!a) return;
        DriverRun run(*driver, *a);
        sendReceptionNotice(form, run);
    };
    // The lock keeps the cancel and replace of delayedRequest_ together against concurrent calls.
    // Each call cancels the pending notice first, so at most one stays scheduled.
    std::lock_guard<std::mutex> g(mutex_);
    delayedRequest_.cancel();
    delayedRequest_ = Dispatch::after(receptionResultDelay_, std::move(send));
}

}  // namespace torvane
