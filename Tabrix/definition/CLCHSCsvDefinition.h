#pragma once
// The definition of one report, read from the definition document for a data-id code: the
// procedure and report it belongs to, and the tree of define nodes that checks a loaded CSV file
// and writes its forms.

#include <memory>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCHSCsvFile;
class CLCHSCsvITData;
class CLCHSCsvXTXDefReport;

class CLCHSCsvDefinition {
public:
    CLCHSCsvDefinition();
    ~CLCHSCsvDefinition();
    CLCHSCsvDefinition(const CLCHSCsvDefinition&) = delete;
    CLCHSCsvDefinition& operator=(const CLCHSCsvDefinition&) = delete;

    // Reads the report element that lists `code` and the items that apply to the CSV version and
    // bundle number; `rules`: whether the nodes build their rules. 0, or -1 (logged).
    long CreateDefinition(const char* code, bool rules, long csvVersion, long bundle);
    // 0 when every valid record passed, -1 when one had an error; throws -1 on a failure.
    long ValidateCsv(const CLCHSCsvFile* file);
    // The forms of all records; throws -1 on a failure.
    std::string MakeReportToCsv(const CLCHSCsvFile* file, const CLCHSCsvITData* itData);

    std::string GetProcId() const { return m_sProcId; }
    std::string GetProcVR() const { return m_sProcVR; }
    std::string GetReportId() const { return m_sReportId; }
    std::string GetReportVR() const { return m_sReportVR; }
    bool IsEmpty() const;
    void Clear();

    const CLCHSCsvXTXDefReport* GetReportNode() const { return m_pReport.get(); }

private:
    std::string m_sProcId;
    std::string m_sProcVR;
    std::string m_sReportId;
    std::string m_sReportVR;
    std::unique_ptr<CLCHSCsvXTXDefReport> m_pReport;
};

}  // namespace NORVO_LIB_NS
