#pragma once
// Harlune's entry to the statutory-report CSV library: check a CSV file and keep it loaded, turn
// everything loaded into one XTX document, forget the files of one data kind, write a text as
// Shift-JIS. Every text is UTF-8 (null for a missing one); nothing is thrown. Calls come one at a
// time: the loaded files are the process's.

#include <memory>
#include <string>

#include "TabrixExport.h"

namespace tabrix {

class TABRIX_EXPORT CLIConvertResultHs {
public:
    std::string Result;           // "S_OK", "W_OK" or "E_FAIL"
    std::string DetailErrorInfo;  // the message list
    std::string RecordCount;
    std::string ProcId;
    std::string XtxData;
    std::string ReportId;
    std::string SumTotal1;
    std::string SumTotal2;
};

class TABRIX_EXPORT CLICsvConvXtxHs {
public:
    CLICsvConvXtxHs();
    virtual ~CLICsvConvXtxHs();

    std::unique_ptr<CLIConvertResultHs> HSCsvCheck(const char* csvPath, long distKey, const char* teishutsuKbn,
                                                   const char* nenbun, long loadedNumber, const char* shikibetsuCD,
                                                   const char* kyoutuuID, const char* bundle);
    std::unique_ptr<CLIConvertResultHs> HSCsvConvXtx(const char* itData, const char* nouzeishaNM,
                                                     const char* gokeiData, const char* tenpuData,
                                                     const char* softNM, const char* bundle);
    std::unique_ptr<CLIConvertResultHs> HSCsvClear(const char* shikibetsuCD);
    std::unique_ptr<CLIConvertResultHs> HSCsvWrite(const char* path, const char* csvData);
    void Terminate();
};

}  // namespace tabrix
