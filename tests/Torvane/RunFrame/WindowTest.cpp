// The windows of the run frame in one process (offscreen): the message screen, screen switching,
// the card module for a card screen, the forced-termination check and the hand-back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <atomic>
#include <filesystem>
#include <thread>

#include "AppDelegate.h"
#include "Dispatch.h"
#include "LayoutFaults.h"
#include "MessageViewController.h"
#include "OffscreenApp.h"
#include "Process.h"
#include "TempDir.h"

using platform::Value;
using namespace torvane;

namespace {

QApplication& application() { return testsupport::offscreenApplication(); }

template <typename F>
bool pumpUntil(F done) { return testsupport::pumpUntil(done, std::chrono::seconds(10)); }
using testsupport::pump;

// Answers every alert with 1000; can run a hook while an alert is open.
class RecordingPresenter : public AlertPresenter {
public:
    int runModal(const Alert& alert) override {
        shown.push_back(alert);
        if (whileOpen) whileOpen();
        return Alert::kFirstButton;
    }
    std::vector<Alert> shown;
    std::function<void()> whileOpen;
};

// A screen that records when it appears.
class ProbeScreen : public ViewController {
public:
    ProbeScreen(std::string name, std::vector<int>* appeared = nullptr, int id = 0)
        : name_(std::move(name)), appeared_(appeared), id_(id) {}
    std::string className() const override { return name_; }
    void viewDidAppear() override {
        if (appeared_) appeared_->push_back(id_);
    }

private:
    std::string name_;
    std::vector<int>* appeared_;
    int id_;
};

class RunFrameWindow : public ::testing::Test {
protected:
    void SetUp() override {
        AppDelegate::Parts parts;
        parts.window = &window;
        auto p = std::make_unique<RecordingPresenter>();
        presenter = p.get();
        parts.alerts = std::move(p);
        parts.cardModules.connectSigned = [this] { calls.push_back("signed"); return cardError; };
        parts.cardModules.connectAuth = [this] { calls.push_back("auth"); return cardError; };
        parts.cardModules.close = [this] {
            calls.push_back("close");
            resultOnDiskAtClose = suite().dictionaryRepresentation().count("ReceiveData") == 1;
        };
        parts.userDefaults = suite();
        parts.bundle = &bundle;
        parts.state = &state;
        parts.processId = 4242;
        delegate = std::make_unique<AppDelegate>(std::move(parts));
    }
    void TearDown() override {
        delegate.reset();
        pump();
    }
    UserDefaults suite() { return UserDefaults::atPath(dir.path() / "suite.plist"); }
    std::string text(const char* key) { return bundle.localizedString(key); }
    std::shared_ptr<ViewController> shown() { return window.contentViewController(); }
    std::shared_ptr<MessageViewController> showPage(std::int64_t ok, std::int64_t cancel, std::string message,
                                                    std::string headline, std::shared_ptr<ViewController> next) {
        auto page = std::make_shared<MessageViewController>(ok, cancel, std::move(message), std::move(headline),
                                                            std::move(next));
        delegate->changePage(page);
        EXPECT_TRUE(pumpUntil([&] { return shown() == page; }));
        return page;
    }
    static platform::Error error(std::int64_t code, int kansuu) {
        return platform::Error{"initializefailure", code, {{"kansuuName", Value(kansuu)}}};
    }

