/*
 * Runs one step of a server procedure behind a waiting page. loadView builds a centred title, a
 * busy bar and the step text. viewDidLoad records the start time and screen type 7. viewDidAppear
 * makes the driver the HTTP client's delegate, gathers the run's dictionaries into DriverInputs,
 * asks firstRequest for the step's first request, applies its settings and then sends it according
 * to its kind. Replies come back through requestXMLSuccess, which routes them by content, and
 * failures end on the HTTP or step failure page. Properties guarded by mutex_ may be used from any
 * thread, the labels only from the GUI thread, and without an application delegate most steps
 * return with no effect.
 */
#include "ProcessingViewController.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <thread>

#include "AppDelegate.h"
#include "MessageViewController.h"
#include "NetworkManager.h"
#include "ResultCodeManager.h"
#include "ServerAddresses.h"
#include "SigningExchange.h"
#include "TreeMapSerializer.h"
#include "XMLParser.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace torvane {

using platform::Value;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* centredLabel(QWidget* parent) {
    QLabel* l = plainTextLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The application's delegate, or the run frame of a process without one (nothing happens then).
AppDelegate* app() { return AppDelegate::shared(); }

// Without a delegate the key itself is returned, so the page shows the raw key rather than an
// empty text.
std::string text(const std::string& key) {
    AppDelegate* a = app();
    return a ? a->localizedString(key) : key;
}

// Without a delegate the addresses are read from a bundle at an empty path.
ServerAddresses addresses() {
    AppDelegate* a = app();
    return ServerAddresses(a ? a->bundle() : platform::Bundle(std::filesystem::path()));
}

// A body that begins, after white space, like a JSON object or array.
bool looksLikeJson(std::string_view body) {
    // Leading spaces, tabs and line ends are skipped: "  [1" counts as JSON, while an empty or
    // all-blank body finds npos and does not.
    const auto at = body.find_first_not_of(" \t\r\n");
    return at != std::string_view::npos && (body[at] == '{' || body[at] == '[');
}

// Matches a fixed four-byte header; data shorter than four bytes never matches, so short replies
// go on to the JSON and XML checks.
bool javaSerialised(const platform::Bytes& data) {
    return data.size() >= 4 && data[0] == 0xAC && data[1] == 0xED && data[2] == 0x00 && data[3] == 0x05;
}

}  // namespace

// The process type is stored atomically, so currentScreenType can be read and changed from any
// thread.
ProcessingViewController::ProcessingViewController(std::int64_t processType) : currentScreenType_(processType) {}

ProcessingViewController::~ProcessingViewController() = default;

// The driver must already be owned by a shared_ptr; otherwise shared_from_this throws
// std::bad_weak_ptr.
std::shared_ptr<ProcessingViewController> ProcessingViewController::self() {
    return std::static_pointer_cast<ProcessingViewController>(shared_from_this());
}

// Each getter returns a copy taken under mutex_ and each setter moves the new value in under the
// same lock, so callers never keep a reference into the guarded state.
#define NORVO_DRIVER_PROPERTY(Type, getter, setter, member) \
    Type ProcessingViewController::getter() const {         \
        std::lock_guard<std::mutex> g(mutex_);              \
        return member;                                      \
    }                                                       \
    void ProcessingViewController::setter(Type v) {         \
        std::lock_guard<std::mutex> g(mutex_);              \
        member = std::move(v);                              \
    }
NORVO_DRIVER_PROPERTY(std::optional<std::string>, myNumberCardMenuUrlYUC080, setMyNumberCardMenuUrlYUC080,
                      myNumberCardMenuUrlYUC080_)
NORVO_DRIVER_PROPERTY(std::optional<std::string>, myNumberCardMenuUrlYUC090, setMyNumberCardMenuUrlYUC090,
                      myNumberCardMenuUrlYUC090_)
