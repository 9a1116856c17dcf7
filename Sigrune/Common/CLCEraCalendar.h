#pragma once
// The Japanese era calendar (明治 to 令和) and the date texts the libraries read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// A Gregorian (proleptic) date and time of day, without a time zone.
struct CLCDateTimeFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const CLCDateTimeFields&) const = default;
};

struct CLCEraDate {
    std::string era;  // "明治", "大正", "昭和", "平成" or "令和"
    int year = 0;     // year within the era, 1 for the first year (元年)
    int month = 0;
    int day = 0;
    bool operator==(const CLCEraDate&) const = default;
};

struct CLCEra {
    const char* name;
    int startYear;
    int startMonth;
    int startDay;
};

class CLCEraCalendar {
public:
    // The eras in order, each with its first day.
    static const std::vector<CLCEra>& eras();

    static bool isValidGregorianDate(int year, int month, int day);

    // Era date to Gregorian: the era's first year plus year - 1; the date only has to exist in
    // the Gregorian calendar (a year past the era's end, or a day of year 1 before the era began,
    // is still converted). nullopt for an unknown era, a year below 1 or a date that does not exist.
    static std::optional<CLCDateTimeFields> toGregorian(std::string_view era, int year, int month, int day);

    // Gregorian to era date: the last era begun on or before the date; nullopt before 明治 or
    // for a date that does not exist.
    static std::optional<CLCEraDate> fromGregorian(int year, int month, int day);

    // "令和元年5月1日", "平成30年4月1日".
    static std::string eraDateText(const CLCEraDate& date);

    // Reads a date text, Gregorian or era, with an optional time:
    //  - text of the characters "0123456789/:.- " only: "yyyy/MM/dd", "-" and "." read as "/";
    //  - else an era date "<era>yy/MM/dd", after "元" → "01", "年" and "月" → "/", "日" removed;
    //  - followed by " HH:mm:ss" when the text contains ":".
    // Each number has one or more digits (full-width digits too in an era date); the whole text
    // must match; years run from 1 to 9999. nullopt when the text is not such a date.
    static std::optional<CLCDateTimeFields> parseDateText(std::string_view text);
};

}  // namespace NORVO_LIB_NS