    bool applicationReady = (application(), true);  // before any widget
    testsupport::TempDir dir;
    platform::Bundle bundle{std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources"};
    AppState state;
    MainWindow window;
    RecordingPresenter* presenter = nullptr;
    std::optional<platform::Error> cardError;
    std::vector<std::string> calls;
    bool resultOnDiskAtClose = false;
    std::unique_ptr<AppDelegate> delegate;
};

// ---- the message screen ----

TEST_F(RunFrameWindow, MessagePagesAndTheirFallback) {
    const std::string unknown = text("UNKNOWN_ERROR_MESSAGE_VIEW");
    const std::string fallbackText = unknown + "\n（TA-EM206801）";
    struct Case {
        const char* name;
        std::int64_t ok, cancel;
        std::string message, headline;
        bool withNext;
        bool fallback;
        bool cancelShown;
    };
    const Case cases[] = {
        {"final page, several lines", 1, 0, "line one\nline two\nline three", "", false, false, false},
        {"retry page", 3, 2, "retry please", "", true, false, true},
        {"headline", 3, 0, "<b>not bold</b>", "done", true, false, false},
        {"continue without next", 3, 2, "valid message", "", false, true, false},
        {"unknown text", 1, 0, unknown, "", false, true, false},
        {"empty text", 1, 2, "", "", false, true, false},
        {"ok type 0 hides cancel", 0, 2, "valid message", "", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        auto page = showPage(c.ok, c.cancel, c.message, c.headline,
                             c.withNext ? std::make_shared<ProbeScreen>("InputPasswordViewController") : nullptr);
        EXPECT_EQ(state.appErrorScreenType(), 8);
        EXPECT_EQ(window.windowTitle().toStdString(), text("WindowTitle_MacCom02"));
        EXPECT_EQ(page->appTitleTextFiled()->text().toStdString(), text("AppTitleLabel"));
        EXPECT_EQ(page->okButton()->text().toStdString(), text("ButtonOk"));
        EXPECT_EQ(page->cancelButton()->isVisibleTo(page->view()), c.cancelShown);
        if (c.cancelShown) {
            EXPECT_EQ(page->cancelButton()->text().toStdString(), text("ButtonCancel"));
        }
        EXPECT_EQ(page->getMessageTextFiled()->textFormat(), Qt::PlainText);
        if (c.fallback) {
            EXPECT_EQ(page->oKButtonType(), 1);
            EXPECT_EQ(page->getMessageTextFiled()->text().toStdString(), fallbackText);
            EXPECT_FALSE(page->scrollTextFiled()->isVisibleTo(page->view()));
            EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(), unknown + "<BR>（TA-EM206801）");
        } else if (c.headline.empty()) {
            EXPECT_EQ(page->textview()->toPlainText().toStdString(), c.message);
            EXPECT_FALSE(page->getMessageTextFiled()->isVisibleTo(page->view()));
            EXPECT_EQ(page->getMessageLayoutConstraint(), 180.0);
            EXPECT_EQ(page->scrollLayoutConstraint(), 180.0);
            EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(), "");
        } else {
            EXPECT_EQ(page->RegistrationCompleteTextFiled()->text().toStdString(), c.headline);
            EXPECT_EQ(page->getMessageTextFiled()->text().toStdString(), c.message);
            EXPECT_FALSE(page->scrollTextFiled()->isVisibleTo(page->view()));
        }
    }
}

TEST_F(RunFrameWindow, OkQuitsGoesOnOrStays) {
    auto page = showPage(1, 0, "final", "", nullptr);
    page->clickOkButton();
    EXPECT_TRUE(delegate->terminateRequested());
    EXPECT_TRUE(page->okButton()->isEnabled());

    // Continue page: the next screen is shown.
    auto next = std::make_shared<ProbeScreen>("InputPasswordViewController");
    page = showPage(3, 0, "info", "", next);
    page->clickOkButton();
    EXPECT_TRUE(pumpUntil([&] { return shown() == next; }));

    // A flag asking for a card module and a screen that needs none: the page stays.
    state.setPkcsReConnectionFlg(true);
    page = showPage(3, 2, "info", "", std::make_shared<ProbeScreen>("InputPasswordViewController"));
    page->clickOkButton();
    pump();
    EXPECT_EQ(shown(), page);
    EXPECT_TRUE(page->okButton()->isEnabled());

    // Another OK type: nothing.
    page = showPage(5, 0, "odd", "", next);
    page->clickOkButton();
    pump();
    EXPECT_EQ(shown(), page);
}

TEST_F(RunFrameWindow, CancelEndsTheRunAndSetsZeroOnlyAtASecondSignature) {
    auto page = showPage(3, 2, "retry", "", std::make_shared<ProbeScreen>("InputPasswordViewController"));
    state.setReceiveDataValue("ResultCode", Value(-1));
    page->clickCancelButton();
    EXPECT_TRUE(delegate->terminateRequested());
    EXPECT_EQ(state.receiveDataValue("ResultCode").integerValue(), -1);
    state.setDairiCountFlg(true);
    page->clickCancelButton();
    EXPECT_EQ(state.receiveDataValue("ResultCode").integerValue(), 0);
}

TEST_F(RunFrameWindow, OkOnACardRetryPageReopensTheModule) {
    cardError = error(224, 7);
    auto card = std::make_shared<ProbeScreen>("UserCertLoginViewController");
    auto first = delegate->pkcsConnection(card);
    ASSERT_EQ(first->className(), "MessageViewController");
    auto page = std::static_pointer_cast<MessageViewController>(first);
    EXPECT_EQ(page->setMessage(), text("E0001") + "\n（TA-EM510702）");
    EXPECT_EQ(page->oKButtonType(), 3);
    EXPECT_EQ(page->cancelButtonType(), 0);
    EXPECT_EQ(page->nextView(), card);
    EXPECT_TRUE(state.pkcsReConnectionFlg());
    delegate->changePage(page);
    ASSERT_TRUE(pumpUntil([&] { return shown() == page; }));

    // Still failing: a new message page in the card screen's place.
    cardError = error(6, 3);
    page->clickOkButton();
    ASSERT_TRUE(pumpUntil([&] { return shown() != page; }));
    auto second = std::dynamic_pointer_cast<MessageViewController>(shown());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->setMessage(), text("E0008") + "\n（TA-EM510301）");
    EXPECT_EQ(second->cancelButtonType(), 2);

