#pragma once
// The taxpayer data check screen (screen type 6): shows the tax office, identification number,
// address and name of the request for confirmation; OK opens the card's signing module and
// goes on to the signing-certificate password screen. The request data are checked before the
// screen is made (getNextView): data that break a rule give a final error page instead.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "InputViewController.h"

namespace torvane {

class UserNumCheckViewController : public InputViewController {
public:
    static constexpr std::int64_t kScreenType = 6;
    UserNumCheckViewController() : InputViewController("MacOpr06", kScreenType, 6) {}
    std::string className() const override { return "UserNumCheckViewController"; }

    // A new screen of this class when the request data pass, else the final error page. Any thread.
    std::shared_ptr<ViewController> getNextView();
    bool checkParameterUserInformation();
    std::optional<std::string> getZeimushoName() const;
    std::shared_ptr<ViewController> createErrorMessageView();
    // The text of a failed opening of the signing module; sets pkcsErrorNo.
    std::optional<std::string> getPkcsErrorMessage(std::int64_t code);
    void createAlertMessage(const std::optional<std::string>& message);

    void clickOkButton() override;

    // Outlets.
    QLabel* taxOfficeLabel() const { return taxOfficeLabel_; }
    QLabel* userIdentificationNoLabel() const { return userIdentificationNoLabel_; }
    QLabel* userLocationLabel() const { return userLocationLabel_; }
    QLabel* userNameLabel() const { return userNameLabel_; }
    QLabel* taxOfficeTextField() const { return taxOfficeTextField_; }
    QLabel* userIdentificationNoTextField() const { return userIdentificationNoTextField_; }
    QLabel* userLocationTextField() const { return userLocationTextField_; }
    QLabel* userNameTextField() const { return userNameTextField_; }
    double userLocationLayoutConstraint() const { return userLocationLayoutConstraint_; }
    double userNameTextFieldLayoutConstraint() const { return userNameTextFieldLayoutConstraint_; }

    std::int64_t pkcsErrorNo() const { return pkcsErrorNo_; }
    const std::string& appErrorMessage() const { return appErrorMessage_; }
    std::int32_t appErrorProcessName() const { return appErrorProcessName_; }

protected:
    void buildContent(QWidget* root, QGridLayout* grid) override;
    void setLabelTexts() override;
    void prepareContent() override;

private:
    QLabel* taxOfficeLabel_ = nullptr;
    QLabel* userIdentificationNoLabel_ = nullptr;
    QLabel* userLocationLabel_ = nullptr;
    QLabel* userNameLabel_ = nullptr;
    QLabel* taxOfficeTextField_ = nullptr;
    QLabel* userIdentificationNoTextField_ = nullptr;
    QLabel* userLocationTextField_ = nullptr;
    QLabel* userNameTextField_ = nullptr;
    double userLocationLayoutConstraint_ = 36.0;
    double userNameTextFieldLayoutConstraint_ = 8.0;

    std::int64_t pkcsErrorNo_ = 0;
    std::string appErrorMessage_;
    std::int32_t appErrorProcessName_ = 0;
};

}  // namespace torvane
