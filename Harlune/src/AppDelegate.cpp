#include "harlune/AppDelegate.h"

#include <mutex>

#include "harlune/LaunchUrl.h"
#include "harlune/RequestChannel.h"
#include "harlune/Results.h"
#include "platform/Log.h"
#include "stavik/CLFileRefer.h"
#include "stavik/CLInitializationExit.h"

namespace harlune {

using platform::Value;

namespace {

// All waits of one request for its uid folder's lock together: shorter than the host's bound
// for a lock held against the request (65 s), so that Harlune gives up, and tells the host,
// first.
constexpr auto kLockBudget = std::chrono::seconds(40);

// URLs that wait at most: each holds its channel open.
constexpr std::size_t kMaxQueued = 256;

// The shared failure for a URL that will not run, when its store still holds its request and no
// one has taken it.
void failUrl(const std::string& url) {
    auto request = requestOfUrl(url);
    if (!request) return;
    request->once = true;
    writeSharedFailure(uidOfUrl(url), *request);
}

}  // namespace

std::string uidOfUrl(const std::string& url) {
    auto parsed = parseLaunchUrl(url);
    return parsed ? parseLaunchQuery(parsed->query).uid : std::string();
}

std::optional<stavik::RequestGuard> requestOfUrl(const std::string& url) {
    auto parsed = parseLaunchUrl(url);
    if (!parsed) return std::nullopt;
    auto query = parseLaunchQuery(parsed->query);
    if (!query.valid || (query.requestId && !stavik::isRequestId(*query.requestId))) return std::nullopt;
    return stavik::RequestGuard{query.requestId, parsed->host};
}

AppDelegate::AppDelegate(stavik::FileDialogs& dialogs, Hooks hooks) : dialogs_(dialogs), hooks_(std::move(hooks)) {}

void AppDelegate::setLibraryHandler(std::string_view functionName, LibraryHandler handler) {
    handlers_[std::string(functionName)] = std::move(handler);
}

stavik::HandOverAnswer AppDelegate::openURL(std::string url, stavik::HarluneChannel&& channel) {
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        if (terminating_) return stavik::HandOverAnswer::Ending;
        if (ledger().queued.size() >= kMaxQueued) {
            NORVO_LOG("URL refused: too many requests wait");
            return stavik::HandOverAnswer::Refused;
        }
        ledger().queued.push_back({std::move(url), std::move(channel)});
    }
    schedule();
    return stavik::HandOverAnswer::Taken;
}

void AppDelegate::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    hooks_.post([this] {
        scheduled_ = false;
        runNext();
    });
}

void AppDelegate::runNext() {
    // A request never starts inside another's (modal dialogs run nested event loops).
    if (busy_ || terminating_) return;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        if (ledger().queued.empty()) return;
        url = std::move(ledger().queued.front().url);
        setRequestChannel(std::move(ledger().queued.front().channel));
        ledger().queued.pop_front();
        ledger().current = uidOfUrl(url);
        ledger().answered = false;
        ledger().currentRequest = requestOfUrl(url);
    }
    busy_ = true;
    try {
        handleGetURLEvent(url);
    } catch (const std::exception& e) {
        NORVO_LOGF("例外発生(%s:%s)", "std::exception", e.what());
    } catch (...) {
        NORVO_LOGF("例外発生(%s:%s)", "unknown", "");
    }
    busy_ = false;
    setRequestChannel({});  // its host hears that Harlune has done with it
    bool more;
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        ledger().current.reset();
        ledger().currentRequest.reset();
        more = !ledger().queued.empty();
    }
    if (more && !terminating_) schedule();
}

void AppDelegate::handleGetURLEvent(const std::string& url) {
    std::optional<LaunchUrl> parsed;
    std::string uid;
    std::optional<stavik::RequestGuard> request;
    try {
        parsed = parseLaunchUrl(url);
        if (!parsed) NORVO_LOGF("引数取得失敗(%s)", "not a Harlune URL");
        uid = parsed ? parseLaunchQuery(parsed->query).uid : std::string();
        request = requestOfUrl(url);
    } catch (const std::exception& e) {
        NORVO_LOGF("引数取得例外発生(%s:%s)", "std::exception", e.what());
    }
    uid_ = uid;
    NORVO_LOGF("request(%s uid=%s)", parsed ? parsed->host.c_str() : "", uid.c_str());
    if (parsed && !request) {
        NORVO_LOG("request dropped: its parameters cannot be read");
        return;
    }
    const std::optional<std::string> requestId = request ? request->id : std::nullopt;
    stavik::LockBudget budget(kLockBudget);

    stavik::CLInitializationExit exit;
    if (!exit.isAppGroupsUidDir(uid)) {
        NORVO_LOGF("uid(%s)フォルダが存在しないためコンテインアプリ終了", uid.c_str());
        applicationShouldTerminate();
        return;
    }
    exit.setLogFile(uid);

    const std::string host = parsed ? parsed->host : std::string();
    const stavik::PageFunction* function = stavik::findPageFunction(host);
    if (!function) {
        NORVO_LOGF("想定外のメッセージ受信(%s)", host.c_str());
        std::lock_guard<std::mutex> lock(storeMutex());
        if (request) {
            request->once = true;
            writeSharedFailure(uid, *request);
        }
        ledger().answered = true;
        return;
    }
    if (function->handler == stavik::PageHandler::AppDelegate) {
        if (function->name == "FileDialog") fileDialog(uid, requestId);
        if (function->name == "StartProcess") startProcess(uid, requestId);
        if (function->name == "EndProcess") endProcess(uid);
        return;
    }
    runLibraryFunction(*function, uid, requestId);
}

