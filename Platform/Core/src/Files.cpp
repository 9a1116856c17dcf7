#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::files {

namespace {

void setReason(std::string* reason, const std::string& what, int err) {
    if (reason) *reason = what + ": " + std::strerror(err);
}

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Asks for huge pages for the whole huge pages inside a large buffer (advice only: without them
// the buffer is filled a small page at a time).
void adviseHugePages(void* buffer, std::size_t size) {
    if (!buffer || size < kLargeBuffer) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t from = (begin + kLargeBuffer - 1) & ~(kLargeBuffer - 1);
    const std::uintptr_t to = (begin + size) & ~(kLargeBuffer - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

void reserveBuffer(std::string& buffer, std::size_t size) {
    if (buffer.capacity() >= size) return;
    buffer.reserve(size);
    adviseHugePages(buffer.data(), size);
}

void* allocateBuffer(std::size_t size) {
    if (size < kLargeBuffer || size > SIZE_MAX - kLargeBuffer) return std::malloc(size);
    // aligned_alloc takes whole multiples of the alignment; the part past `size` is not advised,
    // so that it costs no memory.
    void* buffer = std::aligned_alloc(kLargeBuffer, (size + kLargeBuffer - 1) & ~(kLargeBuffer - 1));
    adviseHugePages(buffer, size);
    return buffer;
}

bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readRegularFile(const std::string& path, std::size_t maxSize, std::string& data, std::string* reason,
                     FinalLink link) {
    const int noFollow = link == FinalLink::Refuse ? O_NOFOLLOW : 0;
    int fd = ::open(path.c_str(), O_RDONLY | noFollow | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        setReason(reason, "cannot open " + path, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason) *reason = path + ": not a regular file";
        ::close(fd);
        return false;
    }
    if (static_cast<std::size_t>(st.st_size) > maxSize) {
        if (reason) *reason = path + ": too large";
        ::close(fd);
        return false;
    }
    // Read in place: room for the size the file has now and a little more, to see its end (it
    // may still grow).
    const std::size_t limit = maxSize < SIZE_MAX ? maxSize + 1 : maxSize;  // one past: a file that grew
    std::size_t size = 0;
    reserveBuffer(data, std::min(static_cast<std::size_t>(st.st_size), maxSize) + 1);
    data.resize(std::min(static_cast<std::size_t>(st.st_size), maxSize) + 1);
    while (true) {
        if (size == data.size()) {
            if (size >= limit) {
                if (reason) *reason = path + ": too large";
                ::close(fd);
                return false;
            }
            data.resize(std::min(std::max(size * 2, std::size_t{65536}), limit));
        }
        ssize_t n = ::read(fd, data.data() + size, data.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            setReason(reason, "cannot read " + path, errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (size > maxSize) {
        if (reason) *reason = path + ": too large";
        return false;
    }
    data.resize(size);
    return true;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize, std::string* reason,
                                           FinalLink link) {
    std::string data;
    if (!readRegularFile(path, maxSize, data, reason, link)) return std::nullopt;
    return data;
}

bool writeFileAtomically(const std::string& path, std::string_view data, unsigned mode, std::string* reason) {
    return writeFileAtomically(path, [data](int fd) { return writeAll(fd, data); }, mode, reason);
}

bool writeFileAtomically(const std::string& path, const std::function<bool(int fd)>& fill, unsigned mode,
                         std::string* reason) {
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        setReason(reason, "cannot create a temporary file for " + path, errno);
        return false;
    }
    auto fail = [&](const char* what) {
        setReason(reason, what, errno);
        ::close(fd);
        ::unlink(name.data());
        return false;
    };
    if (::fchmod(fd, mode) != 0) return fail("cannot set mode");
    if (!fill(fd)) return fail("cannot write");
    if (::fsync(fd) != 0) return fail("cannot sync");
    if (::close(fd) != 0) {
        setReason(reason, "cannot close", errno);
        ::unlink(name.data());
        return false;
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        setReason(reason, "cannot rename to " + path, errno);
        ::unlink(name.data());
        return false;
    }
    int dfd = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::optional<std::string> userBaseFolder(const char* variable, const char* underHome) {
    if (const char* v = std::getenv(variable); v && v[0] == '/') return std::string(v);
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
            found->pw_dir[0] != '/') {
            return std::nullopt;
        }
        home = found->pw_dir;
    }
    return home + "/" + underHome;
}

}  // namespace platform::files
