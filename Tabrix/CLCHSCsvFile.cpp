/*
 * Reads one CSV file as CP932 text, splits it into records at commas and line breaks, and checks
 * each record against the definition document's layout as soon as the record is complete. Findings
 * go to the CLCValidResult singleton. Warnings are only reserved there: ReadFile registers them on
 * success and drops them on every -1 return. The first non-blank record fixes what later records
 * are held to: the type id, column count, CSV version, submitter column and consistency values.
 * ReadFile starts with Clear, so an object can be reused for another file.
 */
#include "CLCHSCsvFile.h"

#include <algorithm>
#include <string>

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSCsvEraTable.h"
#include "CLCHSMsgTable.h"
#include "CLCMacOSNative.h"
#include "CLCValidResult.h"
#include "CLCXDom.h"
#include "platform/Files.h"
#include "platform/Text.h"

// Logs with the source file name and line of the call site.
#define CSV_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

namespace {

std::string orEmpty(const char* text) { return text ? text : ""; }

// An out-of-range index reads as an empty column, so a short record is compared against "" instead
// of being read past its end.
std::string columnOf(const CLCHSCsvFile::Record& record, std::size_t index) {
    return index < record.size() ? record[index] : std::string();
}

// A 12-character number compares as 13 characters.
std::string thirteen(const std::string& number) {
    // Lengths are counted in characters by getCharacterLength. "123456789012" becomes
    // "0123456789012"; any other length, the empty string included, comes back unchanged.
    return CLCMacOSNative::getCharacterLength(number.c_str()) == 12 ? "0" + number : number;
}

// Parse turns an empty line into a record of one empty column; a line of commas has several
// columns and is not blank.
bool isBlank(const CLCHSCsvFile::Record& record) { return record.size() == 1 && record[0].empty(); }

}  // namespace

CLCHSCsvFile::CLCHSCsvFile() = default;

CLCHSCsvFile::~CLCHSCsvFile() = default;

// Resets every field the first record sets, so the next file chooses its layout afresh; null
// arguments are stored as empty strings.
void CLCHSCsvFile::Clear(const char* teishutsuKbn, const char* nenbun, long loadedNumber, const char* shikibetsuCD,
                         const char* kyoutuuID, const char* bundle) {
    m_vRecords.clear();
    m_mapSums.clear();
    m_sTypeId.clear();
    m_nColumnCount = 0;
    m_sSubmitterId.clear();
    m_nSubmitterColumn = 0;
    m_vConsistency.clear();
    m_vLayouts.clear();
    m_bLate = false;
    // Version 1 stays unless the first record's layout choice in ValidateRecord sets 0 or 2.
    m_nCsvVersion = 1;
    m_sTeishutsuKbn = orEmpty(teishutsuKbn);
    m_sNenbun = orEmpty(nenbun);
    m_nLoadedNumber = loadedNumber;
    m_sShikibetsuCD = orEmpty(shikibetsuCD);
    m_sKyoutuuID = orEmpty(kyoutuuID);
    m_sBundle = orEmpty(bundle);
}

