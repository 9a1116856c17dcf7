// The members of the platform utilities that only Tabrix has.
#include <unistd.h>

#include "CLCMacOSNative.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

// False for null, empty or non-UTF-8 paths and for files access() finds not writable, including
// files that do not exist.
bool CLCMacOSNative::pathFileIsWrite(const char* path) {
    return path && *path && platform::text::isValidUtf8(path) && ::access(path, W_OK) == 0;
}

std::string CLCMacOSNative::subStringWithCharacterLength(const std::string& text, unsigned long start,
                                                         unsigned long length) {
    // start and length count UTF-16 units: with 5 units, start 3 and length 10 take 2; a start at
    // or past the end returns the whole text.
    std::size_t count = platform::text::utf16Length(text);
    if (start >= count) return text;
    std::size_t take = std::min<std::size_t>(length, count - start);
    return platform::text::utf16Substring(text, start, take).value_or(std::string());
}

bool CLCMacOSNative::isAllMultiByteString(const std::string& text) {
    // Any ASCII byte answers false; an empty string answers true.
    for (unsigned char c : text) {
        if (c < 0x80) return false;
    }
    return true;
}

}  // namespace NORVO_LIB_NS
