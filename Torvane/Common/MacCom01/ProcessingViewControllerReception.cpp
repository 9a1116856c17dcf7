// The driver's reception pages: the run's state, composer, addresses and HTTP client behind the
// widget-free logic.

#include "AppDelegate.h"
#include "MessageViewController.h"
#include "NetworkManager.h"
#include "ProcessingViewController.h"
#include "ReceptionResults.h"
#include "ResultCodeManager.h"

namespace torvane {

namespace {

class DriverReception final : public ReceptionContext {
public:
    DriverReception(ProcessingViewController& driver, AppDelegate& app) : driver_(driver), app_(app) {}

    std::int64_t step() const override { return app_.state().resultCodeProcessName(); }
    platform::Value receiveDataValue(const std::string& key) const override {
        return app_.state().receiveDataValue(key);
    }
    void setReceiveDataValue(const std::string& key, platform::Value v) override {
        app_.state().setReceiveDataValue(key, std::move(v));
    }
    void setCodeErrHasReceiveNoticeInfoFlg() override { app_.state().setCodeErrHasReceiveNoticeInfoFlg(true); }
    std::string composeServerMessage(const std::string& text, std::int32_t checkInfo,
                                     std::int32_t processName) override {
        return ResultCodeManager(app_.state(), app_.bundle()).getNorvoErrorMessage(text, checkInfo, processName);
    }
    void sendRunningSummary(std::int64_t entry) override {
        driver_.getRunnningSummaryUrlParameter(driver_.getUrlRunningSummary(entry));
    }
    std::optional<std::string> url(std::int64_t n) const override { return driver_.getURL(n); }
    std::optional<std::string> hktgInfo() const override { return NetworkManager::sharedInstance().getHktgInfo(); }
    void postForm(const FormFields& fields, const std::optional<std::string>& url) override {
        NetworkManager::sharedInstance().requestWithDictionary(fields, url);
    }
    void updateShareData(std::optional<std::string> hktgInfo, std::optional<std::string> screenId,
                         std::optional<std::string> linkInfo, std::optional<std::string> messageId) override {
        NetworkManager::sharedInstance().updateShareData(std::move(hktgInfo), std::move(screenId),
                                                         std::move(linkInfo), std::move(messageId));
    }
    void showQuitPage(const std::string& message) override {
        auto page = std::make_shared<MessageViewController>(1, 0, message, std::string(), nullptr);
        app_.state().setPkcsReConnectionFlg(true);
        app_.changePage(std::move(page));
    }

private:
    ProcessingViewController& driver_;
    AppDelegate& app_;
};

}  // namespace

void ProcessingViewController::immediateNotificationParser(const ReplyPairList& pairs) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    DriverReception run(*this, *a);
    torvane::immediateNotificationParser(pairs, run);
}

bool ProcessingViewController::uketsukeKekkaParse(const ReplyPairList& pairs) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return false;
    DriverReception run(*this, *a);
    return torvane::uketsukeKekkaParse(pairs, run);
}

platform::Value::Dictionary ProcessingViewController::getUketsukeKekkaDictionary(const ReplyPairList& pairs) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return {};
    DriverReception run(*this, *a);
    return torvane::getUketsukeKekkaDictionary(pairs, run);
}

platform::Value::Array ProcessingViewController::getReceiveNoticeDetailList(const ReplyPairList& pairs) const {
    return torvane::getReceiveNoticeDetailList(pairs);
}

}  // namespace torvane
