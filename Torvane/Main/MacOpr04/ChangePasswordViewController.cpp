#include "ChangePasswordViewController.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AppDelegate.h"
#include "InputRules.h"

namespace torvane {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void ChangePasswordViewController::buildContent(QWidget* root, QGridLayout* grid) {
    correntPasswordLabel_ = addLabel(root, grid, 0, "correntPasswordLabel");
    corrent_ = addSecret(root, grid, 0, "correntPasswordTextField", "correntPasswordSecureTextField");
    updatePasswordLabel_ = addLabel(root, grid, 1, "updatePasswordLabel");
    update_ = addSecret(root, grid, 1, "updatePasswordTextField", "updatePasswordSecureTextField");
    checkUpdatePasswordLabel_ = addLabel(root, grid, 2, "checkUpdatePasswordLabel");
    checkUpdate_ = addSecret(root, grid, 2, "checkUpdatePasswordTextField", "checkUpdatePasswordSecureTextField");
    QCheckBox* box = addCheckBox(root, grid, 3);
    QObject::connect(box, &QCheckBox::clicked, root, [this] { checkBoxState(); });
}

void ChangePasswordViewController::setLabelTexts() {
    correntPasswordLabel_->setText(q(text("Label2_MacOpr04")));
    updatePasswordLabel_->setText(q(text("Label1_MacOpr04")));
    checkUpdatePasswordLabel_->setText(q(text("Label3_MacOpr04")));
    checkBox()->setText(q(text("CheckBoxAnsyouNo")));
}

void ChangePasswordViewController::prepareContent() {
    showMasked({corrent_, update_, checkUpdate_});
    AppState& state = app().state();
    const platform::Value current = state.appInfoValue("ChangePasswordCorrentPasswordKey");
    if (!current.isNull()) {
        corrent_.masked->setText(q(current.stringValue()));
        update_.masked->setText(q(state.appInfoValue("ChangePasswordUpdatePasswordKey").stringValue()));
    }
}

void ChangePasswordViewController::checkBoxState() { switchSecrets({corrent_, update_, checkUpdate_}); }

std::int64_t ChangePasswordViewController::inputParameterCheck() {
    const rules::FieldCheck r =
        rules::changePasswordCheck(inputCorrentPassword_, inputUpdatePassword_, inputCheckUpdatePassword_);
    if (r.code != 0) returnFocus_ = r.returnFocus;
    return r.code;
}

std::optional<std::string> ChangePasswordViewController::getErrorMessage(std::int64_t code) const {
    auto key = rules::changePasswordRuleKey(code);
    if (!key) return std::nullopt;
    return text(*key);
}

void ChangePasswordViewController::createAlertMessage(const std::optional<std::string>& message) {
    presentErrorAlert(message);
    if (returnFocus_ == 1) becomeFirstResponder(visible(corrent_));
    else if (returnFocus_ == 2) becomeFirstResponder(visible(update_));
    okButton()->setEnabled(true);
}

void ChangePasswordViewController::clickOkButton() {
    AppDelegate& a = app();
    okButton()->setEnabled(false);
    inputCorrentPassword_ = visibleText(corrent_);
    inputUpdatePassword_ = visibleText(update_);
    inputCheckUpdatePassword_ = visibleText(checkUpdate_);
    if (const std::int64_t code = inputParameterCheck(); code != 0) {
        createAlertMessage(getErrorMessage(code));
        return;
    }
    a.state().setAppInfoValue("ChangePasswordCorrentPasswordKey", platform::Value(inputCorrentPassword_));
    a.state().setAppInfoValue("ChangePasswordUpdatePasswordKey", platform::Value(inputUpdatePassword_));
    a.changePage(a.screens().processing(3));
}

}  // namespace torvane
