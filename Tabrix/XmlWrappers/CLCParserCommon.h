#pragma once
// Maps a parser's error text to a message code.

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

struct ErrMsgErrCodeMap {
    const char* text;  // found anywhere in the error text, without regard to letter case
    const char* code;
};

extern const ErrMsgErrCodeMap ErrMsgErrCodeMapTbl[2];

class CLCParserCommon {
public:
    // The code of the first row whose text occurs in `text`; "HE00155E" when none does,
    // "HE00150E" for a null text.
    static const char* SearchErrorCode(const char* text);
};

}  // namespace NORVO_LIB_NS
