/*
 * Runs the password login screen. buildContent lays out two attention lines, the identification
 * number as either a read-only field or a list in one cell, the password pair and the
 * show-password check box. prepareContent chooses between the field and the list from the request,
 * and restores the password and number saved by an earlier OK a single time. clickOkButton reads
 * the visible field, checks it against the account-password rules and requires a number. It then
 * saves the number's kind and the password in the application info and moves to processing 2.
 */
#include "InputPasswordViewController.h"

#include <QCheckBox>
#include <QComboBox>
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

void InputPasswordViewController::buildContent(QWidget* root, QGridLayout* grid) {
    attentionTextField1_ = plainTextLabel(root);
    attentionTextField1_->setObjectName("attentionTextField1");
    attentionTextField2_ = plainTextLabel(root);
    attentionTextField2_->setObjectName("attentionTextField2");
    // The two attention lines span both columns of rows 0 and 1.
    grid->addWidget(attentionTextField1_, 0, 0, 1, 2);
    grid->addWidget(attentionTextField2_, 1, 0, 1, 2);
    userIdentificationNoLabel_ = addLabel(root, grid, 2, "userIdentificationNoLabel");
    userIdentificationNoTextField_ = addField(root, grid, 2, "userIdentificationNoTextField");
    userIdentificationNoTextField_->setReadOnly(true);
    userIdentificationNoList_ = new QComboBox(root);
    userIdentificationNoList_->setObjectName("userIdentificationNoList");
    // The list shares row 2, column 1 with the read-only field, and prepareContent shows only one
    // of them.
    grid->addWidget(userIdentificationNoList_, 2, 1);
    passwordLabel_ = addLabel(root, grid, 3, "passwordLabel");
    password_ = addSecret(root, grid, 3, "passwordTextField", "passwordSecureTextField");
    QCheckBox* box = addCheckBox(root, grid, 4);
    // clicked fires only when the user toggles the box, not on setChecked.
    QObject::connect(box, &QCheckBox::clicked, root, [this] { checkBoxState(); });
}

void InputPasswordViewController::setLabelTexts() {
    attentionTextField1_->setText(q(text("AttentionLabel1_MacOpr03")));
    attentionTextField2_->setText(q(text("AttentionLabel2_MacOpr03")));
    userIdentificationNoLabel_->setText(q(text("UserIdentificationNo")));
    passwordLabel_->setText(q(text("Label1_MacOpr03")));
    checkBox()->setText(q(text("CheckBoxAnsyouNo")));
}

void InputPasswordViewController::prepareContent() {
    AppState& state = app().state();
    const auto request = state.sendDataDic();
    const rules::IdentificationNumbers numbers = rules::identificationNumbers(request);
    if (numbers.choice) {
        userIdentificationNoList_->show();
        userIdentificationNoTextField_->hide();
        // The list is emptied first, so a screen that appears again does not add the numbers
        // twice.
        userIdentificationNoList_->clear();
        for (const std::string& n : numbers.list) userIdentificationNoList_->addItem(q(n));
    } else {
        userIdentificationNoList_->hide();
        userIdentificationNoTextField_->show();
        userIdentificationNoTextField_->setText(q(numbers.shown));
    }
    showMasked({password_});

    const platform::Value stored = state.appInfoValue("inputPasswordPasswordKey");
    if (!stored.isNull()) {
        const bool accountant =
            state.appInfoValue("inputPasswordUserIdentificationNoListKey").stringValue() == "TaxAccountantNo";
        // The saved kind names a request key whose value is the list entry to select again; a
        // missing key or a value with no matching entry keeps the current selection.
        auto it = request.find(accountant ? "TaxAccountantNo" : "UserNo");
        const std::string title = it == request.end() ? std::string() : it->second.stringValue();
        const int index = userIdentificationNoList_->findText(q(title), Qt::MatchExactly);
        if (index >= 0) userIdentificationNoList_->setCurrentIndex(index);
        // The password goes into the masked field, which showMasked has just made visible.
        password_.masked->setText(q(stored.stringValue()));
        // This is cleared so the restore happens only once; the saved kind stays.
        state.setAppInfoValue("inputPasswordPasswordKey", platform::Value());
    }
}

void InputPasswordViewController::checkBoxState() { switchSecrets({password_}); }

std::int64_t InputPasswordViewController::inputParameterCheck() const {
    // Checks inputPassword_, which clickOkButton sets just before calling this.
    return rules::accountPasswordCheck(inputPassword_);
}

std::optional<std::string> InputPasswordViewController::getErrorMessage(std::int64_t rule) const {
    auto key = rules::accountPasswordRuleKey(rule);
    // A rule with no key gives nullopt, which presentErrorAlert turns into the unknown-error text.
    if (!key) return std::nullopt;
    return text(*key);
}

void InputPasswordViewController::createAlertMessage(const std::optional<std::string>& message) {
    presentErrorAlert(message);
    // Focus goes to whichever field of the pair is showing, and OK, which clickOkButton disabled,
    // is enabled again.
    becomeFirstResponder(visible(password_));
    okButton()->setEnabled(true);
}

void InputPasswordViewController::clickOkButton() {
    AppDelegate& a = app();
    // Each failing path enables it again through createAlertMessage; a success leaves it disabled
    // while the page changes.
    okButton()->setEnabled(false);
    inputPassword_ = visibleText(password_);
    if (const std::int64_t rule = inputParameterCheck(); rule != 0) {
        createAlertMessage(getErrorMessage(rule));
        return;
    }
    AppState& state = a.state();
    if (rules::identificationNumbers(state.sendDataDic()).none()) {
        // No number to log in with: never a login with an empty user id.
        createAlertMessage(std::nullopt);
        return;
    }
    const std::string kind =
        rules::identificationKind(state.sendDataDic(), userIdentificationNoList_->currentText().toStdString());
    // prepareContent reads these two values back if the screen appears again.
    state.setAppInfoValue("inputPasswordUserIdentificationNoListKey", platform::Value(kind));
    state.setAppInfoValue("inputPasswordPasswordKey", platform::Value(inputPassword_));
    a.changePage(a.screens().processing(2));
}

}  // namespace torvane
