#pragma once
// The password change screen (screen type 4): current, new and repeated password under one
// show-password switch; a procedure driver of process type 3 sends the change.

#include <optional>
#include <string>

#include "InputViewController.h"

namespace torvane {

class ChangePasswordViewController : public InputViewController {
public:
    static constexpr std::int64_t kScreenType = 4;
    ChangePasswordViewController() : InputViewController("MacOpr04", kScreenType, 4) {}
    std::string className() const override { return "ChangePasswordViewController"; }

    void clickOkButton() override;
    void checkBoxState();
    // Sets returnFocus when a rule fails.
    std::int64_t inputParameterCheck();
    std::optional<std::string> getErrorMessage(std::int64_t code) const;
    void createAlertMessage(const std::optional<std::string>& message);

    // Outlets.
    QLabel* correntPasswordLabel() const { return correntPasswordLabel_; }
    QLabel* updatePasswordLabel() const { return updatePasswordLabel_; }
    QLabel* checkUpdatePasswordLabel() const { return checkUpdatePasswordLabel_; }
    QLineEdit* correntPasswordSecureTextField() const { return corrent_.masked; }
    QLineEdit* correntPasswordTextField() const { return corrent_.clear; }
    QLineEdit* updatePasswordSecureTextField() const { return update_.masked; }
    QLineEdit* updatePasswordTextField() const { return update_.clear; }
    QLineEdit* checkUpdatePasswordSecureTextField() const { return checkUpdate_.masked; }
    QLineEdit* checkUpdatePasswordTextField() const { return checkUpdate_.clear; }
    QCheckBox* checkBox() const { return InputViewController::checkBox(); }

    std::int64_t returnFocus() const { return returnFocus_; }
    void setReturnFocus(std::int64_t v) { returnFocus_ = v; }

protected:
    void buildContent(QWidget* root, QGridLayout* grid) override;
    void setLabelTexts() override;
    void prepareContent() override;

private:
    QLabel* correntPasswordLabel_ = nullptr;
    QLabel* updatePasswordLabel_ = nullptr;
    QLabel* checkUpdatePasswordLabel_ = nullptr;
    SecretField corrent_, update_, checkUpdate_;
    std::string inputCorrentPassword_, inputUpdatePassword_, inputCheckUpdatePassword_;
    std::int64_t returnFocus_ = 0;
};

}  // namespace torvane
