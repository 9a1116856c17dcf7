// The input screens in one process (offscreen): the common pattern on all six, each screen's OK
// reaching its procedure driver's first request at the filing-server peer, the card screens on
// SoftHSM2 cards through the fault-injecting module, the taxpayer data check, and a picture of
// each screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <sstream>

#include "AppDelegate.h"
#include "AuthNumRegisterViewController.h"
#include "ChangePasswordViewController.h"
#include "FilingServerPeer.h"
#include "InputPasswordViewController.h"
#include "LayoutFaults.h"
#include "MessageViewController.h"
#include "NetworkManager.h"
#include "ProcessingViewController.h"
#include "ServerExchange.h"
#include "SignedCertLoginViewController.h"
#include "SoftHsmCard.h"
#include "OffscreenApp.h"
#include "TempDir.h"
#include "UserCertLoginViewController.h"
#include "UserNumCheckViewController.h"

using platform::Value;
using D = Value::Dictionary;
using namespace torvane;

namespace {

QApplication& application() { return testsupport::offscreenApplication(); }

using testsupport::pumpUntil;
using testsupport::pump;

// Answers alerts from a list (1000 once it is used up) and keeps them.
class Presenter : public AlertPresenter {
public:
    int runModal(const Alert& alert) override {
        shown.push_back(alert);
        int a = Alert::kFirstButton;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        return a;
    }
    std::deque<int> answers;
    std::vector<Alert> shown;
};

// A procedure driver that notes when its first reply has been handled, so that no reply is still
// on its way when a run ends.
class NotingDriver : public ProcessingViewController {
public:
    using ProcessingViewController::ProcessingViewController;
    void completeXMLParseArray(const ReplyPairList&) override { replied = true; }
    std::atomic<bool> replied{false};
};

using testsupport::ScopedEnv;

testpeer::FilingServerPeer& peer() {
    EXPECT_TRUE(testpeer::sharedFilingServer().up) << testpeer::sharedFilingServer().error;
    return testpeer::sharedFilingServer().peer;
}

std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::string all = testsupport::readFile(file), line;
    for (char c : all) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + v;
    return out;
}

// One run: state, window and delegate with the program's card modules, every server address on
// the peer, the cards of SoftHSM2 behind the fault-injecting module.
class Screens : public ::testing::Test {
protected:
    // Tests whose drivers talk to the filing server put every address on the peer.
    virtual bool usesServer() const { return false; }

