// The rules on dates: four-column era dates, three-column dates completed with an era, and the
// era completion itself.
#include <cstdio>
#include <string>
#include <tuple>

#include "CLCDebugDump.h"
#include "CLCEraCalendar.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSCsvEraTable.h"
#include "CLCHSCsvFile.h"
#include "CLCHSCsvValidRules.h"
#include "CLCMacOSNative.h"
#include "CLCValidResult.h"

// Logs with this file's name and the current line, under the method name given.
#define DATE_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

namespace {

// Era codes 1 to 5.
const char* const szEra[] = {"", "明治", "大正", "昭和", "平成", "令和"};

// The inclusive span of days a date written in one era may name. A last year of 0 leaves the span
// open at its end, and spans are searched in table order.
struct EraWindow {
    const char* era;
    CLCDateTimeFields first;
    CLCDateTimeFields last;  // year 0: none
};

// The days a date of each era may fall on; 平成 reaches 2020/03/31.
const EraWindow kWindows[] = {
    {"明治", {1890, 1, 1}, {1912, 7, 29}},
    {"大正", {1912, 7, 30}, {1926, 12, 24}},
    {"昭和", {1926, 12, 25}, {1989, 1, 7}},
    {"平成", {1989, 1, 8}, {2020, 3, 31}},
    {"令和", {2019, 5, 1}, {0, 0, 0}},
};

// A tuple of year, month and day, so std::tuple's lexicographic comparison orders dates: {2019, 4,
// 30} < {2019, 5, 1} because the months decide once the years tie.
auto key(const CLCDateTimeFields& f) { return std::tie(f.year, f.month, f.day); }

// The leading integer of the field at the 0-based record and column.
long number(const CLCHSCsvFile* file, long record, long column) {
    return CLCHSCsvCommon::LeadingLong(file->GetItem(record, column));
}

// Builds the era-prefixed text the date rules compare: era 4, year 1, month 4, day 30 gives
// "平成01/04/30". An era outside 1 to 5 logs and answers empty text.
std::string dateText(long era, long year, long month, long day) {
    if (era < 1 || era > 5) {
        DATE_LOG("CLCHSCsvValidDate::MakeDateText", "元号の指定が不正です。");
        return {};
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02ld/%02ld/%02ld", year, month, day);
    return std::string(szEra[era]) + buf;
}

// "yyyymmdd" as "yyyy/mm/dd"; an error of the definition when it is not eight characters.
std::string eightDigitDate(const std::string& value) {
    if (value.size() != 8) {
        DATE_LOG("CLCHSCsvValidDate::_validate", "定義体パラメータ指定エラー。");
        throw -1;
    }
    return value.substr(0, 4) + "/" + value.substr(4, 2) + "/" + value.substr(6, 2);
}

// Used by the date rules for parameters they cannot use.
[[noreturn]] void definitionError() {
    DATE_LOG("CLCHSCsvValidDate::_validate", "定義体パラメータ指定エラー。");
    throw -1;
}

}  // namespace

// Takes the first era, in table order, whose name occurs anywhere in the text, converts the text
// to Western years and checks the day lies in that era's span. Example: 令和01/04/30 becomes
// 2019/04/30, before 2019/05/01, so false; 平成31/04/30 names the same day inside 平成's span, so
// true. No era name or an unparsable date gives false.
bool HSCsvDateExistsInEra(const std::string& date) {
    const EraWindow* window = nullptr;
    for (const auto& w : kWindows) {
        if (date.find(w.era) != std::string::npos) {
            window = &w;
            break;
        }
    }
    if (!window) return false;
    auto fields = CLCEraCalendar::parseDateText(CLCHSCsvValidItem::WarekiToSeireki(date));
    if (!fields) return false;
    if (key(*fields) < key(window->first)) return false;
    return window->last.year == 0 || key(*fields) <= key(window->last);
}

// Four-column dates.

std::string CLCHSCsvValidDate::MakeDateText(const CLCHSCsvFile* file, long record, long column) const {
    long era = number(file, record, column);
    // The era code may be replaced: the parameter text is read as pairs of tokens, a code to match
    // and its replacement. The first matching pair wins, and a trailing unpaired token is ignored.
    const auto pairs = CLCHSCsvCommon::Tokenize(m_sEraReplace);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (era == CLCHSCsvCommon::LeadingLong(pairs[i])) {
            era = CLCHSCsvCommon::LeadingLong(pairs[i + 1]);
            break;
        }
    }
    // Year, month and day are the three columns after the era.
    return dateText(era, number(file, record, column + 1), number(file, record, column + 2),
                    number(file, record, column + 3));
}

