#pragma once
// The converter behind the front class: checks CSV files and keeps them loaded, turns everything
// loaded into one XTX document, forgets the files of one data kind and writes Shift-JIS files.
// One instance per process; calls come one at a time.

#include <map>
#include <memory>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Result names.
extern const char* const CLCProcessResultTable[3];  // "S_OK", "W_OK", "E_FAIL"

class CLCConvertResult {
public:
    void Initialize();
    const std::string& GetProcessResult() const { return m_sProcessResult; }
    void PutProcessResult(std::string v) { m_sProcessResult = std::move(v); }
    const std::string& GetRecordCount() const { return m_sRecordCount; }
    void PutRecordCount(std::string v) { m_sRecordCount = std::move(v); }
    const std::string& GetProcId() const { return m_sProcId; }
    void PutProcId(std::string v) { m_sProcId = std::move(v); }
    const std::string& GetXtxData() const { return m_sXtxData; }
    void PutXtxData(std::string v) { m_sXtxData = std::move(v); }
    // Hands the document over; the record keeps none.
    std::string TakeXtxData() {
        std::string text = std::move(m_sXtxData);
        m_sXtxData.clear();
        return text;
    }
    const std::string& GetReportId() const { return m_sReportId; }
    void PutReportId(std::string v) { m_sReportId = std::move(v); }
    const std::string& GetSumTotal1() const { return m_sSumTotal1; }
    void PutSumTotal1(std::string v) { m_sSumTotal1 = std::move(v); }
    const std::string& GetSumTotal2() const { return m_sSumTotal2; }
    void PutSumTotal2(std::string v) { m_sSumTotal2 = std::move(v); }

private:
    std::string m_sProcessResult, m_sRecordCount, m_sProcId, m_sXtxData, m_sReportId, m_sSumTotal1, m_sSumTotal2;
};

class CLCHSCsvConvXtx {
public:
    CLCHSCsvConvXtx();
    ~CLCHSCsvConvXtx();
    CLCHSCsvConvXtx(const CLCHSCsvConvXtx&) = delete;
    CLCHSCsvConvXtx& operator=(const CLCHSCsvConvXtx&) = delete;

    // The process's engine, made on first use; DestroyInstance tears it down.
    static CLCHSCsvConvXtx* Instance();
    static void DestroyInstance();

    CLCConvertResult* HSCsvCheck(const char* path, long distKey, const char* teishutsuKbn, const char* nenbun,
                                 long loadedNumber, const char* shikibetsuCD, const char* kyoutuuID,
                                 const char* bundle);
    CLCConvertResult* HSCsvConvXtx(const char* itData, const char* nouzeishaNM, const char* gokeiData,
                                   const char* tenpuData, const char* softNM, const char* bundle);
    CLCConvertResult* HSCsvClear(const char* shikibetsuCD);
    CLCConvertResult* HSCsvWrite(const char* path, const char* text);
    std::string GetError();
    void Terminate();

    // One debug-log record: the label as method, the value as message (numbers masked).
    static void OutputIF(const char* value, const char* label);

    // Writes `text` as Shift-JIS (CP932) into the file at `path`, replacing it as a whole; records
    // the message of a failure. A character that CP932 does not bring back unchanged fails the
    // write, except the usual JIS variants (see CP932Variants).
    static bool WriteFileData(const char* path, const char* text);
    // The CP932 bytes of `text`; false when a character is lost on the way.
    static bool EncodeCp932RoundTrip(const std::string& text, std::string& bytes);

private:
    CLCConvertResult* Result();

    std::unique_ptr<CLCConvertResult> m_pResult;
    std::multimap<std::string, std::string> m_mapReportIds;
    bool m_bPlatform = false;
};

}  // namespace NORVO_LIB_NS
