/*
 * Forwards each front call to the process-wide CLCHSCsvConvXtx engine and copies what it returns
 * into a fresh CLIConvertResultHs. Every public method goes through Run, so they all share one
 * shape: call the engine, then read the returned record's fields and the engine's error list. An
 * exception anywhere leaves only Result set. Terminate destroys the engine instance and swallows
 * anything that throws.
 */
#include "CLICsvConvXtxHs.h"

#include "CLCHSCsvConvXtx.h"

namespace tabrix {

namespace {

// The lambda is called at once and captures the caller's arguments by reference, which stay alive
// for the whole call.
template <typename Call>
std::unique_ptr<CLIConvertResultHs> Run(Call call) {
    auto out = std::make_unique<CLIConvertResultHs>();
    try {
        CLCHSCsvConvXtx* engine = CLCHSCsvConvXtx::Instance();
        CLCConvertResult* record = call(engine);
        out->Result = record->GetProcessResult();
        // Read after the call, so the message list is the one this call produced.
        out->DetailErrorInfo = engine->GetError();
        out->RecordCount = record->GetRecordCount();
        out->ProcId = record->GetProcId();
        out->XtxData = record->TakeXtxData();
        out->ReportId = record->GetReportId();
        out->SumTotal1 = record->GetSumTotal1();
        out->SumTotal2 = record->GetSumTotal2();
    } catch (...) {
        // Result becomes the third entry of CLCProcessResultTable. The other fields keep what was
        // copied before the throw, and stay empty when the throw came before the first copy.
        out->Result = CLCProcessResultTable[2];
    }
    return out;
}

}  // namespace

CLICsvConvXtxHs::CLICsvConvXtxHs() = default;
CLICsvConvXtxHs::~CLICsvConvXtxHs() = default;

std::unique_ptr<CLIConvertResultHs> CLICsvConvXtxHs::HSCsvCheck(const char* csvPath, long distKey,
                                                                const char* teishutsuKbn, const char* nenbun,
                                                                long loadedNumber, const char* shikibetsuCD,
                                                                const char* kyoutuuID, const char* bundle) {
    return Run([&](CLCHSCsvConvXtx* e) {
        return e->HSCsvCheck(csvPath, distKey, teishutsuKbn, nenbun, loadedNumber, shikibetsuCD, kyoutuuID, bundle);
    });
}

std::unique_ptr<CLIConvertResultHs> CLICsvConvXtxHs::HSCsvConvXtx(const char* itData, const char* nouzeishaNM,
                                                                  const char* gokeiData, const char* tenpuData,
                                                                  const char* softNM, const char* bundle) {
    return Run([&](CLCHSCsvConvXtx* e) {
        return e->HSCsvConvXtx(itData, nouzeishaNM, gokeiData, tenpuData, softNM, bundle);
    });
}

std::unique_ptr<CLIConvertResultHs> CLICsvConvXtxHs::HSCsvClear(const char* shikibetsuCD) {
    return Run([&](CLCHSCsvConvXtx* e) { return e->HSCsvClear(shikibetsuCD); });
}

std::unique_ptr<CLIConvertResultHs> CLICsvConvXtxHs::HSCsvWrite(const char* path, const char* csvData) {
    return Run([&](CLCHSCsvConvXtx* e) { return e->HSCsvWrite(path, csvData); });
}

void CLICsvConvXtxHs::Terminate() {
    try {
        CLCHSCsvConvXtx::DestroyInstance();
    } catch (...) {
    }
}

}  // namespace tabrix