    // The card is there now: the card screen itself.
    cardError.reset();
    second->clickOkButton();
    ASSERT_TRUE(pumpUntil([&] { return shown() == card; }));
    EXPECT_FALSE(state.pkcsReConnectionFlg());
    // Every open came after a close.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "auth") {
            EXPECT_EQ(calls.at(i - 1), "close");
        }
    }
}

TEST_F(RunFrameWindow, UnknownCardErrorGetsTheFallbackPage) {
    cardError = error(7, 1);
    state.reset();
    auto page = std::static_pointer_cast<MessageViewController>(
        delegate->pkcsConnection(std::make_shared<ProbeScreen>("SignedCertLoginViewController")));
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "signed", "close"}));
    EXPECT_EQ(page->oKButtonType(), 0);
    EXPECT_EQ(page->cancelButtonType(), 0);
    EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(), "");
    delegate->changePage(page);
    ASSERT_TRUE(pumpUntil([&] { return shown() == page; }));
    EXPECT_EQ(page->oKButtonType(), 1);
    EXPECT_EQ(state.receiveDataValue("NoticeErrInfo").string(),
              text("UNKNOWN_ERROR_MESSAGE_VIEW") + "<BR>（TA-EM206801）");
}

// ---- screen switching ----

TEST_F(RunFrameWindow, PagesFromAnotherThreadAppearInCallOrder) {
    std::vector<int> appeared;
    std::vector<std::shared_ptr<ViewController>> screens;
    for (int i = 0; i < 40; ++i) screens.push_back(std::make_shared<ProbeScreen>("ProbeScreen", &appeared, i));
    std::thread worker([&] {
        for (auto& s : screens) delegate->changePage(s);
    });
    worker.join();
    EXPECT_EQ(shown(), nullptr);  // nothing is swapped before the main thread's next turn
    ASSERT_TRUE(pumpUntil([&] { return shown() == screens.back(); }));
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[i] = i;
    EXPECT_EQ(appeared, expected);
}

TEST_F(RunFrameWindow, DelaysRunOnTheMainThreadUnlessCancelled) {
    std::atomic<int> ran{0};
    std::atomic<bool> cancelledRan{false}, onMain{false}, workerOffMain{false};
    std::thread([&] {
        auto cancelled = Dispatch::after(std::chrono::milliseconds(10), [&] { cancelledRan = true; });
        cancelled.cancel();
        Dispatch::after(std::chrono::milliseconds(30), [&] {
            onMain = Dispatch::isMainThread();
            ++ran;
        });
    }).join();
    Dispatch::worker([&] {
        workerOffMain = !Dispatch::isMainThread();
        ++ran;
    });
    ASSERT_TRUE(pumpUntil([&] { return ran == 2; }));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(workerOffMain);
    EXPECT_FALSE(cancelledRan);
}

