/*
 * RecordingRun implements ScreenContext over a real AppState. The constructor resets that state
 * and sets ResultCode to 0. Server messages are composed by a ResultCodeManager built over the
 * bundle from resources(). Each post, share update, page, screen, summary entry and step change is
 * appended to a public vector for the tests to assert on. step_ changes only in the constructor
 * and in updateProcessName. share starts with the token "tok-1", which is what hktgInfo() hands
 * back until updateShareData replaces it.
 */
#pragma once
// A run for the driver's page logic: the real state and composer over Torvane's resources; the
// requests, pages and screens the logic starts are recorded instead of sent or shown.

#include <filesystem>
#include <string>
#include <vector>

#include "AppState.h"
#include "ResultCodeManager.h"
#include "ScreenMachine.h"

namespace testrun {

using platform::Value;
using torvane::FormFields;
using torvane::NextView;
using Pairs = std::vector<std::array<std::string, 2>>;

// The bundle is loaded on the first call and then shared by every run in the test process.
inline const platform::Bundle& resources() {
    static platform::Bundle b(std::filesystem::path(NORVO_SOURCE_DIR) / "Torvane/Resources");
    return b;
}

// Holds the four values passed to updateShareData. The defaulted == lets tests compare whole
// recorded vectors.
struct ShareData {
    std::optional<std::string> hktgInfo, screenId, linkInfo, messageId;
    bool operator==(const ShareData&) const = default;
};

// kind names the post method that was called. A nullopt url or sendType is stored as "", so absent
// and empty compare equal.
struct Request {
    std::string kind;  // "form", "multipart", "senddata"
    FormFields fields;
    std::string url;
    std::string sendType;
    bool operator==(const Request&) const = default;
};

// The arguments of one showPage call. showQuitPage and screenIdErrorMsg record ok 1, cancel 0, an
// empty completion and NextView::None.
struct Page {
    std::int64_t ok = 0, cancel = 0;
    std::string message, completion;
    NextView next = NextView::None;
    bool operator==(const Page&) const = default;
};

class RecordingRun final : public torvane::ScreenContext {
public:
    // Resetting the state keeps runs independent. With ResultCode set to 0, resultCode() reads 0
    // unless the page logic changes it, so tests that expect -1 to survive set it themselves
    // first.
    explicit RecordingRun(std::int64_t step, std::int64_t processType = 0) : step_(step), type_(processType) {
        state.reset();
        state.setReceiveDataValue("ResultCode", Value(0));
    }

    std::int64_t step() const override { return step_; }
    Value receiveDataValue(const std::string& key) const override { return state.receiveDataValue(key); }
    void setReceiveDataValue(const std::string& key, Value v) override { state.setReceiveDataValue(key, std::move(v)); }
    void setCodeErrHasReceiveNoticeInfoFlg() override { state.setCodeErrHasReceiveNoticeInfoFlg(true); }
    // A new ResultCodeManager is built on each call, over this run's state and the shared
    // resources.
    std::string composeServerMessage(const std::string& text, std::int32_t checkInfo,
                                     std::int32_t processName) override {
        return torvane::ResultCodeManager(state, resources()).getNorvoErrorMessage(text, checkInfo, processName);
    }
    void sendRunningSummary(std::int64_t entry) override { summaries.push_back(entry); }
    std::optional<std::string> url(std::int64_t n) const override { return "https://f.example/" + std::to_string(n); }
    std::optional<std::string> hktgInfo() const override { return share.hktgInfo; }
    void postForm(const FormFields& fields, const std::optional<std::string>& url) override {
        requests.push_back({"form", fields, url.value_or(""), ""});
    }
    // Replaces the whole share, so later hktgInfo() and linkInfo() calls return the new values,
    // nullopt included. Every call is also appended to shareData.
    void updateShareData(std::optional<std::string> h, std::optional<std::string> s, std::optional<std::string> l,
                         std::optional<std::string> m) override {
        share = {h, s, l, m};
        shareData.push_back(share);
    }
    // Also sets the PKCS reconnection flag in state, which tests check after a failed receipt
    // page.
    void showQuitPage(const std::string& message) override {
        state.setPkcsReConnectionFlg(true);
        pages.push_back({1, 0, message, "", NextView::None});
    }

