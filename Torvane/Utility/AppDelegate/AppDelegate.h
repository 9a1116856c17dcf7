#pragma once
// The application delegate: start-up from the launcher's request, the forced-termination check,
// screen switching, the card module for a card screen, and the result handed back at exit.
// Every part of Torvane reaches it through AppDelegate::shared().

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AlertPresenter.h"
#include "AppState.h"
#include "CardModules.h"
#include "MainWindow.h"
#include "Screens.h"
#include "UserDefaults.h"
#include "ViewController.h"
#include "platform/Bundle.h"

class QTimer;

namespace torvane {

class AppDelegate {
public:
    struct Parts {
        MainWindow* window = nullptr;
        std::unique_ptr<AlertPresenter> alerts;
        CardModules cardModules;
        Screens screens = Screens::standard();
        std::optional<UserDefaults> userDefaults;  // the shared suite when empty
        const platform::Bundle* bundle = nullptr;  // Torvane's bundle when null
        AppState* state = nullptr;                  // AppState::shared() when null
        pid_t processId = 0;                        // getpid() when 0
    };

    explicit AppDelegate(Parts parts);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The application's delegate; null before one exists.
    static AppDelegate* shared();

    AppState& state() { return state_; }
    MainWindow& window() { return *window_; }
    const platform::Bundle& bundle() const { return bundle_; }
    UserDefaults& userDefaults() { return userDefaults_; }
    std::string localizedString(const std::string& key) const { return bundle_.localizedString(key); }

    // Start-up, on the main thread before the event loop runs.
    void applicationWillFinishLaunching();
    // The forced-termination check, every second.
    void terminateCheackWithTimer();
    // Hands the result back; runs once, whatever calls it.
    void applicationWillTerminate();
    // Removes the request keys and any old result from the suite.
    void initializeCombinationData();

    // Asks the application to end; callable from any thread.
    void terminate();
    bool terminateRequested() const { return terminateRequested_.load(); }

    // Shows `vc` in the main window on a later turn of the main thread; callable from any thread.
    void changePage(std::shared_ptr<ViewController> vc);
    // Opens the card module `vc` needs; returns `vc`, or a message screen when the open failed.
    std::shared_ptr<ViewController> pkcsConnection(std::shared_ptr<ViewController> vc);

    // Main thread only.
    int runAlert(const Alert& alert);
    bool alertOpen() const { return alertDepth_ > 0; }

    // The server login's hand-over token at exit (set by the server exchange).
    void setHktgInfoProvider(std::function<std::optional<std::string>()> provider);

    const Screens& screens() const { return screens_; }
    // The card module calls of the card screens and the signing exchange.
    CardModules& cardModules() { return cardModules_; }
    const CardModules& cardModules() const { return cardModules_; }

private:
    void showFirstScreen();
    // Ends a run that cannot start (no request, or no procedure named): 210001 with the text of I0035.
    void endUnstartedRun();
    Alert errorAlert(const std::string& messageKey) const;

    MainWindow* window_;
    std::unique_ptr<AlertPresenter> alerts_;
    CardModules cardModules_;
    Screens screens_;
    UserDefaults userDefaults_;
    const platform::Bundle& bundle_;
    AppState& state_;
    pid_t processId_;
    QTimer* timer_ = nullptr;
    int alertDepth_ = 0;
    std::atomic<bool> terminateRequested_{false};
    std::once_flag handBackOnce_;
    std::mutex providerMutex_;
    std::function<std::optional<std::string>()> hktgInfo_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace torvane
