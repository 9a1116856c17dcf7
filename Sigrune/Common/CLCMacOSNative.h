#pragma once
// File, path, text and date services of the libraries. Every member is static, takes UTF-8 text
// (null for "none") and answers false, -1, an empty string or nullopt instead of failing.
// A path or text that is not valid UTF-8 is treated as a missing file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCMacOSNative {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // $HOME when it is an absolute path, else the home folder of the user's account.
    static std::string homeDirectory();
    // Path of a resource of the library's bundle (the last path component of `fileName`); "" when missing.
    static std::string getBundlePathName(const char* fileName);

    static bool pathFileExists(const char* path);       // something that is not a folder
    static bool pathDirectoryExists(const char* path);  // the folder holding the path's last component
    static int64_t getFileSize(const char* path);       // -1 when it cannot be read
    static bool pathFileIsRead(const char* path);

    // The whole file in a buffer from malloc (released by the caller with free) of exactly its
    // size; false, with both outputs untouched, when it cannot be read.
    static bool readFileByte(const char* path, unsigned char** buffer, std::size_t* size);
    static std::string readFile(const char* path);      // "" when unreadable or not UTF-8
    static std::string readFileSJIS(const char* path);  // strict CP932 to UTF-8; "" on failure
    // Replaces the file's contents with `text` (valid UTF-8) as a whole: a temporary file beside
    // it, synchronised, then renamed over it; an existing file keeps its permission bits.
    static bool writeFile(const char* path, const std::string& text);

    // The current time in the date format, then the time format (joined by a blank), as Unicode
    // date-format patterns with the Gregorian calendar, locale ja_JP and the user's time zone.
    static std::string dateTimeNow(const char* dateFormat, const char* timeFormat);
    static std::string dateTimeFormat(const char* dateFormat, const char* timeFormat, TimePoint when);

    // A date text (CLCEraCalendar::parseDateText) as a point in time in the user's time zone.
    static std::optional<TimePoint> dateStringToDate(const char* text);
    static bool dateTimeChange(const char* date);
    // 0 equal, 1 a later, 2 a earlier, -1 a is not a date, -2 b is not a date.
    static int32_t dateTimeComp(const char* a, const char* b);

    static int64_t getCharacterLength(const char* text);  // UTF-16 units; 0 for invalid UTF-8
    // folder + "/" + name as one path component; "" when the folder is missing.
    static std::string appendFilePath(const char* folder, const char* name);
    static std::string stringByTrimming(const std::string& text);

#if defined(NORVO_LIB_TABRIX)
    // Members only Tabrix has (Tabrix/CLCMacOSNativeTabrix.cpp); characters are UTF-16 units.
    static bool pathFileIsWrite(const char* path);
    // Up to `length` characters from `start`; the text unchanged when `start` is at or past its end.
    static std::string subStringWithCharacterLength(const std::string& text, unsigned long start,
                                                    unsigned long length);
    // True when no character has a one-byte UTF-8 form (an empty text too).
    static bool isAllMultiByteString(const std::string& text);
#endif
};

}  // namespace NORVO_LIB_NS
