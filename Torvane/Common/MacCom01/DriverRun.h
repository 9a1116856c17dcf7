/*
 * Declares DriverRun, the adapter that gives the page logic both the reception methods and the
 * screen methods of ScreenContext over one ProcessingViewController and the AppDelegate. It keeps
 * only references to the two and owns nothing, so it must not outlive either; DriverRun.cpp builds
 * one for each parse or notice call. Driver-side work such as URLs, screen type and messages goes
 * to the driver, while state, bundle, localized text and page changes go to the app.
 */
#pragma once
// The procedure driver's run behind the widget-free page logic: the run's state, composer,
// addresses, pages and HTTP client.

#include "AppDelegate.h"
#include "ProcessingViewController.h"
#include "ScreenMachine.h"

namespace torvane {

// The class is final, and the override list covers everything the page logic may ask of the driver
// and the app.
class DriverRun final : public ScreenContext {
public:
    // Both are stored as references, so nothing is copied, and the objects given must stay alive
    // while this one is used.
    DriverRun(ProcessingViewController& driver, AppDelegate& app) : driver_(driver), app_(app) {}

    // ReceptionContext
    std::int64_t step() const override;
    platform::Value receiveDataValue(const std::string& key) const override;
    void setReceiveDataValue(const std::string& key, platform::Value v) override;
    void setCodeErrHasReceiveNoticeInfoFlg() override;
    std::string composeServerMessage(const std::string& text, std::int32_t checkInfo,
                                     std::int32_t processName) override;
    void sendRunningSummary(std::int64_t entry) override;
    std::optional<std::string> url(std::int64_t n) const override;
    std::optional<std::string> hktgInfo() const override;
    void postForm(const FormFields& fields, const std::optional<std::string>& url) override;
    void updateShareData(std::optional<std::string> hktgInfo, std::optional<std::string> screenId,
                         std::optional<std::string> linkInfo, std::optional<std::string> messageId) override;
    // Besides showing the page, this sets the PKCS reconnection flag in the app state.
    void showQuitPage(const std::string& message) override;

    // ScreenContext
    platform::Value sendDataValue(const std::string& key) const override;
    platform::Value appInfoValue(const std::string& key) const override;
    std::int64_t processType() const override;
    void setProcessType(std::int64_t type) override;
    void updateProcessName(std::int64_t n) override;
    void updateMessage(const std::string& key) override;
    std::string localizedString(const std::string& key) const override;
    platform::Value::Dictionary bundleTable(const std::string& name) const override;
    void recordNotice(const std::string& message) override;
    void screenIdErrorMsg(const std::string& screenId) override;
    std::string httpErrorMessage() const override;
    void showPage(std::int64_t okType, std::int64_t cancelType, const std::string& message,
                  const std::string& completion, NextView next) override;
    // Unlike showPage, this replaces the current page with the view itself, and only when one is
    // built.
    void showScreen(NextView screen) override;
    void terminateProcessing() override;
    std::optional<std::string> linkInfo() const override;
    bool isFollowableLink(const std::string& url) const override;
    void postMultiPart(const FormFields& fields, const std::optional<std::string>& url) override;
    void postMultiPartSendData(const FormFields& fields, const std::optional<std::string>& url,
                               const std::optional<std::string>& sendType) override;
    void setMyNumberCardMenuUrls(std::string yuc080, std::string yuc090) override;
    std::optional<std::string> receiveXmlData() const override;
    void scheduleReceptionNotice(FormFields form) override;
    void showStepFailurePage() override;

private:
    // Shared by showPage and showScreen, it turns a NextView into a controller, with null for
    // NextView::None.
    std::shared_ptr<ViewController> makeView(NextView view) const;

    // Non-owning; it receives the URL, screen type, message and terminate calls.
    ProcessingViewController& driver_;
    // Non-owning; it supplies state, bundle, screens and localized text, and it changes the page.
    AppDelegate& app_;
};

}  // namespace torvane
