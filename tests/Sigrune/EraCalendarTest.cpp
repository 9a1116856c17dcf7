// Era dates and date texts, checked against ICU's Japanese calendar.
#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "CLCEraCalendar.h"
#include "CLCMacOSNative.h"

namespace {

using sigrune::CLCDateTimeFields;
using sigrune::CLCEraCalendar;
using sigrune::CLCEraDate;
using sigrune::CLCMacOSNative;

// ICU's Japanese calendar in UTC, not lenient.
class IcuReference {
public:
    // ICU's createInstance and the GregorianCalendar constructor both adopt the zone they are
    // given, so the zones made here are not deleted by the test. The Japanese locale keyword
    // selects the Japanese calendar for both the calendar and the era formatter.
    IcuReference() {
        UErrorCode status = U_ZERO_ERROR;
        japanese_.reset(icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"),
                                                      icu::Locale("ja_JP@calendar=japanese"), status));
        gregorian_ = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone("UTC"), status);
        eraFormat_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("G"),
                                                             icu::Locale("ja_JP@calendar=japanese"), status);
        // The era name is formatted in GMT so that it describes the same instant the UTC calendars
        // work on; otherwise a local zone could shift a boundary day into the neighbouring era.
        eraFormat_->setTimeZone(*icu::TimeZone::getGMT());
        // The status is checked once, after all three constructions. It stays a failure code if
        // any step failed.
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        // Non-lenient calendars reject out-of-range fields at getTime instead of rolling them
        // over. For example, 2018-02-29 fails rather than becoming March 1, which is how
        // toGregorian reports ICU's refusals.
        japanese_->setLenient(false);
        gregorian_->setLenient(false);
    }

    UDate gregorianTime(int y, int m, int d) {
        UErrorCode status = U_ZERO_ERROR;
        // Clearing drops fields left over from earlier calls, so only the year, month and day set
        // here decide the time.
        gregorian_->clear();
        gregorian_->set(y, m - 1, d);
        return gregorian_->getTime(status);
    }

    // ICU's era name and era year of a Gregorian date.
    std::pair<std::string, int> eraOf(int y, int m, int d) {
        UErrorCode status = U_ZERO_ERROR;
        UDate t = gregorianTime(y, m, d);
        japanese_->setTime(t, status);
        // In the Japanese calendar UCAL_YEAR is the year within the era, so the result pairs with
        // the era name formatted below.
        int year = japanese_->get(UCAL_YEAR, status);
        icu::UnicodeString name;
        eraFormat_->format(t, name);
        std::string utf8;
        name.toUTF8String(utf8);
        return {utf8, year};
    }

    // ICU's Gregorian date of an era date; nullopt when ICU refuses it.
    std::optional<CLCDateTimeFields> toGregorian(const std::string& era, int y, int m, int d) {
        UErrorCode status = U_ZERO_ERROR;
        // Our era names are mapped to ICU's numeric era codes by asking ICU, not by a fixed table.
        int eraCode = eraCodeOf(era);
        if (eraCode < 0) return std::nullopt;
        japanese_->clear();
        japanese_->set(UCAL_ERA, eraCode);
        japanese_->set(UCAL_YEAR, y);
        japanese_->set(UCAL_MONTH, m - 1);
        japanese_->set(UCAL_DATE, d);
        UDate t = japanese_->getTime(status);
        // A non-lenient refusal, such as day 31 of April, ends here as nullopt. The parse is then
        // expected to refuse the same text.
        if (U_FAILURE(status)) return std::nullopt;
        gregorian_->setTime(t, status);
        // Time fields are left zero; the caller fills them from the row when ICU converted the
        // date.
        return CLCDateTimeFields{gregorian_->get(UCAL_YEAR, status), gregorian_->get(UCAL_MONTH, status) + 1,
                                 gregorian_->get(UCAL_DATE, status), 0, 0, 0};
    }