int CLCHSCsvValidDate::ValidateCsv(const CLCHSCsvFile* file, long record, long column) {
    if (!file) {
        DATE_LOG("CLCHSCsvValidDate::ValidateCsv", "引数エラー。CSV格納情報が不正です。");
        throw -1;
    }
    // A negative column means the rule's own column.
    const long col = column >= 0 ? column : m_nColumn;
    // When a condition does not hold, the rule does not apply and the record passes.
    if (!OuterHolds(file, record)) return 0;
    // Kept for _validate: CLCHSCsvValidRangebasedate reads other dates of the same record through
    // these.
    m_pFile = file;
    m_nRecord = record;
    const std::string text = MakeDateText(file, record, col);
    int answer = _validate(text.c_str());
    if (answer == 0) return 0;
    // The finding spans the date's four 1-based columns, and any finding, a warning included,
    // makes the answer -1.
    Record(answer, record + 1, col + 1, col + 4, text);
    return -1;
}

// As a condition the date is read from the rule's own column, and the column argument is not used.
// File and record are stored first for the same reason as in ValidateCsv.
int CLCHSCsvValidDate::ValidateOuter(const CLCHSCsvFile* file, long record, long) {
    if (!file) throw -1;
    bool holds = OuterHolds(file, record);
    if (holds) {
        m_pFile = file;
        m_nRecord = record;
        holds = _validate(MakeDateText(file, record, m_nColumn).c_str()) == 0;
    }
    if (!holds) CLCDebugDump::OutputMessage("外部条件チェックアウトです。", 0);
    return holds ? 0 : -1;
}

int CLCHSCsvValidOnward::_validate(const char* value) {
    // The parameter is the earliest day, as yyyymmdd. A result of -2 is taken as a fault of that
    // parameter and throws. -1 answers MSG_HE70012E, 2 answers MSG_HE70010E, and any other result
    // passes.
    const std::string from = eightDigitDate(m_sValue);
    switch (CLCMacOSNative::dateTimeComp(value ? value : "", from.c_str())) {
    case -1: return MSG_HE70012E;
    case -2: definitionError();
    case 2: return MSG_HE70010E;
    default: return 0;
    }
}

CLCHSCsvValidExistdate::CLCHSCsvValidExistdate(long column, CLCHSCsvMessage_t message, std::string value)
    : CLCHSCsvValidDate(column, message, 0, value) {
    // The parameter text doubles as the era replacement pairs MakeDateText reads.
    m_sEraReplace = m_sValue;
}

int CLCHSCsvValidExistdate::_validate(const char* value) {
    return value && HSCsvDateExistsInEra(value) ? 0 : MSG_HE70012E;
}

int CLCHSCsvValidRangedate::_validate(const char* value) {
    // Both bounds are yyyymmdd parameters and both are required. The value is out of range when it
    // compares 2 against the lower bound or 1 against the upper. -2 against either bound throws,
    // and -1 against the lower answers MSG_HE70012E before the upper is compared.
    if (m_sMin.empty() || m_sMax.empty()) definitionError();
    const std::string min = eightDigitDate(m_sMin);
    const std::string max = eightDigitDate(m_sMax);
    const char* text = value ? value : "";
    int lower = CLCMacOSNative::dateTimeComp(text, min.c_str());
    if (lower == -1) return MSG_HE70012E;
    if (lower == -2) definitionError();
    int upper = CLCMacOSNative::dateTimeComp(text, max.c_str());
    if (upper == -2) definitionError();
    return lower == 2 || upper == 1 ? MSG_HE70010E : 0;
}

int CLCHSCsvValidRangebasedate::_validate(const char* value) {
    // Here the bounds are 1-based column numbers of other four-column dates in the same record,
    // each built through MakeDateText. A number of 0 or less leaves that side open, but one side
    // is required. Example: min 5 compares the value with the date starting at 0-based column 4.
    const long min = CLCHSCsvCommon::LeadingLong(m_sMin);
    const long max = CLCHSCsvCommon::LeadingLong(m_sMax);
    if (min <= 0 && max <= 0) definitionError();
    const char* text = value ? value : "";
    // Without a stored file, or with a value dateTimeChange rejects, the date is answered
    // MSG_HE70012E.
    if (!m_pFile || !CLCMacOSNative::dateTimeChange(text)) return MSG_HE70012E;
    if (min > 0) {
        const std::string lower = MakeDateText(m_pFile, m_nRecord, min - 1);
        int c = CLCMacOSNative::dateTimeComp(text, lower.c_str());
        // A negative result from either text counts as MSG_HE70012E, not as a definition error.
        if (c < 0) return MSG_HE70012E;
        if (c == 2) return MSG_HE70025E;
    }
    if (max > 0) {
        const std::string upper = MakeDateText(m_pFile, m_nRecord, max - 1);
        int c = CLCMacOSNative::dateTimeComp(text, upper.c_str());
        if (c < 0) return MSG_HE70012E;
        if (c == 1) return MSG_HE70025E;
    }
    return 0;
}