long CLCHSCsvFile::ReadFile(const char* path, const char* teishutsuKbn, const char* nenbun, long loadedNumber,
                            const char* shikibetsuCD, const char* kyoutuuID, const char* bundle) {
    static const char kMethod[] = "CLCHSCsvFile::ReadFile";
    Clear(teishutsuKbn, nenbun, loadedNumber, shikibetsuCD, kyoutuuID, bundle);
    CLCValidResult* result = CLCValidResult::instance();

    // -1 means the size could not be had; that is thrown as a read failure rather than recorded as
    // a finding.
    std::int64_t size = CLCMacOSNative::getFileSize(path);
    if (size == -1) {
        CSV_LOG(kMethod, "CSVファイルオープンエラーが発生しました。");
        throw -1;
    }
    // Checked before reading, so an oversized file is never loaded; the finding is on record 0,
    // and the log gets the actual size.
    if (size > kMaxFileSize) {
        result->SetResult(MSG_HE80010E, 0, 0, -1);
        CLCDebugDump::OutputValid(MSG_HE80010E, 0, 0, static_cast<long>(size));
        CSV_LOG(kMethod, "CSVファイルのサイズが上限を超えています。（HE80010E）");
        result->ClearReserveResult();
        return -1;
    }

    std::string reason;
    // The same limit bounds the read itself; on failure the reader fills reason, which is carried
    // into the log below.
    auto bytes = platform::files::readRegularFile(path, static_cast<std::size_t>(kMaxFileSize), &reason,
                                                  platform::files::FinalLink::Follow);
    std::optional<std::string> text;
    if (bytes) {
        // Parse stops at the first NUL, so a NUL inside the file would end it silently; such a
        // file is refused instead.
        std::size_t nul = bytes->find('\0');
        std::size_t bad = 0;
        if (nul != std::string::npos) {
            reason = "NUL at byte " + std::to_string(nul);
        } else if (!(text = platform::text::decodeCp932(*bytes, &bad))) {
            reason = "no CP932 at byte " + std::to_string(bad);
        }
    }
    // A file that decodes to nothing is also treated as unreadable.
    if (!text || text->empty()) {
        std::string message = "CSVファイルリードエラーが発生しました。";
        if (!reason.empty()) message += "\n" + reason;
        CSV_LOG(kMethod, message.c_str());
        throw -1;
    }

    // -1 here means a record was rejected and its finding is already recorded.
    if (Parse(text->c_str()) == -1) {
        result->ClearReserveResult();
        return -1;
    }
    long count = GetRecordCount();
    // A trailing line break makes Parse add one blank record. So exactly kMaxRecords + 1 records
    // pass when the last one has an empty first column: 6900 rows plus a final newline give 6901
    // records and are accepted.
    if (count > kMaxRecords && !(count == kMaxRecords + 1 && m_vRecords.back()[0].empty())) {
        result->SetResult(MSG_HE80010E, 0, 0, -1);
        CLCDebugDump::OutputValid(MSG_HE80010E, 0, 0, count);
        CSV_LOG(kMethod, "CSVレコードの総件数エラーです。（HE80010E）");
        result->ClearReserveResult();
        return -1;
    }
    // The type id stays empty when every record was blank, since FindLayout runs only for the
    // first non-blank one.
    if (m_sTypeId.empty()) {
        result->SetResult(MSG_HE70024E, 0, 0, -1);
        CLCDebugDump::OutputValid(MSG_HE70024E, 0, 0, count);
        CSV_LOG(kMethod, "CSVデータに有効なレコードが存在しません。（HE70024E）");
        result->ClearReserveResult();
        return -1;
    }
    // Only now do the warnings reserved in ValidateRecord become findings.
    result->ResistReserveResult();
    return 0;
}

// Quotes have no meaning: every comma ends a column. A CR, LF, CRLF or the terminating NUL ends a
// record, so a lone CR also splits records and a blank line yields a blank record.
long CLCHSCsvFile::Parse(const char* text) {
    if (!text) {
        CSV_LOG("CLCHSCsvFile::Parse", "引数のポインタが不正です。");
        throw -1;
    }
    std::string column;
    Record record;
    for (const char* p = text;; ++p) {
        char c = *p;
        if (c == ',') {
            if (ColumnTerm(column, record, false) == -1) return -1;
        } else if (c == '\r' || c == '\n' || c == '\0') {
            if (ColumnTerm(column, record, true) == -1) return -1;
            // The NUL still ends a record first, so text without a final line break keeps its last
            // record.
            if (c == '\0') break;
            // Skips the LF of a CRLF so that the pair does not produce an extra blank record.
            if (c == '\r' && p[1] == '\n') ++p;
        } else {
            column += c;
        }
    }
    return 0;
}

long CLCHSCsvFile::ColumnTerm(std::string& column, Record& record, bool endOfRecord) {
    // Each column is trimmed before it is stored.
    record.push_back(CLCHSCsvCommon::StringTrim(column));
    column.clear();
    // Checked per column, so an over-wide line is refused as soon as it passes kMaxColumns
    // columns, with column 0.
    if (record.size() > kMaxColumns) {
        Reject(MSG_HE80009E, 0, record, "CSVのカラム数が不正です。（HE80009E）");
        return -1;
    }
    if (!endOfRecord) return 0;
    // Validation runs before the record is stored, so GetRecordCount counts only the earlier
    // records while it is checked.
    if (!ValidateRecord(record)) return -1;
    const std::size_t width = record.size();
    m_vRecords.push_back(std::move(record));
    // A moved-from vector is in an unspecified state; clearing it makes the next record start
    // empty.
    record.clear();
    // The next record is likely as wide: its columns go in without regrowing.
    record.reserve(width);
    return 0;
}

