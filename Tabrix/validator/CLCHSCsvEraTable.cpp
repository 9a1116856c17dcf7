#include "CLCHSCsvEraTable.h"

#include <algorithm>
#include <ctime>

namespace NORVO_LIB_NS {

namespace {

std::optional<CLCDateTimeFields> g_today;

bool within2(long a, long b) { return a - b <= 2 && b - a <= 2; }

}  // namespace

void CLCHSCsvEraTable::SetToday(std::optional<CLCDateTimeFields> today) { g_today = today; }

CLCDateTimeFields CLCHSCsvEraTable::Today() {
    if (g_today) return *g_today;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0};
}

void CLCHSCsvEraTable::Rows(CLCHSCsvEraRow rows[3]) {
    const CLCDateTimeFields today = Today();
    // 令和 began in 2019; before that (a clock set back) its first year still counts.
    long reiwa = today.year - 2018;
    if (reiwa < 1) reiwa = 1;
    rows[0] = {kHeisei, 10108, 10430};
    rows[1] = {kReiwa, 10501, reiwa * 10000 + 1231};
    rows[2] = {kHeisei, (reiwa + 1) * 10000 + 101, 320331};
}

long CLCHSCsvEraTable::EraOf(long year, long month, long day) {
    if (year < 0 || month < 0 || day < 0 || year > 99 || month > 99 || day > 99) return 0;
    const long date = year * 10000 + month * 100 + day;
    CLCHSCsvEraRow rows[3];
    Rows(rows);
    for (const auto& row : rows) {
        if (row.start <= date && date <= row.end) return row.era;
    }
    return 0;
}

CLCHSCsvEraGuess CLCHSCsvEraTable::Classify(long years, long y1, long y2, long rowEra) {
    // Figures read from a file: far outside any year, they only have to compare without overflow.
    auto clamp = [](long v) { return std::clamp(v, -1000000L, 1000000L); };
    years = clamp(years);
    y1 = clamp(y1);
    y2 = clamp(y2);
    const long s = y1 + years;
    if (rowEra == kReiwa) {
        if (within2(y2, s)) return {kReiwa, true};
        if (within2(y2, s - 31)) return {kHeisei, true};
        if (within2(y2, s - 94)) return {kShowa, true};
        if (y1 < 32 && y2 < y1) return {kHeisei, false};
        if (y1 < 32 || y1 <= y2) return {years > 9 ? kHeisei : kReiwa, false};
        return {kShowa, false};
    }
    if (rowEra == kHeisei) {
        if (within2(y2, s)) return {kHeisei, true};
        if (within2(y2, s - 63)) return {kShowa, true};
        return {y2 < y1 ? kShowa : kHeisei, false};
    }
    return {};
}

}  // namespace NORVO_LIB_NS
