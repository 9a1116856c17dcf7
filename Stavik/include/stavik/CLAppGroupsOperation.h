#pragma once
// The uid folder of the group container: its exchange store "data.plist", its data files and
// the grants of files the user chose. One object per use; every operation reads the store anew
// and every change rewrites it whole (atomically).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Value.h"
#include "stavik/Configuration.h"
#include "stavik/Export.h"

namespace stavik {

// The id of a request, written by the host with the request's arguments, and its echo, written
// by Harlune together with "result": a waiting host takes only the answer to its own request.
inline constexpr const char* kRequestIdKey = "requestId";
inline constexpr const char* kResultRequestIdKey = "resultRequestId";
// The function of the request, written by the host with its id.
inline constexpr const char* kRequestFunctionKey = "requestFunction";

// Whether `id` can be a request id: 1 to 64 letters, digits, '-' or '_'.
STAVIK_EXPORT bool isRequestId(std::string_view id);

// One budget for the uid-folder lock waits of this thread while it lives (all waits of one
// request together); without one, each wait lasts at most 30 s. Budgets do not nest.
class STAVIK_EXPORT LockBudget {
public:
    explicit LockBudget(std::chrono::milliseconds total);
    ~LockBudget();
    LockBudget(const LockBudget&) = delete;
    LockBudget& operator=(const LockBudget&) = delete;
    // Whether a lock wait of this thread has used the budget up.
    static bool spent();

    // While one lives, this thread's lock waits are outside its budget: each lasts at most 30 s
    // and uses none of it.
    class STAVIK_EXPORT Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
    };
};

// The request a store object answers: its changes are made only while the store holds this id
// (none: no id) for this function (or no function), and, with an id, while its host still
// holds the claim. With `once`, the object takes the request: refused when this process took
// it before, another holds it taken, or the store holds its answer (a request is taken once).
struct RequestGuard {
    std::optional<std::string> id;
    std::string function;
    bool once = false;
};

// A user's file opened for reading through its grant. The check is made on the open file, so a
// file swapped in after it cannot be read through it. The descriptor closes with the object.
class STAVIK_EXPORT GrantedFile {
public:
    GrantedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    GrantedFile(GrantedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    GrantedFile& operator=(GrantedFile&& other) noexcept;
    GrantedFile(const GrantedFile&) = delete;
    GrantedFile& operator=(const GrantedFile&) = delete;
    ~GrantedFile();

    int fd() const { return fd_; }
    // The canonical path the grant names (for messages; read through fd() or descriptorPath()).
    const std::string& path() const { return path_; }
    // "/proc/self/fd/<n>": a path that opens this very file, for code that takes a path.
    std::string descriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
    std::string path_;
};

// A host's hold on the uid's store from writing a request to reading its answer: while one host
// holds it, another cannot write a request of that uid. Released with the object (or the process).
class STAVIK_EXPORT RequestClaim {
public:
    explicit RequestClaim(int fd) : fd_(fd) {}
    RequestClaim(RequestClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    RequestClaim& operator=(RequestClaim&& other) noexcept;
    RequestClaim(const RequestClaim&) = delete;
    ~RequestClaim();

private:
    int fd_;
};

// Tells one content of the store from another (each change renames a new file into place).
struct StoreVersion {
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // nanoseconds
    bool operator==(const StoreVersion&) const = default;
};

class STAVIK_EXPORT CLAppGroupsOperation {
public:
    // Opens (and, with `makeFolder`, creates when missing) the uid folder and its store. nullptr
    // and the shared failure error on failure, an invalid uid or a missing folder included.
    static std::unique_ptr<CLAppGroupsOperation> create(const std::string& uid, ErrorOut* error, bool makeFolder = true);
    ~CLAppGroupsOperation();
    CLAppGroupsOperation(const CLAppGroupsOperation&) = delete;
    CLAppGroupsOperation& operator=(const CLAppGroupsOperation&) = delete;