// Three-column dates.

std::string CLCHSCsvValidDate2::MakeDateText(const CLCHSCsvFile* file, long record, long column) const {
    // The era is not read from the record but taken from m_nEraComplete. At its default of 0,
    // dateText logs and answers empty text.
    return dateText(m_nEraComplete, number(file, record, column), number(file, record, column + 1),
                    number(file, record, column + 2));
}

int CLCHSCsvValidDate2::ValidateCsv(const CLCHSCsvFile* file, long record, long column) {
    if (!file) {
        DATE_LOG("CLCHSCsvValidDate2::ValidateCsv", "引数エラー。CSV格納情報が不正です。");
        throw -1;
    }
    const long col = column >= 0 ? column : m_nColumn;
    if (!OuterHolds(file, record)) return 0;
    const std::string text = MakeDateText(file, record, col);
    // The built date is stored under its 1-based first column so CLCHSCsvValidCompDate2lt can
    // compare it later. It is stored before the check, so a date that fails is stored too.
    CLCValidResult::instance()->SetDate(col + 1, text);
    int answer = _validate(text.c_str());
    if (answer == 0) return 0;
    // Only an error message (IsError) makes the answer -1; a warning is recorded but the record
    // passes.
    int message = Record(answer, record + 1, col + 1, col + 3, text);
    return IsError(message) ? -1 : 0;
}

int CLCHSCsvValidExistdate2::_validate(const char* value) {
    // The parameter "nocheck" turns the rule off.
    if (m_sValue == "nocheck") return 0;
    return value && HSCsvDateExistsInEra(value) ? 0 : MSG_HE70012E;
}

// The era completion.

int CLCHSCsvValidEraComplete::Complete(const CLCHSCsvFile* file, long record) {
    // The tokens are 1-based column numbers, each the first of three consecutive columns of a
    // date. With one token the era comes straight from that date. With three tokens there is a
    // count column, then two dates. Any other count throws.
    const auto columns = CLCHSCsvCommon::Tokenize(m_sValue);
    if (columns.size() != 1 && columns.size() != 3) definitionError();
    // Converts a token to a 0-based column and adds the offset within the date.
    auto at = [&](const std::string& column, long offset) {
        return number(file, record, CLCHSCsvCommon::LeadingLong(column) - 1 + offset);
    };
    if (columns.size() == 1) {
        // An era of 0 from the table means no era fits: the answer is MSG_HE70012E and
        // m_nEraComplete is left unchanged.
        long era = CLCHSCsvEraTable::EraOf(at(columns[0], 0), at(columns[0], 1), at(columns[0], 2));
        if (era == 0) return MSG_HE70012E;
        m_nEraComplete = era;
        return 0;
    }
    const long years = at(columns[0], 0);
    const long y1 = at(columns[1], 0), m1 = at(columns[1], 1), d1 = at(columns[1], 2);
    const long y2 = at(columns[2], 0), m2 = at(columns[2], 1), d2 = at(columns[2], 2);
    // Zero in any of the seven fields is taken as missing and answered MSG_HE70012E before any
    // lookup.
    if (!years || !y1 || !m1 || !d1 || !y2 || !m2 || !d2) return MSG_HE70012E;
    // The second date fixes the era that Classify starts from.
    const long rowEra = CLCHSCsvEraTable::EraOf(y2, m2, d2);
    if (rowEra == 0) return MSG_HE70012E;
    const CLCHSCsvEraGuess guess = CLCHSCsvEraTable::Classify(years, y1, y2, rowEra);
    // An uncertain guess leaves the warning MSG_HE80001W pending in the result, where
    // CLCHSCsvValidCompDate2lt records it and clears it. A certain guess clears any pending
    // message.
    CLCValidResult::instance()->SetResultEraComplete(guess.certain ? MSG_NONE : MSG_HE80001W);
    m_nEraComplete = guess.era;
    return 0;
}

