#pragma once
// The message table of the CSV library: every finding is one of these ids.

#include <cstddef>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Ids 1 to 43 are errors, 44 to 51 warnings; 0 is the empty row.
enum CLCHSCsvMessage_t : int {
    MSG_NONE = 0,
    MSG_HE70001E = 1,
    MSG_HE70002E = 2,
    MSG_HE70003E = 3,
    MSG_HE70004E = 4,
    MSG_HE70005E = 5,
    MSG_HE70006E = 6,
    MSG_HE70007E = 7,
    MSG_HE70008E = 8,
    MSG_HE70009E = 9,
    MSG_HE70010E = 10,
    MSG_HE70011E = 11,
    MSG_HE70012E = 12,
    MSG_HE70013E = 13,
    MSG_HE70014E = 14,
    MSG_HE70015E = 15,
    MSG_HE70016E = 16,
    MSG_HE70017E = 17,
    MSG_HE70018E = 18,
    MSG_HE70019E = 19,
    MSG_HE70020E = 20,
    MSG_HE70021E = 21,
    MSG_HE70022E = 22,
    MSG_HE70023E = 23,
    MSG_HE70024E = 24,
    MSG_HE70025E = 25,
    MSG_HE80001E = 26,
    MSG_HE80002E = 27,
    MSG_HE80003E = 28,
    MSG_HE80004E = 29,
    MSG_HE80005E = 30,
    MSG_HE80006E = 31,
    MSG_HE80007E = 32,
    MSG_HE80008E = 33,
    MSG_HE80009E = 34,
    MSG_HE80010E = 35,
    MSG_HE80011E = 36,
    MSG_HE80012E = 37,
    MSG_HE80013E = 38,
    MSG_HE80014E = 39,
    MSG_HE80015E = 40,
    MSG_HE80016E = 41,
    MSG_HE80017E = 42,
    MSG_HE99999E = 43,
    MSG_HE80001W = 44,
    MSG_HE80002W = 45,
    MSG_HE80003W = 46,
    MSG_HE80004W = 47,
    MSG_HE80005W = 48,
    MSG_HE80007W = 49,
    MSG_HE80008W = 50,
    MSG_HE80009W = 51,
};

struct CLCHSMsg {
    CLCHSCsvMessage_t id;
    const char* code;
    const char* text;
};

constexpr std::size_t kHSMsgCount = 52;
// Indexed by id.
extern const CLCHSMsg CLCHSMsgTable[kHSMsgCount];

// The row of an id; the empty row for an id outside the table.
const CLCHSMsg& HSMsg(int id);
// The id of a message code among ids 1 to 51; MSG_NONE when none has it.
CLCHSCsvMessage_t HSMsgIdOfCode(const char* code);

}  // namespace NORVO_LIB_NS