NORVO_DRIVER_PROPERTY(std::optional<std::string>, receiveXmlData, setReceiveXmlData, receiveXmlData_)
NORVO_DRIVER_PROPERTY(std::optional<platform::Date>, startupTime, setStartupTime, startupTime_)
NORVO_DRIVER_PROPERTY(std::optional<std::string>, httpErrorMessage, setHttpErrorMessage, httpErrorMessage_)
NORVO_DRIVER_PROPERTY(std::shared_ptr<ViewController>, continueView, setContinueView, continueView_)
NORVO_DRIVER_PROPERTY(platform::Bytes, sinkokuData, setSinkokuData, sinkokuData_)
#undef NORVO_DRIVER_PROPERTY

QWidget* ProcessingViewController::loadView() {
    // Each widget is parented to root, so Qt deletes them along with it. The raw outlet pointers
    // stay valid only while root lives.
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    titleLabel_ = centredLabel(root);
    progressIndicator_ = new QProgressBar(root);
    progressIndicator_->setTextVisible(false);
    procedureLabel_ = centredLabel(root);
    // The stretches above and below keep the three rows centred vertically.
    layout->addStretch();
    layout->addWidget(titleLabel_);
    layout->addWidget(progressIndicator_);
    layout->addWidget(procedureLabel_);
    layout->addStretch();
    return root;
}

void ProcessingViewController::viewDidLoad() {
    AppDelegate* a = app();
    if (a) a->window().setWindowTitle(q(a->localizedString("WindowTitle_MacCom01")));
    titleLabel_->setText(q(text("AppTitleLabel")));
    progressIndicator_->setRange(0, 0);  // a busy indicator, animated while shown
    // terminateProcessing later compares this time with the current time to decide whether to
    // pause before quitting.
    setStartupTime(platform::Date::now());
    // Screen type 7 is stored for the error pages, which read it back through appErrorScreenType.
    if (a) a->state().setAppErrorScreenType(kScreenType);
}

void ProcessingViewController::viewDidAppear() {
    AppDelegate* a = app();
    if (!a) return;
    NetworkManager& network = NetworkManager::sharedInstance();
    // The client holds the driver only weakly, so registering does not keep the page alive.
    network.setDelagete(std::weak_ptr<NetworkManagerDelegate>(self()));

    AppState& state = a->state();
    DriverInputs in;
    in.sendData = state.sendDataDic();
    in.receiveData = state.receiveDataDic();
    in.appInfo = state.appInfoDic();
    in.dairiCountFlg = state.dairiCountFlg();
    in.hktgInfo = network.getHktgInfo();
    // The document is written only when firstRequest calls this callback. A failed write is logged
    // with its fault text and yields nullopt.
    in.certificateDocument = [] {
        std::string fault;
        auto document = NetworkManager::sharedInstance().createXtx(&fault);
        if (!document) NORVO_LOGF("the certificate-registration document cannot be written: %s", fault.c_str());
        return document;
    };
    in.receptionResultDelay = receptionResultDelay_;
    const ServerAddresses where = addresses();
    const FirstRequest r = firstRequest(currentScreenType(), in, where);
    // Settings are applied before anything is sent, so the failure text and retry screen are
    // already in place if the request fails straight away.
    applySettings(r);

    switch (r.kind) {
    case FirstRequest::Kind::None: break;
    case FirstRequest::Kind::MissingValue:
        NORVO_LOGF("the first request lacks %s", r.missingValue.c_str());
        showStepFailurePage();
        break;
    case FirstRequest::Kind::XmlFetch:
    // The result is ignored: for these two kinds sendFirstRequest sends.
    case FirstRequest::Kind::Form: sendFirstRequest(r, in.sendData, where, network); break;
    case FirstRequest::Kind::DelayedForm: {
        // The driver stays alive until the fetch has gone; the route is read when it goes.
        auto fetch = [driver = self(), r] {
            AppDelegate* now = app();
            if (!now) return;
            sendFirstRequest(r, now->state().sendDataDic(), addresses(), NetworkManager::sharedInstance());
        };
        // Any fetch still waiting is cancelled first, so at most one delayed fetch is pending. The
        // lock matches cancelDelayedRequest, which may run on another thread.
        std::lock_guard<std::mutex> g(mutex_);
        delayedRequest_.cancel();
        delayedRequest_ = Dispatch::after(r.delay, std::move(fetch));
        break;
    }
    case FirstRequest::Kind::DigestRequest: sendDigestRequest(r); break;
    case FirstRequest::Kind::SecondSignature:
        // The captured shared pointer keeps the driver alive until the worker finishes.
        Dispatch::worker([driver = self()] { driver->secondSignature(); });
        break;
    }
}

