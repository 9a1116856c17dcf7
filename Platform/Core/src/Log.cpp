#include "platform/Log.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform::log {

namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

const char* baseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

}  // namespace

void write(const char* file, int line, std::string_view text) {
    std::string s = std::string(baseName(file)) + "[" + std::to_string(line) + "] ";
    s.append(text);
    if (s.empty() || s.back() != '\n') s += '\n';
    std::lock_guard<std::mutex> lock(logMutex());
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

bool redirectToFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return false;
    }
    std::lock_guard<std::mutex> lock(logMutex());
    std::fflush(stderr);
    bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return ok;
}

}  // namespace platform::log
