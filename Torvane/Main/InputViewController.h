#pragma once
// What the six input screens share: the common outlets and their texts, the error alert, the
// focus after it, the show-password switch over clear/masked field pairs, and the Cancel
// question. The rules themselves live in InputRules (no widgets).
//
// Every control carries its outlet name as its object name, so that a test script can find it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "ViewController.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace torvane {

class AppDelegate;
struct Alert;

// One secret typed in a clear field or a masked one, only one of them visible at a time.
struct SecretField {
    QLineEdit* clear = nullptr;
    QLineEdit* masked = nullptr;
};

class InputViewController : public ViewController {
public:
    std::int64_t screenType() const { return screenType_; }

    void viewWillAppear() override;
    virtual void clickOkButton() = 0;
    // The Cancel question "Q0001".
    virtual void clickCancelButton();

    // Outlets; valid once the view is loaded.
    QLabel* appTitleTextFiled() const { return appTitleTextFiled_; }
    QLabel* descriptionLTextField() const { return descriptionLTextField_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // The field last asked to become the first responder (null when none was).
    QWidget* firstResponder() const { return firstResponder_.data(); }

protected:
    // The widest the form between the title and the buttons grows.
    static constexpr int kFormWidth = 520;

    // `suffix` "MacOpr01".."MacOpr06"; `unknownKinou` the kinou number of the unknown-error text.
    InputViewController(std::string suffix, std::int64_t screenType, std::int32_t unknownKinou);

    QWidget* loadView() override;
    // Adds the screen's own controls between the description and the buttons.
    virtual void buildContent(QWidget* root, QGridLayout* grid) = 0;
    // The screen's labels and check box title, set after the description (step 3 of the preparation).
    virtual void setLabelTexts() {}
    // The rest of the preparation: screen content, field visibility, restored values, flags.
    virtual void prepareContent() {}

    // The error alert's core: critical, titled "AlertTitleErr"; a missing or empty text becomes the
    // composed unknown-error text. Returns the answer (1000 the first button).
    int presentErrorAlert(const std::optional<std::string>& message, std::vector<std::string> buttons = {});
    // Asks the field to become the first responder.
    void becomeFirstResponder(QWidget* field);

    // Text of a message key.
    std::string text(const std::string& key) const;
    AppDelegate& app() const;

    // Controls made here. Names are the outlets' names.
    QLabel* addLabel(QWidget* root, QGridLayout* grid, int row, const char* name);
    QLineEdit* addField(QWidget* root, QGridLayout* grid, int row, const char* name);
    // `characters` > 0 gives both fields the width of that many characters, at the cell's left.
    SecretField addSecret(QWidget* root, QGridLayout* grid, int row, const char* clearName, const char* maskedName,
                          int characters = 0);
    QCheckBox* addCheckBox(QWidget* root, QGridLayout* grid, int row);

    // The show-password switch over `pairs`: all copies first, then all visibility changes.
    void switchSecrets(const std::vector<SecretField>& pairs);
    // Hides every clear field and shows every masked one.
    void showMasked(const std::vector<SecretField>& pairs);
    // The field of a pair that is visible now (the clear one while the check box is on).
    QLineEdit* visible(const SecretField& pair) const;
    std::string visibleText(const SecretField& pair) const;
    QCheckBox* checkBox() const { return checkBox_; }

    std::string suffix_;
    std::int64_t screenType_;
    std::int32_t unknownKinou_;

private:
    QLabel* appTitleTextFiled_ = nullptr;
    QLabel* descriptionLTextField_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QCheckBox* checkBox_ = nullptr;
    QPointer<QWidget> firstResponder_;

protected:
    // Called by the Cancel question before the application is asked to end (card screens close their module).
    virtual void beforeCancelTerminate() {}
};

}  // namespace torvane