void ProcessingViewController::cancelDelayedRequest() {
    std::lock_guard<std::mutex> g(mutex_);
    delayedRequest_.cancel();
}

// The order matters. updateProcessName always overwrites the failure text and may replace the
// retry screen and kinou number. The "After" fields therefore take effect after it, and
// failureTextKey is superseded whenever processName is set.
void ProcessingViewController::applySettings(const FirstRequest& r) {
    AppDelegate* a = app();
    if (r.failureTextKey) setHttpErrorMessage(text(*r.failureTextKey));
    if (r.retryScreen) setContinueView(makeRetryScreen(*r.retryScreen));
    if (r.kinouName && a) a->state().setAppErrorKinouName(*r.kinouName);
    if (r.stepTextKey) updateMessage(*r.stepTextKey);
    if (r.processName) updateProcessName(*r.processName);
    if (r.retryScreenAfter) setContinueView(makeRetryScreen(*r.retryScreenAfter));
    if (r.kinouNameAfter && a) a->state().setAppErrorKinouName(*r.kinouNameAfter);
}

void ProcessingViewController::sendDigestRequest(const FirstRequest& r) {
    // If the signing list cannot be serialised, the step ends on its failure page and nothing is
    // sent.
    auto body = TreeMapSerializer().getTreeMap(digestRequestList(r.documentBase64));
    if (!body) {
        NORVO_LOG("the digest request could not be written");
        showStepFailurePage();
        return;
    }
    // The URL is passed on as it is, even when it is unset.
    NetworkManager::sharedInstance().requestWithShomei(*body, r.url);
}

void ProcessingViewController::updateMessage(const std::string& key) {
    // The text is looked up on the calling thread. Only the label change is sent to the GUI
    // thread.
    const QString t = q(text(key));
    if (Dispatch::isMainThread()) {
        showMessage(key, t);
        return;
    }
    // The weak pointer lets a driver that is destroyed before the posted call runs be skipped.
    Dispatch::main([driver = std::weak_ptr<ViewController>(weak_from_this()), key, t] {
        auto d = std::static_pointer_cast<ProcessingViewController>(driver.lock());
        if (d) d->showMessage(key, t);
    });
}

void ProcessingViewController::showMessage(const std::string& key, const QString& t) {
    // Nothing happens before the view is loaded, or when both the key and the text are unchanged,
    // so changed() fires only on a real change.
    if (!procedureLabel_ || (key == messageKey_ && procedureLabel_->text() == t)) return;
    messageKey_ = key;
    procedureLabel_->setText(t);
    changed();
}

void ProcessingViewController::updateProcessName(std::int64_t n) {
    AppDelegate* a = app();
    if (!a) return;
    // The record is derived from the step number and the current send data. Its lead text always
    // becomes the failure text, and its result-code process name is always stored. The retry
    // screen and kinou number change only when the record has them.
    const StepRecord record = stepRecord(n, a->state().sendDataDic());
    setHttpErrorMessage(text(record.leadTextKey));
    if (record.continueView) setContinueView(makeRetryScreen(*record.continueView));
    if (record.kinouName) a->state().setAppErrorKinouName(*record.kinouName);
    a->state().setResultCodeProcessName(record.resultCodeProcessName);
}

void ProcessingViewController::terminateProcessing() {
    // The pause decision rests on the start time from viewDidLoad. When it holds, the calling
    // thread sleeps one second before the application terminates.
    if (terminateNeedsPause(startupTime(), platform::Date::now())) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (AppDelegate* a = app()) a->terminate();
}