    void SetUp() override {
        if (usesServer()) {
            peer().script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
            peer().writeTorvaneResources(resources.path());
        } else {
            std::filesystem::copy(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources", resources.path(),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        }
        AppDelegate::Parts parts;
        parts.window = &window;
        auto p = std::make_unique<Presenter>();
        presenter = p.get();
        parts.alerts = std::move(p);
        parts.cardModules = defaultCardModules();
        parts.userDefaults = UserDefaults::atPath(dir.path() / "suite.plist");
        parts.bundle = &bundle;
        parts.state = &state;
        parts.processId = 4242;
        parts.screens.processing = [this](std::int64_t type) {
            auto d = std::make_shared<NotingDriver>(type);
            drivers.push_back(d);
            return d;
        };
        delegate = std::make_unique<AppDelegate>(std::move(parts));
        connectServerExchange(*delegate);
        if (usesServer()) {
            NetworkSettings settings = NetworkManager::sharedInstance().settings();
            settings.extraCaFile = peer().caFile();
            NetworkManager::sharedInstance().setSettings(settings);
        }
        NetworkManager::sharedInstance().updateShareData(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        state.reset();
        state.setSendDataDic({{"AppProcessing", Value("20")}, {"TransmissionType", Value("0")}});
    }
    // Waits until every driver that was shown has handled its reply.
    void settle() {
        for (auto& d : drivers) {
            if (d->isViewLoaded()) {
                EXPECT_TRUE(pumpUntil([&] { return d->replied.load(); })) << d->currentScreenType();
            }
        }
        drivers.clear();
    }
    void TearDown() override {
        settle();
        delegate->cardModules().close();
        while (!env.empty()) env.pop_back();
        unsetenv("NORVO_PKCS11_FAULT");
        NetworkManager::sharedInstance().setDelagete({});
        delegate.reset();
        pump();
    }

    std::string text(const std::string& key) const { return bundle.localizedString(key); }
    std::shared_ptr<ViewController> shown() const { return window.contentViewController(); }

    template <typename T>
    std::shared_ptr<T> show(std::shared_ptr<T> screen) {
        delegate->changePage(screen);
        EXPECT_TRUE(pumpUntil([&] { return shown() == screen; }));
        return screen;
    }
    // Waits for the screen that replaces `current`.
    std::shared_ptr<ViewController> next(const std::shared_ptr<ViewController>& current) {
        EXPECT_TRUE(pumpUntil([&] { return shown() != current; }));
        return shown();
    }

    // The signing or authentication card, reached through the fault module that logs its calls.
    void useCard(bool signing) {
        if (!env.empty()) return;
        // Made only for the tests that use a card.
        card.emplace(signing ? cardtest::SoftHsmCard::signCard(dir.path()) : cardtest::SoftHsmCard::authCard(dir.path()));
        env.emplace_back(std::make_unique<ScopedEnv>("SOFTHSM2_CONF", card->config()));
        env.emplace_back(std::make_unique<ScopedEnv>(signing ? "NORVO_PKCS11_JPKIPKCS11SIGN" : "NORVO_PKCS11_JPKIPKCS11AUTH",
                                                     cardtest::faultModule()));
        env.emplace_back(std::make_unique<ScopedEnv>("NORVO_PKCS11_FAULT_LOG", callLog));
        fault("");
    }
    void fault(const std::string& f) { setenv("NORVO_PKCS11_FAULT", f.c_str(), 1); }
    std::vector<std::string> calls() const { return lines(callLog); }
    long count(const std::string& call) const {
        auto c = calls();
        return std::count_if(c.begin(), c.end(), [&](const std::string& l) { return l.rfind(call, 0) == 0; });
    }
    // Finalised last, or its initialisation was the call that failed last.
    bool moduleClosed() const {
        auto c = calls();
        return !c.empty() && (c.back() == "C_Finalize" || c.back().rfind("C_Initialize", 0) == 0);
    }

    bool applicationReady = (application(), true);  // before any widget
    testsupport::TempDir dir;
    testsupport::TempDir resources;
    platform::Bundle bundle{resources.path()};
    AppState state;
    MainWindow window;
    Presenter* presenter = nullptr;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<std::shared_ptr<NotingDriver>> drivers;
    std::optional<cardtest::SoftHsmCard> card;
    std::string callLog = dir.file("calls");
    std::vector<std::unique_ptr<ScopedEnv>> env;
};

// A run whose procedure drivers reach the filing-server peer.
class ServerScreens : public Screens {
protected:
    bool usesServer() const override { return true; }
};

// Each screen, made fresh.
struct Maker {
    const char* name;
    std::function<std::shared_ptr<InputViewController>()> make;
};
const std::vector<Maker>& makers() {
    static const std::vector<Maker> m = {
        {"SignedCertLoginViewController", [] { return std::make_shared<SignedCertLoginViewController>(); }},
        {"UserCertLoginViewController", [] { return std::make_shared<UserCertLoginViewController>(); }},
        {"InputPasswordViewController", [] { return std::make_shared<InputPasswordViewController>(); }},
        {"ChangePasswordViewController", [] { return std::make_shared<ChangePasswordViewController>(); }},
        {"AuthNumRegisterViewController", [] { return std::make_shared<AuthNumRegisterViewController>(); }},
        {"UserNumCheckViewController", [] { return std::make_shared<UserNumCheckViewController>(); }},
    };
    return m;
}

QString label(const std::shared_ptr<ViewController>& s, const char* name) {
    auto* l = s->view()->findChild<QLabel*>(name);
    return l ? l->text() : QString("<missing %1>").arg(name);
}

// ---- the pattern on all six screens ----

TEST_F(Screens, PreparationSetsTypeTitleAndTexts) {
    const std::map<std::string, std::vector<std::pair<const char*, const char*>>> labels = {
        {"SignedCertLoginViewController", {{"attentionTextField", "AttentionLabel_MacOpr01"}, {"passwordLabel", "LabelPassword"}}},
        {"UserCertLoginViewController", {{"attentionTextField", "AttentionLabel_MacOpr02"}, {"passwordLabel", "LabelPassword"}}},
        {"InputPasswordViewController",
         {{"attentionTextField1", "AttentionLabel1_MacOpr03"}, {"attentionTextField2", "AttentionLabel2_MacOpr03"},
          {"userIdentificationNoLabel", "UserIdentificationNo"}, {"passwordLabel", "Label1_MacOpr03"}}},
        {"ChangePasswordViewController",
         {{"correntPasswordLabel", "Label2_MacOpr04"}, {"updatePasswordLabel", "Label1_MacOpr04"},
          {"checkUpdatePasswordLabel", "Label3_MacOpr04"}}},
        {"AuthNumRegisterViewController", {{"authNumLabel", "Label1_MacOpr05"}, {"userNameLabel", "Label2_MacOpr05"}}},
        {"UserNumCheckViewController",
         {{"taxOfficeLabel", "Label1_MacOpr06"}, {"userIdentificationNoLabel", "UserIdentificationNo"},
          {"userLocationLabel", "Label3_MacOpr06"}, {"userNameLabel", "Label4_MacOpr06"}}},
    };
    const std::map<std::string, const char*> checkBoxTitle = {{"SignedCertLoginViewController", "CheckBoxPassword"},
                                                              {"UserCertLoginViewController", "CheckBoxPassword"},
                                                              {"InputPasswordViewController", "CheckBoxAnsyouNo"},
                                                              {"ChangePasswordViewController", "CheckBoxAnsyouNo"}};
    int type = 0;
    for (const Maker& m : makers()) {
        SCOPED_TRACE(m.name);
        ++type;
        auto s = show(m.make());
        const std::string suffix = "MacOpr0" + std::to_string(type);
        EXPECT_EQ(state.appErrorScreenType(), s->screenType());
        EXPECT_EQ(window.windowTitle().toStdString(), text("WindowTitle_" + suffix));
        EXPECT_EQ(s->appTitleTextFiled()->text().toStdString(), text("AppTitleLabel"));
        EXPECT_EQ(s->descriptionLTextField()->text().toStdString(), text("DescriptionLabel_" + suffix));
        EXPECT_EQ(s->okButton()->text().toStdString(), text("ButtonOk"));
        EXPECT_EQ(s->cancelButton()->text().toStdString(), text("ButtonCancel"));
        EXPECT_TRUE(s->okButton()->isEnabled());
        for (const auto& [outlet, key] : labels.at(m.name)) {
            EXPECT_EQ(label(s, outlet).toStdString(), text(key)) << outlet;
        }
        auto* box = s->view()->findChild<QCheckBox*>("checkBox");
        if (checkBoxTitle.count(m.name)) {
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text().toStdString(), text(checkBoxTitle.at(m.name)));
            // Masked fields shown, clear ones hidden.
            for (QLineEdit* f : s->view()->findChildren<QLineEdit*>()) {
                const bool masked = f->echoMode() == QLineEdit::Password;
                if (f->objectName().endsWith("TextField") && f->objectName().contains("assword")) {
                    EXPECT_EQ(f->isVisibleTo(s->view()), masked) << f->objectName().toStdString();
                }
            }
        } else {
            EXPECT_FALSE(box);
        }
    }
}

TEST_F(Screens, ShowPasswordSwitchCarriesTheText) {
    struct Case {
        std::shared_ptr<InputViewController> screen;
        std::vector<std::pair<const char*, const char*>> pairs;  // masked, clear
    };
    const std::vector<Case> cases = {
        {std::make_shared<SignedCertLoginViewController>(), {{"passwordSecureTextField", "passwordTextField"}}},
        {std::make_shared<UserCertLoginViewController>(), {{"passwordSecureTextField", "passwordTextField"}}},
        {std::make_shared<InputPasswordViewController>(), {{"passwordSecureTextField", "passwordTextField"}}},
        {std::make_shared<ChangePasswordViewController>(),
         {{"correntPasswordSecureTextField", "correntPasswordTextField"},
          {"updatePasswordSecureTextField", "updatePasswordTextField"},
          {"checkUpdatePasswordSecureTextField", "checkUpdatePasswordTextField"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen->className());
        auto s = show(c.screen);
        QWidget* v = s->view();
        auto* box = v->findChild<QCheckBox*>("checkBox");
        int i = 0;
        for (const auto& [masked, clear] : c.pairs) v->findChild<QLineEdit*>(masked)->setText(QString("typed%1").arg(++i));
        box->click();
        i = 0;
        for (const auto& [masked, clear] : c.pairs) {
            auto* cf = v->findChild<QLineEdit*>(clear);
            EXPECT_TRUE(cf->isVisibleTo(v));
            EXPECT_FALSE(v->findChild<QLineEdit*>(masked)->isVisibleTo(v));
            EXPECT_EQ(cf->text(), QString("typed%1").arg(++i));
            cf->setText(cf->text() + "x");
        }
        box->click();
        i = 0;
        for (const auto& [masked, clear] : c.pairs) {
            auto* mf = v->findChild<QLineEdit*>(masked);
            EXPECT_TRUE(mf->isVisibleTo(v));
            EXPECT_FALSE(v->findChild<QLineEdit*>(clear)->isVisibleTo(v));
            EXPECT_EQ(mf->text(), QString("typed%1x").arg(++i));
        }
    }
}

TEST_F(Screens, EmptyAlertTextShowsTheUnknownErrorWithTheScreensCode) {
    struct Case {
        std::function<void(const std::shared_ptr<InputViewController>&)> alert;
        const char* code;
    };
    auto call = []<typename T>(T*) {
        return [](const std::shared_ptr<InputViewController>& s) { std::static_pointer_cast<T>(s)->createAlertMessage(std::string()); };
    };
    const Case cases[] = {
        {call((SignedCertLoginViewController*)nullptr), "TA-EM206101"},
        {call((UserCertLoginViewController*)nullptr), "TA-EM206201"},
        {call((InputPasswordViewController*)nullptr), "TA-EM206301"},
        {call((ChangePasswordViewController*)nullptr), "TA-EM204401"},
        {call((AuthNumRegisterViewController*)nullptr), "TA-EM201501"},
        {call((UserNumCheckViewController*)nullptr), "TA-EM206601"},
    };
    for (std::size_t i = 0; i < makers().size(); ++i) {
        SCOPED_TRACE(makers()[i].name);
        state.reset();
        auto s = show(makers()[i].make());
        presenter->shown.clear();
        s->okButton()->setEnabled(false);
        cases[i].alert(s);
        ASSERT_EQ(presenter->shown.size(), 1u);
        const Alert& a = presenter->shown[0];
        EXPECT_EQ(a.style, Alert::Style::Critical);
        EXPECT_EQ(a.title, text("AlertTitleErr"));
        EXPECT_EQ(a.message, text("UNKNOWN_ERROR") + "\n（" + cases[i].code + "）");
        EXPECT_TRUE(a.buttons.empty());
        EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(), text("UNKNOWN_ERROR") + "<BR>（" + cases[i].code + "）");
        EXPECT_TRUE(s->okButton()->isEnabled());
        EXPECT_FALSE(delegate->terminateRequested());
    }
}

TEST_F(Screens, CancelAsksAndEndsOnlyOnTheFirstButton) {
    useCard(false);
    for (const Maker& m : makers()) {
        SCOPED_TRACE(m.name);
        auto s = show(m.make());
        // Second button: the screen stays as it was.
        presenter->shown.clear();
        presenter->answers = {Alert::kSecondButton};
        s->cancelButton()->click();
        ASSERT_EQ(presenter->shown.size(), 1u);
        EXPECT_EQ(presenter->shown[0].message, text("Q0001"));
        EXPECT_EQ(presenter->shown[0].buttons, (std::vector<std::string>{text("ButtonOk"), text("ButtonCancel")}));
        EXPECT_FALSE(delegate->terminateRequested());
        EXPECT_TRUE(s->okButton()->isEnabled());
    }
    // First button on a card screen: the module is closed, then the run ends.
    ASSERT_FALSE(delegate->cardModules().connectAuth());
    auto s = show(std::make_shared<UserCertLoginViewController>());
    s->cancelButton()->click();
    EXPECT_TRUE(delegate->terminateRequested());
    EXPECT_TRUE(moduleClosed());
}

TEST_F(Screens, RetryShowingRestoresWhatWasTyped) {
    state.setSendDataDic({{"NouzeiSyomeiFlg", Value("1")}, {"TaxAccountantNo", Value("T-1")}, {"UserNo", Value("U-1")}});
    struct Case {
        std::shared_ptr<InputViewController> screen;
        D appInfo;
        std::vector<std::pair<const char*, const char*>> fields;  // field, expected text
        D left;                                                    // appInfoDic afterwards
    };
    const std::vector<Case> cases = {
        {std::make_shared<UserCertLoginViewController>(), {{"UserCertLoginPasswordKey", Value("1234")}},
         {{"passwordSecureTextField", "1234"}}, {}},
        {std::make_shared<SignedCertLoginViewController>(), {{"SignedCertLoginPasswordKey", Value("abc123")}},
         {{"passwordSecureTextField", "abc123"}}, {}},
        {std::make_shared<InputPasswordViewController>(),
         {{"inputPasswordUserIdentificationNoListKey", Value("UserNo")}, {"inputPasswordPasswordKey", Value("abcd1234")}},
         {{"passwordSecureTextField", "abcd1234"}}, {{"inputPasswordUserIdentificationNoListKey", Value("UserNo")}}},
        {std::make_shared<ChangePasswordViewController>(),
         {{"ChangePasswordCorrentPasswordKey", Value("old12345")}, {"ChangePasswordUpdatePasswordKey", Value("new12345")}},
         {{"correntPasswordSecureTextField", "old12345"}, {"updatePasswordSecureTextField", "new12345"},
          {"checkUpdatePasswordSecureTextField", ""}},
         {{"ChangePasswordCorrentPasswordKey", Value("old12345")}, {"ChangePasswordUpdatePasswordKey", Value("new12345")}}},
        {std::make_shared<AuthNumRegisterViewController>(),
         {{"AuthNumRegisterAuthNumKey", Value("012345")}, {"AuthNumRegisterUserNameKey", Value("ﾀﾛｳ")}},
         {{"authNumTextField", "012345"}, {"userNameTextField", "ﾀﾛｳ"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen->className());
        state.setAppInfoDic(c.appInfo);
        auto s = show(c.screen);
        for (const auto& [field, expected] : c.fields) {
            EXPECT_EQ(s->view()->findChild<QLineEdit*>(field)->text().toStdString(), expected) << field;
        }
        EXPECT_EQ(state.appInfoDic(), c.left);
    }
    // The list of two numbers selects the recorded kind.
    auto login = std::static_pointer_cast<InputPasswordViewController>(cases[2].screen);
    EXPECT_TRUE(login->userIdentificationNoList()->isVisibleTo(login->view()));
    EXPECT_FALSE(login->userIdentificationNoTextField()->isVisibleTo(login->view()));
    EXPECT_EQ(login->userIdentificationNoList()->count(), 2);
    EXPECT_EQ(login->userIdentificationNoList()->currentText().toStdString(), "U-1");

    // A second showing finds nothing stored.
    state.setAppInfoDic({});
    auto again = show(std::make_shared<UserCertLoginViewController>());
    EXPECT_EQ(again->passwordSecureTextField()->text().toStdString(), "");

    // The signing password stays stored while the screen is to start empty; that request is used once.
    state.setAppInfoDic({{"SignedCertLoginPasswordKey", Value("abc123")}});
    state.setScreenCleanFlg(true);
    auto clean = show(std::make_shared<SignedCertLoginViewController>());
    EXPECT_EQ(clean->passwordSecureTextField()->text().toStdString(), "");
    EXPECT_FALSE(state.screenCleanFlg());
    EXPECT_EQ(state.appInfoValue("SignedCertLoginPasswordKey"), Value("abc123"));
}

// A failed rule: its text bare, nothing stored, the focus on the field the rule names, OK enabled.
TEST_F(Screens, FailedRulesAlertAndFocus) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<InputViewController>()> make;
        std::vector<std::pair<const char*, std::string>> typed;
        bool checkBoxOn;
        const char* key;
        const char* focus;
    };
    const Case cases[] = {
        {"signing password with a symbol", makers()[0].make, {{"passwordSecureTextField", "abc-123"}}, false, "I0015",
         "passwordSecureTextField"},
        {"signing password too short, shown", makers()[0].make, {{"passwordSecureTextField", "abc12"}}, true, "I0016",
         "passwordTextField"},
        {"PIN of three digits", makers()[1].make, {{"passwordSecureTextField", "123"}}, false, "I0018",
         "passwordSecureTextField"},
        {"PIN in full-width digits", makers()[1].make, {{"passwordSecureTextField", "１２３４"}}, false, "I0017",
         "passwordSecureTextField"},
        {"empty PIN", makers()[1].make, {}, false, "I0034", "passwordSecureTextField"},
        {"login password without digit", makers()[2].make, {{"passwordSecureTextField", "abcdefgh"}}, true, "I0022",
         "passwordTextField"},
        {"empty login password", makers()[2].make, {}, false, "I0034", "passwordSecureTextField"},
        {"new password equal to current", makers()[3].make,
         {{"correntPasswordSecureTextField", "abcd1234"}, {"updatePasswordSecureTextField", "abcd1234"}}, false,
         "I0028", "updatePasswordSecureTextField"},
        {"current password short", makers()[3].make, {{"correntPasswordSecureTextField", "abc1234"}}, true, "I0020",
         "correntPasswordTextField"},
        {"confirmation differs", makers()[3].make,
         {{"correntPasswordSecureTextField", "abcd1234"}, {"updatePasswordSecureTextField", "wxyz9876"}}, false,
         "I0029", "updatePasswordSecureTextField"},
        {"number of five digits", makers()[4].make, {{"authNumTextField", "12345"}, {"userNameTextField", "ﾀﾛｳ"}},
         false, "I0031", "authNumTextField"},
        {"name in lower case", makers()[4].make, {{"authNumTextField", "123456"}, {"userNameTextField", "taro"}}, false,
         "I0033", "userNameTextField"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.setAppInfoDic({});
        auto s = show(c.make());
        QWidget* v = s->view();
        for (const auto& [field, value] : c.typed) v->findChild<QLineEdit*>(field)->setText(QString::fromStdString(value));
        if (c.checkBoxOn) v->findChild<QCheckBox*>("checkBox")->click();
        presenter->shown.clear();
        s->okButton()->click();
        ASSERT_EQ(presenter->shown.size(), 1u);
        EXPECT_EQ(presenter->shown[0].message, text(c.key));
        EXPECT_EQ(presenter->shown[0].title, text("AlertTitleErr"));
        EXPECT_EQ(presenter->shown[0].style, Alert::Style::Critical);
        ASSERT_TRUE(s->firstResponder());
        EXPECT_EQ(s->firstResponder()->objectName().toStdString(), c.focus);
        EXPECT_TRUE(s->okButton()->isEnabled());
        EXPECT_TRUE(state.appInfoDic().empty());
        EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(), "");  // rule texts are not recorded
        pump();
        EXPECT_EQ(shown(), s);
    }
}

TEST_F(Screens, HelpShowsItsTextAndChangesNothing) {
    auto s = show(std::make_shared<AuthNumRegisterViewController>());
    s->authNumTextField()->setText("12");
    s->helpButton()->click();
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].title, text("HelpAlertTitle"));
    EXPECT_EQ(presenter->shown[0].message, text("HelpAlertBody"));
    EXPECT_EQ(s->authNumTextField()->text(), "12");
    EXPECT_EQ(s->returnFocus(), 0);
    EXPECT_TRUE(s->okButton()->isEnabled());
}

// ---- OK leads to the procedure driver, whose first request reaches the filing server ----

// The password login offers only the numbers the request carries; with none, OK shows the
// screen's error and logs nobody in.
TEST_F(ServerScreens, PasswordLoginOffersOnlyTheNumbersGiven) {
    struct Case {
        const char* name;
        D request;
        std::vector<std::string> list;  // the list's entries; empty: the list is not offered
        std::string kind;               // the kind recorded by OK; empty: OK shows the error
    };
    const auto request = [](D numbers) {
        numbers.insert({{"AppProcessing", Value("20")}, {"TransmissionType", Value("0")}});
        return numbers;
    };
    const Case cases[] = {
        {"choice without the accountant", request({{"NouzeiSyomeiFlg", Value("1")}, {"UserNo", Value("U1")}}), {"U1"},
         "UserNo"},
        {"choice without the user", request({{"NouzeiSyomeiFlg", Value("1")}, {"TaxAccountantNo", Value("T1")}}),
         {"T1"}, "TaxAccountantNo"},
        {"choice of none", request({{"NouzeiSyomeiFlg", Value("1")}, {"TaxAccountantNo", Value("")}}), {}, ""},
        {"no number", request({}), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        state.setSendDataDic(c.request);
        state.setAppInfoDic({});
        auto s = show(std::make_shared<InputPasswordViewController>());
        QComboBox* list = s->userIdentificationNoList();
        std::vector<std::string> entries;
        for (int i = 0; i < list->count(); ++i) entries.push_back(list->itemText(i).toStdString());
        EXPECT_EQ(entries, c.list);
        s->view()->findChild<QLineEdit*>("passwordSecureTextField")->setText("abcd1234");
        presenter->shown.clear();
        s->okButton()->click();
        if (c.kind.empty()) {
            ASSERT_EQ(presenter->shown.size(), 1u);
            EXPECT_EQ(presenter->shown[0].message, text("UNKNOWN_ERROR") + "\n（TA-EM206301）");
            EXPECT_EQ(shown(), s);
            EXPECT_TRUE(s->okButton()->isEnabled());
            EXPECT_EQ(state.appInfoDic(), D{});
            continue;
        }
        EXPECT_TRUE(presenter->shown.empty());
        auto driver = std::dynamic_pointer_cast<ProcessingViewController>(next(s));
        ASSERT_TRUE(driver);
        EXPECT_EQ(driver->currentScreenType(), 2);
        EXPECT_EQ(state.appInfoValue("inputPasswordUserIdentificationNoListKey"), Value(c.kind));
    }
}

TEST_F(ServerScreens, OkReachesTheDriversFirstRequest) {
    struct Case {
        const char* name;
        D request;
        std::function<std::shared_ptr<InputViewController>()> make;
        std::vector<std::pair<const char*, std::string>> typed;
        std::int64_t processType;
        std::string method, path, body;
        D appInfo;
    };
    const D password = {{"AppProcessing", Value("20")}, {"TransmissionType", Value("0")}, {"UserNo", Value("U1")}};
    const Case cases[] = {
        {"password login", password, makers()[2].make, {{"passwordSecureTextField", "abcd1234"}}, 2, "GET", "/u/1", "",
         {{"inputPasswordUserIdentificationNoListKey", Value("UserNo")}, {"inputPasswordPasswordKey", Value("abcd1234")}}},
        {"password change", password, makers()[3].make,
         {{"correntPasswordSecureTextField", "abcd1234"}, {"updatePasswordSecureTextField", "wxyz/9876"},
          {"checkUpdatePasswordSecureTextField", "wxyz/9876"}},
         3, "POST", "/u/3",
         form({{"oStHktgInf", ""}, {"oStOldPwd", "abcd1234"}, {"oStNewPwd", "wxyz%2F9876"}, {"oStNewPwdKknn", "wxyz%2F9876"}}),
         {{"ChangePasswordCorrentPasswordKey", Value("abcd1234")}, {"ChangePasswordUpdatePasswordKey", Value("wxyz/9876")}}},
        {"number registration", password, makers()[4].make,
         {{"authNumTextField", "012345"}, {"userNameTextField", "ﾀﾛｳ"}}, 4, "POST", "/u/4",
         form({{"oStHktgInf", ""}, {"oStNziPwd", "012345"}, {"oStNziKnShmNm", "%EF%BE%80%EF%BE%9B%EF%BD%B3"}}),
         {{"AuthNumRegisterAuthNumKey", Value("012345")}, {"AuthNumRegisterUserNameKey", Value("ﾀﾛｳ")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        peer().script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
        state.setSendDataDic(c.request);
        state.setAppInfoDic({});
        auto s = show(c.make());
        for (const auto& [field, value] : c.typed) s->view()->findChild<QLineEdit*>(field)->setText(QString::fromStdString(value));
        s->okButton()->click();
        EXPECT_FALSE(s->okButton()->isEnabled());
        auto driver = std::dynamic_pointer_cast<ProcessingViewController>(next(s));
        ASSERT_TRUE(driver);
        EXPECT_EQ(driver->currentScreenType(), c.processType);
        EXPECT_EQ(state.appInfoDic(), c.appInfo);
        ASSERT_TRUE(peer().waitForRequests(1));
        const auto requests = peer().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].path, c.path);
        if (c.method == "POST") {
            EXPECT_EQ(requests[0].body, c.body);
        }
        EXPECT_TRUE(presenter->shown.empty());
    }
}

// ---- the card screens on SoftHSM2 cards ----

struct CardCase {
    const char* name;
    const char* fault;     // return value of C_Login; "" the card's own answer
    const char* typed;     // "" the right PIN or password
    const char* key;       // alert text
    const char* code;      // TA-EM code appended, or nullptr
    bool question;         // OK and Cancel
    bool ends;             // the run ends
};

class CardScreens : public ServerScreens {
protected:
    void check(bool signing, const std::vector<CardCase>& cases) {
        useCard(signing);
        const std::string right = signing ? cardtest::kSignPin : cardtest::kAuthPin;
        for (const CardCase& c : cases) {
            SCOPED_TRACE(std::string(signing ? "signing: " : "PIN: ") + c.name);
            // A fresh run for each case.
            settle();
            delegate->cardModules().close();
            delegate.reset();
            SetUp();
            state.setSendDataDic({{"AppProcessing", Value(signing ? "10" : "20")},
                                  {"TransmissionType", Value(signing ? "0" : "1")},
                                  {"Report", Value("PERBVEE+PC9EQVRBPg==")}});
            std::filesystem::remove(callLog);
            // The step before opens the module.
            std::shared_ptr<CardLoginViewController> s;
            if (signing) s = std::make_shared<SignedCertLoginViewController>();
            else s = std::make_shared<UserCertLoginViewController>();
            ASSERT_EQ(delegate->pkcsConnection(s), s);
            show(s);
            fault(*c.fault ? std::string("C_Login=") + c.fault : std::string());
            presenter->answers = {Alert::kFirstButton};
            s->passwordSecureTextField()->setText(*c.typed ? c.typed : right.c_str());
            s->okButton()->click();
            ASSERT_EQ(presenter->shown.size(), 1u);
            const Alert& a = presenter->shown[0];
            std::string expected = text(c.key);
            if (c.code) expected += std::string("\n（") + c.code + "）";
            EXPECT_EQ(a.message, expected);
            EXPECT_EQ(a.message.find(right), std::string::npos);
            EXPECT_EQ(a.buttons.size(), c.question ? 2u : 0u);
            EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(),
                      c.code ? text(c.key) + "<BR>（" + c.code + "）" : "");
            EXPECT_TRUE(moduleClosed());
            EXPECT_TRUE(s->okButton()->isEnabled());
            EXPECT_FALSE(state.appInfoDic().count(signing ? "SignedCertLoginPasswordKey" : "UserCertLoginPasswordKey"));
            EXPECT_EQ(delegate->terminateRequested(), c.ends);
            if (c.ends) continue;
            EXPECT_TRUE(s->reConnectionFlg());

            // The next OK opens the module again before it logs in, and the card takes the right value.
            fault("");
            const long opened = count("C_Initialize");
            presenter->shown.clear();
            s->passwordSecureTextField()->setText(QString::fromStdString(right));
            s->okButton()->click();
            EXPECT_TRUE(presenter->shown.empty()) << presenter->shown.front().message;
            EXPECT_EQ(count("C_Initialize"), opened + 1);
            EXPECT_FALSE(moduleClosed());
            auto driver = std::dynamic_pointer_cast<ProcessingViewController>(next(s));
            ASSERT_TRUE(driver);
            EXPECT_EQ(driver->currentScreenType(), signing ? 0 : 1);
            EXPECT_EQ(state.appInfoValue(signing ? "SignedCertLoginPasswordKey" : "UserCertLoginPasswordKey"), Value(right));
        }
    }
};

TEST_F(CardScreens, PinScreenCardAnswers) {
    check(false, {
        {"wrong PIN", "", "9999", "E0004", nullptr, false, false},
        {"PIN locked", "0xA4", "", "E0005", nullptr, false, true},
        {"function failed", "0x6", "", "E0008", "TA-EM520101", true, false},
        {"no token", "0xE0", "", "E0001", "TA-EM520102", false, false},
        {"device removed", "0x32", "", "E0001", "TA-EM520103", false, false},
        {"token not recognised", "0xE1", "", "E0002", "TA-EM520104", false, false},
        {"other code", "0x5", "", "UNKNOWN_ERROR_MESSAGE_VIEW", nullptr, false, false},
        {"a card code that is also a rule number", "0x2", "", "UNKNOWN_ERROR_MESSAGE_VIEW", nullptr, false, false},
    });
}

TEST_F(CardScreens, SigningPasswordScreenCardAnswers) {
    check(true, {
        {"wrong password", "", "wrong123", "E0006", nullptr, false, false},
        {"password locked", "0xA4", "", "E0007", nullptr, false, true},
        {"function failed", "0x6", "", "E0008", "TA-EM520101", true, false},
        {"no token", "0xE0", "", "E0001", "TA-EM520102", false, false},
        {"device removed", "0x32", "", "E0001", "TA-EM520103", false, false},
        {"token not recognised", "0xE1", "", "E0002", "TA-EM520104", false, false},
    });
}

TEST_F(CardScreens, RightPinLeadsToTheCardLoginDriver) {
    useCard(false);
    state.setSendDataDic({{"AppProcessing", Value("20")}, {"TransmissionType", Value("1")}});
    auto s = std::make_shared<UserCertLoginViewController>();
    ASSERT_EQ(delegate->pkcsConnection(s), s);
    show(s);
    s->passwordSecureTextField()->setText(cardtest::kAuthPin);
    s->okButton()->click();
    EXPECT_TRUE(presenter->shown.empty());
    auto driver = std::dynamic_pointer_cast<ProcessingViewController>(next(s));
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->currentScreenType(), 1);
    // Logged in once, with the PIN's length; no value the module logged is the PIN (its digits
    // may stand inside a slot id or a length).
    EXPECT_EQ(count("C_Login user=1 length=4"), 1);
    for (const std::string& line : calls()) {
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            const auto equals = word.find('=');
            EXPECT_NE(equals == std::string::npos ? word : word.substr(equals + 1), cardtest::kAuthPin) << line;
        }
    }
    ASSERT_TRUE(peer().waitForRequests(1));
    EXPECT_EQ(peer().requests()[0].path, "/u/0");
    // The PIN is kept for a retry while the run lasts, and no longer.
    EXPECT_EQ(state.appInfoValue("UserCertLoginPasswordKey"), Value(cardtest::kAuthPin));
    settle();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(state.appInfoDic().empty());
}

