/*
 * Implements the base rule that every check derives from. A check on a record first asks each
 * owned condition rule through ValidateOuter, which asks its own conditions in turn, and the check
 * applies only when all of them hold. It then reads one field and passes it to the virtual
 * _validate; a nonzero answer goes through Record to the shared result list and the debug log.
 * Derived rules override _validate, or the whole ValidateCsv when they read several columns.
 * CreateItem builds the rule named by a definition, and WarekiToSeireki gives the date rules
 * Western years.
 */
#include "CLCHSCsvValidItem.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSCsvFile.h"
#include "CLCHSCsvValidRules.h"
#include "CLCMacOSNative.h"
#include "CLCValidResult.h"

#define VALID_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

namespace {

// Logged whenever a rule used as a condition does not hold.
constexpr char kOuterOut[] = "外部条件チェックアウトです。";

}  // namespace

CLCHSCsvValidItem::CLCHSCsvValidItem(long column, CLCHSCsvMessage_t message, long reference, std::string value,
                                     std::string min, std::string max)
    : m_nMessage(message),
      m_nColumn(column),
      m_nReference(reference),
      m_sValue(std::move(value)),
      m_sMin(std::move(min)),
      m_sMax(std::move(max)) {}

CLCHSCsvValidItem::~CLCHSCsvValidItem() = default;

// The rule takes ownership of the condition; null is ignored.
void CLCHSCsvValidItem::AddOuterItem(CLCHSCsvValidItem* item) {
    if (item) m_vOuter.emplace_back(item);
}

void CLCHSCsvValidItem::SetErrColumn(const std::string& column) { m_sErrColumn = column; }

// A rule that does not override this finds nothing.
int CLCHSCsvValidItem::_validate(const char*) { return 0; }

void CLCHSCsvValidItem::DefinitionError() {
    VALID_LOG("CLCHSCsvValidItem::_validate", "定義体パラメータ指定エラー。");
    throw -1;
}

// Conditions are tried in the order they were added, and the first that fails stops the loop. With
// no conditions the answer is true.
bool CLCHSCsvValidItem::OuterHolds(const CLCHSCsvFile* file, long record) {
    for (const auto& outer : m_vOuter) {
        if (outer->ValidateOuter(file, record, -1) != 0) return false;
    }
    return true;
}

bool CLCHSCsvValidItem::OuterHolds(const char* value) {
    for (const auto& outer : m_vOuter) {
        if (outer->ValidateOuter(value) != 0) return false;
    }
    return true;
}

// A configured error column replaces the reported one, read as its leading integer; otherwise the
// given 1-based column stands.
long CLCHSCsvValidItem::ReportedColumn(long column1) const {
    return m_sErrColumn.empty() ? column1 : CLCHSCsvCommon::LeadingLong(m_sErrColumn);
}

int CLCHSCsvValidItem::Record(int answer, long record, long column, long subColumn, const std::string& value) {
    // MSG_NONE as the rule's own message lets the found message through. The message used is
    // returned so callers can judge it with IsError.
    int message = m_nMessage != MSG_NONE ? m_nMessage : answer;
    CLCValidResult::instance()->SetResult(static_cast<CLCHSCsvMessage_t>(message), record, column, subColumn);
    CLCDebugDump::OutputValid(message, record, column, value.c_str());
    return message;
}

int CLCHSCsvValidItem::ValidateCsv(const CLCHSCsvFile* file, long record, long) {
    if (!file) {
        VALID_LOG("CLCHSCsvValidItem::ValidateCsv", "引数エラー。CSV格納情報が不正です。");
        throw -1;
    }
    if (!OuterHolds(file, record)) return 0;
    // A reference of 1 or more reads that 1-based column instead of the rule's own, but the
    // finding is still reported at the rule's column.
    const std::string value = file->GetItem(record, m_nReference >= 1 ? m_nReference - 1 : m_nColumn);
    int answer = _validate(value.c_str());
    if (answer == 0) return 0;
    int message = Record(answer, record + 1, ReportedColumn(m_nColumn + 1), -1, value);
    return IsError(message) ? -1 : 0;
}

int CLCHSCsvValidItem::Validate(const char* value, long record, long column) {
    if (!OuterHolds(value)) return 0;
    int answer = _validate(value);
    if (answer == 0) return 0;
    // Argument checks report the column exactly as the caller gives it, with no shift.
    int message = Record(answer, record, ReportedColumn(column), -1, value ? value : "");
    return IsError(message) ? -1 : 0;
}

int CLCHSCsvValidItem::ValidateOuter(const CLCHSCsvFile* file, long record, long) {
    if (!file) {
        VALID_LOG("CLCHSCsvValidItem::ValidateOuter", "引数エラー。CSV格納情報が不正です。");
        throw -1;
    }
    // As a condition the rule's own column is read; the reference is not used here.
    if (!OuterHolds(file, record) || _validate(file->GetItem(record, m_nColumn).c_str()) != 0) {
        CLCDebugDump::OutputMessage(kOuterOut, 0);
        return -1;
    }
    return 0;
}