void AppDelegate::runLibraryFunction(const stavik::PageFunction& function, const std::string& uid,
                                     const std::optional<std::string>& requestId) {
    // A function without a reply is not waited for: a late "result" would answer the next
    // request of the uid.
    auto it = handlers_.find(function.name);
    if (function.replyName.empty()) {
        if (it == handlers_.end()) {
            NORVO_LOGF("「%s」not available", std::string(function.name).c_str());
            return;
        }
        // Its handler runs without the store and writes nothing.
        HandlerFrame frame(function, uid);
        it->second(frame);
        return;
    }
    HandlerFrame frame(function, uid, requestId);
    frame.run([&](HandlerFrame& f) {
        if (it == handlers_.end()) {
            NORVO_LOGF("「%s」not available", std::string(function.name).c_str());
            f.fail(stavik::sharedFailureError());
            return;
        }
        it->second(f);
    });
}

void AppDelegate::fileDialog(const std::string& uid, const std::optional<std::string>& requestId) {
    HandlerFrame frame(*stavik::findPageFunction("FileDialog"), uid, requestId);
    frame.setExceptionTexts("ファイル参照ダイアログ例外発生", "ファイル参照ダイアログ処理結果登録 例外発生");
    bool opened = false;
    try {
        opened = frame.run([this](HandlerFrame& f) {
            std::optional<std::string> path;
            stavik::CLFileRefer refer(dialogs_);
            std::string answer = refer.openFileDialog(std::nullopt, std::nullopt, &path);
            if (answer == stavik::kFalseAnswer) {
                f.setResult("S_FALSE");
                return;
            }
            stavik::ErrorOut error;
            {
                std::lock_guard<std::mutex> lock(storeMutex());
                f.store().registBookmark(answer, &error);
            }
            // The panel may have stayed open past its request: a later one's store is not touched.
            if (f.store().requestGone()) return;
            if (error) {
                NORVO_LOGF("BookMarkを登録失敗(%s)", error->domain.c_str());
                f.fail(*error);
            } else {
                f.setResult("S_OK");
            }
            f.setOutput("filePath", Value(path.value_or("")));
        });
    } catch (const std::exception& e) {
        NORVO_LOGF("ファイル参照ダイアログ例外発生(%s:%s)", "std::exception", e.what());
    }
    (void)opened;
}

void AppDelegate::startProcess(const std::string& uid, const std::optional<std::string>& requestId) {
    HandlerFrame frame(*stavik::findPageFunction("StartProcess"), uid, requestId);
    frame.setResultKeys({"versionNo", "result"});
    frame.setExceptionTexts("初期処理例外発生", "初期処理結果登録 例外発生");
    try {
        frame.run([](HandlerFrame& f) {
            Value iniFile = f.argument("iniFile");
            if (!iniFile.isString()) {
                NORVO_LOGF("AppGroupからの引数取得失敗(%s)", "iniFile");
                f.fail(stavik::sharedFailureError());
                return;
            }
            stavik::ErrorOut error;
            auto version = stavik::CLInitializationExit().getIniFileVersion(iniFile.string(), &error);
            if (!version) {
                NORVO_LOGF("バージョン情報取得失敗(%s)", error ? error->domain.c_str() : "");
                f.fail(error ? *error : stavik::sharedFailureError());
                return;
            }
            f.setOutput("versionNo", Value(*version));
            f.setResult("S_OK");
        });
    } catch (const std::exception& e) {
        NORVO_LOGF("初期処理例外発生(%s:%s)", "std::exception", e.what());
    }
}

void AppDelegate::endProcess(const std::string& uid) {
    try {
        endProcessUid_ = uid;
        applicationShouldTerminate();
    } catch (const std::exception& e) {
        NORVO_LOGF("終了処理例外発生(%s:%s)", "std::exception", e.what());
    }
}

void AppDelegate::applicationShouldTerminate() {
    if (terminating_) return;
    // First: the hosts that hear of a dropped URL find no socket, and start the next Harlune.
    if (hooks_.stopListening) hooks_.stopListening();
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        terminating_ = true;
        std::size_t dropped = 0;
        for (const auto& queued : ledger().queued) {
            if (queued.channel) {
                queued.channel.tell(stavik::RequestWord::Dropped);
                ++dropped;
            } else {
                failUrl(queued.url);
            }
        }
        if (dropped) NORVO_LOGF("%zu waiting URLs dropped: their senders hand them on", dropped);
        ledger().queued.clear();
        if (endProcessUid_) {
            writeResultOnly(*endProcessUid_, "S_OK");
            ledger().answered = true;
        }
    }
    if (hooks_.quit) hooks_.quit();
}

void AppDelegate::answerUnfinished() {
    // Locked for good: the process exits right after, and no handler may write after this.
    storeMutex().lock();
    auto& l = ledger();
    NORVO_LOGF("uid=(%s)", l.current.value_or("").c_str());
    if (l.current && l.currentRequest && !l.answered) writeSharedFailure(*l.current, *l.currentRequest);
    for (const auto& queued : l.queued) failUrl(queued.url);
    l.queued.clear();
}

}  // namespace harlune
