#include "CLCMacOSNative.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include "CLCEraCalendar.h"
#include "CLCLoadResource.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

// A usable path: given and valid UTF-8.
bool usable(const char* text) { return text && platform::text::isValidUtf8(text); }

bool given(const char* text) { return text && *text; }

// The whole contents of a regular file (links followed), nullopt when it cannot be read.
std::optional<std::string> readAll(const char* path) {
    if (!usable(path)) return std::nullopt;
    return platform::files::readRegularFile(path, std::numeric_limits<std::size_t>::max(), nullptr,
                                            platform::files::FinalLink::Follow);
}

std::string parentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string CLCMacOSNative::homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return {};
}

std::string CLCMacOSNative::getBundlePathName(const char* fileName) {
    if (!usable(fileName)) return {};
    return CLCLoadResource::getPathName(fileName);
}

bool CLCMacOSNative::pathFileExists(const char* path) {
    struct stat st {};
    return usable(path) && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CLCMacOSNative::pathDirectoryExists(const char* path) {
    if (!usable(path)) return false;
    std::string folder = parentOf(path);
    struct stat st {};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t CLCMacOSNative::getFileSize(const char* path) {
    struct stat st {};
    if (!usable(path) || ::stat(path, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool CLCMacOSNative::pathFileIsRead(const char* path) {
    struct stat st {};
    return usable(path) && ::stat(path, &st) == 0 && ::access(path, R_OK) == 0;
}

bool CLCMacOSNative::readFileByte(const char* path, unsigned char** buffer, std::size_t* size) {
    if (!buffer || !size) return false;
    auto data = readAll(path);
    if (!data) return false;
    auto* out = static_cast<unsigned char*>(std::malloc(data->empty() ? 1 : data->size()));
    if (!out) return false;
    std::memcpy(out, data->data(), data->size());
    *buffer = out;
    *size = data->size();
    return true;
}

std::string CLCMacOSNative::readFile(const char* path) {
    auto data = readAll(path);
    if (!data || !platform::text::isValidUtf8(*data)) return {};
    return *data;
}

std::string CLCMacOSNative::readFileSJIS(const char* path) {
    auto data = readAll(path);
    if (!data) return {};
    return platform::text::decodeCp932(*data).value_or(std::string());
}

bool CLCMacOSNative::writeFile(const char* path, const std::string& text) {
    if (!usable(path) || !*path || !platform::text::isValidUtf8(text)) return false;
    std::string target(path);
    if (target.back() == '/') return false;

    mode_t mode;
    struct stat st {};
    if (::stat(path, &st) == 0) {
        // Through a link, the file it points to is replaced and the link stays.
        if (char* real = ::realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
        // Only a file we may write is replaced.
        if (!S_ISREG(st.st_mode) || ::access(path, W_OK) != 0) return false;
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    return platform::files::writeFileAtomically(target, text, mode);
}

std::string CLCMacOSNative::dateTimeNow(const char* dateFormat, const char* timeFormat) {
    return dateTimeFormat(dateFormat, timeFormat, std::chrono::system_clock::now());
}

std::string CLCMacOSNative::dateTimeFormat(const char* dateFormat, const char* timeFormat, TimePoint when) {
    std::string pattern;
    if (given(dateFormat)) pattern = dateFormat;
    if (given(timeFormat)) {
        if (!pattern.empty()) pattern += ' ';
        pattern += timeFormat;
    }
    if (pattern.empty() || !platform::text::isValidUtf8(pattern)) return {};

    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale("ja_JP@calendar=gregorian");
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), locale, status);
    if (U_FAILURE(status)) return {};
    auto* calendar = new icu::GregorianCalendar(icu::TimeZone::createDefault(), locale, status);
    if (U_FAILURE(status)) {
        delete calendar;
        return {};
    }
    format.adoptCalendar(calendar);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    icu::UnicodeString out;
    format.format(static_cast<UDate>(ms), out);
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::optional<CLCMacOSNative::TimePoint> CLCMacOSNative::dateStringToDate(const char* text) {
    if (!usable(text)) return std::nullopt;
    auto f = CLCEraCalendar::parseDateText(text);
    if (!f) return std::nullopt;
    struct tm tm {};
    tm.tm_year = f->year - 1900;
    tm.tm_mon = f->month - 1;
    tm.tm_mday = f->day;
    tm.tm_hour = f->hour;
    tm.tm_min = f->minute;
    tm.tm_sec = f->second;
    tm.tm_isdst = -1;
    errno = 0;
    time_t t = std::mktime(&tm);
    if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

bool CLCMacOSNative::dateTimeChange(const char* date) { return dateStringToDate(date).has_value(); }

int32_t CLCMacOSNative::dateTimeComp(const char* a, const char* b) {
    auto da = dateStringToDate(a);
    if (!da) return -1;
    auto db = dateStringToDate(b);
    if (!db) return -2;
    if (*da == *db) return 0;
    return *da > *db ? 1 : 2;
}

int64_t CLCMacOSNative::getCharacterLength(const char* text) {
    if (!usable(text)) return 0;
    return static_cast<int64_t>(platform::text::utf16Length(text));
}

std::string CLCMacOSNative::appendFilePath(const char* folder, const char* name) {
    if (!usable(folder) || (name && !platform::text::isValidUtf8(name))) return {};
    std::string joined = std::string(folder) + "/" + (name ? name : "");
    std::string path;
    for (char c : joined) {
        if (c == '/' && !path.empty() && path.back() == '/') continue;
        path += c;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!*folder && path == "/") return {};
    if (!*folder && !path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
}

std::string CLCMacOSNative::stringByTrimming(const std::string& text) {
    return platform::text::trimWhitespaceAndNewlines(text);
}

}  // namespace NORVO_LIB_NS