std::optional<std::string> ProcessingViewController::getURL(std::int64_t n) const { return addresses().getURL(n); }

std::optional<std::string> ProcessingViewController::getUrlRunningSummary(std::int64_t n) const {
    AppDelegate* a = app();
    // Without a delegate there is no send data, so no address is returned.
    return a ? addresses().getUrlRunningSummary(n, a->state().sendDataDic()) : std::nullopt;
}

void ProcessingViewController::getRunnningSummaryUrlParameter(const std::optional<std::string>& url) const {
    AppDelegate* a = app();
    // Without a delegate an empty send dictionary is used. The summary pauses the calling thread
    // through runningSummaryPause.
    torvane::getRunnningSummaryUrlParameter(url, a ? a->state().sendDataDic() : Value::Dictionary{},
                                            NetworkManager::sharedInstance(), runningSummaryPause);
}

// These four searches forward to the free functions of the same names and keep no state.
bool ProcessingViewController::searchXMLTag(ReplyPairs pairs, std::optional<std::string_view> tagInfo) const {
    return torvane::searchXMLTag(pairs, tagInfo);
}
std::string ProcessingViewController::getXMLElement(ReplyPairs pairs, std::string_view tagInfo) const {
    return torvane::getXMLElement(pairs, tagInfo);
}
std::string ProcessingViewController::getXMLElementFromTitle(ReplyPairs pairs, std::string_view title) const {
    return torvane::getXMLElementFromTitle(pairs, title);
}
std::optional<std::string> ProcessingViewController::searchScreenID(ReplyPairs pairs) const {
    return torvane::searchScreenID(pairs);
}

bool ProcessingViewController::isNormalXML(const Value::Dictionary& reply) {
    AppDelegate* a = app();
    // Without a delegate every reply counts as abnormal.
    if (!a) return false;
    return torvane::isNormalXML(reply, a->state().sendDataDic(), a->state().dairiCountFlg(),
                                [a](const DigestReplyFault& fault) {
                                    // On a digest-reply fault the message is built from the
                                    // fault's text key and kinou number, with 1 and 1 as the other
                                    // two codes.
                                    const std::string message =
                                        ResultCodeManager(a->state(), a->bundle())
                                            .getShomeiServerErrorMessage(a->localizedString(fault.messageKey), 1, 1,
                                                                         static_cast<std::int32_t>(fault.kinouName));
                                    // A message page with button type 1 and no next view then
                                    // replaces the driver.
                                    a->changePage(std::make_shared<MessageViewController>(1, 0, message, std::string(),
                                                                                          nullptr));
                                });
}

// The status code and error are not used: every transport failure ends on the HTTP failure path.
void ProcessingViewController::networkResultHttpFailed(long, const platform::Error&) { changePageHttpError(); }

void ProcessingViewController::requestXMLHttpFailed(const std::string&, const platform::Error&) {
    changePageHttpError();
}

void ProcessingViewController::requestXMLSuccess(const platform::Bytes& data) {
    // Routing order: signing-server bytes first, then a JSON object for the card-menu login, then
    // anything JSON-like, then XML. For example "[1,2]" parses but is no object, and "{bad" fails
    // to parse but looks like JSON; both end on the HTTP error page, while "<..." goes to the XML
    // parser.
    if (javaSerialised(data)) {
        signingServerReply(data);
        return;
    }
    const std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());
    auto json = platform::json::parse(body);
    if (json && json->isDictionary()) {
        cardMenuLoginReply(*json);
        return;
    }
    if (json || looksLikeJson(body)) {
        // A JSON reply that is no object, or a broken one: the step cannot go on.
        NORVO_LOG("a JSON reply that is not an object");
        changePageHttpError();
        return;
    }
    // The raw reply is kept in base64 before parsing. The parsed pair list returns through
    // completeXMLParseArray, since the driver is the parser's delegate.
    setReceiveXmlData(platform::text::base64Encode(data));
    XMLParser parser;
    parser.setDelegate(std::weak_ptr<XMLParserDelegate>(self()));
    parser.parseXmlDataWithData(std::span<const std::uint8_t>(data.data(), data.size()));
}