int CLCHSCsvValidItem::ValidateOuter(const char* value) {
    if (!OuterHolds(value) || _validate(value) != 0) {
        CLCDebugDump::OutputMessage(kOuterOut, 0);
        return -1;
    }
    return 0;
}

std::string CLCHSCsvValidItem::WarekiToSeireki(const std::string& date) {
    // A text that already starts with a digit is taken as Western.
    if (date.empty() || (date[0] >= '0' && date[0] <= '9')) return date;
    static const struct {
        const char* era;
        long offset;
    } kOffsets[] = {{"明治", 1867}, {"大正", 1911}, {"昭和", 1925}, {"平成", 1988}, {"令和", 2018}};
    // The first two characters name the era and the next two give the year; the era's offset is
    // added and the rest is kept. Example: 昭和64/01/07 gives 64 + 1925 = 1989, so 1989/01/07. An
    // era not in the table leaves the year number as written.
    const std::string era = CLCHSCsvCommon::Characters(date, 0, 2);
    long year = CLCHSCsvCommon::LeadingLong(CLCHSCsvCommon::Characters(date, 2, 2));
    for (const auto& row : kOffsets) {
        if (era == row.era) {
            year += row.offset;
            break;
        }
    }
    return std::to_string(year) + CLCHSCsvCommon::Characters(date, 4, std::string::npos);
}

CLCHSCsvValidItem* CLCHSCsvValidItem::CreateItem(long column, const char* name, const char* value, const char* min,
                                                 const char* max, CLCHSCsvMessage_t message, long reference) {
    static const char kMethod[] = "CLCHSCsvValidItem::CreateItem";
    // Any missing text logs and yields null before the name is looked at.
    if (!name || !value || !min || !max) {
        VALID_LOG(kMethod, "引数エラー。チェックパラメータ情報が不正です。");
        return nullptr;
    }
    // Names match exactly. Each rule keeps only the texts it is passed: the length rules get value
    // as exact counts and max as the limit, and the two date-range rules get only min and max.
    // Only range and digitequality receive the reference.
    const std::string_view n(name);
    const CLCHSCsvMessage_t m = message;
    if (n == "alnum") return new CLCHSCsvValidAlnum(column, m);
    if (n == "charlength") return new CLCHSCsvValidCharlength(column, m, 0, value, {}, max);
    if (n == "charnum") return new CLCHSCsvValidCharNum(column, m, 0, value, {}, max);
    if (n == "contain") return new CLCHSCsvValidContain(column, m, 0, value);
    if (n == "empty") return new CLCHSCsvValidEmpty(column, m);
    if (n == "etxstring") return new CLCHSCsvValidEtxstring(column, m);
    if (n == "except") return new CLCHSCsvValidExcept(column, m, 0, value);
    if (n == "exist") return new CLCHSCsvValidExist(column, m);
    if (n == "existdate") return new CLCHSCsvValidExistdate(column, m, value);
    if (n == "existpath") return new CLCHSCsvValidExistpath(column, m, 0, value);
    if (n == "extension") return new CLCHSCsvValidExtension(column, m, 0, value);
    if (n == "hankaku") return new CLCHSCsvValidHankaku(column, m);
    if (n == "length") return new CLCHSCsvValidLength(column, m, 0, value, {}, max);
    if (n == "multibyte") return new CLCHSCsvValidMultibyte(column, m);
    if (n == "multikana") return new CLCHSCsvValidMultikana(column, m);
    if (n == "number") return new CLCHSCsvValidNumber(column, m);
    if (n == "onward") return new CLCHSCsvValidOnward(column, m, 0, value);
    if (n == "range") return new CLCHSCsvValidRange(column, m, reference, value, min, max);
    if (n == "rangebasedate") return new CLCHSCsvValidRangebasedate(column, m, 0, {}, min, max);
    if (n == "rangedate") return new CLCHSCsvValidRangedate(column, m, 0, {}, min, max);
    if (n == "taxoffice") return new CLCHSCsvValidTaxoffice(column, m);
    if (n == "taxofficenm") return new CLCHSCsvValidTaxofficenm(column, m);
    if (n == "sum") return new CLCHSCsvValidSum(column, m, 0, value);
    if (n == "digit") return new CLCHSCsvValidDigit(column, m, 0, value);
    if (n == "eracomplete") return new CLCHSCsvValidEraComplete(column, m, 0, value, min, max);
    if (n == "existdate2") return new CLCHSCsvValidExistdate2(column, m, 0, value);
    if (n == "compdate2lt") return new CLCHSCsvValidCompDate2lt(column, m, 0, value, min, max);
    if (n == "numerical") return new CLCHSCsvValidNumerical(column, m);
    if (n == "digitequality") return new CLCHSCsvValidDigitEquality(column, m, reference, value, min, max);
    if (n == "chardata") return new CLCHSCsvValidCharData(column, m, 0, value);

    // The log text is the unknown name appended to the message, cut by CutUtf8 to 199.
    const std::string text = CLCHSCsvCommon::CutUtf8(std::string("不明なValidのidが指定されています。：") + name, 199);
    VALID_LOG(kMethod, text.c_str());
    return nullptr;
}

}  // namespace NORVO_LIB_NS