TEST_F(Screens, CardFunctionFailedQuestionAndFailedReopening) {
    useCard(false);
    state.setSendDataDic({{"AppProcessing", Value("20")}, {"TransmissionType", Value("1")}});
    auto s = std::make_shared<UserCertLoginViewController>();
    ASSERT_EQ(delegate->pkcsConnection(s), s);
    show(s);
    s->passwordSecureTextField()->setText(cardtest::kAuthPin);

    // A failed reopening is composed with kinou number 1 and the failing step.
    fault("C_Login=0xE0");
    s->okButton()->click();
    fault("C_Initialize=0x6");
    presenter->shown.clear();
    presenter->answers = {Alert::kFirstButton};
    s->okButton()->click();
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].message, text("E0008") + "\n（TA-EM510301）");
    EXPECT_EQ(presenter->shown[0].buttons.size(), 2u);
    EXPECT_TRUE(s->reConnectionFlg());
    EXPECT_TRUE(moduleClosed());
    EXPECT_FALSE(delegate->terminateRequested());

    // Cancel on the question ends the run with the module closed.
    presenter->shown.clear();
    presenter->answers = {Alert::kSecondButton};
    s->okButton()->click();
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_TRUE(delegate->terminateRequested());
    EXPECT_TRUE(moduleClosed());
}

