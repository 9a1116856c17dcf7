/*
 * Builds the message page and fills it when it appears, choosing one of three layouts. A long
 * message goes into a scrolling read-only text view. A message with a headline goes into two
 * labels, with the scroll view hidden. A page with no usable message or next screen becomes the
 * fallback page, which shows the unknown-error text from ResultCodeManager. The OK button quits
 * for type 1 and changes to `nextView_` for type 3. Cancel always quits, first setting ResultCode
 * to 0 when dairiCountFlg is set.
 */
#include "MessageViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "AppDelegate.h"
#include "ResultCodeManager.h"

namespace torvane {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* plainLabel(QWidget* parent) {
    QLabel* l = plainTextLabel(parent);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}
}  // namespace

MessageViewController::MessageViewController(std::int64_t oKButtonType, std::int64_t cancelButtonType,
                                             std::string setMessage, std::string registrationComplete,
                                             std::shared_ptr<ViewController> nextView)
    : oKButtonType_(oKButtonType),
      cancelButtonType_(cancelButtonType),
      setMessage_(std::move(setMessage)),
      registrationComplete_(std::move(registrationComplete)),
      nextView_(std::move(nextView)) {}

QWidget* MessageViewController::loadView() {
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);
    appTitleTextFiled_ = screenTitleLabel(root);
    appTitleTextFiled_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    RegistrationCompleteTextFiled_ = plainLabel(root);
    RegistrationCompleteTextFiled_->hide();  // shown with a headline
    getMessageTextFiled_ = plainLabel(root);
    scrollTextFiled_ = new QWidget(root);
    auto* scrollLayout = new QVBoxLayout(scrollTextFiled_);
    scrollLayout->setContentsMargins(0, 0, 0, 0);
    textview_ = new QPlainTextEdit(scrollTextFiled_);
    textview_->setReadOnly(true);
    // Lines wrap at the view's width; only a text taller than the view scrolls.
    textview_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    textview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textview_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollLayout->addWidget(textview_);
    okButton_ = new QPushButton(root);
    okButton_->setObjectName("okButton");
    cancelButton_ = new QPushButton(root);
    cancelButton_->setObjectName("cancelButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    layout->addWidget(appTitleTextFiled_);
    layout->addWidget(RegistrationCompleteTextFiled_);
    layout->addWidget(getMessageTextFiled_);
    // Stretch factor 1 gives the scroll view all spare height while it is shown.
    layout->addWidget(scrollTextFiled_, 1);
    // Takes the free height when the scroll view is hidden, so the lines stay together at the top.
    layout->addStretch(0);
    layout->addLayout(buttons);
    // `root` is the context object, so both connections end when the widget tree is destroyed.
    QObject::connect(okButton_, &QPushButton::clicked, root, [this] { clickOkButton(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, root, [this] { clickCancelButton(); });
    return root;
}

void MessageViewController::viewWillAppear() {
    AppDelegate& app = *AppDelegate::shared();
    // Must come before any outlet use, because the outlets stay null until loadView has run.
    view();
    // Set before the fallback below, which reads the screen type back from the state when it
    // composes its text.
    app.state().setAppErrorScreenType(kScreenType);
    app.window().setWindowTitle(q(app.localizedString("WindowTitle_MacCom02")));
    appTitleTextFiled_->setText(q(app.localizedString("AppTitleLabel")));

    bool fallback = false;
    // OK type 0, or type 3 with no screen to go to, would leave OK without an action, so the page
    // falls back.
    if (oKButtonType_ == 0 || (oKButtonType_ == 3 && !nextView_)) fallback = true;
    else okButton_->setText(q(app.localizedString("ButtonOk")));

    if (cancelButtonType_ != 0) cancelButton_->setText(q(app.localizedString("ButtonCancel")));
    else cancelButton_->hide();

    // A message equal to the localized unknown-error text also falls back, so that text is shown
    // the way the fallback composes it.
    if (setMessage_.empty() || setMessage_ == app.localizedString("UNKNOWN_ERROR_MESSAGE_VIEW")) {
        fallback = true;
    } else if (registrationComplete_.empty()) {
        // Raises both heights from their defaults of 120 to 180; only the scroll height is applied
        // to a widget here.
        getMessageLayoutConstraint_ = 180.0;
        scrollLayoutConstraint_ = 180.0;
        scrollTextFiled_->setMinimumHeight(static_cast<int>(scrollLayoutConstraint_));
        getMessageTextFiled_->hide();
        textview_->appendPlainText(q(setMessage_));
    } else {
        RegistrationCompleteTextFiled_->setText(q(registrationComplete_));
        RegistrationCompleteTextFiled_->show();
        getMessageTextFiled_->setText(q(setMessage_));
        getMessageTextFiled_->show();
        scrollTextFiled_->hide();
    }

    // Runs last and overrides the branches above: even a cancel button set up earlier is hidden,
    // and OK type becomes 1, so OK quits.
    if (fallback) {
        const std::string text = ResultCodeManager(app.state(), app.bundle())
                                     .getAppErrorMessage(app.localizedString("UNKNOWN_ERROR_MESSAGE_VIEW"), 6,
                                                         static_cast<std::int32_t>(app.state().appErrorScreenType()), 1);
        okButton_->setText(q(app.localizedString("ButtonOk")));
        getMessageTextFiled_->setText(q(text));
        getMessageTextFiled_->show();
        scrollTextFiled_->hide();
        oKButtonType_ = 1;
        cancelButton_->hide();
    }
}

void MessageViewController::clickOkButton() {
    AppDelegate& app = *AppDelegate::shared();
    // Disabled while the click is handled and enabled again at the end. Types other than 1 and 3
    // only toggle it.
    okButton_->setEnabled(false);
    if (oKButtonType_ == 1) {
        app.terminate();
    } else if (oKButtonType_ == 3) {
        const std::string name = nextView_ ? nextView_->className() : std::string();
        const bool cardScreen = name == "SignedCertLoginViewController" || name == "UserCertLoginViewController";
        // While a card reconnection is pending, only the two card screens are reached, wrapped by
        // pkcsConnection. Any other next screen does nothing, and the flag stays set.
        if (app.state().pkcsReConnectionFlg()) {
            if (cardScreen) app.changePage(app.pkcsConnection(nextView_));
        } else {
            app.changePage(nextView_);
            app.state().setPkcsReConnectionFlg(false);
        }
    }
    okButton_->setEnabled(true);
}

void MessageViewController::clickCancelButton() {
    AppDelegate& app = *AppDelegate::shared();
    if (app.state().dairiCountFlg()) app.state().setReceiveDataValue("ResultCode", platform::Value(0));
    app.terminate();
}

}  // namespace torvane