    Value sendDataValue(const std::string& key) const override { return state.sendDataValue(key); }
    Value appInfoValue(const std::string& key) const override { return state.appInfoValue(key); }
    std::int64_t processType() const override { return type_; }
    void setProcessType(std::int64_t type) override { type_ = type; }
    // Moves step_, so later step() calls and screenIdErrorMsg use the new step. Each new step is
    // also appended to stepsTaken.
    void updateProcessName(std::int64_t n) override {
        step_ = n;
        stepsTaken.push_back(n);
    }
    void updateMessage(const std::string& key) override { messages.push_back(key); }
    std::string localizedString(const std::string& key) const override { return resources().localizedString(key); }
    // A missing property list, or one that is not a dictionary, gives an empty dictionary.
    Value::Dictionary bundleTable(const std::string& name) const override {
        auto v = resources().propertyList(name);
        return v && v->isDictionary() ? v->dictionary() : Value::Dictionary{};
    }
    void recordNotice(const std::string& message) override {
        torvane::ResultCodeManager(state, resources()).updateAppDelegate(message);
    }
    void screenIdErrorMsg(const std::string& screenId) override {
        // Composes the screen id as a server text with checkInfo 1, using the current step as the
        // process name.
        pages.push_back({1, 0, composeServerMessage(screenId, 1, static_cast<std::int32_t>(step_)), "", NextView::None});
    }
    std::string httpErrorMessage() const override { return "step failure text"; }
    void showPage(std::int64_t ok, std::int64_t cancel, const std::string& message, const std::string& completion,
                  NextView next) override {
        pages.push_back({ok, cancel, message, completion, next});
    }
    void showScreen(NextView screen) override { screens.push_back(screen); }
    void terminateProcessing() override { ++terminations; }
    std::optional<std::string> linkInfo() const override { return share.linkInfo; }
    // Accepts exactly the addresses that url() produces, and nothing else.
    bool isFollowableLink(const std::string& url) const override { return url.starts_with("https://f.example/"); }
    void postMultiPart(const FormFields& fields, const std::optional<std::string>& url) override {
        requests.push_back({"multipart", fields, url.value_or(""), ""});
    }
    void postMultiPartSendData(const FormFields& fields, const std::optional<std::string>& url,
                               const std::optional<std::string>& sendType) override {
        requests.push_back({"senddata", fields, url.value_or(""), sendType.value_or("")});
    }
    void setMyNumberCardMenuUrls(std::string yuc080, std::string yuc090) override {
        cardMenuUrls = {std::move(yuc080), std::move(yuc090)};
    }
    // Always returns the same fixed text, whatever has happened in the run.
    std::optional<std::string> receiveXmlData() const override { return "PHJlcGx5Lz4="; }
    void scheduleReceptionNotice(FormFields form) override { scheduled.push_back(std::move(form)); }
    void showStepFailurePage() override { ++stepFailures; }

    // get returns a null Value for a key that was never set or has been removed, which tests check
    // with isNull.
    std::int64_t resultCode() const { return state.receiveDataValue("ResultCode").integerValue(); }
    Value get(const std::string& key) const { return state.receiveDataValue(key); }

    torvane::AppState state;
    // The tests expect this token as the "oStHktgInf" field when a page is asked for again.
    ShareData share{"tok-1", {}, {}, {}};
    std::vector<std::int64_t> summaries;
    std::vector<Request> requests;
    std::vector<ShareData> shareData;
    std::vector<Page> pages;
    std::vector<NextView> screens;
    std::vector<std::int64_t> stepsTaken;
    std::vector<std::string> messages;
    std::vector<FormFields> scheduled;
    std::pair<std::string, std::string> cardMenuUrls;
    int terminations = 0;
    int stepFailures = 0;

private:
    std::int64_t step_;
    std::int64_t type_;
};

}  // namespace testrun