// ---- the taxpayer data check ----

TEST_F(Screens, TaxpayerDataCheckGivesTheScreenOrTheFinalPage) {
    const D valid = {{"TaxOfficeCode", Value("13001")}, {"UserNo", Value("1234567890123456")},
                     {"UserLocation1", Value("東京都中央区1-1")}, {"UserName", Value("山田 太郎")}};
    struct Case {
        const char* name;
        D change;
        const char* key;
        const char* code;
    };
    const Case cases[] = {
        {"valid", {}, nullptr, nullptr},
        {"no address", {{"UserLocation1", Value("")}}, "E0021", "TA-EM206603"},
        {"number of 15", {{"UserNo", Value("123456789012345")}}, "E0026", "TA-EM206609"},
        {"unknown office", {{"TaxOfficeCode", Value("99999")}}, "E0027", "TA-EM206610"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D request = valid;
        for (const auto& [k, v] : c.change) request[k] = v;
        state.reset();
        state.setSendDataDic(request);
        auto next = UserNumCheckViewController().getNextView();
        if (!c.key) {
            ASSERT_EQ(next->className(), "UserNumCheckViewController");
            EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(), "");
            continue;
        }
        auto page = std::dynamic_pointer_cast<MessageViewController>(next);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->oKButtonType(), 1);
        EXPECT_EQ(page->cancelButtonType(), 0);
        EXPECT_EQ(page->setMessage(), text(c.key) + "\n（" + c.code + "）");
        EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(), text(c.key) + "<BR>（" + c.code + "）");
    }

    // The screen shows the data; one address line gives the short layout.
    state.setSendDataDic(valid);
    auto s = show(std::static_pointer_cast<UserNumCheckViewController>(UserNumCheckViewController().getNextView()));
    EXPECT_EQ(s->taxOfficeTextField()->text().toStdString(), "中央第一税務署");
    EXPECT_EQ(s->userIdentificationNoTextField()->text().toStdString(), "1234567890123456");
    EXPECT_EQ(s->userLocationTextField()->text().toStdString(), "東京都中央区1-1");
    EXPECT_EQ(s->userNameTextField()->text().toStdString(), "山田 太郎");
    EXPECT_EQ(s->userLocationLayoutConstraint(), 18.0);
    EXPECT_EQ(s->userNameTextFieldLayoutConstraint(), 3.0);
    D two = valid;
    two["UserLocation2"] = Value("中央ビル3階");
    state.setSendDataDic(two);
    s = show(std::make_shared<UserNumCheckViewController>());
    EXPECT_EQ(s->userLocationTextField()->text().toStdString(), "東京都中央区1-1\n中央ビル3階");
    EXPECT_NE(s->userLocationLayoutConstraint(), 18.0);
}