// The record being checked is not yet stored, so its 1-based number is the stored count plus one:
// with two records stored, the finding is on record 3. column is 1-based; 0 marks the whole record
// and logs an empty value.
void CLCHSCsvFile::Reject(int message, long column, const Record& record, const char* log) {
    long number = GetRecordCount() + 1;
    CLCValidResult::instance()->SetResult(static_cast<CLCHSCsvMessage_t>(message), number, column, -1);
    std::string value = column > 0 ? columnOf(record, static_cast<std::size_t>(column - 1)) : std::string();
    CLCDebugDump::OutputValid(message, number, column, value.c_str());
    CSV_LOG("CLCHSCsvFile::ValidateRecord", log);
}

// Loads the definition document on each call and throws -1 when it cannot be found or parsed. The
// first report whose id list holds m_sShikibetsuCD decides; false means no report has it.
bool CLCHSCsvFile::FindLayout(const Record& record) {
    std::string path = CLCHSCsvCommon::LoadResoucePath(CLCHSCsvCommon::kDefineResourceId, "XML_DAT");
    CLCXDom dom;
    if (path.empty() || !dom.Initialize() || !dom.Parse(path.c_str())) {
        CSV_LOG("CLCHSCsvFile::ValidateRecord", "定義体の読み込みでエラーが発生しました。");
        throw -1;
    }
    if (dom.MoveFirstChild() != 0) return false;
    do {
        if (dom.GetNodeName() != "report") continue;
        // id and columnNum are parallel lists: the column count of each matching id sits at the
        // same position, or is 0 when the list is shorter.
        std::vector<std::string> ids = CLCHSCsvCommon::Tokenize(dom.GetAttribute("id"));
        std::vector<std::string> columns = CLCHSCsvCommon::Tokenize(dom.GetAttribute("columnNum"));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] != m_sShikibetsuCD) continue;
            m_vLayouts.push_back({ids[i], i < columns.size() ? CLCHSCsvCommon::LeadingLong(columns[i]) : 0});
            // A match after the first position marks the layout as late, which version 2 depends
            // on.
            if (i != 0) m_bLate = true;
        }
        if (m_vLayouts.empty()) continue;

        m_sTypeId = m_sShikibetsuCD;
        // The 1-based submitter column is taken from this first record only when the record is
        // wide enough; otherwise the id stays empty and the column 0.
        long submitter = CLCHSCsvCommon::LeadingLong(dom.GetAttribute("submitter"));
        if (submitter > 0 && static_cast<long>(record.size()) >= submitter) {
            m_sSubmitterId = record[static_cast<std::size_t>(submitter - 1)];
            m_nSubmitterColumn = submitter;
        }
        // Consistency columns are collected only when the bundle's leading number is not 1.
        if (CLCHSCsvCommon::LeadingLong(m_sBundle) != 1) {
            std::vector<std::string> pairs = CLCHSCsvCommon::Tokenize(dom.GetAttribute("consistency"));
            // Tokens come in pairs of a 1-based column and a message code. An odd last token is
            // ignored, and pairs whose column lies outside this record are skipped. The pair "5"
            // and code C stores column 4 with this record's fifth value.
            for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                long column = CLCHSCsvCommon::LeadingLong(pairs[i]);
                if (column < 1 || column > static_cast<long>(record.size())) continue;
                m_vConsistency.push_back({column - 1, record[static_cast<std::size_t>(column - 1)], pairs[i + 1]});
            }
        }
        return true;
    } while (dom.MoveNextSibling() == 0);
    return false;
}

