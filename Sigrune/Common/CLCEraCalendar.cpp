#include "CLCEraCalendar.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace NORVO_LIB_NS {

namespace {

constexpr int kMaxYear = 9999;
constexpr int kMaxDigits = 9;

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
    }
}

// A cursor over the text of a date, reading the pieces of "yy/MM/dd[ HH:mm:ss]".
class Reader {
public:
    Reader(std::string_view s, bool fullWidthDigits) : s_(s), fullWidth_(fullWidthDigits) {}

    bool atEnd() const { return pos_ == s_.size(); }

    bool literal(std::string_view lit) {
        if (s_.substr(pos_, lit.size()) != lit) return false;
        pos_ += lit.size();
        return true;
    }

    bool blanks() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
        return pos_ > start;
    }

    std::optional<int> number() {
        int value = 0;
        int digits = 0;
        while (true) {
            int d = digit();
            if (d < 0) break;
            if (++digits > kMaxDigits) return std::nullopt;
            value = value * 10 + d;
        }
        if (digits == 0) return std::nullopt;
        return value;
    }

private:
    // The digit at the cursor (consumed), or -1.
    int digit() {
        if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') return s_[pos_++] - '0';
        // U+FF10..U+FF19 FULLWIDTH DIGIT ZERO..NINE: EF BC 90..99
        if (fullWidth_ && pos_ + 2 < s_.size() && static_cast<unsigned char>(s_[pos_]) == 0xEF &&
            static_cast<unsigned char>(s_[pos_ + 1]) == 0xBC) {
            unsigned char c = static_cast<unsigned char>(s_[pos_ + 2]);
            if (c >= 0x90 && c <= 0x99) {
                pos_ += 3;
                return c - 0x90;
            }
        }
        return -1;
    }

    std::string_view s_;
    bool fullWidth_;
    std::size_t pos_ = 0;
};

struct ParsedText {
    int year, month, day, hour = 0, minute = 0, second = 0;
};

// "y/M/d", then " H:m:s" when withTime, then the end of the text.
std::optional<ParsedText> readFields(Reader& r, bool withTime) {
    ParsedText p{};
    auto y = r.number();
    if (!y || !r.literal("/")) return std::nullopt;
    auto m = r.number();
    if (!m || !r.literal("/")) return std::nullopt;
    auto d = r.number();
    if (!d) return std::nullopt;
    p.year = *y;
    p.month = *m;
    p.day = *d;
    if (withTime) {
        if (!r.blanks()) return std::nullopt;
        auto h = r.number();
        if (!h || !r.literal(":")) return std::nullopt;
        auto mi = r.number();
        if (!mi || !r.literal(":")) return std::nullopt;
        auto s = r.number();
        if (!s) return std::nullopt;
        if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
        p.hour = *h;
        p.minute = *mi;
        p.second = *s;
    }
    if (!r.atEnd()) return std::nullopt;
    return p;
}

}  // namespace

const std::vector<CLCEra>& CLCEraCalendar::eras() {
    static const std::vector<CLCEra> table = {
        {"明治", 1868, 9, 8},
        {"大正", 1912, 7, 30},
        {"昭和", 1926, 12, 25},
        {"平成", 1989, 1, 8},
        {"令和", 2019, 5, 1},
    };
    return table;
}

bool CLCEraCalendar::isValidGregorianDate(int year, int month, int day) {
    return year >= 1 && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

std::optional<CLCDateTimeFields> CLCEraCalendar::toGregorian(std::string_view era, int year, int month, int day) {
    const auto& table = eras();
    auto it = std::find_if(table.begin(), table.end(), [&](const CLCEra& e) { return era == e.name; });
    if (it == table.end() || year < 1 || year > kMaxYear) return std::nullopt;
    int gregorianYear = it->startYear + year - 1;
    if (!isValidGregorianDate(gregorianYear, month, day)) return std::nullopt;
    return CLCDateTimeFields{gregorianYear, month, day, 0, 0, 0};
}

std::optional<CLCEraDate> CLCEraCalendar::fromGregorian(int year, int month, int day) {
    if (!isValidGregorianDate(year, month, day)) return std::nullopt;
    const auto& table = eras();
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (std::tie(it->startYear, it->startMonth, it->startDay) <= std::tie(year, month, day)) {
            return CLCEraDate{it->name, year - it->startYear + 1, month, day};
        }
    }
    return std::nullopt;
}

std::string CLCEraCalendar::eraDateText(const CLCEraDate& date) {
    std::string year = date.year == 1 ? "元" : std::to_string(date.year);
    return date.era + year + "年" + std::to_string(date.month) + "月" + std::to_string(date.day) + "日";
}

std::optional<CLCDateTimeFields> CLCEraCalendar::parseDateText(std::string_view text) {
    const bool withTime = text.find(':') != std::string_view::npos;
    const bool gregorian = std::all_of(text.begin(), text.end(), [](char c) {
        return std::string_view("1234567890/:.- ").find(c) != std::string_view::npos;
    });

    std::optional<ParsedText> p;
    if (gregorian) {
        std::string s(text);
        std::replace(s.begin(), s.end(), '-', '/');
        std::replace(s.begin(), s.end(), '.', '/');
        Reader r(s, false);
        p = readFields(r, withTime);
        if (!p || !isValidGregorianDate(p->year, p->month, p->day)) return std::nullopt;
        return CLCDateTimeFields{p->year, p->month, p->day, p->hour, p->minute, p->second};
    }

    std::string s(text);
    replaceAll(s, "元", "01");
    replaceAll(s, "年", "/");
    replaceAll(s, "月", "/");
    replaceAll(s, "日", "");
    Reader r(s, true);
    const CLCEra* era = nullptr;
    for (const auto& e : eras()) {
        if (r.literal(e.name)) {
            era = &e;
            break;
        }
    }
    if (!era) return std::nullopt;
    p = readFields(r, withTime);
    if (!p) return std::nullopt;
    auto fields = toGregorian(era->name, p->year, p->month, p->day);
    if (!fields) return std::nullopt;
    fields->hour = p->hour;
    fields->minute = p->minute;
    fields->second = p->second;
    return fields;
}

}  // namespace NORVO_LIB_NS
