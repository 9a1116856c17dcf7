#include "quellbrook/ExtensionHandler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <typeinfo>

#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/LogValue.h"
#include "platform/PropertyList.h"
#include "stavik/CLInitializationExit.h"
#include "stavik/HarluneClient.h"
#include "stavik/PageFunctions.h"

namespace quellbrook {

using stavik::CLAppGroupsOperation;
using stavik::ErrorOut;

namespace {

// All of the host's waits for the uid folder's lock for one request its page waits for, up to
// the hand-over and in the clear before the reply, together: with Harlune's budget (40 s) no
// longer than the bound for a stalled lock (kLockStall).
constexpr auto kLockBudget = std::chrono::seconds(20);

std::string uidOf(const Value::Dictionary& userInfo) {
    auto it = userInfo.find("uid");
    return it != userInfo.end() && it->second.isString() ? it->second.string() : std::string();
}

Value valueOf(const Value::Dictionary& userInfo, const std::string& key) {
    auto it = userInfo.find(key);
    return it != userInfo.end() ? it->second : Value();
}

std::string errorText(const ErrorOut& error) { return error ? error->domain : std::string(); }

std::string describe(const std::exception& e) { return std::string(typeid(e).name()) + ":" + e.what(); }

// The closing clear of a store that was opened and the reply. While another process holds the
// uid folder's lock (`stalled`: it held it through the wait; or through what is left of the
// request's lock budget), the page hears first and the clear is tried again, outside the budget,
// until it is done, the host stops or an hour has passed; any other failure is only logged. The
// claim goes once the clear is over, before a reply that follows it, so that the page's next
// request (from any host) finds the uid free. `tag` starts the lines.
void clearAndReply(CLAppGroupsOperation* op, std::optional<stavik::RequestClaim>& claim, const StopSignal* stop,
                   bool stalled, const std::function<void()>& reply, const std::string& tag = {}) {
    if (!op) return reply();
    bool replied = false;
    std::optional<stavik::LockBudget::Pause> outsideBudget;
    auto answer = [&] {
        if (replied) return;
        reply();
        replied = true;
        outsideBudget.emplace();
    };
    if (stalled) answer();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    while (true) {
        ErrorOut error;
        op->clearAppGroup(&error);
        if (!error) break;
        NORVO_LOGF("%sAppGroup領域クリア失敗(%s)", tag.c_str(), errorText(error).c_str());
        // Seen before the reply: a lock freed once the page has its answer is no other failure.
        const bool locked = op->folderLocked();
        answer();
        if (!locked || (stop && stop->stopped()) || std::chrono::steady_clock::now() >= deadline) break;
    }
    claim.reset();
    answer();
}

// What was read, or the error reply when a step failed.
Value::Dictionary replyOf(const std::optional<Value::Dictionary>& read, const std::optional<platform::Error>& failure) {
    if (read && !failure) return *read;
    return ExtensionHandler::createErrorInfomation(failure ? *failure : stavik::sharedFailureError());
}

// Writes a new request id and the function `name` into the store with `values`, after clearing
// it when `clear`, in one rewrite; the waits then take only the answer to that id.
std::string markRequest(CLAppGroupsOperation& op, const std::string& name, Value::Dictionary values, bool clear,
                        ErrorOut* error) {
    std::string id = CLAppGroupsOperation::makeRequestId();
    values[stavik::kRequestIdKey] = Value(id);
    values[stavik::kRequestFunctionKey] = Value(name);
    if (clear) {
        op.clearAppGroupSetting(std::move(values), error);
    } else {
        op.setAppGroupValues(std::move(values), error);
    }
    op.setExpectedRequestId(id);
    return id;
}

// The answer's keys, read in one go with the id of the request they answer; nullopt (and the
// shared failure error) when they answer another request.
std::optional<Value::Dictionary> readAnswer(CLAppGroupsOperation& op, std::vector<std::string> keys,
                                            const std::string& requestId, ErrorOut* error) {
    keys.push_back(stavik::kResultRequestIdKey);
    auto read = op.getAppGroup(keys, error);
    if (!read) return read;
    auto answered = read->find(stavik::kResultRequestIdKey);
    if (answered == read->end() || !answered->second.isString() || answered->second.string() != requestId) {
        NORVO_LOG("the answer belongs to another request");
        *error = stavik::sharedFailureError();
        return std::nullopt;
    }
    read->erase(answered);
    return read;
}

// Longer than all of Harlune's waits for the uid folder's lock for one request together: a lock
// held that long by another process means Harlune has given the request up.
constexpr auto kLockStall = std::chrono::seconds(65);

// At most this many hand-overs of one request: each one after the first follows a Harlune that
// ended with the request still waiting in its queue.
constexpr int kMaxHandOvers = 8;

// The Harlune that has the request and what it tells of it; the next one's once it is dropped.
struct Handed {
    std::shared_ptr<stavik::HarluneWatch> watch;
    std::shared_ptr<stavik::HarluneChannel> channel;
    std::optional<std::chrono::steady_clock::time_point> lockedSince;
    int handOvers = 1;
};

using HandOverAgain = std::function<std::optional<stavik::HarluneOpenResult>()>;

// The wait for the answer ends as soon as Harlune has done with the request (it closes the
// request's channel, or ends) and when it gives the request up (it could not lock or write the
// store), as it tells on the channel; and when another process holds the uid folder's lock for
// longer than Harlune waits for it. `stalled` is set in the last two cases. A request that
// Harlune drops unrun, as it ends, goes to the next Harlune through `again`, and the wait goes on.
bool watchAnswer(CLAppGroupsOperation& op, stavik::HarluneOpenResult opened, bool& stalled, HandOverAgain again) {
    if (!opened.watch) return false;
    auto handed = std::make_shared<Handed>(Handed{std::move(opened.watch), std::move(opened.channel), {}});
    op.setWakeDescriptor(handed->channel ? handed->channel->fd() : -1);
    op.setPeerCheck([handed, again = std::move(again), &op, &stalled] {
        if (handed->channel) {
            bool ended = false;
            for (auto word : handed->channel->heard(&ended)) {
                switch (word) {
                case stavik::RequestWord::Taken:
                    NORVO_LOG("Harlune took the request");
                    break;
                case stavik::RequestWord::PanelOpen:
                    NORVO_LOG("the request's panel is on screen");
                    break;
                case stavik::RequestWord::PanelClosed:
                    NORVO_LOG("the request's panel has closed");
                    break;
                case stavik::RequestWord::Answered:
                    NORVO_LOG("Harlune has answered the request");
                    break;
                case stavik::RequestWord::GivenUp:
                    NORVO_LOG("Harlune gave the request up");
                    stalled = true;
                    return false;
                case stavik::RequestWord::Dropped: {
                    // Its end is not the request's: the store holds the request as written.
                    NORVO_LOGF("Harlune (pid %d) ends without having run the request",
                               static_cast<int>(handed->watch->pid()));
                    if (handed->handOvers >= kMaxHandOvers) {
                        NORVO_LOGF("handed over %d times: not again", handed->handOvers);
                        return false;
                    }
                    auto next = again();
                    if (!next || !next->watch) return false;
                    ++handed->handOvers;
                    handed->watch = std::move(next->watch);
                    handed->channel = std::move(next->channel);
                    handed->lockedSince.reset();
                    op.setWakeDescriptor(handed->channel ? handed->channel->fd() : -1);
                    return true;
                }
                }
            }
            if (ended) {
                NORVO_LOG("Harlune has done with the request");
                return false;
            }
        }
        if (!handed->watch->running()) {
            NORVO_LOGF("Harlune (pid %d) has ended", static_cast<int>(handed->watch->pid()));
            return false;
        }
        if (!op.folderLocked()) {
            handed->lockedSince.reset();
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!handed->lockedSince) handed->lockedSince = now;
        if (now - *handed->lockedSince < kLockStall) return true;
        NORVO_LOG("the uid folder stays locked by another process");
        stalled = true;
        return false;
    });
    return true;
}

// Claims the uid's store for this request; without the claim the store is left as it is.
std::optional<stavik::RequestClaim> claimStore(std::unique_ptr<CLAppGroupsOperation>& op, ErrorOut* error) {
    auto claim = op->claimRequest(error);
    if (!claim) op.reset();
    return claim;
}

}  // namespace

std::string logText(const std::string& text) { return platform::logvalue::shownText(text); }

std::string logText(const Value& value) {
    auto text = platform::json::dump(platform::logvalue::shownValue(value));
    return text ? *text : std::string("(no text form)");
}

std::string logText(const Value::Dictionary& dictionary) {
    auto text = platform::json::dump(platform::logvalue::shownValue(dictionary));
    return text ? *text : std::string("(no text form)");
}

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopSignal::~StopSignal() { ::close(fd_); }

void StopSignal::stop() {
    std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool StopSignal::stopped() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::unique_ptr<CLAppGroupsOperation> ExtensionHandler::openStore(const std::string& uid, ErrorOut* error) const {
    auto op = CLAppGroupsOperation::create(uid, error);
    if (op && options_.stop) {
        op->setStopDescriptor(options_.stop->descriptor());
    }
    return op;
}

bool ExtensionHandler::stopped() const { return options_.stop && options_.stop->stopped(); }

bool ExtensionHandler::handToHarlune(CLAppGroupsOperation& op, const std::string& name, const std::string& uid,
                                     const std::string& requestId, bool& stalled) {
    // Once, and again for each Harlune that drops the request as it ends.
    HandOverAgain handOver = [this, &op, name, uid, requestId]() -> std::optional<stavik::HarluneOpenResult> {
        // Nothing more runs for a page that has gone.
        if (stopped()) {
            NORVO_LOGF("[%s] the page has gone: not handed to Harlune", name.c_str());
            return std::nullopt;
        }
        std::shared_ptr<stavik::HarluneChannel> unacknowledged;
        auto opened = openContainApplication(name, uid, requestId, &unacknowledged);
        if (opened) return opened;
        // Withdrawn before the failure is answered: a Harlune that takes the URL later drops it.
        // The withdrawal keeps its whole wait for the lock, whatever the budget has left.
        stavik::LockBudget::Pause outsideBudget;
        if (op.withdrawRequest(requestId) != CLAppGroupsOperation::Withdrawal::Taken) return std::nullopt;
        NORVO_LOGF("[%s] Harlune took the request although the hand-over failed", name.c_str());
        opened.emplace();
        opened->watch = stavik::watchRunningHarlune();
        opened->channel = std::move(unacknowledged);
        return opened;
    };
    auto opened = handOver();
    return opened && watchAnswer(op, std::move(*opened), stalled, std::move(handOver));
}

void ExtensionHandler::refuseMessage(const std::string& name, Page& page) {
    NORVO_LOGF("message not run (%s)", logText(name).c_str());
    if (name == "EndProcess" || name == "SignRelease") return;
    if (name == "StartProcess") {
        page.dispatchMessageToScriptWithName("RecvStartProcess", {{"versionNo", Value("")}});
        return;
    }
    page.dispatchMessageToScriptWithName("Recv" + name, createErrorInfomation(stavik::sharedFailureError()));
}

void ExtensionHandler::messageReceivedWithName(const std::string& name, Page& page, const Value::Dictionary& userInfo) {
    messageReceivedWithName(name, page, Value::Dictionary(userInfo));
}

void ExtensionHandler::messageReceivedWithName(const std::string& name, Page& page, Value::Dictionary&& userInfo) {
    const std::string uid = uidOf(userInfo);
    // Every other message is answered: its page waits, and its lock waits share one budget.
    std::optional<stavik::LockBudget> budget;
    if (name != "EndProcess" && name != "SignRelease") budget.emplace(kLockBudget);
    try {
        // The uid folder exists before Harlune is asked to test it (a failure is logged with its
        // reason). The debug switch itself was decided once at the start (runHost): setenv is not
        // safe beside other threads.
        ErrorOut error;
        CLAppGroupsOperation::create(uid, &error);
    } catch (const std::exception& e) {
        NORVO_LOGF("ログ出力設定例外発生(%s)", describe(e).c_str());
    }
    NORVO_LOGF("The extension received a message (%s) from a script injected into (%s) with userInfo (%s)",
               logText(name).c_str(), logText(page.url()).c_str(), logText(userInfo).c_str());

    if (name == "FileDialog") {
        fileDialog(page, userInfo);
    } else if (name == "StartProcess") {
        startProcess(page, userInfo, name);
    } else if (name == "EndProcess") {
        endProcess(page, userInfo);
    } else if (name == "SignRelease") {
        signRelease(page, userInfo);
    } else if (const auto* f = stavik::findPageFunction(name); f && stavik::isLibraryFunction(*f)) {
        norvowebFunction(page, std::move(userInfo), name);
    } else {
        NORVO_LOGF("想定外のメッセージ受信(%s)", logText(name).c_str());
        refuseMessage(name, page);
    }
}

void ExtensionHandler::startProcess(Page& page, const Value::Dictionary& userInfo, const std::string&) {
    std::optional<Value::Dictionary> read;
    std::optional<stavik::RequestClaim> claim;  // held until the store is cleared
    bool stalled = false;
    std::unique_ptr<CLAppGroupsOperation> op;
    const std::string uid = uidOf(userInfo);
    std::string requestId;
    try {
        ErrorOut error;
        // A refused uid touches nothing, the other uids' folders least of all.
        if (!stavik::isValidUid(uid)) {
            NORVO_LOGF("AppGroupインスタンス生成失敗(%s)", "invalid uid");
        } else if (stavik::CLInitializationExit().deleteAppGroups(&error); error) {
            NORVO_LOGF("AppGroup領域内一次ファイル削除失敗(%s)", errorText(error).c_str());
        } else if (!(op = openStore(uid, &error))) {
            NORVO_LOGF("AppGroupインスタンス生成失敗(%s)", errorText(error).c_str());
        } else if (!(claim = claimStore(op, &error))) {
            NORVO_LOG("AppGroup要求登録失敗");
        } else if (requestId = markRequest(*op, "StartProcess", {{"iniFile", valueOf(userInfo, "iniFile")}}, false,
                                           &error);
                   error) {
            NORVO_LOGF("[%s][%s,%s] AppGroup引数登録失敗(%s)", "StartProcess", "iniFile", stavik::kRequestIdKey,
                       errorText(error).c_str());
        } else if (!handToHarlune(*op, "StartProcess", uid, requestId, stalled)) {
            NORVO_LOG("コンテインアプリに初期処理要求失敗");
        } else if (op->polling(&error); error) {
            NORVO_LOGF("コンテインアプリ応答受信失敗(%s)", errorText(error).c_str());
        } else if (read = readAnswer(*op, {"versionNo"}, requestId, &error); !read) {
            NORVO_LOGF("AppGroupからの結果取得失敗(%s)", errorText(error).c_str());
        }
    } catch (const std::exception& e) {
        NORVO_LOGF("初期処理例外発生(%s)", describe(e).c_str());
    }
    try {
        clearAndReply(op.get(), claim, options_.stop.get(), stalled, [&] {
            page.dispatchMessageToScriptWithName("RecvStartProcess",
                                                 read ? *read : Value::Dictionary{{"versionNo", Value("")}});
        });
    } catch (const std::exception& e) {
        NORVO_LOGF("NorvoScript.jsに応答送信失敗(%s)", describe(e).c_str());
    }
}

void ExtensionHandler::fileDialog(Page& page, const Value::Dictionary& userInfo) {
    std::optional<Value::Dictionary> read;
    std::optional<platform::Error> failure;
    std::optional<stavik::RequestClaim> claim;  // held until the store is cleared
    bool stalled = false;
    std::unique_ptr<CLAppGroupsOperation> op;
    const std::string uid = uidOf(userInfo);
    std::string requestId;
    try {
        ErrorOut error;
        if (!(op = openStore(uid, &error))) {
            NORVO_LOGF("AppGroupインスタンス生成失敗(%s)", errorText(error).c_str());
        } else if (!(claim = claimStore(op, &error))) {
            NORVO_LOG("AppGroup要求登録失敗");
        } else if (requestId = markRequest(*op, "FileDialog", {}, true, &error); error) {
            NORVO_LOGF("[%s][%s] AppGroup引数登録失敗(%s)", "FileDialog", stavik::kRequestIdKey,
                       errorText(error).c_str());
        } else if (!handToHarlune(*op, "FileDialog", uid, requestId, stalled)) {
            NORVO_LOG("コンテインアプリにファイル参照ダイアログ要求失敗");
            error = stavik::sharedFailureError();
        } else if (op->polling(&error); error) {
            NORVO_LOGF("コンテインアプリ応答受信失敗(%s)", errorText(error).c_str());
        } else if (read = readAnswer(*op, {"filePath", "result", "detailErrorInfo"}, requestId, &error); !read) {
            NORVO_LOGF("AppGroupからの結果取得失敗(%s)", errorText(error).c_str());
        }
        failure = error;
    } catch (const std::exception& e) {
        NORVO_LOGF("ファイル参照ダイアログ処理例外発生(%s)", describe(e).c_str());
        failure = stavik::sharedFailureError();
    }
    try {
        clearAndReply(op.get(), claim, options_.stop.get(), stalled,
                      [&] { page.dispatchMessageToScriptWithName("RecvFileDialog", replyOf(read, failure)); });
    } catch (const std::exception& e) {
        NORVO_LOGF("ファイル参照ダイアログ後処理例外発生(%s)", describe(e).c_str());
    }
}

void ExtensionHandler::norvowebFunction(Page& page, Value::Dictionary userInfo, const std::string& transmissionId) {
    const auto* f = stavik::findPageFunction(transmissionId);
    if (!f || f->replyName.empty()) return;
    const std::string name(f->name);
    const std::string replyName(f->replyName);
    const char* n = name.c_str();
    std::optional<Value::Dictionary> read;
    std::optional<platform::Error> failure;
    std::optional<stavik::RequestClaim> claim;  // held until the store is cleared
    bool stalled = false;
    std::unique_ptr<CLAppGroupsOperation> op;
    const std::string uid = uidOf(userInfo);
    std::string requestId;
    try {
        ErrorOut error;
        [&] {
            if (!(op = openStore(uid, &error))) {
                NORVO_LOGF("[%s] AppGroupインスタンス生成失敗(%s)", n, errorText(error).c_str());
                return;
            }
            if (!(claim = claimStore(op, &error))) {
                NORVO_LOGF("[%s] AppGroup要求登録失敗", n);
                return;
            }
            // A value the store cannot hold is refused before any is written; the others go in
            // with the request id in one rewrite of the cleared store (each rewrite reads and
            // writes all of it).
            Value::Dictionary arguments;
            std::string names;
            for (auto key : f->argumentKeys) {
                const std::string k(key);
                std::string why;
                // Moved out: an argument may be large (the data file's text is read below).
                auto it = userInfo.find(k);
                Value v = it == userInfo.end() ? Value()
                          : k == f->argumentDataKey ? it->second
                                                    : std::move(it->second);
                if (!v.isNull() && !platform::plist::storable(v, &why)) {
                    NORVO_LOGF("[%s][%s] AppGroup引数登録失敗(%s)", n, k.c_str(), why.c_str());
                    error = stavik::sharedFailureError();
                    return;
                }
                arguments[k] = std::move(v);
                names += k + ",";
            }
            requestId = markRequest(*op, name, std::move(arguments), true, &error);
            if (error) {
                NORVO_LOGF("[%s][%s%s] AppGroup引数登録失敗(%s)", n, names.c_str(), stavik::kRequestIdKey,
                           errorText(error).c_str());
                return;
            }
            if (!f->argumentDataKey.empty()) {
                Value data = valueOf(userInfo, std::string(f->argumentDataKey));
                op->setFileData(name, data.isNull() ? std::nullopt : std::optional(data.stringValue()), &error);
                if (error) {
                    NORVO_LOGF("[%s] AppGroupへのファイルデータ登録失敗(%s)", n, errorText(error).c_str());
                    return;
                }
            }
            if (!handToHarlune(*op, name, uid, requestId, stalled)) {
                NORVO_LOGF("[%s] コンテインアプリに要求失敗", n);
                error = stavik::sharedFailureError();
                return;
            }
            op->polling(&error);
            if (error) {
                NORVO_LOGF("[%s] コンテインアプリ応答受信失敗(%s)", n, errorText(error).c_str());
                return;
            }
            std::vector<std::string> keys(f->resultKeys.begin(), f->resultKeys.end());
            read = readAnswer(*op, keys, requestId, &error);
            if (!read) {
                NORVO_LOGF("[%s] AppGroupからの結果取得失敗(%s)", n, errorText(error).c_str());
                return;
            }
            if (!f->resultDataKey.empty()) {
                const std::string dataKey(f->resultDataKey);
                auto result = read->find("result");
                if (result != read->end() && result->second.isString() && result->second.string() == "S_OK") {
                    std::string text = op->getFileData(replyName, &error);
                    if (error) {
                        NORVO_LOGF("[%s] AppGroupからのファイルデータ取得失敗(%s)", n, errorText(error).c_str());
                        read.reset();
                        return;
                    }
                    (*read)[dataKey] = Value(std::move(text));
                } else {
                    (*read)[dataKey] = Value("");
                }
            }
        }();
        failure = error;
    } catch (const std::exception& e) {
        NORVO_LOGF("[%s] 例外発生(%s)", n, describe(e).c_str());
        failure = stavik::sharedFailureError();
    }
    try {
        clearAndReply(
            op.get(), claim, options_.stop.get(), stalled,
            [&] { page.dispatchMessageToScriptWithName(replyName, replyOf(read, failure)); }, "[" + name + "] ");
    } catch (const std::exception& e) {
        NORVO_LOGF("[%s] 例外発生(%s)", n, describe(e).c_str());
    }
}

void ExtensionHandler::endProcess(Page&, const Value::Dictionary& userInfo) {
    try {
        const std::string uid = uidOf(userInfo);
        const auto opened = openContainApplication("EndProcess", uid);
        if (!opened) NORVO_LOG("コンテインアプリに終了処理を要求失敗");
        const auto watch = opened ? opened->watch : nullptr;
        if (userInfo.count("uid")) {
            ErrorOut error;
            // The page's own clean-up runs to its end when its page has gone: the wait ends on
            // Harlune's answer or its end, not on the stop signal. A Harlune that was ending
            // already writes no answer: its end is the one asked for.
            auto op = CLAppGroupsOperation::create(uid, &error);
            if (op && watch) op->setPeerCheck([watch] { return watch->running(); });
            if (op) op->endPolling(&error);
            stavik::CLInitializationExit().exit(uid);
            if (op && error && !(opened && opened->ending)) {
                NORVO_LOGF("コンテインアプリ応答受信失敗(%s)", errorText(error).c_str());
            }
        }
    } catch (const std::exception& e) {
        NORVO_LOGF("終了処理例外発生(%s)", describe(e).c_str());
    }
}

void ExtensionHandler::signRelease(Page&, const Value::Dictionary& userInfo) {
    try {
        const std::string uid = uidOf(userInfo);
        ErrorOut error;
        auto op = openStore(uid, &error);
        if (!op) {
            NORVO_LOGF("AppGroupインスタンス生成失敗(%s)", errorText(error).c_str());
            return;
        }
        // Another host's pending request of the uid is not cleared away.
        if (auto claim = claimStore(op, &error)) {
            op->clearAppGroup(&error);
            if (error) {
                NORVO_LOGF("AppGroup領域クリア失敗(%s)", errorText(error).c_str());
                return;
            }
        }
        if (!requestContainApplication("SignRelease", uid)) NORVO_LOG("コンテインアプリに電子申請後処理を要求失敗");
    } catch (const std::exception& e) {
        NORVO_LOGF("電子申請後処理例外発生(%s)", describe(e).c_str());
    }
}

bool ExtensionHandler::requestContainApplication(const std::string& name, const std::string& uid) {
    return openContainApplication(name, uid).has_value();
}

std::optional<stavik::HarluneOpenResult> ExtensionHandler::openContainApplication(
    const std::string& name, const std::string& uid, const std::string& requestId,
    std::shared_ptr<stavik::HarluneChannel>* unacknowledged) {
    try {
        // The uid goes into the URL unescaped: only the uids that Stavik accepts get there.
        if (!stavik::isValidUid(uid)) {
            NORVO_LOGF("invalid uid (%s)", logText(uid).c_str());
            return std::nullopt;
        }
        ErrorOut error;
        // The request's id follows the uid: Harlune runs the URL only while the store holds it.
        std::string url = "Harlune://" + name + "?uid=" + uid;
        if (!requestId.empty()) url += "&" + std::string(stavik::kRequestIdKey) + "=" + requestId;
        // A Harlune that ends has done what the page's own clean-up asks: none is started for it.
        stavik::HarluneOpenOptions options;
        options.endingAnswers = runsAfterItsPage(name);
        auto opened = stavik::openHarluneUrl(url, &error, options, unacknowledged);
        if (!opened) return std::nullopt;
        if (opened->started) {
            NORVO_LOGF("Harlune started (pid %d)", static_cast<int>(opened->pid));
            if (options_.harluneStarted) options_.harluneStarted(opened->pid);
        } else if (!opened->ending) {
            NORVO_LOGF("Harlune (pid %d) took the URL", static_cast<int>(opened->watch->pid()));
        }
        return opened;
    } catch (const std::exception& e) {
        NORVO_LOGF("コンテインアプリ要求送信例外発生(%s)", describe(e).c_str());
        return std::nullopt;
    }
}

Value::Dictionary ExtensionHandler::createErrorInfomation(const platform::Error& error) {
    try {
        const std::string code = CLAppGroupsOperation::getErrorCode(error);
        return {{"result", Value("E_FAIL")},
                {"errorCode", Value(code)},
                {"errCode", Value(code)},
                {"detailErrorInfo", Value(CLAppGroupsOperation::getDetailErrorCode(error))}};
    } catch (const std::exception& e) {
        NORVO_LOGF("返却用エラー情報作成例外発生(%s)", describe(e).c_str());
        return {};
    }
}

}  // namespace quellbrook
