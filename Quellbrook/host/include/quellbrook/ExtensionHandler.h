#pragma once
// The page-message handler: writes a page's request into its uid folder, wakes Harlune with the
// launch URL, waits for "result" and answers the page with the reply name.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"
#include "stavik/CLAppGroupsOperation.h"
#include "stavik/HarluneClient.h"

namespace quellbrook {

using platform::Value;

// The page a message came from; replies go back to it.
class Page {
public:
    virtual ~Page() = default;
    virtual std::string url() const = 0;
    virtual void dispatchMessageToScriptWithName(const std::string& name, const Value::Dictionary& userInfo) = 0;
};

// Set when the browser has gone: the waits for Harlune end at once. Its descriptor becomes
// readable then.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void stop();
    bool stopped() const;
    int descriptor() const { return fd_; }

private:
    int fd_;
};

class ExtensionHandler {
public:
    struct Options {
        // Called with the process id of a Harlune that this process started (to be reaped).
        std::function<void(pid_t)> harluneStarted;
        std::shared_ptr<const StopSignal> stop;
    };
    explicit ExtensionHandler(Options options) : options_(std::move(options)) {}

    void messageReceivedWithName(const std::string& name, Page& page, const Value::Dictionary& userInfo);
    // The same; the arguments are moved into the store, not copied.
    void messageReceivedWithName(const std::string& name, Page& page, Value::Dictionary&& userInfo);

    void startProcess(Page& page, const Value::Dictionary& userInfo, const std::string& transmissionId);
    void endProcess(Page& page, const Value::Dictionary& userInfo);
    void fileDialog(Page& page, const Value::Dictionary& userInfo);
    void norvowebFunction(Page& page, Value::Dictionary userInfo, const std::string& transmissionId);
    void signRelease(Page& page, const Value::Dictionary& userInfo);

    // Whether the message is the page's own clean-up ("EndProcess", "SignRelease"): it shows
    // nothing and writes no request, and still runs when its page has gone.
    static bool runsAfterItsPage(const std::string& name) { return name == "EndProcess" || name == "SignRelease"; }

    // Answers a message that is not run (an unknown name, an unreadable message, or one still
    // waiting when its page went) as its function fails, touching no store: "RecvStartProcess"
    // with an empty "versionNo"; nothing for "EndProcess" and "SignRelease", which are never
    // answered; "Recv<name>" with the shared failure error reply for any other name.
    void refuseMessage(const std::string& name, Page& page);

    // Opens "Harlune://<name>?uid=<uid>"; false when the uid is invalid or the URL is refused.
    bool requestContainApplication(const std::string& name, const std::string& uid);
    // The same with "&requestId=<id>" after the uid when `requestId` is not empty; answers a
    // watch of the Harlune that took the URL and the channel on which it tells what becomes of
    // the request (nullopt when refused; with `unacknowledged`, the channel of a URL sent but
    // not acknowledged).
    std::optional<stavik::HarluneOpenResult> openContainApplication(
        const std::string& name, const std::string& uid, const std::string& requestId = {},
        std::shared_ptr<stavik::HarluneChannel>* unacknowledged = nullptr);

    static Value::Dictionary createErrorInfomation(const platform::Error& error);

private:
    std::unique_ptr<stavik::CLAppGroupsOperation> openStore(const std::string& uid, stavik::ErrorOut* error) const;
    bool stopped() const;
    // Hands the request written into `op` to Harlune and sets the wait for its answer; false (the
    // shared failure) when its page has gone or the hand-over failed, the request then withdrawn
    // unless Harlune has taken it.
    bool handToHarlune(stavik::CLAppGroupsOperation& op, const std::string& name, const std::string& uid,
                       const std::string& requestId, bool& stalled);

    Options options_;
};

// A value as it may be logged (platform/LogValue.h).
std::string logText(const Value& value);
std::string logText(const Value::Dictionary& dictionary);
std::string logText(const std::string& text);

}  // namespace quellbrook