TEST_F(Screens, TaxpayerDataOkOpensTheSigningModule) {
    useCard(true);
    state.setSendDataDic({{"TaxOfficeCode", Value("13001")}, {"UserNo", Value("1234567890123456")},
                          {"UserLocation1", Value("東京都中央区1-1")}, {"UserName", Value("山田 太郎")}});
    struct Case {
        const char* name;
        const char* fault;
        const char* key;  // nullptr: the plain unknown-error text
        const char* code;
        bool question;
    };
    const Case cases[] = {
        {"function failed", "C_Initialize=0x6", "E0008", "TA-EM510301", true},
        {"no token", "C_OpenSession=0xE0", "E0001", "TA-EM510702", false},
        {"device removed", "C_OpenSession=0x32", "E0001", "TA-EM510703", false},
        {"token not recognised", "C_GetTokenInfo=0xE1", "E0002", "TA-EM510604", false},
        {"other code", "C_OpenSession=0x30", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = show(std::make_shared<UserNumCheckViewController>());
        fault(c.fault);
        presenter->shown.clear();
        presenter->answers = {Alert::kFirstButton};
        s->okButton()->click();
        ASSERT_EQ(presenter->shown.size(), 1u);
        const std::string expected = c.key ? text(c.key) + "\n（" + c.code + "）" : text("UNKNOWN_ERROR_MESSAGE_VIEW");
        EXPECT_EQ(presenter->shown[0].message, expected);
        EXPECT_EQ(presenter->shown[0].buttons.size(), c.question ? 2u : 0u);
        EXPECT_TRUE(moduleClosed());
        EXPECT_TRUE(s->okButton()->isEnabled());
        EXPECT_FALSE(delegate->terminateRequested());
        pump();
        EXPECT_EQ(shown(), s);
    }
    // Cancel on the function-failed question ends the run.
    auto s = show(std::make_shared<UserNumCheckViewController>());
    fault("C_Initialize=0x6");
    presenter->answers = {Alert::kSecondButton};
    s->okButton()->click();
    EXPECT_TRUE(delegate->terminateRequested());

    // The module opens: the signing-certificate password screen follows, the module left open.
    fault("");
    s = show(std::make_shared<UserNumCheckViewController>());
    presenter->shown.clear();
    s->okButton()->click();
    EXPECT_TRUE(presenter->shown.empty());
    EXPECT_EQ(state.resultCodeProcessName(), 8);
    EXPECT_EQ(next(s)->className(), "SignedCertLoginViewController");
    EXPECT_FALSE(moduleClosed());
}

// ---- each screen as a user sees it, its picture kept as an artifact ----

// At the window's default size: no widget cut off or outside the window, the form in the middle
// between the title and the buttons, and the card screens' field as wide as their entry.
TEST_F(Screens, PicturesAndLayout) {
    window.show();
    const D taxpayer = {{"TaxOfficeCode", Value("13001")}, {"UserNo", Value("1234567890123456")},
                        {"UserLocation1", Value("東京都中央区1-1")}, {"UserName", Value("山田 太郎")},
                        {"NouzeiSyomeiFlg", Value("1")}, {"TaxAccountantNo", Value("9876543210987654")}};
    D twoLines = taxpayer;
    twoLines["UserLocation2"] = Value("中央ビル3階");
    twoLines.erase("NouzeiSyomeiFlg");  // the password login with a number field in place of the list
    const std::filesystem::path folder = std::filesystem::path(TEST_ARTIFACT_DIR);
    std::filesystem::create_directories(folder);
    for (const D& data : {taxpayer, twoLines}) {
        state.setSendDataDic(data);
        for (const Maker& m : makers()) {
            SCOPED_TRACE(std::string(m.name) + (data.count("UserLocation2") ? ", second variant" : ""));
            auto s = show(m.make());
            EXPECT_EQ(window.size(), QSize(640, 480));
            EXPECT_EQ(testsupport::layoutFaults(&window), std::vector<std::string>{});
            // The form starts below the title's part of the window and ends above the buttons' part.
            const QWidget* description = s->descriptionLTextField();
            EXPECT_GT(description->mapTo(&window, QPoint(0, 0)).y(), window.height() / 8);
            const QWidget* ok = s->okButton();
            for (const QWidget* w : s->view()->findChildren<QWidget*>()) {
                if (w->isVisible() && w != ok && w != s->cancelButton() && w->parentWidget() != ok) {
                    EXPECT_LT(w->mapTo(&window, QPoint(0, w->height())).y(), window.height() * 7 / 8)
                        << w->objectName().toStdString();
                }
            }
            if (auto* card = dynamic_cast<CardLoginViewController*>(s.get())) {
                // The longest entry shows whole (4 digits of the PIN, 16 characters of the password),
                // in a field no wider than a quarter or a half of the window.
                const bool pin = std::string(m.name) == "UserCertLoginViewController";
                const QLineEdit* field = card->passwordSecureTextField();
                EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(QString(pin ? 4 : 16, QChar(0x25CF))));
                EXPECT_LE(field->width(), window.width() / (pin ? 4 : 2));
            }
            if (data.count("UserLocation2")) continue;
            const QPixmap picture = window.grab();
            ASSERT_FALSE(picture.isNull());
            const std::filesystem::path out = folder / (std::string(m.name) + ".png");
            ASSERT_TRUE(picture.save(QString::fromStdString(out.string()), "PNG"));
            EXPECT_GT(std::filesystem::file_size(out), 0u);
        }
    }
    // The waiting screen (a process type that sends nothing).
    show(std::make_shared<ProcessingViewController>(5));
    EXPECT_EQ(testsupport::layoutFaults(&window), std::vector<std::string>{});
}

}  // namespace
