#pragma once
// Pictrel's copies of the shared utility classes, with the members only this library has:
// byte reads and writes, folders, opening a file with its viewer, the millisecond clock, the
// integer-text test and a debug-log record with a 64-bit line number.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "CLCDebugDump.h"
#include "CLCMacOSNative.h"

namespace pictrel {

class CLCMacOSNative : public NORVO_LIB_NS::CLCMacOSNative {
public:
    // Codes of readBinaryFile and writeBinaryFile.
    enum : int {
        kFileOk = 0,
        kFileNullPath = 1,
        kFileNoMemory = 3,
        kFileMissing = 4,
        kFileUnreadable = 5,
        kFileUnwritable = 6,
    };

    // At most `*size` bytes from the start of the regular file at `path` (0: the whole file).
    // On 0, `*buffer` is a NUL-terminated buffer from malloc (free it with free), or null for
    // an empty read, and `*size` the number of bytes read.
    static int readBinaryFile(const char* path, unsigned char** buffer, int64_t* size);
    // A file opened with readBinaryFile's checks and codes, read in pieces.
    class FileReader {
    public:
        FileReader() = default;
        FileReader(const FileReader&) = delete;
        FileReader& operator=(const FileReader&) = delete;
        ~FileReader();
        // On kFileOk, size() bytes are to be read: the file's size, at most `limit` when it is
        // above 0.
        int open(const char* path, int64_t limit);
        uint64_t size() const { return m_size; }
        // Up to `length` bytes, fewer only at the end of what is to be read (also when the file
        // became shorter meanwhile); the count, 0 at the end, -1 on a read error.
        int64_t read(unsigned char* buffer, std::size_t length);

    private:
        int m_fd = -1;
        uint64_t m_size = 0;
        uint64_t m_got = 0;
    };
    // Replaces the file with `bytes`: a temporary file beside it (mode 0600), synchronised and
    // renamed over it. A link at `path` is replaced, never written through.
    static int writeBinaryFile(const char* path, const unsigned char* bytes, std::size_t length);
    // The same, the bytes written by `fill` into the temporary file's descriptor.
    static int writeBinaryFile(const char* path, const std::function<bool(int fd)>& fill);
    // Makes the folder that holds `path` (with every missing folder above it); `folder`
    // receives it. False when it cannot be made or something else stands in its place.
    static bool createDirectory(const char* path, std::string& folder);
    // Starts the user's viewer for the file (xdg-open, no shell). False when it cannot start or
    // fails within `bound` (1.5 s); a viewer that keeps running is not waited for, and is reaped
    // when it ends.
    static bool openFile(const char* path);
    static bool openFile(const char* path, std::chrono::milliseconds bound);
    // The millisecond part (0 to 999) of the current time.
    static int64_t getCurrentMilliseconds();
    // Decimal text: an optional sign (not alone), digits and at most one point after a digit.
    static bool isIntegerString(const char* text);
};

class CLCDebugDump : public NORVO_LIB_NS::CLCDebugDump {
public:
    static void OutputLog(const char* file, int64_t line, const char* method, const char* message) noexcept;
};

}  // namespace pictrel

// One record of the debug log from the current source line.
#define PICTREL_LOG(method, message) ::pictrel::CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))