    // One read and one atomic rewrite of the store. A null value is stored as the empty string.
    void setAppGroup(const std::string& key, const platform::Value& value, ErrorOut* error);
    // Several keys in one read and one atomic rewrite: a reader sees all of them or none.
    void setAppGroupValues(const platform::Value::Dictionary& values, ErrorOut* error);
    // Moves the values in (a null value is stored as the empty string); one read and one rewrite.
    void setAppGroupValues(platform::Value::Dictionary&& values, ErrorOut* error);
    // Removes one key (no error when it is absent).
    void removeAppGroup(const std::string& key, ErrorOut* error);
    // The whole store as read, with the keys `leaves` picks removed from the file in the same
    // transaction: one read and at most one rewrite. A key kept across requests stays whatever
    // `leaves` says. nullopt when the store cannot be read; the store as read and the error when
    // the removal cannot be written.
    using KeyFilter = std::function<bool(const std::string& key, const platform::Value& value)>;
    std::optional<platform::Value::Dictionary> takeAppGroup(const KeyFilter& leaves, ErrorOut* error);
    // The whole store (no keys) or the listed keys that are present; nullopt on failure.
    std::optional<platform::Value::Dictionary> getAppGroup(const std::optional<std::vector<std::string>>& keys,
                                                           ErrorOut* error);
    // The value; a null value when absent; the empty string on failure.
    platform::Value getAppGroupForSingle(const std::string& key, ErrorOut* error);
    // Whether `key` outlives a request: "bookmark" (the grants) and "DebugOutput".
    static bool keptAcrossRequests(const std::string& key);
    // Removes every key but "bookmark"; "DebugOutput", when present, becomes true. A store that
    // holds nothing else is left as it is.
    void clearAppGroup(ErrorOut* error);
    // clearAppGroup and then setAppGroupValues in one rewrite: a reader sees the store before or
    // after both.
    void clearAppGroupSetting(platform::Value::Dictionary values, ErrorOut* error);
    void clearBookmark(ErrorOut* error);

    // Grants for the existing regular files among `paths`; answers their names joined with
    // `connector` (empty connector: the empty string).
    std::string registBookmarkFromUrlList(const std::vector<std::string>& paths, const std::string& connector,
                                          ErrorOut* error);
    void registBookmark(const std::string& path, ErrorOut* error);
    // Records a grant of the file at `path` under `keyPath` (default: `path`).
    void registBookmarkPath(const std::string& path, const std::optional<std::string>& keyPath, ErrorOut* error);
    // The path under which the file named `path` may be used: through its grant, or when it lies
    // inside the uid folder. The empty string and the shared failure error otherwise.
    std::string readBookmarkStart(const std::string& path, ErrorOut* error);
    void readBookmarkEnd(const std::string& path, ErrorOut* error);
    // The file named `path` opened for reading, under the same rules as readBookmarkStart.
    // nullopt and the shared failure error otherwise.
    std::optional<GrantedFile> openBookmarkedFile(const std::string& path, ErrorOut* error);

    // Claims the uid's store for one request; nullopt and the shared failure error at once when
    // another process holds the claim.
    std::optional<RequestClaim> claimRequest(ErrorOut* error);
    // Whether another holds the uid folder's lock right now.
    bool folderLocked() const;
    // Whether a host holds the uid's claim right now (another open of the claim file).
    bool requestClaimed() const;
    // The claim of the uid folder `folder` itself; nullopt (and `pending` true when another
    // holds it) otherwise.
    static std::optional<RequestClaim> claimFolder(const std::string& folder, bool* pending = nullptr);
    // Removes the uid folder `folder` with its claim and its lock held: not while a host's
    // request is pending in it, nor while a writer is halfway through. True when it is gone (or
    // was not there); false with the reason otherwise.
    static bool removeFolder(const std::string& folder, std::string* reason);

    // While on (the browser's host sets it at its start; Harlune never does), this process holds
    // every uid folder it creates or opens as its page's, made and marked in one step against a
    // clearing: another process's clearing leaves such a folder. A mark lasts until the process
    // ends, the page's EndProcess removes the folder (CLInitializationExit::exit) or the process
    // clears the container itself (a new page of its tab); the most recent kMostLiveFolders
    // folders are held. The mark is a shared lock on a byte of the folder's claim file.
    static void holdLiveFolders(bool on);
    static constexpr std::size_t kMostLiveFolders = 64;
    // Whether another process (or another open in this one) holds the uid folder `folder`.
    static bool folderLive(const std::string& folder);

    // Guards every later change of the store and of the data files (see RequestGuard). A change
    // refused by the guard writes nothing and fails with the shared failure error;
    // requestGone() tells it from other failures. From the first guarded change on, this object
    // marks the request taken (a lock beside the host's claim) until it is destroyed.
    void setRequestGuard(std::optional<RequestGuard> guard) { guard_ = std::move(guard); }
    bool requestGone() const { return requestGone_; }

