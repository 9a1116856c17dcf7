#include "UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

namespace torvane {

namespace fs = std::filesystem;
using platform::Value;

namespace {

// An exclusive flock of the suite's lock file, held for one change. The holder removes the file
// before it lets go, so that none stays behind: whoever waited on the removed file finds that its
// name no longer leads there and locks the file now in its place, created afresh if need be.
class SuiteLock {
public:
    explicit SuiteLock(fs::path lockPath) : path_(std::move(lockPath)) {
        for (;;) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd_ < 0) return;
            int locked;
            while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            struct stat held {}, named {};
            if (locked != 0 || ::fstat(fd_, &held) != 0) break;
            if (::lstat(path_.c_str(), &named) == 0) {
                if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) return;
            } else if (errno != ENOENT) {
                break;
            }
            ::close(fd_);  // removed by the holder before: lock the one in its place
        }
        const int saved = errno;
        ::close(fd_);
        fd_ = -1;
        errno = saved;
    }
    ~SuiteLock() {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());
        ::close(fd_);  // closing releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    fs::path path_;
    int fd_ = -1;
};

enum class ReadState { Absent, Read, Unreadable };

// Read without blocking (a pipe or device in its place is unreadable, never waited on) and
// within the bounds; an allocation failure makes the suite unreadable, never ends the program.
ReadState readSuite(const fs::path& file, Value::Dictionary& out) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return ReadState::Absent;
    try {
        platform::Error error;
        // The bytes of texts and data never exceed the size written back, so the reader may
        // stop at the same bound.
        auto v = platform::plist::readFile(file.string(), &error, UserDefaults::kMaxSuiteBytes,
                                           {UserDefaults::kMaxReadValues, UserDefaults::kMaxReadBytes});
        if (!v || !v->isDictionary()) {
            NORVO_LOGF("suite %s unreadable: %s", file.c_str(), error.detail["message"].stringValue().c_str());
            return ReadState::Unreadable;
        }
        if (const std::size_t size = platform::plist::xmlSize(*v); size > UserDefaults::kMaxReadBytes) {
            NORVO_LOGF("suite %s unreadable: written back it would take %zu bytes, leaving no room for a result",
                       file.c_str(), size);
            return ReadState::Unreadable;
        }
        out = std::move(v->dictionary());
        return ReadState::Read;
    } catch (const std::exception& e) {
        NORVO_LOGF("suite %s unreadable: %s", file.c_str(), e.what());
        out.clear();
        return ReadState::Unreadable;
    }
}

bool isMissingFlag(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// `from` to `to` unless `to` exists, where the file system cannot do so in one call: the name is
// taken first by an exclusive create (a folder for a folder), then renamed over.
int renameOverReservation(const char* from, const char* to) {
    struct stat st {};
    if (::lstat(from, &st) != 0) return -1;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        if (::mkdir(to, 0700) != 0) return -1;
    } else {
        const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return -1;
        ::close(fd);
    }
    if (::rename(from, to) == 0) return 0;
    const int saved = errno;
    if (folder) ::rmdir(to);
    else ::unlink(to);
    errno = saved;
    return -1;
}

// Moves the file aside under "<file>.unreadable-<time>", or "-<time>-<n>" when that name is
// taken: never over another file.
bool moveAside(const fs::path& file, const UserDefaults::RenameNoReplace& renameNoReplace) {
    const std::string stem = file.string() + ".unreadable-" + std::to_string(std::time(nullptr));
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = n == 0 ? stem : stem + "-" + std::to_string(n);
        if (renameNoReplace(file.c_str(), aside.c_str()) == 0 ||
            (isMissingFlag(errno) && renameOverReservation(file.c_str(), aside.c_str()) == 0)) {
            NORVO_LOGF("unreadable suite moved to %s", aside.c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    NORVO_LOGF("cannot move unreadable suite %s aside: %s", file.c_str(), std::strerror(errno));
    return false;
}

void ensureFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec)) return;
    fs::create_directories(folder, ec);
    if (!ec) ::chmod(folder.c_str(), 0700);
}

}  // namespace

UserDefaults::UserDefaults(fs::path file, int)
    : path_(std::move(file)), renameNoReplace_([](const char* from, const char* to) {
          return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
      }) {
    lockPath_ = path_;
    lockPath_ += ".lock";
}

UserDefaults::UserDefaults(const std::string& suiteName) : UserDefaults(pathForSuite(suiteName), 0) {}

UserDefaults UserDefaults::atPath(fs::path file) { return UserDefaults(std::move(file), 0); }

fs::path UserDefaults::pathForSuite(const std::string& suiteName) {
    fs::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/") / ".config";
    }
    return base / (suiteName + ".plist");
}

// No lock: a change replaces the suite file whole, so a reader sees it before or after.
Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    Value::Dictionary d;
    readSuite(path_, d);
    return d;
}

Value UserDefaults::objectForKey(const std::string& key) const {
    auto d = dictionaryRepresentation();
    auto it = d.find(key);
    return it == d.end() ? Value() : it->second;
}

bool UserDefaults::setObject(const std::string& key, Value value) {
    return update([&](Value::Dictionary& d) {
        if (value.isNull()) d.erase(key);
        else d[key] = std::move(value);
    });
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
    return update([&](Value::Dictionary& d) { d.erase(key); });
}

bool UserDefaults::update(const std::function<void(Value::Dictionary&)>& change) {
    ensureFolder(path_.parent_path());
    SuiteLock lock(lockPath_);
    if (!lock.held()) {
        NORVO_LOGF("cannot lock %s: %s", lockPath_.c_str(), std::strerror(errno));
        return false;
    }
    Value::Dictionary d;
    if (readSuite(path_, d) == ReadState::Unreadable) {
        // Keep the unreadable file aside rather than overwrite it.
        if (!moveAside(path_, renameNoReplace_)) return false;
    }
    change(d);
    // Values the property-list format cannot hold (null) are not written.
    for (auto it = d.begin(); it != d.end();) it = it->second.isNull() ? d.erase(it) : std::next(it);
    // Never beyond the bounds of a suite file: a result may use the room a readable suite leaves.
    const Value suite(std::move(d));
    if (platform::plist::valueCount(suite) > kMaxSuiteValues) {
        NORVO_LOGF("not writing %s: the suite would hold too many values", path_.c_str());
        return false;
    }
    if (platform::plist::xmlSize(suite) > kMaxSuiteBytes) {
        NORVO_LOGF("not writing %s: the suite would exceed its limits", path_.c_str());
        return false;
    }
    platform::Error error;
    auto data = platform::plist::serialize(suite, platform::plist::Format::Xml, &error);
    if (!data) {
        NORVO_LOGF("cannot write %s: %s", path_.c_str(), error.detail["message"].stringValue().c_str());
        return false;
    }
    std::string reason;
    if (!platform::files::writeFileAtomically(path_.string(), *data, 0600, &reason)) {
        NORVO_LOGF("cannot write %s: %s", path_.c_str(), reason.c_str());
        return false;
    }
    return true;
}

}  // namespace torvane
