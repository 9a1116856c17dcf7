#include "PictrelNative.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/Files.h"
#include "platform/Text.h"

extern char** environ;

namespace pictrel {

namespace {

bool usable(const char* text) { return text && *text && platform::text::isValidUtf8(text); }

// How long a starting viewer may take to report a failure.
constexpr auto kViewerStartBound = std::chrono::milliseconds(1500);

}  // namespace

CLCMacOSNative::FileReader::~FileReader() {
    if (m_fd >= 0) ::close(m_fd);
}

int CLCMacOSNative::FileReader::open(const char* path, int64_t limit) {
    if (!path) return kFileNullPath;
    if (limit < 0 || m_fd >= 0) return kFileUnreadable;
    if (!usable(path)) return kFileMissing;
    struct stat before {};
    if (::stat(path, &before) != 0) return errno == ENOENT || errno == ENOTDIR ? kFileMissing : kFileUnreadable;
    if (::access(path, R_OK) != 0) return kFileUnreadable;

    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? kFileMissing : kFileUnreadable;
    struct stat st {};
    // Folders, pipes and devices are never read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return kFileUnreadable;
    }
    uint64_t want = static_cast<uint64_t>(st.st_size);
    if (limit > 0 && static_cast<uint64_t>(limit) < want) want = static_cast<uint64_t>(limit);
    if (want >= SIZE_MAX) {
        ::close(fd);
        return kFileNoMemory;
    }
    m_fd = fd;
    m_size = want;
    m_got = 0;
    return kFileOk;
}

int64_t CLCMacOSNative::FileReader::read(unsigned char* buffer, std::size_t length) {
    if (m_fd < 0) return -1;
    if (length > m_size - m_got) length = static_cast<std::size_t>(m_size - m_got);
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::read(m_fd, buffer + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) {
            m_size = m_got + got;  // the file became shorter meanwhile
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    m_got += got;
    return static_cast<int64_t>(got);
}

int CLCMacOSNative::readBinaryFile(const char* path, unsigned char** buffer, int64_t* size) {
    if (!path) return kFileNullPath;
    if (!buffer || !size || *size < 0) return kFileUnreadable;
    FileReader reader;
    int code = reader.open(path, *size);
    if (code != kFileOk) return code;
    const uint64_t want = reader.size();
    if (want == 0) {
        *buffer = nullptr;
        *size = 0;
        return kFileOk;
    }
    auto* out = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(want) + 1));
    if (!out) return kFileNoMemory;
    int64_t got = reader.read(out, static_cast<std::size_t>(want));
    if (got < 0) {
        std::free(out);
        return kFileUnreadable;
    }
    if (got == 0) {
        std::free(out);
        out = nullptr;
    } else {
        out[got] = 0;
    }
    *buffer = out;
    *size = got;
    return kFileOk;
}

int CLCMacOSNative::writeBinaryFile(const char* path, const unsigned char* bytes, std::size_t length) {
    if (!path) return kFileNullPath;
    if (!usable(path) || (!bytes && length > 0)) return kFileUnwritable;
    std::string_view data(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
    return platform::files::writeFileAtomically(path, data, 0600) ? kFileOk : kFileUnwritable;
}

int CLCMacOSNative::writeBinaryFile(const char* path, const std::function<bool(int fd)>& fill) {
    if (!path) return kFileNullPath;
    if (!usable(path) || !fill) return kFileUnwritable;
    return platform::files::writeFileAtomically(path, fill, 0600) ? kFileOk : kFileUnwritable;
}

bool CLCMacOSNative::createDirectory(const char* path, std::string& folder) {
    folder.clear();
    if (!usable(path)) return false;
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return false;
    folder = slash == 0 ? "/" : p.substr(0, slash);

    // Each missing level in turn, mode 0700; anything but a folder in the way fails.
    std::string level;
    std::size_t pos = 0;
    while (true) {
        std::size_t next = folder.find('/', pos + 1);
        level = next == std::string::npos ? folder : folder.substr(0, next);
        struct stat st {};
        if (!level.empty() && ::stat(level.c_str(), &st) != 0) {
            if (errno != ENOENT || (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)) return false;
            if (::stat(level.c_str(), &st) != 0) return false;
        }
        if (!level.empty() && !S_ISDIR(st.st_mode)) return false;
        if (next == std::string::npos) break;
        pos = next;
    }
    return true;
}

bool CLCMacOSNative::openFile(const char* path) { return openFile(path, kViewerStartBound); }

bool CLCMacOSNative::openFile(const char* path, std::chrono::milliseconds bound) {
    if (!usable(path)) return false;
    char* real = ::realpath(path, nullptr);
    if (!real) return false;
    std::string absolute(real);
    std::free(real);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The viewer gets none of the caller's other descriptors (its sockets and locks).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = "xdg-open";
    char* argv[] = {program.data(), absolute.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;

    // Only an early failure counts; a viewer still running after the bound is reaped later.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

int64_t CLCMacOSNative::getCurrentMilliseconds() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    int64_t r = ms % 1000;
    return r < 0 ? r + 1000 : r;
}

bool CLCMacOSNative::isIntegerString(const char* text) {
    if (!text || !*text || !platform::text::isValidUtf8(text)) return false;
    std::string_view s(text);
    bool afterSign = false;
    bool point = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return false;
        if (c >= '0' && c <= '9') {
            afterSign = false;
        } else if (c == '+' || c == '-') {
            if (i != 0 || s.size() < 2) return false;
            afterSign = true;
        } else if (c == '.') {
            if (i == 0 || afterSign || point) return false;
            point = true;
        } else {
            return false;
        }
    }
    return true;
}

void CLCDebugDump::OutputLog(const char* file, int64_t line, const char* method, const char* message) noexcept {
    // Source lines fit the shared writer's field.
    int32_t shortLine = line > INT32_MAX ? INT32_MAX : (line < INT32_MIN ? INT32_MIN : static_cast<int32_t>(line));
    NORVO_LIB_NS::CLCDebugDump::OutputLog(file, shortLine, method, message);
}

}  // namespace pictrel