int CLCHSCsvValidEraComplete::ValidateCsv(const CLCHSCsvFile* file, long record, long) {
    if (!file) {
        DATE_LOG("CLCHSCsvValidEraComplete::ValidateCsv", "引数エラー。CSV格納情報が不正です。");
        throw -1;
    }
    if (!OuterHolds(file, record)) return 0;
    int answer = Complete(file, record);
    if (answer == 0) return 0;
    const auto columns = CLCHSCsvCommon::Tokenize(m_sValue);
    // With both min and max set, the finding reports the last token's column as written; otherwise
    // it reports the rule's column plus one. The span covers three columns from there.
    const long col = !m_sMin.empty() && !m_sMax.empty() ? CLCHSCsvCommon::LeadingLong(columns.back()) : m_nColumn + 1;
    const int message = m_nMessage != MSG_NONE ? m_nMessage : answer;
    CLCValidResult::instance()->SetResult(static_cast<CLCHSCsvMessage_t>(message), record + 1, col, col + 2);
    CLCDebugDump::OutputValid(message, record + 1, m_nColumn + 1, m_sValue.c_str());
    return IsError(message) ? -1 : 0;
}

int CLCHSCsvValidEraComplete::ValidateOuter(const CLCHSCsvFile* file, long record, long) {
    if (!file) throw -1;
    // Complete runs here too, so a condition that holds also sets m_nEraComplete.
    if (!OuterHolds(file, record) || Complete(file, record) != 0) {
        CLCDebugDump::OutputMessage("外部条件チェックアウトです。", 0);
        return -1;
    }
    return 0;
}

// The order of two three-column dates, after their own checks.

int CLCHSCsvValidCompDate2lt::ValidateCsv(const CLCHSCsvFile* file, long record, long) {
    if (!file) {
        DATE_LOG("CLCHSCsvValidCompDate2lt::ValidateCsv", "引数エラー。CSV格納情報が不正です。");
        throw -1;
    }
    if (!OuterHolds(file, record)) return 0;
    // The 1-based record number travels to _validate as text, and _validate parses it back.
    const std::string number = std::to_string(record + 1);
    int answer = _validate(number.c_str());
    if (answer == 0) return 0;
    // The log line names the first date's column, read from m_sMin.
    CLCDebugDump::OutputValid(answer, record + 1, CLCHSCsvCommon::LeadingLong(m_sMin), number.c_str());
    return IsError(answer) ? -1 : 0;
}

int CLCHSCsvValidCompDate2lt::_validate(const char* value) {
    // The tokens are 1-based columns. When any of them already has an error recorded for this
    // record, the comparison is skipped so the record is not reported twice.
    const auto columns = CLCHSCsvCommon::Tokenize(m_sValue);
    if (columns.empty()) definitionError();
    CLCValidResult* result = CLCValidResult::instance();
    const long record = CLCHSCsvCommon::LeadingLong(value ? value : "");
    for (const auto& column : columns) {
        if (result->IsExistErr(record, CLCHSCsvCommon::LeadingLong(column))) return 0;
    }
    // These are the 1-based first columns under which CLCHSCsvValidDate2 stored the two dates.
    const long min = CLCHSCsvCommon::LeadingLong(m_sMin);
    const long max = CLCHSCsvCommon::LeadingLong(m_sMax);
    const int pending = result->GetResultEraComplete();
    // A pending era-completion message is recorded once, over the span from one column before the
    // first date to two after the second. It is then cleared so the next record starts clean, and
    // an error stops here.
    if (pending != 0) {
        result->SetResult(static_cast<CLCHSCsvMessage_t>(pending), record, min - 1, max + 2);
        result->SetResultEraComplete(MSG_NONE);
        if (IsError(pending)) return pending;
    }
    const std::string first = result->GetDate(min);
    const std::string second = result->GetDate(max);
    if (!HSCsvDateExistsInEra(first)) {
        result->SetResult(MSG_HE70012E, record, min, min + 2);
        return MSG_HE70012E;
    }
    if (!HSCsvDateExistsInEra(second)) {
        result->SetResult(MSG_HE70012E, record, max, max + 2);
        return MSG_HE70012E;
    }
    auto a = CLCEraCalendar::parseDateText(WarekiToSeireki(first));
    auto b = CLCEraCalendar::parseDateText(WarekiToSeireki(second));
    // The first date must be strictly earlier. Equal days, such as both 2020/01/01, or a date that
    // does not parse give the warning MSG_HE80002W.
    if (!a || !b || !(key(*a) < key(*b))) {
        result->SetResult(MSG_HE80002W, record, min - 1, max + 2);
        return MSG_HE80002W;
    }
    // With the dates in order, the answer is the pending warning, or 0.
    return pending;
}

}  // namespace NORVO_LIB_NS
