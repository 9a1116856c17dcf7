/*
 * Implements the two card screens on one class, with `card_` choosing the rule set, the message
 * table and the module connect call. On OK, the typed value is checked against local rules, the
 * module is reopened when a reconnection was asked for, and login is tried. On success, the value
 * is kept under `storeKey_` and a procedure driver of `processType_` is shown. Every failure ends
 * in createAlertMessage. That function returns focus, enables OK again, and, depending on the
 * message, ends the run or asks for a reconnection before the next attempt. prepareContent resets
 * both flags each time the screen is prepared.
 */
#include "CardLoginViewController.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "ResultCodeManager.h"

namespace torvane {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// A missing "kansuuName" entry gives 0.
std::int32_t kansuuOf(const platform::Error& e) {
    auto it = e.detail.find("kansuuName");
    return it == e.detail.end() ? 0 : it->second.intValue();
}
}  // namespace

CardLoginViewController::CardLoginViewController(rules::CardScreen card, std::string suffix,
                                                 std::int64_t screenType, std::int64_t processType,
                                                 std::string storeKey)
    : InputViewController(std::move(suffix), screenType, 6),
      card_(card),
      processType_(processType),
      storeKey_(std::move(storeKey)) {}

void CardLoginViewController::buildContent(QWidget* root, QGridLayout* grid) {
    attentionTextField_ = plainTextLabel(root);
    attentionTextField_->setObjectName("attentionTextField");
    grid->addWidget(attentionTextField_, 0, 0, 1, 2);
    passwordLabel_ = addLabel(root, grid, 1, "passwordLabel");
    // As wide as the longest entry the screen accepts, and a little more.
    password_ = addSecret(root, grid, 1, "passwordTextField", "passwordSecureTextField",
                          card_ == rules::CardScreen::SignedCert ? 18 : 6);
    QCheckBox* box = addCheckBox(root, grid, 2);
    QObject::connect(box, &QCheckBox::clicked, root, [this] { checkBoxState(); });
}

void CardLoginViewController::setLabelTexts() {
    attentionTextField_->setText(q(text("AttentionLabel_" + suffix_)));
    passwordLabel_->setText(q(text("LabelPassword")));
    checkBox()->setText(q(text("CheckBoxPassword")));
}

void CardLoginViewController::prepareContent() {
    showMasked({password_});
    AppState& state = app().state();
    const platform::Value stored = state.appInfoValue(storeKey_);
    // A kept value is restored once: it is cleared from the app info right after it fills the
    // field. Subclasses can block this through mayRestore.
    if (!stored.isNull() && mayRestore()) {
        password_.masked->setText(q(stored.stringValue()));
        state.setAppInfoValue(storeKey_, platform::Value());
    }
    afterRestore();
    reConnectionFlg_ = false;
    focusFlg_ = false;
}

void CardLoginViewController::checkBoxState() { switchSecrets({password_}); }

std::int64_t CardLoginViewController::inputParameterCheck() {
    const std::int64_t rule = card_ == rules::CardScreen::SignedCert ? rules::signedCertPasswordCheck(inputPassword_)
                                                                     : rules::userCertPinCheck(inputPassword_);
    if (rule != 0) focusFlg_ = true;
    return rule;
}

std::optional<std::string> CardLoginViewController::getErrorMessage(std::int64_t rule) {
    // Clears the number left by an earlier card error, so a local rule failure carries none.
    pkcsErrorNo_ = 0;
    auto key = card_ == rules::CardScreen::SignedCert ? rules::signedCertRuleKey(rule) : rules::userCertRuleKey(rule);
    if (!key) return std::nullopt;
    return text(*key);
}

std::optional<std::string> CardLoginViewController::getCardErrorMessage(std::int64_t code) {
    const rules::CardMessage m = rules::cardErrorMessage(card_, code);
    // Overwritten on every card error. The reconnection flag is only set here, never cleared.
    pkcsErrorNo_ = m.pkcsErrorNo;
    if (m.reconnect) reConnectionFlg_ = true;
    if (!m.key) return std::nullopt;
    return text(*m.key);
}