bool CLCHSCsvFile::ValidateRecord(const Record& record) {
    CLCValidResult* result = CLCValidResult::instance();
    // Records loaded before (a negative count reads as 0) plus the ones stored in this file.
    const long before = std::max(0L, m_nLoadedNumber) + GetRecordCount();
    const bool blank = isBlank(record);

    // 1. The record limit, counting the records loaded before.
    if (before >= kMaxRecords) {
        // Only a blank record exactly at the limit, the blank of a trailing line break, is still
        // let through; with 6899 loaded and one stored, any other record is refused.
        if (blank && before == kMaxRecords) return true;
        Reject(MSG_HE80010E, 0, record, "CSVのレコード数が上限を超えました。（HE80010E）");
        return false;
    }
    // 2. Blank records need no check.
    if (blank) return true;

    // 3. The first record finds the layouts of its data-id code.
    if (m_sTypeId.empty()) {
        const std::string first = columnOf(record, 0);
        // The code itself is replaced, so FindLayout, CheckWithNumberFormat and GetShikibetsuCD
        // all use the record's code from here on.
        if (m_sShikibetsuCD == "376" && first == "322") m_sShikibetsuCD = "322";
        if (m_sShikibetsuCD == "375" && first == "315") m_sShikibetsuCD = "315";
        // FindLayout may throw -1 when the definition document cannot be read.
        if (!FindLayout(record)) {
            Reject(MSG_HE80008E, 1, record, "定義体から対応する資料識別コードが見つかりません（HE80008E）");
            return false;
        }
    }
    // 4. One data-id code in the whole file.
    if (columnOf(record, 0) != m_sTypeId) {
        // The type id is the page's code, so this also refuses a first record whose code differs
        // from it.
        Reject(MSG_HE80008E, 1, record, "CSV内で資料識別コードが統一されていません。（HE80008E）");
        return false;
    }
    // 5. The column count of a layout, chosen by the first record.
    const bool firstRecord = m_nColumnCount == 0;
    const long columns = static_cast<long>(record.size());
    if (firstRecord) {
        // The first layout of equal width is taken.
        auto chosen = std::find_if(m_vLayouts.begin(), m_vLayouts.end(),
                                   [columns](const Layout& l) { return l.columnCount == columns; });
        if (chosen == m_vLayouts.end()) {
            Reject(MSG_HE80009E, 0, record, "CSVのカラム数が不正です。（HE80009E）");
            return false;
        }
        m_nColumnCount = columns;
        // Version 0 when the code has no number format. Otherwise 1 when several layouts exist and
        // the first matched, 2 when the match is late, else the 1 from Clear. With ids "A,A" and
        // counts "10,12", a 10-column first record gives 1 and a 12-column one gives 2.
        if (!CheckWithNumberFormat()) {
            m_nCsvVersion = 0;
        } else if (m_vLayouts.size() > 1 && chosen == m_vLayouts.begin()) {
            m_nCsvVersion = 1;
        } else if (m_bLate) {
            m_nCsvVersion = 2;
        }
    } else if (columns != m_nColumnCount) {
        Reject(MSG_HE80009E, 0, record, "CSVのカラム数が不正です。（HE80009E）");
        return false;
    }
    // 6. Submission kind and year as entered on the page.
    if (columnOf(record, 9) != m_sTeishutsuKbn) {
        // Compared after trimming, without conversion; the findings name the 1-based columns 10
        // and 11 for indexes 9 and 10.
        Reject(MSG_HE80004E, 10, record, "提出先税務署等の入力画面で入力した提出区分と一致していません。（HE80004E）");
        return false;
    }
    if (columnOf(record, 10) != m_sNenbun) {
        Reject(MSG_HE80005E, 11, record, "提出先税務署等の入力画面で入力した年分と一致していません。（HE80005E）");
        return false;
    }
    // 7. Columns that keep the first record's value.
    if (m_nCsvVersion == 2 && !firstRecord) {
        // The first record supplied the values, so only later ones are compared; the first
        // differing column decides the message, looked up by its code in the message table.
        for (const auto& entry : m_vConsistency) {
            if (columnOf(record, static_cast<std::size_t>(entry.column)) == entry.value) continue;
            CLCHSCsvMessage_t message = HSMsgIdOfCode(entry.code.c_str());
            std::string log = std::string(HSMsg(message).text) + "（" + entry.code + "）";
            Reject(message, entry.column + 1, record, log.c_str());
            return false;
        }
    }
    // 8. The submitter's number, on the first record.
    if (firstRecord && m_nCsvVersion != 0) {
        // Only on the first record, and never in version 0.
        const std::string submitter = thirteen(m_sSubmitterId);
        const std::string common = thirteen(m_sKyoutuuID);
        const long year = CLCHSCsvCommon::LeadingLong(m_sNenbun);
        // Required from 平成28 on: the years of 令和 up to the current one by the era table, and 28 and later.
        const bool required = year < 1 || year >= 28 ||
                              CLCHSCsvEraTable::EraOf(year, 12, 31) == CLCHSCsvEraTable::kReiwa;
        // The 1-based number of this record, which is not yet stored.
        const long number = GetRecordCount() + 1;
        // The finding's column is the layout's submitter column, or 0 when the layout names none.
        if (m_nCsvVersion == 2 && submitter != common && required && CLCHSCsvCommon::LeadingLong(m_sBundle) != 1) {
            Reject(MSG_HE80012E, m_nSubmitterColumn, record,
                   "提出義務者の個人番号又は法人番号の値が利用者情報と異なります。（HE80012E）");
            return false;
        }
        // Both warnings are reserved, not set, so they count only if ReadFile reaches its end.
        // thirteen leaves an empty id empty, so the second case is a required year with both
        // numbers empty.
        if ((m_nCsvVersion == 1 && required) || (m_nCsvVersion == 2 && common.empty() && submitter == common && required)) {
            result->SetReserveResult(MSG_HE80009W, number, 0, -1);
            CLCDebugDump::OutputValid(MSG_HE80009W, number, 0, "");
        } else if (m_nCsvVersion == 2 && !required && !submitter.empty()) {
            result->SetReserveResult(MSG_HE80003W, number, 0, -1);
            CLCDebugDump::OutputValid(MSG_HE80003W, number, 0, "");
        }
    }
    return true;
}