void ProcessingViewController::changePageHttpError() {
    AppDelegate* a = app();
    if (!a) return;
    // The transfer token is written into the shared data with the other three fields unset, before
    // the failure page is shown.
    const std::string token = a->state().sendDataValue("TransferInfo").stringValue();
    NetworkManager::sharedInstance().updateShareData(token, std::nullopt, std::nullopt, std::nullopt);
    showHttpFailurePage();
}

void ProcessingViewController::screenIdErrorMsg(const std::string& messageId, std::int32_t checkInfo,
                                                std::int32_t processName, std::int64_t okButtonType,
                                                std::shared_ptr<ViewController> nextView) {
    AppDelegate* a = app();
    if (!a) return;
    // The message comes from the filing-server message id with the given codes. The caller chooses
    // the button type and the page that OK leads to.
    const std::string message =
        ResultCodeManager(a->state(), a->bundle()).getNorvoErrorMessage(messageId, checkInfo, processName);
    a->changePage(
        std::make_shared<MessageViewController>(okButtonType, 0, message, std::string(), std::move(nextView)));
}

void ProcessingViewController::showStepFailurePage() {
    AppDelegate* a = app();
    if (!a) return;
    AppState& state = a->state();
    // ResultCode is set to -1 in the receive data, marking the step as failed.
    state.setReceiveDataValue("ResultCode", Value(-1));
    // The failure text is whatever applySettings or updateProcessName last stored, combined with
    // the stored kinou number, screen type and process name.
    const std::string message = ResultCodeManager(state, a->bundle())
                                    .getAppErrorMessage(httpErrorMessage(),
                                                        static_cast<std::int32_t>(state.appErrorKinouName()),
                                                        static_cast<std::int32_t>(state.appErrorScreenType()),
                                                        static_cast<std::int32_t>(state.resultCodeProcessName()));
    // Button types 3 and 2; OK leads to the stored retry screen, which may be null.
    a->changePage(std::make_shared<MessageViewController>(3, 2, message, std::string(), continueView()));
}

std::shared_ptr<ViewController> makeRetryScreen(RetryScreen screen) {
    AppDelegate* a = app();
    // Without a delegate the standard screen makers are used.
    const Screens s = a ? a->screens() : Screens::standard();
    switch (screen) {
    case RetryScreen::None: return nullptr;
    case RetryScreen::SignedCertLogin: return s.signedCertLogin();
    case RetryScreen::UserCertLogin: return s.userCertLogin();
    case RetryScreen::InputPassword: return s.inputPassword();
    case RetryScreen::ChangePassword: return s.changePassword();
    case RetryScreen::AuthNumRegister: return s.authNumRegister();
    // The reception-result retry is a new driver for process type 6.
    case RetryScreen::ReceptionResultDriver: return s.processing(6);
    }
    // Reached only for a value outside the listed enumerators.
    return nullptr;
}

void showHttpFailurePage() {
    AppDelegate* a = app();
    if (!a) return;
    AppState& state = a->state();
    // Both keys are written in a single update of the receive data.
    state.updateReceiveData([](Value::Dictionary& d) {
        d["ResultCode"] = Value(-1);
        d["NoticeErrInfo"] = Value("");
    });
    const std::string message =
        ResultCodeManager(state, a->bundle())
            .getAppErrorMessage(a->localizedString("E0030"), static_cast<std::int32_t>(state.appErrorKinouName()),
                                static_cast<std::int32_t>(state.appErrorScreenType()), 2);
    // The retry screen is chosen from the current send data.
    auto retry = makeRetryScreen(httpFailureRetryScreen(state.sendDataDic()));
    a->changePage(std::make_shared<MessageViewController>(3, 2, message, std::string(), std::move(retry)));
}

}  // namespace torvane