std::optional<platform::Error> CardLoginViewController::connectModule() {
    CardModules& modules = app().cardModules();
    auto& connect = card_ == rules::CardScreen::SignedCert ? modules.connectSigned : modules.connectAuth;
    // A missing connect call is reported as card code 6. That code maps to a text with pkcsErrorNo
    // 1 and no reconnection request.
    if (!connect) return platform::Error{"getfunctionListfailure", 6, {{"kansuuName", platform::Value(1)}}};
    return connect();
}

void CardLoginViewController::clickOkButton() {
    AppDelegate& a = app();
    // Enabled again only by createAlertMessage. The success path leaves it disabled while the page
    // changes.
    okButton()->setEnabled(false);
    inputPassword_ = visibleText(password_);

    if (const std::int64_t rule = inputParameterCheck(); rule != 0) {
        createAlertMessage(getErrorMessage(rule));
        return;
    }
    CardModules& modules = a.cardModules();
    auto close = [&modules] {
        if (modules.close) modules.close();
    };

    // Set by an earlier failed login or by the user's OK on a question alert, so the module is
    // reopened before the next login.
    if (reConnectionFlg_) {
        if (auto e = connectModule()) {
            const auto m = getCardErrorMessage(e->code);
            const std::string composed = ResultCodeManager(a.state(), a.bundle())
                                             .getPkcsErrorMessage(m, 1, kansuuOf(*e), static_cast<std::int32_t>(pkcsErrorNo_));
            close();
            createAlertMessage(composed);
            return;
        }
        reConnectionFlg_ = false;
    }

    std::optional<platform::Error> e =
        modules.login ? modules.login(inputPassword_)
                      : platform::Error{"Loginfailure", 6, {{"kansuuName", platform::Value(1)}}};
    if (e) {
        // Any login failure asks for a reconnection on the next attempt, and the module is closed
        // before the alert.
        reConnectionFlg_ = true;
        std::optional<std::string> m = getCardErrorMessage(e->code);
        // 0xA0 and 0xA4 keep the plain card text. For example, 0xA4 on the signed screen gives
        // "E0007", the locked key, so createAlertMessage ends the run.
        if (e->code != 0xA0 && e->code != 0xA4) {
            m = ResultCodeManager(a.state(), a.bundle())
                    .getPkcsErrorMessage(m, 2, kansuuOf(*e), static_cast<std::int32_t>(pkcsErrorNo_));
        }
        close();
        createAlertMessage(m);
        return;
    }

    // Kept for prepareContent to restore when this screen is shown again.
    a.state().setAppInfoValue(storeKey_, platform::Value(inputPassword_));
    a.changePage(a.screens().processing(processType_));
}

void CardLoginViewController::createAlertMessage(const std::optional<std::string>& message) {
    AppDelegate& a = app();
    const bool empty = !message || message->empty();
    std::vector<std::string> buttons;
    const std::string functionFailed = text("E0008");
    // Only a message containing the "E0008" text offers the OK and Cancel buttons.
    const bool question = !empty && message->find(functionFailed) != std::string::npos;
    if (question) buttons = {text("ButtonOk"), text("ButtonCancel")};
    const int answer = presentErrorAlert(message, buttons);

    // Set only by a failed local rule, so focus returns to whichever field is visible.
    if (focusFlg_) {
        becomeFirstResponder(visible(password_));
        focusFlg_ = false;
    }
    if (empty) {
        okButton()->setEnabled(true);
        return;
    }
    // The locked text, or Cancel on the question alert, closes the module and ends the run. OK on
    // the question alert asks for a reconnection instead.
    const bool locked = message->find(text(rules::lockedKey(card_))) != std::string::npos;
    if (locked || (question && answer == Alert::kSecondButton)) {
        if (a.cardModules().close) a.cardModules().close();
        a.terminate();
    } else if (question && answer == Alert::kFirstButton) {
        reConnectionFlg_ = true;
    }
    okButton()->setEnabled(true);
}

void CardLoginViewController::beforeCancelTerminate() {
    if (app().cardModules().close) app().cardModules().close();
}

}  // namespace torvane
