#include "AlertPresenter.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <fstream>

#include "AppResources.h"
#include "platform/PropertyList.h"

namespace torvane {

namespace {

std::vector<std::string> buttonTitles(const Alert& alert) {
    std::vector<std::string> titles = alert.buttons;
    if (titles.empty()) titles.push_back(localizedString("ButtonOk"));
    return titles;
}

// The alert as a message box; its buttons in order.
std::vector<QAbstractButton*> setUp(QMessageBox& box, const Alert& alert) {
    box.setTextFormat(Qt::PlainText);
    box.setIcon(alert.style == Alert::Style::Critical  ? QMessageBox::Critical
                 : alert.style == Alert::Style::Warning ? QMessageBox::Warning
                                                        : QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(alert.title));
    box.setText(QString::fromStdString(alert.message));
    std::vector<QAbstractButton*> buttons;
    const std::vector<std::string> titles = buttonTitles(alert);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        buttons.push_back(box.addButton(QString::fromStdString(titles[i]),
                                        i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    return buttons;
}

// The answer for the button clicked; closed without one, the last button (Cancel on a question).
int answerFor(const QAbstractButton* clicked, const std::vector<QAbstractButton*>& buttons) {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (clicked == buttons[i]) return Alert::kFirstButton + static_cast<int>(i);
    }
    return Alert::kFirstButton + static_cast<int>(buttons.size()) - 1;
}

// The size the message box takes, as it lays itself out when shown, and the free area of its
// screen.
std::pair<QSize, QSize> messageBoxSize(QWidget* parent, const Alert& alert) {
    QMessageBox probe(parent);
    setUp(probe, alert);
    probe.setAttribute(Qt::WA_DontShowOnScreen);
    probe.show();
    const QSize taken = probe.size();
    const QScreen* screen = probe.screen();
    probe.hide();
    return {taken, screen ? screen->availableGeometry().size() : taken};
}

// The alert in a dialog that keeps to `free`, its text scrolling above the buttons: where a scale
// factor or font size makes the message box larger than the screen, whose buttons would then lie
// beyond it.
int runScrolling(QWidget* parent, const Alert& alert, QSize free) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QString::fromStdString(alert.title));
    QStyle* style = dialog.style();
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    auto* icon = new QLabel;
    const int iconSize = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
    const QStyle::StandardPixmap pixmap = alert.style == Alert::Style::Critical  ? QStyle::SP_MessageBoxCritical
                                          : alert.style == Alert::Style::Warning ? QStyle::SP_MessageBoxWarning
                                                                                 : QStyle::SP_MessageBoxInformation;
    icon->setPixmap(style->standardIcon(pixmap, nullptr, &dialog).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(QString::fromStdString(alert.message));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    text->setTextInteractionFlags(
        Qt::TextInteractionFlags(style->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, &dialog)));
    row->addWidget(icon);
    row->addWidget(text, 1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);

    auto* buttonBox = new QDialogButtonBox;
    std::vector<QAbstractButton*> buttons;
    const std::vector<std::string> titles = buttonTitles(alert);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        QPushButton* b = buttonBox->addButton(QString::fromStdString(titles[i]),
                                              i == 0 ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
        if (i == 0) b->setDefault(true);
        buttons.push_back(b);
    }
    const QAbstractButton* clicked = nullptr;
    QObject::connect(buttonBox, &QDialogButtonBox::clicked, &dialog, [&](QAbstractButton* b) {
        clicked = b;
        dialog.accept();
    });
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttonBox);
    dialog.setMaximumSize(free);
    dialog.resize(dialog.sizeHint().boundedTo(free));
    dialog.exec();
    return answerFor(clicked, buttons);
}

}  // namespace

int MessageBoxAlertPresenter::runModal(const Alert& alert) {
    const auto [taken, free] = messageBoxSize(parent_, alert);
    if (taken.width() > free.width() || taken.height() > free.height()) return runScrolling(parent_, alert, free);
    QMessageBox box(parent_);
    const std::vector<QAbstractButton*> buttons = setUp(box, alert);
    box.exec();
    return answerFor(box.clickedButton(), buttons);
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
