#pragma once
// The message screen: a finished text with at most two buttons. OK type 1 quits, 3 goes on to the
// next screen; a page without a usable message or next screen becomes the fallback page (the
// unknown-error text with its code, OK quits). Cancel quits.

#include <cstdint>
#include <memory>
#include <string>

#include "ViewController.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace torvane {

class MessageViewController : public ViewController {
public:
    static constexpr std::int64_t kScreenType = 8;

    MessageViewController(std::int64_t oKButtonType, std::int64_t cancelButtonType, std::string setMessage,
                          std::string registrationComplete, std::shared_ptr<ViewController> nextView);

    std::string className() const override { return "MessageViewController"; }

    std::int64_t oKButtonType() const { return oKButtonType_; }
    std::int64_t cancelButtonType() const { return cancelButtonType_; }
    const std::string& setMessage() const { return setMessage_; }
    const std::string& registrationComplete() const { return registrationComplete_; }
    const std::shared_ptr<ViewController>& nextView() const { return nextView_; }

    void viewWillAppear() override;
    void clickOkButton();
    void clickCancelButton();

    // Outlets (valid once the view is loaded).
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* appTitleTextFiled() const { return appTitleTextFiled_; }
    QLabel* getMessageTextFiled() const { return getMessageTextFiled_; }
    QLabel* RegistrationCompleteTextFiled() const { return RegistrationCompleteTextFiled_; }
    QWidget* scrollTextFiled() const { return scrollTextFiled_; }
    QPlainTextEdit* textview() const { return textview_; }
    double getMessageLayoutConstraint() const { return getMessageLayoutConstraint_; }
    double scrollLayoutConstraint() const { return scrollLayoutConstraint_; }

protected:
    QWidget* loadView() override;

private:
    std::int64_t oKButtonType_;
    std::int64_t cancelButtonType_;
    std::string setMessage_;
    std::string registrationComplete_;
    std::shared_ptr<ViewController> nextView_;

    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* appTitleTextFiled_ = nullptr;
    QLabel* getMessageTextFiled_ = nullptr;
    QLabel* RegistrationCompleteTextFiled_ = nullptr;
    QWidget* scrollTextFiled_ = nullptr;
    QPlainTextEdit* textview_ = nullptr;
    double getMessageLayoutConstraint_ = 120.0;
    double scrollLayoutConstraint_ = 120.0;
};

}  // namespace torvane
