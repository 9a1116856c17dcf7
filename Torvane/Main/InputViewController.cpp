/*
 * Builds the frame that every input screen shares, plus the helpers its subclasses call. loadView
 * lays out a title, a width-limited form whose grid the subclass fills through buildContent, and
 * the Cancel and OK buttons. viewWillAppear then stores the screen type on the application state,
 * sets the common texts, and calls setLabelTexts and then prepareContent. Secret fields come in
 * clear/masked pairs that share one grid cell, and the check box from addCheckBox decides which
 * field of each pair is shown and read.
 */
#include "InputViewController.h"

#include <algorithm>

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "AlertPresenter.h"
#include "AppDelegate.h"
#include "ResultCodeManager.h"

namespace torvane {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

InputViewController::InputViewController(std::string suffix, std::int64_t screenType, std::int32_t unknownKinou)
    : suffix_(std::move(suffix)), screenType_(screenType), unknownKinou_(unknownKinou) {}

// Dereferences the shared delegate with no null check, so the delegate must exist before any
// screen is used.
AppDelegate& InputViewController::app() const { return *AppDelegate::shared(); }

std::string InputViewController::text(const std::string& key) const { return app().localizedString(key); }

QWidget* InputViewController::loadView() {
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 16, 24, 16);
    appTitleTextFiled_ = screenTitleLabel(root);
    appTitleTextFiled_->setObjectName("appTitleTextFiled");
    layout->addWidget(appTitleTextFiled_);
    // The stretch is 1 above the form and 2 below it, so the form sits a third of the way down the
    // spare height rather than exactly centred.
    layout->addStretch(1);

    // The form sits in the middle of the window, no wider than a line can be read.
    auto* form = new QWidget(root);
    form->setObjectName("form");
    form->setMaximumWidth(kFormWidth);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(12);
    descriptionLTextField_ = plainTextLabel(form);
    descriptionLTextField_->setObjectName("descriptionLTextField");
    formLayout->addWidget(descriptionLTextField_);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setColumnStretch(1, 1);
    formLayout->addLayout(grid);
    buildContent(form, grid);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    // Against the side stretches of 1 and 1, a stretch of 1000 gives the form nearly all the spare
    // width until kFormWidth caps it; the side stretches then split what remains and so centre the
    // form.
    centre->addWidget(form, 1000);
    centre->addStretch(1);
    layout->addLayout(centre);
    layout->addStretch(2);