private:
    int eraCodeOf(const std::string& name) {
        for (const auto& e : CLCEraCalendar::eras()) {
            if (name != e.name) continue;
            UErrorCode status = U_ZERO_ERROR;
            // Setting the calendar to the era's own first day and reading UCAL_ERA gives ICU's
            // code for that era. This holds only if the start dates in the table agree with ICU,
            // which the boundary test checks.
            japanese_->setTime(gregorianTime(e.startYear, e.startMonth, e.startDay), status);
            return japanese_->get(UCAL_ERA, status);
        }
        return -1;
    }

    std::unique_ptr<icu::Calendar> japanese_;
    std::unique_ptr<icu::GregorianCalendar> gregorian_;
    std::unique_ptr<icu::SimpleDateFormat> eraFormat_;
};

TEST(EraCalendar, EraTableMatchesIcuAtEveryBoundary) {
    IcuReference icu;
    const auto& eras = CLCEraCalendar::eras();
    for (std::size_t i = 0; i < eras.size(); ++i) {
        const auto& e = eras[i];
        SCOPED_TRACE(e.name);
        // An era's first day must be year 1 of that same era in ICU.
        EXPECT_EQ(icu.eraOf(e.startYear, e.startMonth, e.startDay), std::make_pair(std::string(e.name), 1));
        // The day before belongs to the era before (ICU's name for it when it is not ours).
        std::tm tm{};
        tm.tm_year = e.startYear - 1900;
        tm.tm_mon = e.startMonth - 1;
        // startDay - 1 can be 0, and timegm then normalizes tm in place to the previous month's
        // last day. For example, 2019-05-01 becomes 2019-04-30. The returned time is not needed,
        // only the normalized fields.
        tm.tm_mday = e.startDay - 1;
        timegm(&tm);
        auto before = icu.eraOf(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        auto ours = CLCEraCalendar::fromGregorian(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        // The first era in the table has no predecessor, so our calendar must refuse the day
        // before it.
        if (i == 0) {
            EXPECT_FALSE(ours.has_value());
        } else {
            ASSERT_TRUE(ours.has_value());
            EXPECT_EQ(std::make_pair(ours->era, ours->year), before);
        }
    }
}

TEST(EraCalendar, GregorianToEraAndBackAgreesWithIcu) {
    IcuReference icu;
    std::tm tm{};
    // Starting at 1868-09-08 (tm_mon 8 is September), the loop steps 31 days each time and relies
    // on timegm to carry the overflow into months and years. 2600 steps span 80,569 days, about
    // 220 years.
    tm.tm_year = 1868 - 1900;
    tm.tm_mon = 8;
    tm.tm_mday = 8;
    for (int i = 0; i < 2600; ++i, tm.tm_mday += 31) {
        timegm(&tm);
        int y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
        auto ours = CLCEraCalendar::fromGregorian(y, m, d);
        ASSERT_TRUE(ours.has_value()) << y << "-" << m << "-" << d;
        ASSERT_EQ(std::make_pair(ours->era, ours->year), icu.eraOf(y, m, d)) << y << "-" << m << "-" << d;
        // Its text, with 元 for a first year, reads back to the same day.
        std::string text = CLCEraCalendar::eraDateText(*ours);
        // Converting to text and parsing back must give the same Gregorian day with a zero time.
        // This covers 元 for first years, which the next test spells out.
        ASSERT_EQ(CLCEraCalendar::parseDateText(text), (CLCDateTimeFields{y, m, d, 0, 0, 0})) << text;
    }
}

TEST(EraCalendar, FirstYearIsWrittenGannen) {
    EXPECT_EQ(CLCEraCalendar::eraDateText({"令和", 1, 5, 1}), "令和元年5月1日");
    EXPECT_EQ(CLCEraCalendar::eraDateText({"平成", 30, 4, 1}), "平成30年4月1日");
    // 1868-09-07 is the day before the first era, and 2019-02-29 does not exist, so neither has an
    // era date.
    EXPECT_FALSE(CLCEraCalendar::fromGregorian(1868, 9, 7).has_value());
    EXPECT_FALSE(CLCEraCalendar::fromGregorian(2019, 2, 29).has_value());
}

// Era date texts: every row that is a well-formed date text names its fields, and the parse
// must give what ICU's Japanese calendar makes of them (including ICU's refusals).
struct EraRow {
    const char* text;
    const char* era;  // nullptr: not a date text at all
    // The fields default to zero, so rows that are not date texts need only their text and a null
    // era.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Rows with an era are judged by ICU, not by fixed answers. For example, 平成30年2月29日 is 2018-02-29,
// which ICU refuses, so the parse must refuse it too. 平成32/02/29 is 2020-02-29 and must convert.
const EraRow kEraRows[] = {
    {"平成30年4月1日", "平成", 30, 4, 1, 0, 0, 0},
    {"平成30/04/01", "平成", 30, 4, 1, 0, 0, 0},
    {"令和元年5月1日", "令和", 1, 5, 1, 0, 0, 0},
    {"令和01/05/01", "令和", 1, 5, 1, 0, 0, 0},
    {"令和1/5/1", "令和", 1, 5, 1, 0, 0, 0},
    {"平成３０年４月１日", "平成", 30, 4, 1, 0, 0, 0},
    {"平成30年4月1日 12:34:56", "平成", 30, 4, 1, 12, 34, 56},
    {"平成30年4月1日 0:0:0", "平成", 30, 4, 1, 0, 0, 0},
    // Era boundaries, and years past an era's end, which the calendar still converts.
    {"明治元年1月1日", "明治", 1, 1, 1, 0, 0, 0},
    {"明治元年9月8日", "明治", 1, 9, 8, 0, 0, 0},
    {"明治45年7月29日", "明治", 45, 7, 29, 0, 0, 0},
    {"明治45年7月30日", "明治", 45, 7, 30, 0, 0, 0},
    {"大正元年7月29日", "大正", 1, 7, 29, 0, 0, 0},
    {"大正元年7月30日", "大正", 1, 7, 30, 0, 0, 0},
    {"大正15年12月24日", "大正", 15, 12, 24, 0, 0, 0},
    {"昭和元年12月25日", "昭和", 1, 12, 25, 0, 0, 0},
    {"昭和64年1月7日", "昭和", 64, 1, 7, 0, 0, 0},
    {"昭和64年1月8日", "昭和", 64, 1, 8, 0, 0, 0},
    {"平成元年1月8日", "平成", 1, 1, 8, 0, 0, 0},
    {"平成31年4月30日", "平成", 31, 4, 30, 0, 0, 0},
    {"平成31年5月1日", "平成", 31, 5, 1, 0, 0, 0},
    {"平成32年1月1日", "平成", 32, 1, 1, 0, 0, 0},
    {"平成32/02/29", "平成", 32, 2, 29, 0, 0, 0},
    {"令和100年1月1日", "令和", 100, 1, 1, 0, 0, 0},
    // Days that do not exist, and the year 0.
    {"平成30年2月29日", "平成", 30, 2, 29, 0, 0, 0},
    {"平成30年4月31日", "平成", 30, 4, 31, 0, 0, 0},
    {"平成30年13月1日", "平成", 30, 13, 1, 0, 0, 0},
    {"平成30年4月0日", "平成", 30, 4, 0, 0, 0, 0},
    {"令和0年1月1日", "令和", 0, 1, 1, 0, 0, 0},
    {"令和00/01/01", "令和", 0, 1, 1, 0, 0, 0},
    // Not era date texts.
    {"", nullptr},
    {"H30/4/1", nullptr},
    {"Heisei30/4/1", nullptr},
    {"慶応元年1月1日", nullptr},
    {"平成 30/4/1", nullptr},
    {" 平成30年4月1日", nullptr},
    {"平成30年4月1日 ", nullptr},
    {"平成30/4", nullptr},
    {"平成/4/1", nullptr},
    {"平成30/4/1/", nullptr},
    {"平成-1/4/1", nullptr},
    {"平成30年4月1日12:34:56", nullptr},
    {"平成30年4月1日 12:34", nullptr},
    {"平成30年4月1日 24:00:00", nullptr},
    {"平成30年4月1日 12:60:00", nullptr},
    {"平成30年4月1日 12:34:60", nullptr},
    {"平成1234567890/1/1", nullptr},
    {"令和9999年1月1日", nullptr},
    {"平成30年4月1日\xff", nullptr},
};

TEST(EraCalendar, EraTextsParseAsIcuConvertsThem) {
    IcuReference icu;
    for (const auto& row : kEraRows) {
        SCOPED_TRACE(row.text);
        auto parsed = CLCEraCalendar::parseDateText(row.text);
        if (!row.era) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        auto expected = icu.toGregorian(row.era, row.year, row.month, row.day);
        // Time fields are copied only when ICU converted the date; a nullopt stays nullopt and the
        // parse must also be empty.
        if (expected) {
            expected->hour = row.hour;
            expected->minute = row.minute;
            expected->second = row.second;
        }
        EXPECT_EQ(parsed, expected);
    }
}

struct GregorianRow {
    const char* text;
    // nullopt means the text must be refused.
    std::optional<CLCDateTimeFields> expected;
};

TEST(EraCalendar, GregorianTexts) {
    // These rows require that 1900-02-29 is refused, because 1900 is divisible by 100 but not 400,
    // while 2000-02-29 is kept. Year 0001 is accepted and year 0 is not. Two spaces before the
    // time are accepted but a trailing space is not. Full-width digits are refused here, although
    // the era rows accept them.
    const GregorianRow rows[] = {
        {"2018/04/01", CLCDateTimeFields{2018, 4, 1}},
        {"2018-04-01", CLCDateTimeFields{2018, 4, 1}},
        {"2018.04.01", CLCDateTimeFields{2018, 4, 1}},
        {"2018/4/1", CLCDateTimeFields{2018, 4, 1}},
        {"2018/04/01 12:34:56", CLCDateTimeFields{2018, 4, 1, 12, 34, 56}},
        {"2018-04-01  23:59:59", CLCDateTimeFields{2018, 4, 1, 23, 59, 59}},
        {"2020/02/29", CLCDateTimeFields{2020, 2, 29}},
        {"2000/02/29", CLCDateTimeFields{2000, 2, 29}},
        {"0001/01/01", CLCDateTimeFields{1, 1, 1}},
        {"9999/12/31", CLCDateTimeFields{9999, 12, 31}},
        {"2018/02/30", std::nullopt},
        {"1900/02/29", std::nullopt},
        {"0/01/01", std::nullopt},
        {"10000/01/01", std::nullopt},
        {"2018/04/01 24:00:00", std::nullopt},
        {"2018/04/01 12:34", std::nullopt},
        {"2018/04/01:12:34:56", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"20180401", std::nullopt},
        {"2018/04", std::nullopt},
        {"2018//04/01", std::nullopt},
        {"2018/04/01/", std::nullopt},
        {" 2018/04/01", std::nullopt},
        {"2018/04/01 ", std::nullopt},
        {"2018-04-01T12:34:56", std::nullopt},
        {"２０１８/04/01", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CLCEraCalendar::parseDateText(row.text), row.expected);
    }
}

TEST(EraCalendar, DateTextsBecomeLocalTimes) {
    // The fields are checked in local time, so the text must be read as a local time, not UTC.
    auto t = CLCMacOSNative::dateStringToDate("平成30年4月1日 12:34:56");
    ASSERT_TRUE(t.has_value());
    std::time_t tt = std::chrono::system_clock::to_time_t(*t);
    std::tm local{};
    localtime_r(&tt, &local);
    EXPECT_EQ(local.tm_year + 1900, 2018);
    EXPECT_EQ(local.tm_mon + 1, 4);
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_EQ(local.tm_hour, 12);
    EXPECT_EQ(local.tm_min, 34);
    EXPECT_EQ(local.tm_sec, 56);
    EXPECT_FALSE(CLCMacOSNative::dateStringToDate(nullptr).has_value());
    EXPECT_FALSE(CLCMacOSNative::dateStringToDate("\xe5\xb9").has_value());
}

TEST(EraCalendar, DateTimeChangeAndComp) {
    for (const char* good : {"2018/04/01", "2018-04-01", "2018.04.01", "2018/04/01 12:34:56", "平成30年4月1日",
                             "令和元年5月1日"}) {
        EXPECT_TRUE(CLCMacOSNative::dateTimeChange(good)) << good;
    }
    for (const char* bad : {"2018/02/30", "", "平成30年2月29日"}) {
        EXPECT_FALSE(CLCMacOSNative::dateTimeChange(bad)) << bad;
    }
    EXPECT_FALSE(CLCMacOSNative::dateTimeChange(nullptr));

    struct Row {
        const char* a;
        const char* b;
        int32_t expected;
    };
    // dateTimeComp returns 0 when the two texts are the same moment, 1 when a is later, and 2 when
    // b is later. It returns -1 when a cannot be read and -2 when b cannot. The bad/bad row gives
    // -1, so a is checked first. 平成32/01/01 and 令和2年1月1日 are both 2020-01-01, so that row gives 0.
    const Row rows[] = {
        {"平成30年4月1日", "2018/04/01", 0},
        {"令和元年5月1日", "平成31/05/01", 0},
        {"2018/04/02", "2018/04/01", 1},
        {"2018/04/01 00:00:01", "2018-04-01", 1},
        {"2018/03/31", "平成30年4月1日", 2},
        {"平成32/01/01", "令和2年1月1日", 0},
        {"bad", "bad", -1},
        {"2018/02/30", "2018/04/01", -1},
        {"2018/04/01", "bad", -2},
        {"2018/04/01", nullptr, -2},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CLCMacOSNative::dateTimeComp(row.a, row.b), row.expected) << row.a << " / " << (row.b ? row.b : "null");
    }
}

TEST(EraCalendar, DateTimeFormatUsesPatternsWithQuotedLiterals) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    // tm_mon 11 is December.
    tm.tm_mon = 11;
    tm.tm_mday = 8;
    tm.tm_hour = 8;
    tm.tm_min = 10;
    tm.tm_sec = 48;
    // tm_isdst -1 lets mktime decide daylight saving, so the local time formatted below keeps
    // these fields.
    tm.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    // The date and time results are joined by one space, and quoted text is written out verbatim.
    EXPECT_EQ(CLCMacOSNative::dateTimeFormat("yyyy'-'MM'-'dd", "HH':'mm':'ss", when), "2026-12-08 08:10:48");
    EXPECT_EQ(CLCMacOSNative::dateTimeFormat("'_KVX_CLCXTXSIGNER_'yyyyMMdd'.log'", nullptr, when),
              "_KVX_CLCXTXSIGNER_20261208.log");
    // With no date pattern only the time part is written, and no separating space.
    EXPECT_EQ(CLCMacOSNative::dateTimeFormat(nullptr, "HH':'mm':'ss", when), "08:10:48");
    EXPECT_EQ(CLCMacOSNative::dateTimeFormat("", "", when), "");
    EXPECT_EQ(CLCMacOSNative::dateTimeFormat(nullptr, nullptr, when), "");
    // E gives the Japanese weekday name; 2026-12-08 is a Tuesday.
    EXPECT_EQ(CLCMacOSNative::dateTimeFormat("yyyy年M月d日(E)", nullptr, when), "2026年12月8日(火)");
    // With both patterns null the result is empty whatever the current time is.
    EXPECT_EQ(CLCMacOSNative::dateTimeNow(nullptr, nullptr), "");
}

}  // namespace
