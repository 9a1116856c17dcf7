// CLAppGroupsOperation: a host's claim on a uid's store for one request, Harlune's mark that it has
// taken a request, the withdrawal of a request that was not handed over, and request ids.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "Internal.h"
#include "StoreParts.h"
#include "platform/Log.h"

namespace stavik {

using platform::Value;
using detail::clearedStore;

RequestClaim& RequestClaim::operator=(RequestClaim&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RequestClaim::~RequestClaim() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The claim file's locks: its first byte for the host's claim, and a byte of each request id for
// Harlune's mark that it has taken that request (a live page's mark lies above them).
constexpr off_t kClaimByte = 0;

off_t takenByte(const std::string& id) {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : id) h = (h ^ c) * 1099511628211ULL;
    return static_cast<off_t>(1 + h % (std::uint64_t{1} << 40));
}

}  // namespace

namespace detail {

bool setByteLock(int fd, off_t byte, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool byteLocked(const std::string& path, off_t byte) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

}  // namespace detail

using detail::byteLocked;
using detail::setByteLock;

CLAppGroupsOperation::~CLAppGroupsOperation() {
    if (takenFd_ >= 0) ::close(takenFd_);
}

namespace {

// The last request this process took in each uid folder (a store holds one request at a time).
std::mutex takenMutex;
std::map<std::string, std::string> takenIds;

bool answers(const Value::Dictionary& store, const std::string& id) {
    auto answered = store.find(kResultRequestIdKey);
    return store.count("result") && answered != store.end() && answered->second == Value(id);
}

}  // namespace

bool CLAppGroupsOperation::markTaken(const Value::Dictionary& store) {
    if (takenFd_ >= 0 || !guard_->id) return true;
    const std::string& id = *guard_->id;
    if (guard_->once) {
        std::lock_guard<std::mutex> lock(takenMutex);
        auto last = takenIds.find(appDirFullPath_);
        if ((last != takenIds.end() && last->second == id) || answers(store, id)) {
            NORVO_LOG("request refused(taken or answered before)");
            return false;
        }
    }
    int fd = ::open((appDirFullPath_ + "/request.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && setByteLock(fd, takenByte(id))) {
        takenFd_ = fd;
        if (guard_->once) {
            std::lock_guard<std::mutex> lock(takenMutex);
            takenIds[appDirFullPath_] = id;
        }
        return true;
    }
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!guard_->once) return true;  // only a sign for the host's withdrawal
    // Held through another open of the claim file: another Harlune runs the request.
    NORVO_LOGF("request refused(%s)", fd >= 0 ? "taken elsewhere" : std::strerror(err));
    return false;
}

std::optional<RequestClaim> CLAppGroupsOperation::claimFolder(const std::string& folder, bool* pending) {
    if (pending) *pending = false;
    const std::string path = folder + "/request.lock";
    // A claim file removed (its folder emptied) between the open and the lock is no claim.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            NORVO_LOGF("request claim failed(%s)", std::strerror(errno));
            return std::nullopt;
        }
        if (!setByteLock(fd, kClaimByte)) {
            const bool held = errno == EAGAIN || errno == EACCES;
            NORVO_LOGF("request claim failed(%s)", held ? "another request of the uid is pending" : std::strerror(errno));
            if (pending) *pending = held;
            ::close(fd);
            return std::nullopt;
        }
        struct stat locked {};
        struct stat now {};
        if (::fstat(fd, &locked) == 0 && locked.st_nlink > 0 && ::lstat(path.c_str(), &now) == 0 &&
            now.st_ino == locked.st_ino && now.st_dev == locked.st_dev) {
            return RequestClaim(fd);
        }
        ::close(fd);
    }
    NORVO_LOG("request claim failed(the claim file keeps being replaced)");
    return std::nullopt;
}

std::optional<RequestClaim> CLAppGroupsOperation::claimRequest(ErrorOut* error) {
    detail::reset(error);
    auto claim = claimFolder(appDirFullPath_);
    if (!claim) detail::fail(error);
    return claim;
}

bool CLAppGroupsOperation::requestClaimed() const { return byteLocked(appDirFullPath_ + "/request.lock", kClaimByte); }

bool CLAppGroupsOperation::holdsRequest(const Value::Dictionary& store) const {
    if (!guard_) return true;
    auto id = store.find(kRequestIdKey);
    std::optional<std::string> stored;
    if (id != store.end()) {
        if (!id->second.isString()) return false;
        stored = id->second.string();
    }
    if (stored != guard_->id) return false;
    auto function = store.find(kRequestFunctionKey);
    if (function != store.end() && function->second != Value(guard_->function)) return false;
    // A request whose host has ended is answered to nobody.
    return !guard_->id || requestClaimed();
}

CLAppGroupsOperation::Withdrawal CLAppGroupsOperation::withdrawRequest(const std::string& id) {
    try {
        bool taken = false;
        std::string reason;
        auto outcome = modifyStore(
            [&](Value::Dictionary& store) {
                // Harlune marks the request taken under the folder's lock, which is held here.
                if (byteLocked(appDirFullPath_ + "/request.lock", takenByte(id))) {
                    taken = true;
                    return false;
                }
                auto r = store.find(kRequestIdKey);
                if (r == store.end() || r->second != Value(id)) return false;
                store = clearedStore(store);
                return true;
            },
            &reason);
        if (outcome != Change::Done) {
            NORVO_LOGF("request withdrawal failed(%s)", reason.empty() ? "unreadable store" : reason.c_str());
            return Withdrawal::Failed;
        }
        return taken ? Withdrawal::Taken : Withdrawal::Withdrawn;
    } catch (const std::exception& e) {
        NORVO_LOGF("request withdrawal failed(%s:%s)", detail::exceptionName(e).c_str(), e.what());
        return Withdrawal::Failed;
    }
}

bool isRequestId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

std::string CLAppGroupsOperation::makeRequestId() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random bytes for a request id");
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

}  // namespace stavik
