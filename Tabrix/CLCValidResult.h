#pragma once
// The one collector of the findings of a check, with the running sums, the date texts the date
// rules leave for one another, the pending era-completion warning and the IT-section text.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CLCHSMsgTable.h"
#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

struct _ResultTable {
    long record;     // 1-based; 0 for a finding of no record
    long column;     // 1-based
    long subColumn;  // -1 for one column, else the last column of the span
    CLCHSCsvMessage_t message;
};

class CLCValidResult {
public:
    // More findings than this are cut, and the cut is reported.
    static constexpr std::size_t kMaxResults = 100000;

    static CLCValidResult* instance();
    static void destroy();

    void SetResult(CLCHSCsvMessage_t message, long record, long column, long subColumn = -1);
    // Findings held back until the whole file is read.
    void SetReserveResult(CLCHSCsvMessage_t message, long record, long column, long subColumn = -1);
    void ResistReserveResult();
    void ClearReserveResult();
    // Only the unexpected-error finding remains.
    void SetFatalError();
    bool IsEmpty() const;
    // Empties findings, reserved findings, sums and dates and the pending message; the IT data stays.
    void ClearResult();
    // The findings sorted and without repeats, "%04d-<position>-<code>" each, joined by ","; a
    // detail without findings says so. Empties the collector.
    std::string MakeResult();

    void AddSumTotal(double amount, long number);
    double GetSumTotal(long number) const;

    // Whether a finding of the record covers the column.
    bool IsExistErr(long record, long column) const;

    void SetDate(long column, const std::string& text);
    std::string GetDate(long column) const;

    void SetResultEraComplete(int message);
    int GetResultEraComplete() const;

    // The IT section the forms look names up in, shared with its IT data (null: none).
    void SetITData(std::shared_ptr<const std::string> text);
    // Whether the IT data holds the start tag <name ID="name">.
    bool ExistID(const std::string& name) const;
    // The generation of the IT data object last handed over (0: none).
    unsigned long long ITDataGeneration() const { return m_nITDataGeneration; }
    void SetITDataGeneration(unsigned long long generation) { m_nITDataGeneration = generation; }

    const std::vector<_ResultTable>& Results() const { return m_vResults; }

private:
    CLCValidResult() = default;

    std::vector<_ResultTable> m_vResults;
    std::vector<_ResultTable> m_vReserveResults;
    std::map<long, double> m_mapSums;
    std::map<long, std::string> m_mapDates;
    int m_nEraComplete = 0;
    std::shared_ptr<const std::string> m_pITData;
    mutable std::map<std::string, bool> m_mapExistID;  // ExistID's answers for m_sITData
    unsigned long long m_nITDataGeneration = 0;          // of the IT data m_sITData came from
};

}  // namespace NORVO_LIB_NS
