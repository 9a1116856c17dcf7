#include "AuthNumRegisterViewController.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "InputRules.h"

namespace torvane {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void AuthNumRegisterViewController::buildContent(QWidget* root, QGridLayout* grid) {
    authNumLabel_ = addLabel(root, grid, 0, "authNumLabel");
    authNumTextField_ = addField(root, grid, 0, "authNumTextField");
    userNameLabel_ = addLabel(root, grid, 1, "userNameLabel");
    userNameTextField_ = addField(root, grid, 1, "userNameTextField");
    helpButton_ = new QPushButton(QStringLiteral("?"), root);
    helpButton_->setObjectName("helpButton");
    grid->addWidget(helpButton_, 2, 1, Qt::AlignRight);
    QObject::connect(helpButton_, &QPushButton::clicked, root, [this] { clickHelpButton(); });
}

void AuthNumRegisterViewController::setLabelTexts() {
    authNumLabel_->setText(q(text("Label1_MacOpr05")));
    userNameLabel_->setText(q(text("Label2_MacOpr05")));
}

void AuthNumRegisterViewController::prepareContent() {
    AppState& state = app().state();
    const platform::Value number = state.appInfoValue("AuthNumRegisterAuthNumKey");
    if (!number.isNull()) {
        authNumTextField_->setText(q(number.stringValue()));
        userNameTextField_->setText(q(state.appInfoValue("AuthNumRegisterUserNameKey").stringValue()));
        state.setAppInfoValue("AuthNumRegisterAuthNumKey", platform::Value());
        state.setAppInfoValue("AuthNumRegisterUserNameKey", platform::Value());
    }
}

std::int64_t AuthNumRegisterViewController::inputParameterCheck() {
    const rules::FieldCheck r = rules::authNumRegisterCheck(authNumTextField_->text().toStdString(),
                                                            userNameTextField_->text().toStdString());
    if (r.code != 0) returnFocus_ = r.returnFocus;
    return r.code;
}

std::optional<std::string> AuthNumRegisterViewController::getErrorMessage(std::int64_t code) const {
    auto key = rules::authNumRegisterRuleKey(code);
    if (!key) return std::nullopt;
    return text(*key);
}

void AuthNumRegisterViewController::createAlertMessage(const std::optional<std::string>& message) {
    presentErrorAlert(message);
    if (returnFocus_ == 1) becomeFirstResponder(authNumTextField_);
    else if (returnFocus_ == 2) becomeFirstResponder(userNameTextField_);
    okButton()->setEnabled(true);
}

void AuthNumRegisterViewController::clickOkButton() {
    AppDelegate& a = app();
    okButton()->setEnabled(false);
    if (const std::int64_t code = inputParameterCheck(); code != 0) {
        createAlertMessage(getErrorMessage(code));
        return;
    }
    a.state().setAppInfoValue("AuthNumRegisterAuthNumKey", platform::Value(authNumTextField_->text().toStdString()));
    a.state().setAppInfoValue("AuthNumRegisterUserNameKey",
                              platform::Value(userNameTextField_->text().toStdString()));
    a.changePage(a.screens().processing(4));
}

void AuthNumRegisterViewController::clickHelpButton() {
    okButton()->setEnabled(false);
    Alert help;
    help.style = Alert::Style::Warning;
    help.title = text("HelpAlertTitle");
    help.message = text("HelpAlertBody");
    app().runAlert(help);
    okButton()->setEnabled(true);
}

}  // namespace torvane
