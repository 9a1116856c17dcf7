#pragma once
// Harlune's request entry: URLs are queued and run one at a time on the main thread; each is
// dispatched on its host to the handler of the page function.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "harlune/HandlerFrame.h"
#include "stavik/FileDialogs.h"
#include "stavik/HarluneClient.h"

namespace harlune {

class AppDelegate {
public:
    // The work of a library function inside the handler frame (store open, arguments read).
    using LibraryHandler = std::function<void(HandlerFrame&)>;

    struct Hooks {
        std::function<void(std::function<void()>)> post;  // run later on the main thread
        std::function<void()> quit;                      // end the event loop
        std::function<void()> stopListening;             // no URL comes any more
    };

    AppDelegate(stavik::FileDialogs& dialogs, Hooks hooks);

    // Plugs in the handler of a library function of the page-function table; a function without
    // one answers the shared failure error.
    void setLibraryHandler(std::string_view functionName, LibraryHandler handler);

    // Queues a URL (Taken); it starts once every earlier request has ended. What becomes of it
    // is told on `channel` (taken only when the URL is), which closes when it has ended. Refused
    // (nothing queued) while 256 wait; Ending once Harlune ends.
    stavik::HandOverAnswer openURL(std::string url, stavik::HarluneChannel&& channel = stavik::HarluneChannel());

    // One request, start to end.
    void handleGetURLEvent(const std::string& url);

    void fileDialog(const std::string& uid, const std::optional<std::string>& requestId = std::nullopt);
    void startProcess(const std::string& uid, const std::optional<std::string>& requestId = std::nullopt);
    void endProcess(const std::string& uid);

    // Stops listening, answers what is left and ends the event loop: a queued URL's sender hears
    // that it is dropped (it hands the URL to the next Harlune), a queued URL without a channel
    // gets the shared failure error, and "EndProcess" gets "result" "S_OK".
    void applicationShouldTerminate();

    // On a termination signal (any thread): the request in progress, unless answered, and every
    // queued one get the shared failure error. Keeps the stores locked for the exit that follows.
    static void answerUnfinished();

    // The uid of the last request received.
    const std::optional<std::string>& uid() const { return uid_; }

private:
    void schedule();
    void runNext();
    void runLibraryFunction(const stavik::PageFunction& function, const std::string& uid,
                            const std::optional<std::string>& requestId);

    stavik::FileDialogs& dialogs_;
    Hooks hooks_;
    std::map<std::string, LibraryHandler, std::less<>> handlers_;
    std::optional<std::string> uid_;
    std::optional<std::string> endProcessUid_;
    bool busy_ = false;
    bool scheduled_ = false;
    bool terminating_ = false;
};

// The uid of a launch URL ("" when it has none or cannot be read).
std::string uidOfUrl(const std::string& url);
// The request a launch URL names: its id (when it has one) and its function; nullopt when the URL
// or its parameters cannot be read.
std::optional<stavik::RequestGuard> requestOfUrl(const std::string& url);

}  // namespace harlune