long CLCHSCsvFile::GetNonCRLFRecordCount() const {
    // Counts records with a non-empty first column; blank lines and records such as ",x" are left
    // out.
    return static_cast<long>(
        std::count_if(m_vRecords.begin(), m_vRecords.end(), [](const Record& r) { return !r.empty() && !r[0].empty(); }));
}

std::string CLCHSCsvFile::GetItem(long row, long column) const {
    // Row and column are 0-based; an out-of-range position answers "", as an empty cell does.
    if (row < 0 || row >= GetRecordCount() || column < 0) return {};
    const Record& record = m_vRecords[static_cast<std::size_t>(row)];
    return column < static_cast<long>(record.size()) ? record[static_cast<std::size_t>(column)] : std::string();
}

bool CLCHSCsvFile::IsValidRecord(long row) const {
    if (row < 0 || row >= GetRecordCount()) return false;
    const Record& record = m_vRecords[static_cast<std::size_t>(row)];
    return record.size() > 1 && !record[0].empty();
}

// Uses the same rule as GetNonCRLFRecordCount, so afterwards GetRecordCount equals that count.
void CLCHSCsvFile::DeleteEmptyRecord() {
    m_vRecords.erase(std::remove_if(m_vRecords.begin(), m_vRecords.end(),
                                    [](const Record& r) { return r.empty() || r[0].empty(); }),
                     m_vRecords.end());
}

void CLCHSCsvFile::AddRecord(const CLCHSCsvFile& other, bool atFront) {
    // Inserting a vector's own range into itself is undefined, so the records are copied first.
    if (&other == this) {
        std::vector<Record> copy = m_vRecords;
        m_vRecords.insert(atFront ? m_vRecords.begin() : m_vRecords.end(), copy.begin(), copy.end());
        return;
    }
    // Only records are added: the type id, sums and version stay as they are, and the added
    // records are not validated.
    m_vRecords.insert(atFront ? m_vRecords.begin() : m_vRecords.end(), other.m_vRecords.begin(), other.m_vRecords.end());
}

double CLCHSCsvFile::GetSumTotal(long n) const {
    auto it = m_mapSums.find(n);
    return it == m_mapSums.end() ? 0.0 : it->second;
}

bool CLCHSCsvFile::CheckWithNumberFormat() const {
    // Uses the code as possibly replaced in ValidateRecord; false when the code has no row.
    const CLCHSRepOder* row = FindRepOderByCode(m_sShikibetsuCD);
    return row && row->numberFormat;
}

}  // namespace NORVO_LIB_NS
