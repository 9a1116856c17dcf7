#pragma once
// The number registration screen (screen type 5): a six-digit number and a name of half-width
// characters; a procedure driver of process type 4 registers them.

#include <optional>
#include <string>

#include "InputViewController.h"

namespace torvane {

class AuthNumRegisterViewController : public InputViewController {
public:
    static constexpr std::int64_t kScreenType = 5;
    AuthNumRegisterViewController() : InputViewController("MacOpr05", kScreenType, 1) {}
    std::string className() const override { return "AuthNumRegisterViewController"; }

    void clickOkButton() override;
    void clickHelpButton();
    // Sets returnFocus when a rule fails.
    std::int64_t inputParameterCheck();
    std::optional<std::string> getErrorMessage(std::int64_t code) const;
    void createAlertMessage(const std::optional<std::string>& message);

    // Outlets.
    QLabel* authNumLabel() const { return authNumLabel_; }
    QLabel* userNameLabel() const { return userNameLabel_; }
    QLineEdit* authNumTextField() const { return authNumTextField_; }
    QLineEdit* userNameTextField() const { return userNameTextField_; }
    QPushButton* helpButton() const { return helpButton_; }

    std::int64_t returnFocus() const { return returnFocus_; }
    void setReturnFocus(std::int64_t v) { returnFocus_ = v; }

protected:
    void buildContent(QWidget* root, QGridLayout* grid) override;
    void setLabelTexts() override;
    void prepareContent() override;

private:
    QLabel* authNumLabel_ = nullptr;
    QLabel* userNameLabel_ = nullptr;
    QLineEdit* authNumTextField_ = nullptr;
    QLineEdit* userNameTextField_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    std::int64_t returnFocus_ = 0;
};

}  // namespace torvane