// ---- start-up and the forced-termination check ----

TEST_F(RunFrameWindow, SigningRunStartsOnTheCardErrorPageAndRetries) {
    ASSERT_TRUE(suite().setObject("SendData", Value(Value::Array{Value(Value::Array{Value("AppProcessing"), Value(10)})})));
    cardError = error(224, 9);
    state.setScreenCleanFlg(true);
    delegate->applicationWillFinishLaunching();
    EXPECT_FALSE(state.screenCleanFlg());
    ASSERT_TRUE(pumpUntil([&] { return shown() != nullptr; }));
    auto page = std::dynamic_pointer_cast<MessageViewController>(shown());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->setMessage(), text("E0001") + "\n（TA-EM510902）");
    EXPECT_FALSE(page->cancelButton()->isVisibleTo(page->view()));
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "signed", "close"}));
    cardError.reset();
    page->clickOkButton();
    ASSERT_TRUE(pumpUntil([&] { return shown() != page; }));
    EXPECT_EQ(shown()->className(), "SignedCertLoginViewController");
}

TEST_F(RunFrameWindow, ForcedTerminationOnlyForThisProcessAndNeverTwoAlerts) {
    // A request that shows no screen (a transmission type of no route).
    ASSERT_TRUE(suite().setObject(
        "SendData", Value(Value::Array{Value(Value::Array{Value("AppProcessing"), Value(20)}),
                                       Value(Value::Array{Value("TransmissionType"), Value(2)})})));
    delegate->applicationWillFinishLaunching();
    ASSERT_TRUE(suite().setObject("forceTerminateAPP_flg", Value(true)));
    ASSERT_TRUE(suite().setObject("forceTerminateAPP_processID", Value("4243")));
    delegate->terminateCheackWithTimer();
    EXPECT_TRUE(presenter->shown.empty());
    EXPECT_FALSE(delegate->terminateRequested());

    ASSERT_TRUE(suite().setObject("forceTerminateAPP_processID", Value("4242")));
    // Timer ticks while the alert is open show nothing more.
    presenter->whileOpen = [&] {
        delegate->terminateCheackWithTimer();
        delegate->terminateCheackWithTimer();
    };
    delegate->terminateCheackWithTimer();
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].style, Alert::Style::Critical);
    EXPECT_EQ(presenter->shown[0].title, text("AlertTitleErr"));
    EXPECT_EQ(presenter->shown[0].message, text("I0037"));
    EXPECT_TRUE(delegate->terminateRequested());
    EXPECT_EQ(state.receiveDataValue("ResultCode").integerValue(), 210002);
    delegate->terminateCheackWithTimer();
    EXPECT_EQ(presenter->shown.size(), 1u);
}

TEST_F(RunFrameWindow, HandBackRunsOnceAndBeforeTheModuleCloses) {
    ASSERT_TRUE(suite().setObject("SendData", Value(Value::Array{Value(Value::Array{Value("AppProcessing"), Value("20")}),
                                                                 Value(Value::Array{Value("TransferInfo"), Value("t")})})));
    delegate->setHktgInfoProvider([] { return std::optional<std::string>("TOKEN"); });
    delegate->applicationWillFinishLaunching();
    state.setReceiveDataValue("ResultCode", Value(0));
    calls.clear();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(resultOnDiskAtClose);
    EXPECT_EQ(calls, (std::vector<std::string>{"close"}));
    const auto first = suite().objectForKey("ReceiveData");
    ASSERT_TRUE(first.isArray());
    EXPECT_EQ(first.array().size(), 8u);
    EXPECT_EQ(first.array()[6], Value(Value::Array{Value("TransferInfo"), Value("TOKEN")}));
    EXPECT_TRUE(suite().objectForKey("SendData").isNull());

    state.setReceiveDataValue("ResultCode", Value(-1));
    delegate->applicationWillTerminate();
    EXPECT_EQ(suite().objectForKey("ReceiveData"), first);
    EXPECT_EQ(calls.size(), 1u);
}

