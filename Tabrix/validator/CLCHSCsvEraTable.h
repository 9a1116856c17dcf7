#pragma once
// The era of a date written without one (two-digit era years), for the "eracomplete" rule and the
// era node: 平成 before 令和01/05/01, 令和 up to the end of the current year of 令和, and 平成 again
// from the next year on (a two-digit year after today's cannot be a 令和 year yet). The current
// year comes from a clock that tests can set.

#include <optional>

#include "CLCEraCalendar.h"
#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

struct CLCHSCsvEraRow {
    long era;    // era code: 3 昭和, 4 平成, 5 令和
    long start;  // yymmdd, both included
    long end;
};

struct CLCHSCsvEraGuess {
    long era = 0;          // 0: none
    bool certain = false;  // the years of service agree with the dates
};

class CLCHSCsvEraTable {
public:
    static constexpr long kShowa = 3;
    static constexpr long kHeisei = 4;
    static constexpr long kReiwa = 5;

    // The rows as of today: {4, 010108, 010430}, {5, 010501, R1231}, {4, (R+1)0101, 320331}, where
    // R is the current year of 令和.
    static void Rows(CLCHSCsvEraRow rows[3]);
    // The era code of a date written as yy, mm, dd; 0 when no row holds it.
    static long EraOf(long year, long month, long day);
    // The era of a second date (era `rowEra`, the era its yymmdd falls in, and year y2) from the
    // years of service n and the year y1 of a first date written in the same way.
    static CLCHSCsvEraGuess Classify(long years, long y1, long y2, long rowEra);

    // Today for the tests; nullopt: the system's clock (local time).
    static void SetToday(std::optional<CLCDateTimeFields> today);
    static CLCDateTimeFields Today();
};

}  // namespace NORVO_LIB_NS
