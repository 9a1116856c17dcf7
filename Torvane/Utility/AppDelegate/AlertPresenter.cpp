#include "AlertPresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <fstream>

#include "AppResources.h"
#include "platform/PropertyList.h"

namespace torvane {

int MessageBoxAlertPresenter::runModal(const Alert& alert) {
    QMessageBox box(parent_);
    box.setTextFormat(Qt::PlainText);
    box.setIcon(alert.style == Alert::Style::Critical  ? QMessageBox::Critical
                 : alert.style == Alert::Style::Warning ? QMessageBox::Warning
                                                        : QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(alert.title));
    box.setText(QString::fromStdString(alert.message));
    std::vector<std::string> titles = alert.buttons;
    if (titles.empty()) titles.push_back(localizedString("ButtonOk"));
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        buttons.push_back(box.addButton(QString::fromStdString(titles[i]),
                                        i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return Alert::kFirstButton + static_cast<int>(i);
    }
    // Closed without a button: the last button (Cancel on a question).
    return Alert::kFirstButton + static_cast<int>(buttons.size()) - 1;
}

ScriptedAlertPresenter::ScriptedAlertPresenter(std::deque<int> answers, std::string recordPath)
    : answers_(std::move(answers)), recordPath_(std::move(recordPath)) {}

std::unique_ptr<ScriptedAlertPresenter> ScriptedAlertPresenter::fromFile(const std::string& scriptPath) {
    std::deque<int> answers;
    std::ifstream in(scriptPath);
    int a = 0;
    while (in >> a) answers.push_back(a == Alert::kSecondButton ? a : Alert::kFirstButton);
    return std::make_unique<ScriptedAlertPresenter>(std::move(answers), scriptPath + ".presented");
}

int ScriptedAlertPresenter::runModal(const Alert& alert) {
    std::lock_guard<std::mutex> lock(mutex_);
    int answer = Alert::kFirstButton;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    presented_.push_back(alert);
    if (!recordPath_.empty()) {
        const char* style = alert.style == Alert::Style::Critical  ? "critical"
                            : alert.style == Alert::Style::Warning ? "warning"
                                                                   : "informational";
        records_.push_back(platform::Value(platform::Value::Dictionary{
            {"style", platform::Value(style)},
            {"title", platform::Value(alert.title)},
            {"message", platform::Value(alert.message)},
            {"answer", platform::Value(answer)}}));
        platform::plist::writeFile(recordPath_, platform::Value(records_));
    }
    return answer;
}

std::vector<Alert> ScriptedAlertPresenter::presented() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return presented_;
}

}  // namespace torvane
