#pragma once
// One statutory-report CSV file: read from Shift-JIS (CP932), split into records and columns,
// and each record checked as it is split against the layout the definition document gives for
// the file's data-id code.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

struct Consistency_t {
    long column;         // 0-based
    std::string value;   // the first record's value in that column
    std::string code;    // message code recorded when a later record differs
};

class CLCHSCsvFile {
public:
    using Record = std::vector<std::string>;

    static constexpr long kMaxRecords = 6900;
    // More columns than any layout has: the record is refused before it grows further.
    static constexpr std::size_t kMaxColumns = 1024;
    // Largest file read: more is refused as too large a result.
    static constexpr std::int64_t kMaxFileSize = 64ll * 1024 * 1024;

    CLCHSCsvFile();
    virtual ~CLCHSCsvFile();

    void Clear(const char* teishutsuKbn, const char* nenbun, long loadedNumber, const char* shikibetsuCD,
               const char* kyoutuuID, const char* bundle);
    // 0, or -1 when a record was rejected (its finding recorded); throws -1 when the file cannot
    // be read or the definition document cannot be.
    long ReadFile(const char* path, const char* teishutsuKbn, const char* nenbun, long loadedNumber,
                  const char* shikibetsuCD, const char* kyoutuuID, const char* bundle);
    long Parse(const char* text);
    long ColumnTerm(std::string& column, Record& record, bool endOfRecord);
    bool ValidateRecord(const Record& record);

    std::string GetTypeId() const { return m_sTypeId; }
    int GetCsvVersion() const { return m_nCsvVersion; }
    std::string GetSubmitterId() const { return m_sSubmitterId; }
    long GetColumnCount() const { return m_nColumnCount; }
    long GetRecordCount() const { return static_cast<long>(m_vRecords.size()); }
    long GetNonCRLFRecordCount() const;
    std::string GetItem(long row, long column) const;
    bool IsValidRecord(long row) const;
    void DeleteEmptyRecord();
    void AddRecord(const CLCHSCsvFile& other, bool atFront);
    void SetSumTotal(double value, long n) { m_mapSums[n] = value; }
    double GetSumTotal(long n) const;
    bool CheckWithNumberFormat() const;

    std::string GetShikibetsuCD() const { return m_sShikibetsuCD; }
    const std::vector<Consistency_t>& GetConsistency() const { return m_vConsistency; }

private:
    struct Layout {
        std::string code;
        long columnCount;
    };
    bool FindLayout(const Record& record);
    void Reject(int message, long column, const Record& record, const char* log);

    std::string m_sTypeId;
    long m_nColumnCount = 0;
    std::vector<Record> m_vRecords;
    std::map<long, double> m_mapSums;
    std::string m_sTeishutsuKbn;
    std::string m_sNenbun;
    long m_nLoadedNumber = 0;
    std::string m_sShikibetsuCD;
    std::string m_sKyoutuuID;
    int m_nCsvVersion = 1;
    std::string m_sSubmitterId;
    long m_nSubmitterColumn = 0;  // 1-based, 0 when the layout names none
    std::vector<Consistency_t> m_vConsistency;
    std::string m_sBundle;

    // The layouts of the type id, in the order found, while the first record is checked.
    std::vector<Layout> m_vLayouts;
    bool m_bLate = false;
};

}  // namespace NORVO_LIB_NS
