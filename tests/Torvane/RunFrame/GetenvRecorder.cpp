// Preloaded into a program a test starts: getenv as the C library's, which also writes the name it
// was asked for, one a line, to the file NORVO_GETENV_RECORD names. Qt reads every variable
// through getenv.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

extern "C" char** environ;

namespace {

char* lookUp(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 0 || std::strchr(name, '=')) return nullptr;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return *e + length + 1;
    }
    return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) char* getenv(const char* name) {
    if (!name) return nullptr;
    if (const char* record = lookUp("NORVO_GETENV_RECORD"); record && *record) {
        char line[256];
        const std::size_t length = std::strlen(name);
        if (length < sizeof line) {
            std::memcpy(line, name, length);
            line[length] = '\n';
            const int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                // One write of the whole line: lines of several threads do not mix.
                [[maybe_unused]] const ssize_t written = write(fd, line, length + 1);
                close(fd);
            }
        }
    }
    return lookUp(name);
}
