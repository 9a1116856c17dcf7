/*
 * Turns a parser's error message into a message code by a case-insensitive substring search over
 * ErrMsgErrCodeMapTbl.
 */
#include "CLCParserCommon.h"

#include <cctype>
#include <string>

#include "CLCDebugDump.h"

namespace NORVO_LIB_NS {

const ErrMsgErrCodeMap ErrMsgErrCodeMapTbl[2] = {
    {"The primary document entity could not be opened", "HE00150E"},
    {"Invalid document structure", "HE00154E"},
};

namespace {

std::string lower(const char* text) {
    std::string out(text);
    // The cast to unsigned char keeps bytes above 0x7F, such as UTF-8 text, valid input for
    // tolower.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

const char* CLCParserCommon::SearchErrorCode(const char* text) {
    if (!text) {
        CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, "CLCParserCommon::SearchErrorCode", "想定外エラーが発生しました。");
        return "HE00150E";
    }
    std::string haystack = lower(text);
    for (const auto& row : ErrMsgErrCodeMapTbl) {
        if (haystack.find(lower(row.text)) != std::string::npos) return row.code;
    }
    return "HE00155E";
}

}  // namespace NORVO_LIB_NS