// ---- the message screen as a user sees it, its pictures kept as artifacts ----

// The layout check finds a text cut off by its label's width, a wrapped text cut off by its
// height, and a widget outside the window; a widget that fits gives nothing.
TEST(LayoutFaults, FindsCutAndOutsideWidgets) {
    application();
    QWidget window;
    window.resize(200, 100);
    auto* fits = new QLabel("OK", &window);
    fits->setGeometry(0, 0, 100, 30);
    EXPECT_EQ(testsupport::layoutFaults(&window), std::vector<std::string>{});
    auto* narrow = new QLabel(QString(40, QChar(u'W')), &window);
    narrow->setObjectName("narrow");
    narrow->setGeometry(0, 30, 100, 30);
    auto* low = new QLabel(QString(40, QChar(u'W')), &window);
    low->setObjectName("low");
    low->setWordWrap(true);
    low->setGeometry(0, 60, 100, 10);
    auto* outside = new QLabel("OK", &window);
    outside->setObjectName("outside");
    outside->setGeometry(180, 0, 100, 30);
    const std::vector<std::string> faults = testsupport::layoutFaults(&window);
    ASSERT_EQ(faults.size(), 3u) << ::testing::PrintToString(faults);
    EXPECT_EQ(faults[0].rfind("QLabel narrow is", 0), 0u) << faults[0];
    EXPECT_EQ(faults[1].rfind("QLabel low is", 0), 0u) << faults[1];
    EXPECT_EQ(faults[2].rfind("QLabel outside at", 0), 0u) << faults[2];
}

// At the window's default size every page fits: nothing cut off or outside the window, a short
// text without scroll bars, the receipt's lines together under the title. Checked as the page
// first appears, before the event loop turns again.
TEST_F(RunFrameWindow, MessagePagesFitTheWindow) {
    window.show();
    std::string longText;
    for (int i = 1; i <= 60; ++i) longText += "行" + std::to_string(i) + (i < 60 ? "\n" : "");
    struct Case {
        const char* picture;  // kept as "<picture>.png"; nullptr keeps none
        std::int64_t ok, cancel;
        std::string message, headline;
        bool scrolls;  // a vertical scroll bar is wanted
    };
    const std::vector<Case> cases = {
        {"message-screen", 3, 2, text("E0008") + "\n（TA-EM510301）", "", false},
        {"receipt-screen", 3, 0, "申告データを受け付けました。", "受付番号　R-5\n受付日時　2026/12/12 09:00:00", false},
        {nullptr, 1, 0, longText, "", true},
        {nullptr, 1, 0, "", "", false},  // the fallback page
    };
    const std::filesystem::path folder(TEST_ARTIFACT_DIR);
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 40));
        auto page = std::make_shared<MessageViewController>(
            c.ok, c.cancel, c.message, c.headline,
            c.ok == 3 ? std::make_shared<ProbeScreen>("UserCertLoginViewController") : nullptr);
        window.setContentViewController(page);
        EXPECT_EQ(window.size(), QSize(640, 480));
        EXPECT_EQ(testsupport::layoutFaults(&window), std::vector<std::string>{});
        EXPECT_FALSE(page->textview()->horizontalScrollBar()->isVisible());
        EXPECT_EQ(page->textview()->verticalScrollBar()->isVisible(), c.scrolls);
        if (!c.headline.empty()) {
            // Each line as tall as its text, the message right under the headline.
            for (QLabel* l : {page->RegistrationCompleteTextFiled(), page->getMessageTextFiled()})
                EXPECT_EQ(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
            EXPECT_LT(page->getMessageTextFiled()->geometry().bottom(), window.height() / 2);
        }
        if (c.picture) {
            const QPixmap picture = window.grab();
            ASSERT_FALSE(picture.isNull());
            const std::filesystem::path out = folder / (std::string(c.picture) + ".png");
            ASSERT_TRUE(picture.save(QString::fromStdString(out.string()), "PNG"));
        }
    }
}

}  // namespace
