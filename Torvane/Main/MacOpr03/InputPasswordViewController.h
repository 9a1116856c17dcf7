/*
 * Declares the password login screen's controller, its outlet accessors and the steps of its OK
 * action, which the source file chains as clickOkButton, inputParameterCheck, getErrorMessage and
 * createAlertMessage.
 */
#pragma once
// The password login screen (screen type 3): the identification number from the request (or a
// choice of two) and the account password; a procedure driver of process type 2 logs in.

#include <optional>
#include <string>

#include "InputViewController.h"

class QComboBox;

namespace torvane {

class InputPasswordViewController : public InputViewController {
public:
    static constexpr std::int64_t kScreenType = 3;
    InputPasswordViewController() : InputViewController("MacOpr03", kScreenType, 6) {}
    std::string className() const override { return "InputPasswordViewController"; }

    void clickOkButton() override;
    // Slot for the check box's clicked signal; it swaps the visible field of the password pair.
    void checkBoxState();
    // Returns the account-password rule number for inputPassword_, or 0 when the password passes.
    std::int64_t inputParameterCheck() const;
    std::optional<std::string> getErrorMessage(std::int64_t rule) const;
    // Shows the alert, then focuses the visible password field and enables OK again.
    void createAlertMessage(const std::optional<std::string>& message);

    // Outlets.
    QLabel* attentionTextField1() const { return attentionTextField1_; }
    QLabel* attentionTextField2() const { return attentionTextField2_; }
    QLabel* userIdentificationNoLabel() const { return userIdentificationNoLabel_; }
    QLabel* passwordLabel() const { return passwordLabel_; }
    QLineEdit* userIdentificationNoTextField() const { return userIdentificationNoTextField_; }
    QComboBox* userIdentificationNoList() const { return userIdentificationNoList_; }
    QLineEdit* passwordTextField() const { return password_.clear; }
    QLineEdit* passwordSecureTextField() const { return password_.masked; }
    // Exposes the protected base accessor publicly as an outlet.
    QCheckBox* checkBox() const { return InputViewController::checkBox(); }

    // Holds the text read from the visible field at the last OK click; it is empty before any
    // click.
    const std::string& inputPassword() const { return inputPassword_; }

protected:
    void buildContent(QWidget* root, QGridLayout* grid) override;
    void setLabelTexts() override;
    void prepareContent() override;

private:
    QLabel* attentionTextField1_ = nullptr;
    QLabel* attentionTextField2_ = nullptr;
    QLabel* userIdentificationNoLabel_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* userIdentificationNoTextField_ = nullptr;
    QComboBox* userIdentificationNoList_ = nullptr;
    // The clear and masked password fields, which share one grid cell.
    SecretField password_;
    std::string inputPassword_;
};

}  // namespace torvane
