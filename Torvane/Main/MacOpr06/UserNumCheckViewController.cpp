#include "UserNumCheckViewController.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "CertificateDocument.h"
#include "InputRules.h"
#include "MessageViewController.h"
#include "ResultCodeManager.h"

namespace torvane {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

std::string requestText(const AppState& state, const char* key) {
    const platform::Value v = state.sendDataValue(key);
    return v.isNull() ? std::string() : v.stringValue();
}

QLabel* dataField(QWidget* root, QGridLayout* grid, int row, const char* name) {
    QLabel* l = plainTextLabel(root);
    l->setObjectName(name);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(l, row, 1);
    return l;
}
}  // namespace

std::optional<std::string> UserNumCheckViewController::getZeimushoName() const {
    AppDelegate& a = app();
    const auto table = a.bundle().propertyList("taxoffice");
    if (!table) return std::nullopt;
    return zeimushoNameIn(*table, requestText(a.state(), "TaxOfficeCode"));
}

bool UserNumCheckViewController::checkParameterUserInformation() {
    const auto fault = rules::checkTaxpayerData(app().state().sendDataDic(), getZeimushoName());
    if (!fault) return true;
    appErrorMessage_ = text(fault->key);
    appErrorProcessName_ = fault->processName;
    return false;
}

std::shared_ptr<ViewController> UserNumCheckViewController::createErrorMessageView() {
    AppDelegate& a = app();
    appErrorMessage_ = ResultCodeManager(a.state(), a.bundle())
                           .getAppErrorMessage(appErrorMessage_, 6, static_cast<std::int32_t>(kScreenType),
                                               appErrorProcessName_);
    return std::make_shared<MessageViewController>(1, 0, appErrorMessage_, std::string(), nullptr);
}

std::shared_ptr<ViewController> UserNumCheckViewController::getNextView() {
    if (checkParameterUserInformation()) return std::make_shared<UserNumCheckViewController>();
    return createErrorMessageView();
}

void UserNumCheckViewController::buildContent(QWidget* root, QGridLayout* grid) {
    taxOfficeLabel_ = addLabel(root, grid, 0, "taxOfficeLabel");
    taxOfficeTextField_ = dataField(root, grid, 0, "taxOfficeTextField");
    userIdentificationNoLabel_ = addLabel(root, grid, 1, "userIdentificationNoLabel");
    userIdentificationNoTextField_ = dataField(root, grid, 1, "userIdentificationNoTextField");
    userLocationLabel_ = addLabel(root, grid, 2, "userLocationLabel");
    userLocationTextField_ = dataField(root, grid, 2, "userLocationTextField");
    userNameLabel_ = addLabel(root, grid, 3, "userNameLabel");
    userNameTextField_ = dataField(root, grid, 3, "userNameTextField");
}

void UserNumCheckViewController::setLabelTexts() {
    taxOfficeLabel_->setText(q(text("Label1_MacOpr06")));
    userIdentificationNoLabel_->setText(q(text("UserIdentificationNo")));
    userLocationLabel_->setText(q(text("Label3_MacOpr06")));
    userNameLabel_->setText(q(text("Label4_MacOpr06")));
}

void UserNumCheckViewController::prepareContent() {
    const AppState& state = app().state();
    taxOfficeTextField_->setText(q(getZeimushoName().value_or("")));
    userIdentificationNoTextField_->setText(q(requestText(state, "UserNo")));
    const std::string line1 = requestText(state, "UserLocation1");
    const std::string line2 = requestText(state, "UserLocation2");
    if (line2.empty()) {
        userLocationLayoutConstraint_ = 18.0;
        userNameTextFieldLayoutConstraint_ = 3.0;
        userLocationTextField_->setText(q(line1));
    } else {
        userLocationTextField_->setText(q(line1 + "\n" + line2));
    }
    userLocationTextField_->setMinimumHeight(static_cast<int>(userLocationLayoutConstraint_));
    userNameTextField_->setText(q(requestText(state, "UserName")));
}

std::optional<std::string> UserNumCheckViewController::getPkcsErrorMessage(std::int64_t code) {
    const rules::CardMessage m = rules::taxpayerCardMessage(code);
    pkcsErrorNo_ = m.pkcsErrorNo;
    if (!m.key) return std::nullopt;
    return text(*m.key);
}

void UserNumCheckViewController::createAlertMessage(const std::optional<std::string>& message) {
    AppDelegate& a = app();
    const bool empty = !message || message->empty();
    if (!empty && pkcsErrorNo_ == 1) {
        if (presentErrorAlert(message, {text("ButtonOk"), text("ButtonCancel")}) == Alert::kSecondButton) {
            a.terminate();
        }
    } else {
        // Every other text, a card failure without a text of its own included, is shown with one button.
        presentErrorAlert(message);
    }
    okButton()->setEnabled(true);
}

void UserNumCheckViewController::clickOkButton() {
    AppDelegate& a = app();
    okButton()->setEnabled(false);
    CardModules& modules = a.cardModules();
    std::optional<platform::Error> e =
        modules.connectSigned ? modules.connectSigned()
                              : platform::Error{"getfunctionListfailure", 6, {{"kansuuName", platform::Value(2)}}};
    if (!e) {
        a.state().setResultCodeProcessName(8);
        a.changePage(a.screens().signedCertLogin());
        return;
    }
    const auto m = getPkcsErrorMessage(e->code);
    auto kansuu = e->detail.find("kansuuName");
    const std::string composed =
        ResultCodeManager(a.state(), a.bundle())
            .getPkcsErrorMessage(m, 1, kansuu == e->detail.end() ? 0 : kansuu->second.intValue(),
                                 static_cast<std::int32_t>(pkcsErrorNo_));
    if (modules.close) modules.close();
    createAlertMessage(composed);
}

}  // namespace torvane
