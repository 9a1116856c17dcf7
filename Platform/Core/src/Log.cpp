#include "platform/Log.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace platform::log {

namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

std::atomic<std::size_t> fileLimit{kDefaultFileLimit};

// The file stderr was sent to; empty while stderr is the one the process was given.
std::string& redirectedPath() {
    static std::string path;
    return path;
}

const char* baseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// One record never takes more than a quarter of a file (and never more than 1 MiB); a longer one
// loses its end, cut before a character.
std::string_view capped(std::string_view text, std::size_t limit) {
    std::size_t cap = std::min<std::size_t>(limit / 4, 1u << 20);
    if (text.size() <= cap) return text;
    while (cap > 0 && (static_cast<unsigned char>(text[cap]) & 0xC0) == 0x80) --cap;
    return text.substr(0, cap);
}

int openLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// When `fd` (open on `path`) cannot take `more` bytes, moves the file to "<path>.1" and returns a
// descriptor of a new file at `path`; -1 when `fd` stays. Another process writing the same file
// may have moved it already: then only the new file is opened.
int rotatedIfFull(int fd, const std::string& path, std::size_t more) {
    struct stat open {};
    if (::fstat(fd, &open) != 0 || open.st_size <= 0 ||
        static_cast<std::size_t>(open.st_size) + more <= fileLimit.load()) {
        return -1;
    }
    struct stat named {};
    bool same = ::lstat(path.c_str(), &named) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    if (same && ::rename(path.c_str(), (path + ".1").c_str()) != 0) return -1;
    return openLogFile(path);
}

bool makeFolder(const std::string& path, std::string* reason) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    if (reason) *reason = path + ": " + std::strerror(errno);
    return false;
}


}  // namespace

std::string timestamp() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    if (!::localtime_r(&now.tv_sec, &local)) return "0000-00-00T00:00:00.000+00:00";
    char text[48];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(text + n, sizeof text - n, ".%03ld%c%02ld:%02ld", now.tv_nsec / 1000000, sign, offset / 60,
                  offset % 60);
    return text;
}

void write(const char* file, int line, std::string_view text) {
    const std::string head = timestamp() + " " + baseName(file) + "[" + std::to_string(line) + "] ";
    std::lock_guard<std::mutex> lock(logMutex());
    const std::string& path = redirectedPath();
    if (!path.empty()) text = capped(text, fileLimit.load());
    std::string s;
    std::size_t start = 0;
    do {
        std::size_t end = text.find('\n', start);
        s += head;
        s.append(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        s += '\n';
        start = end == std::string_view::npos ? text.size() : end + 1;
    } while (start < text.size());
    if (!path.empty()) {
        if (int fd = rotatedIfFull(STDERR_FILENO, path, s.size()); fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }
    files::writeAll(STDERR_FILENO, s);
}

void writef(const char* file, int line, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, ap);
        text.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(ap);
    write(file, line, text);
}

std::optional<std::string> stateFolder(std::string* reason) {
    auto state = files::userBaseFolder("XDG_STATE_HOME", ".local/state");
    if (!state) {
        if (reason) *reason = "no home folder";
        return std::nullopt;
    }
    std::string base = std::move(*state);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Missing parents are made with mode 0700, as XDG folders are.
    for (std::size_t slash = base.find('/', 1); slash != std::string::npos; slash = base.find('/', slash + 1)) {
        if (!makeFolder(base.substr(0, slash), reason)) return std::nullopt;
    }
    std::string folder = base + "/norvo";
    if (!makeFolder(base, reason) || !makeFolder(folder, reason)) return std::nullopt;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (reason) *reason = folder + ": not a folder of this user";
        return std::nullopt;
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        if (reason) *reason = folder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return folder;
}

bool redirectToFile(const std::string& path) {
    int fd = openLogFile(path);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> lock(logMutex());
    std::fflush(stderr);
    bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    if (ok) redirectedPath() = path;
    return ok;
}

bool appendToFile(const std::string& path, std::string_view data) {
    int fd = openLogFile(path);
    if (fd < 0) return false;
    data = capped(data, fileLimit.load());
    if (int fresh = rotatedIfFull(fd, path, data.size()); fresh >= 0) {
        ::close(fd);
        fd = fresh;
    }
    bool ok = files::writeAll(fd, data);
    ::close(fd);
    return ok;
}

void setFileLimit(std::size_t bytes) { fileLimit.store(bytes); }

}  // namespace platform::log
