#pragma once
// The two card screens: a password or PIN checked locally, then a login on the card module that
// the step before opened; the card's answer decides the alert, the reopening and the end of the
// run. On success the typed value is kept for a retry and a procedure driver takes over.

#include <cstdint>
#include <optional>
#include <string>

#include "InputRules.h"
#include "InputViewController.h"
#include "platform/Error.h"

namespace torvane {

class CardLoginViewController : public InputViewController {
public:
    void clickOkButton() override;
    void checkBoxState();

    // Sets focusFlg when a rule fails.
    std::int64_t inputParameterCheck();
    // Rule numbers only (1-3); nullopt outside them.
    std::optional<std::string> getErrorMessage(std::int64_t rule);
    // A card error code; sets pkcsErrorNo and, for some codes, reConnectionFlg. Codes outside the
    // card table (1-3 included) have no text.
    std::optional<std::string> getCardErrorMessage(std::int64_t code);
    void createAlertMessage(const std::optional<std::string>& message);

    // Outlets.
    QLabel* attentionTextField() const { return attentionTextField_; }
    QLabel* passwordLabel() const { return passwordLabel_; }
    QLineEdit* passwordTextField() const { return password_.clear; }
    QLineEdit* passwordSecureTextField() const { return password_.masked; }
    QCheckBox* checkBox() const { return InputViewController::checkBox(); }

    // Own values.
    const std::string& inputPassword() const { return inputPassword_; }
    bool reConnectionFlg() const { return reConnectionFlg_; }
    void setReConnectionFlg(bool v) { reConnectionFlg_ = v; }
    bool focusFlg() const { return focusFlg_; }
    std::int64_t pkcsErrorNo() const { return pkcsErrorNo_; }

protected:
    CardLoginViewController(rules::CardScreen card, std::string suffix, std::int64_t screenType,
                            std::int64_t processType, std::string storeKey);

    void buildContent(QWidget* root, QGridLayout* grid) override;
    void setLabelTexts() override;
    void prepareContent() override;
    void beforeCancelTerminate() override;
    // Restores the value kept by the last successful login, when the screen allows it now.
    virtual bool mayRestore() const { return true; }
    virtual void afterRestore() {}

    std::optional<platform::Error> connectModule();

    rules::CardScreen card_;
    std::int64_t processType_;
    std::string storeKey_;

private:
    QLabel* attentionTextField_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    SecretField password_;
    std::string inputPassword_;
    bool reConnectionFlg_ = false;
    bool focusFlg_ = false;
    std::int64_t pkcsErrorNo_ = 0;
};

}  // namespace torvane
