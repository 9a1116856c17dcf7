#include "AppDelegate.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "AppResources.h"
#include "Dispatch.h"
#include "MessageViewController.h"
#include "RunFrame.h"
#include "platform/Log.h"

namespace torvane {

using platform::Value;

namespace {
std::atomic<AppDelegate*> sharedDelegate{nullptr};
}

AppDelegate::AppDelegate(Parts parts)
    : window_(parts.window),
      alerts_(parts.alerts ? std::move(parts.alerts) : std::make_unique<MessageBoxAlertPresenter>(parts.window)),
      cardModules_(std::move(parts.cardModules)),
      screens_(std::move(parts.screens)),
      userDefaults_(parts.userDefaults ? std::move(*parts.userDefaults) : UserDefaults(kSharedSuiteName)),
      bundle_(parts.bundle ? *parts.bundle : torvaneBundle()),
      state_(parts.state ? *parts.state : AppState::shared()),
      processId_(parts.processId ? parts.processId : ::getpid()) {
    sharedDelegate.store(this);
}

AppDelegate::~AppDelegate() {
    AppDelegate* self = this;
    sharedDelegate.compare_exchange_strong(self, nullptr);
    delete timer_;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate.load(); }

Alert AppDelegate::errorAlert(const std::string& messageKey) const {
    Alert a;
    a.style = Alert::Style::Critical;
    a.title = bundle_.localizedString("AlertTitleErr");
    a.message = bundle_.localizedString(messageKey);
    return a;
}

void AppDelegate::applicationWillFinishLaunching() {
    // The suite was opened with the delegate; from here on a forced termination can end the run.
    if (!timer_) {
        timer_ = new QTimer;
        timer_->setInterval(1000);
        QObject::connect(timer_, &QTimer::timeout, [this] { terminateCheackWithTimer(); });
        timer_->start();
    }

    const Value sendData = userDefaults_.objectForKey("SendData");
    state_.reset();

    AppState::Dictionary request;
    if (!readRequest(sendData, request)) {
        endUnstartedRun();
        return;
    }
    state_.setDairiCountFlg(false);
    state_.setSendDataDic(std::move(request));
    showFirstScreen();
}

void AppDelegate::endUnstartedRun() {
    if (window_) window_->shrinkToEmpty();
    const std::string text = bundle_.localizedString("I0035");
    state_.updateReceiveData([&](AppState::Dictionary& d) {
        d["ResultCode"] = Value(210001);
        d["NoticeErrInfo"] = Value(text);
    });
    runAlert(errorAlert("I0035"));
    terminate();
}

void AppDelegate::showFirstScreen() {
    switch (chooseFirstScreen(state_.sendDataDic())) {
        case FirstScreen::SignedCertLogin:
            state_.setScreenCleanFlg(false);
            changePage(pkcsConnection(screens_.signedCertLogin()));
            break;
        case FirstScreen::UserCertLogin:
            changePage(pkcsConnection(screens_.userCertLogin()));
            break;
        case FirstScreen::InputPassword:
            changePage(screens_.inputPassword());
            break;
        case FirstScreen::ProcessingSend:
            changePage(screens_.processing(7));
            break;
        case FirstScreen::ProcessingReception:
            state_.setReceiveDataValue("DisagreementErrorFlg", Value("0"));
            state_.setCodeErrHasReceiveNoticeInfoFlg(false);
            changePage(screens_.processing(6));
            break;
        case FirstScreen::NoProcedure:
            // Nothing would ever end the run: the launcher gets its answer at once.
            endUnstartedRun();
            break;
        case FirstScreen::None:
            break;
    }
}

void AppDelegate::terminateCheackWithTimer() {
    // One alert at a time, and nothing more once the run is ending.
    if (terminateRequested() || alertOpen()) return;
    if (!forcedTerminationRequested(userDefaults_.dictionaryRepresentation(), processId_)) return;
    if (window_) window_->shrinkToEmpty();
    runAlert(errorAlert("I0037"));
    const std::string text = bundle_.localizedString("I0037");
    state_.updateReceiveData([&](AppState::Dictionary& d) {
        d["ResultCode"] = Value(210002);
        d["NoticeErrInfo"] = Value(text);
    });
    terminate();
}

void AppDelegate::initializeCombinationData() { torvane::initializeCombinationData(userDefaults_); }

void AppDelegate::applicationWillTerminate() {
    std::call_once(handBackOnce_, [this] {
        if (timer_) timer_->stop();
        std::optional<std::string> token;
        {
            std::lock_guard<std::mutex> lock(providerMutex_);
            if (hktgInfo_) token = hktgInfo_();
        }
        const Value::Array pairs = receiveDataPairs(state_.sendDataDic(), state_.receiveDataDic(), token);
        // The passwords and PINs typed on the screens are kept for a retry only; the run is over.
        state_.setAppInfoDic({});
        // The result is on disk before the card module is touched.
        if (!writeReceiveData(userDefaults_, pairs)) NORVO_LOG("the result could not be written");
        if (cardModules_.close) cardModules_.close();
    });
}

void AppDelegate::terminate() {
    terminateRequested_.store(true);
    Dispatch::main([] { QCoreApplication::exit(0); });
}

void AppDelegate::changePage(std::shared_ptr<ViewController> vc) {
    if (!vc) return;
    // Work still queued when the delegate is gone is dropped.
    Dispatch::main([this, alive = std::weak_ptr<int>(lifetime_), vc = std::move(vc)]() mutable {
        if (alive.lock() && window_) window_->setContentViewController(std::move(vc));
    });
}

std::shared_ptr<ViewController> AppDelegate::pkcsConnection(std::shared_ptr<ViewController> vc) {
    const bool signing = vc && vc->className() == "SignedCertLoginViewController";
    auto failure = openCardModule(cardModules_, signing, state_, bundle_);
    if (!failure) return vc;
    return std::make_shared<MessageViewController>(failure->okType, failure->cancelType, failure->message,
                                                   std::string(), std::move(vc));
}

int AppDelegate::runAlert(const Alert& alert) {
    ++alertDepth_;
    const int answer = alerts_->runModal(alert);
    --alertDepth_;
    return answer;
}

void AppDelegate::setHktgInfoProvider(std::function<std::optional<std::string>()> provider) {
    std::lock_guard<std::mutex> lock(providerMutex_);
    hktgInfo_ = std::move(provider);
}

}  // namespace torvane