    // A host whose hand-over of request `id` failed: clears the store unless Harlune has taken
    // the request.
    enum class Withdrawal { Withdrawn, Taken, Failed };
    Withdrawal withdrawRequest(const std::string& id);

    // Waits for "result": 1000 ms x 3600 and 100 ms x 20.
    void polling(ErrorOut* error);
    void endPolling(ErrorOut* error);
    // Reads "result", then pauses until the store is replaced or `interval` ms have passed,
    // until it is present or interval x retry ms (monotonic) have passed.
    void checkResponse(std::uint32_t interval, std::uint32_t retry, ErrorOut* error);
    // With a descriptor, the waits fail as soon as it is readable (the caller has gone). The
    // caller keeps it open while this object waits.
    void setStopDescriptor(int fd) { stopFd_ = fd; }
    // With an id, the waits end only on a "result" written with that id under
    // kResultRequestIdKey, and fail as soon as the store no longer holds that request.
    void setExpectedRequestId(std::optional<std::string> id) { expectedRequestId_ = std::move(id); }
    // With a check, the waits fail soon after it answers false (the answering process has
    // ended), after one last read.
    void setPeerCheck(std::function<bool()> running) { peerCheck_ = std::move(running); }
    // With a descriptor, a pause also ends when it is readable, and the check runs. The caller
    // keeps it open while this object waits.
    void setWakeDescriptor(int fd) { wakeFd_ = fd; }
    // A new random request id (32 hex digits).
    static std::string makeRequestId();

    // Data files named by the `filedata` map of Stavik's bundle. A null text writes "".
    void setFileData(const std::string& dataName, const std::optional<std::string>& data, ErrorOut* error);
    std::string getFileData(const std::string& dataName, ErrorOut* error);
    std::string getFileDataPath(const std::string& dataName, ErrorOut* error);

    std::string getAppGroupFullPath() const { return appDirFullPath_; }
    std::vector<std::string> getBookmarkPathList(ErrorOut* error);

    const std::string& appDirFullPath() const { return appDirFullPath_; }
    void setAppDirFullPath(std::string v) { appDirFullPath_ = std::move(v); }
    // Path of the store.
    const std::string& containerProperty() const { return containerProperty_; }
    void setContainerProperty(std::string v) { containerProperty_ = std::move(v); }
    // "<group id>/<uid>".
    const std::string& appGroupsPath() const { return appGroupsPath_; }
    void setAppGroupsPath(std::string v) { appGroupsPath_ = std::move(v); }

    static std::string getErrorCode(const platform::Error& error);
    static std::string getDetailErrorCode(const platform::Error& error);

    // The pause between two reads of checkResponse (a seam for tests; default: until the store
    // is replaced, the stop descriptor is readable or the step has passed).
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

private:
    CLAppGroupsOperation() = default;
    // With `longTexts` false, long texts may come back empty (for reading short values only).
    std::optional<platform::Value::Dictionary> readStore(bool longTexts = true) const;
    // Read, change and rewrite the store with the uid folder locked; `change` answers whether
    // there is anything to write.
    enum class Change { Done, Unreadable, Failed, NotCurrent };
    Change modifyStore(const std::function<bool(platform::Value::Dictionary&)>& change, std::string* reason);
    // Logs and reports the outcome of a change of the store; `failure` opens the log line.
    static void reportChange(Change outcome, const char* failure, const std::string& reason, ErrorOut* error);

    // The store this object last wrote and its answer keys ("result" and the id it answers).
    struct Written {
        StoreVersion version;
        platform::Value::Dictionary answer;
    };
    std::optional<Written> written_;
    // Marks the guarded request taken (see setRequestGuard); false when a guard with `once`
    // refuses it.
    bool markTaken(const platform::Value::Dictionary& store);
    // Whether `store` holds the guarded request (true without a guard).
    bool holdsRequest(const platform::Value::Dictionary& store) const;

    std::optional<RequestGuard> guard_;
    bool requestGone_ = false;
    int takenFd_ = -1;  // holds the taken mark

    std::string appDirFullPath_;
    std::string containerProperty_;
    std::string appGroupsPath_;
    Sleeper sleeper_;
    std::optional<std::string> expectedRequestId_;
    std::function<bool()> peerCheck_;
    int stopFd_ = -1;
    int wakeFd_ = -1;
};

}  // namespace stavik