    okButton_ = new QPushButton(root);
    okButton_->setObjectName("okButton");
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton(root);
    cancelButton_->setObjectName("cancelButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    layout->addLayout(buttons);
    // root is the connection context, so both connections end when the view is destroyed; the
    // lambdas capture this, so the controller must outlive the view.
    QObject::connect(okButton_, &QPushButton::clicked, root, [this] { clickOkButton(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, root, [this] { clickCancelButton(); });
    return root;
}

void InputViewController::viewWillAppear() {
    view();
    AppDelegate& a = app();
    // This is set before anything else, because presentErrorAlert reads the screen type back from
    // the state to compose the unknown-error text.
    a.state().setAppErrorScreenType(screenType_);
    a.window().setWindowTitle(q(text("WindowTitle_" + suffix_)));
    appTitleTextFiled_->setText(q(text("AppTitleLabel")));
    descriptionLTextField_->setText(q(text("DescriptionLabel_" + suffix_)));
    // The subclass's texts follow the description, and prepareContent runs last, once every text
    // is in place.
    setLabelTexts();
    okButton_->setText(q(text("ButtonOk")));
    cancelButton_->setText(q(text("ButtonCancel")));
    prepareContent();
}

QLabel* InputViewController::addLabel(QWidget* root, QGridLayout* grid, int row, const char* name) {
    QLabel* l = plainTextLabel(root);
    l->setObjectName(name);
    l->setWordWrap(false);
    grid->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLineEdit* InputViewController::addField(QWidget* root, QGridLayout* grid, int row, const char* name) {
    auto* f = new QLineEdit(root);
    f->setObjectName(name);
    grid->addWidget(f, row, 1);
    return f;
}

SecretField InputViewController::addSecret(QWidget* root, QGridLayout* grid, int row, const char* clearName,
                                           const char* maskedName, int characters) {
    SecretField s;
    s.clear = new QLineEdit(root);
    s.clear->setObjectName(clearName);
    s.masked = new QLineEdit(root);
    s.masked->setObjectName(maskedName);
    s.masked->setEchoMode(QLineEdit::Password);
    Qt::Alignment alignment;
    if (characters > 0) {
        // Room for that many digits or mask dots, whichever is wider, inside the frame.
        const QFontMetrics metrics = s.masked->fontMetrics();
        const int glyph = std::max(metrics.horizontalAdvance(QChar(u'0')), metrics.horizontalAdvance(QChar(0x25CF)));
        // The size hint's width is added for the frame and margins; for example, a glyph of 8
        // pixels, 4 characters and a hint of 20 give a width of 52 pixels.
        const int width = glyph * characters + s.masked->minimumSizeHint().width();
        s.clear->setFixedWidth(width);
        s.masked->setFixedWidth(width);
        alignment = Qt::AlignLeft | Qt::AlignVCenter;
    }
    // One cell: only one of the two is visible at a time.
    grid->addWidget(s.clear, row, 1, alignment);
    grid->addWidget(s.masked, row, 1, alignment);
    s.clear->hide();
    return s;
}

QCheckBox* InputViewController::addCheckBox(QWidget* root, QGridLayout* grid, int row) {
    // This becomes the single switch that visible and switchSecrets read; a second call replaces
    // it.
    checkBox_ = new QCheckBox(root);
    checkBox_->setObjectName("checkBox");
    grid->addWidget(checkBox_, row, 1);
    return checkBox_;
}

void InputViewController::switchSecrets(const std::vector<SecretField>& pairs) {
    // With no check box this counts as off, so every pair then shows its masked field.
    const bool on = checkBox_ && checkBox_->checkState() == Qt::Checked;
    for (const SecretField& p : pairs) {
        // The field about to appear takes the text of the one about to hide, so the typed secret
        // carries over.
        if (on) p.clear->setText(p.masked->text());
        else p.masked->setText(p.clear->text());
    }
    for (const SecretField& p : pairs) {
        p.clear->setVisible(on);
        p.masked->setVisible(!on);
    }
}

void InputViewController::showMasked(const std::vector<SecretField>& pairs) {
    for (const SecretField& p : pairs) {
        p.clear->hide();
        p.masked->show();
    }
}

QLineEdit* InputViewController::visible(const SecretField& pair) const {
    return checkBox_ && checkBox_->checkState() == Qt::Checked ? pair.clear : pair.masked;
}

std::string InputViewController::visibleText(const SecretField& pair) const {
    return visible(pair)->text().toStdString();
}

int InputViewController::presentErrorAlert(const std::optional<std::string>& message,
                                           std::vector<std::string> buttons) {
    AppDelegate& a = app();
    Alert alert;
    alert.style = Alert::Style::Critical;
    alert.title = text("AlertTitleErr");
    // An empty text is treated as no text; the composed text uses unknownKinou_ and the screen
    // type stored in viewWillAppear.
    if (!message || message->empty()) {
        alert.message = ResultCodeManager(a.state(), a.bundle())
                            .getAppErrorMessage(text("UNKNOWN_ERROR"), unknownKinou_,
                                                static_cast<std::int32_t>(a.state().appErrorScreenType()), 1);
        // The caller's buttons are dropped for the unknown-error alert.
        buttons.clear();
    } else {
        alert.message = *message;
    }
    alert.buttons = std::move(buttons);
    return a.runAlert(alert);
}

void InputViewController::becomeFirstResponder(QWidget* field) {
    if (!field) return;
    field->setFocus(Qt::OtherFocusReason);
    // firstResponder_ is a guarded pointer, so firstResponder returns null once the field is
    // destroyed.
    firstResponder_ = field;
}

void InputViewController::clickCancelButton() {
    AppDelegate& a = app();
    // OK stays disabled while the question is open, so no submission can start in the meantime.
    okButton_->setEnabled(false);
    Alert question;
    question.style = Alert::Style::Warning;
    question.message = text("Q0001");
    question.buttons = {text("ButtonOk"), text("ButtonCancel")};
    // Only the first button, ButtonOk, ends the run, and the subclass's beforeCancelTerminate hook
    // runs before that.
    if (a.runAlert(question) == Alert::kFirstButton) {
        beforeCancelTerminate();
        a.terminate();
    }
    okButton_->setEnabled(true);
}

}  // namespace torvane
