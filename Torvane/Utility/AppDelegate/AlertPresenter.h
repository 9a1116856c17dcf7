#pragma once
// Modal alerts. The first button answers 1000, the second 1001.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Value.h"

class QWidget;

namespace torvane {

struct Alert {
    enum class Style { Critical, Warning, Informational };
    Style style = Style::Critical;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // empty: one button with the text of "ButtonOk"

    static constexpr int kFirstButton = 1000;
    static constexpr int kSecondButton = 1001;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Main thread only. Shows the alert and returns the answer.
    virtual int runModal(const Alert& alert) = 0;
};

// QMessageBox, every text shown as plain text; where it would be larger than the screen (a scale
// factor or font size), a dialog within the screen whose text scrolls.
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    explicit MessageBoxAlertPresenter(QWidget* parent = nullptr) : parent_(parent) {}
    int runModal(const Alert& alert) override;

private:
    QWidget* parent_;
};

// For tests: answers from a list (1000 once it is used up) and keeps what was shown. With a
// record path, every alert shown is also written there as a property-list array of dictionaries
// {style, title, message, answer}.
class ScriptedAlertPresenter : public AlertPresenter {
public:
    explicit ScriptedAlertPresenter(std::deque<int> answers, std::string recordPath = {});
    // Answers read from `scriptPath` (one number a line); records go to "<scriptPath>.presented".
    static std::unique_ptr<ScriptedAlertPresenter> fromFile(const std::string& scriptPath);

    int runModal(const Alert& alert) override;
    std::vector<Alert> presented() const;

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::string recordPath_;
    std::vector<Alert> presented_;
    platform::Value::Array records_;
};

}  // namespace torvane
