#include "CLCHSCsvConvXtx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSCsvITData.h"
#include "CLCHSCsvXTXManager.h"
#include "CLCMacOSNative.h"
#include "CLCValidResult.h"
#include "CLCXmlSafety.h"
#include "platform/Files.h"
#include "platform/Text.h"

#define CONV_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

const char* const CLCProcessResultTable[3] = {"S_OK", "W_OK", "E_FAIL"};

namespace {

const char* const S_OK_ = CLCProcessResultTable[0];
const char* const W_OK_ = CLCProcessResultTable[1];
const char* const E_FAIL_ = CLCProcessResultTable[2];

CLCHSCsvConvXtx* g_pEngine = nullptr;

// Characters that CP932 brings back as another character of the same JIS code, accepted when
// written: (written, read back).
constexpr std::pair<char16_t, char16_t> CP932Variants[] = {
    {0x301C, 0xFF5E},  // wave dash, fullwidth tilde
    {0x2016, 0x2225},  // double vertical line, parallel to
    {0x2212, 0xFF0D},  // minus sign, fullwidth hyphen-minus
    {0x00A2, 0xFFE0},  // cent sign
    {0x00A3, 0xFFE1},  // pound sign
    {0x00AC, 0xFFE2},  // not sign
    {0x2014, 0x2015},  // em dash, horizontal bar
};

std::string Log(long value) { return std::to_string(value); }

}  // namespace

void CLCConvertResult::Initialize() {
    m_sProcessResult.clear();
    m_sRecordCount.clear();
    m_sProcId.clear();
    m_sXtxData.clear();
    m_sReportId.clear();
    m_sSumTotal1.clear();
    m_sSumTotal2.clear();
}

CLCHSCsvConvXtx::CLCHSCsvConvXtx() {
    CLCDebugDump::InitDebugDump();
    m_bPlatform = xml_wrappers::AcquirePlatform();
    for (const CLCHSRepOder* row = CLCHSRepOderTable; row->reportId && *row->reportId; ++row)
        m_mapReportIds.emplace(row->dataIdCode, row->reportId);
}

CLCHSCsvConvXtx::~CLCHSCsvConvXtx() {
    Terminate();
    if (m_bPlatform) xml_wrappers::ReleasePlatform();
}

CLCHSCsvConvXtx* CLCHSCsvConvXtx::Instance() {
    if (!g_pEngine) g_pEngine = new CLCHSCsvConvXtx();
    return g_pEngine;
}

void CLCHSCsvConvXtx::DestroyInstance() {
    delete g_pEngine;
    g_pEngine = nullptr;
}

CLCConvertResult* CLCHSCsvConvXtx::Result() {
    if (!m_pResult) m_pResult = std::make_unique<CLCConvertResult>();
    m_pResult->Initialize();
    return m_pResult.get();
}

void CLCHSCsvConvXtx::OutputIF(const char* value, const char* label) {
    // Arguments can be megabytes: shaped only when the log is on.
    if (!value || !label || !CLCDebugDump::IsOutputLog()) return;
    CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, label, CLCDebugDump::LoggedValue(label, value).c_str());
}

CLCConvertResult* CLCHSCsvConvXtx::HSCsvCheck(const char* path, long distKey, const char* teishutsuKbn,
                                              const char* nenbun, long loadedNumber, const char* shikibetsuCD,
                                              const char* kyoutuuID, const char* bundle) {
    CLCConvertResult* result = Result();
    try {
        OutputIF(path, "HSCsvCheck引数_szCsvPathName:");
        OutputIF(Log(distKey).c_str(), "HSCsvCheck引数_lCsvDistKey:");
        OutputIF(teishutsuKbn, "HSCsvCheck引数_szTeishutsuKbn:");
        OutputIF(nenbun, "HSCsvCheck引数_szNenbun:");
        OutputIF(Log(loadedNumber).c_str(), "HSCsvCheck引数_lLoadedNumber:");
        OutputIF(shikibetsuCD, "HSCsvCheck引数_szShikibetsuCD:");
        OutputIF(kyoutuuID, "HSCsvCheck引数_szKyoutuuID:");
        OutputIF(bundle, "HSCsvCheck引数_szBundle:");
        CLCHSCsvXTXManager manager;
        long answer = -1;
        try {
            answer = manager.InitForCheck(false, path, teishutsuKbn, nenbun, loadedNumber, shikibetsuCD, kyoutuuID,
                                          bundle, distKey);
            if (answer == 0) answer = manager.LoadCsvWithDefinition(distKey, true);
            if (answer == 0) answer = manager.ValidateCsv(distKey);
        } catch (...) {
            CLCValidResult::instance()->SetFatalError();
            CONV_LOG("CLCHSCsvConvXtx::HSCsvCheck", "想定外エラーが発生しました。");
            answer = -1;
        }
        if (answer != 0) {
            result->PutProcessResult(E_FAIL_);
            manager.Terminate(false, false, true, distKey);
            OutputIF("", "HSCsvCheck返却値:E_FAIL");
            return result;
        }
        const bool clean = CLCValidResult::instance()->IsEmpty();
        result->PutProcessResult(clean ? S_OK_ : W_OK_);
        result->PutRecordCount(manager.GetRecordCount(distKey));
        result->PutSumTotal1(manager.GetSumTotal(1, distKey));
        result->PutSumTotal2(manager.GetSumTotal(2, distKey));
        OutputIF("", clean ? "HSCsvCheck返却値:S_OK" : "HSCsvCheck返却値:W_OK");
        OutputIF(result->GetRecordCount().c_str(), "HSCsvCheck返却値_RecordCount:");
        OutputIF(result->GetSumTotal1().c_str(), "HSCsvCheck返却値_SumTotal1:");
        OutputIF(result->GetSumTotal2().c_str(), "HSCsvCheck返却値_SumTotal2:");
        CLCConvertInfo::instance()->Merge();
    } catch (...) {
        result->PutProcessResult(E_FAIL_);
    }
    return result;
}

CLCConvertResult* CLCHSCsvConvXtx::HSCsvConvXtx(const char* itData, const char* nouzeishaNM, const char* gokeiData,
                                                const char* tenpuData, const char* softNM, const char* bundle) {
    CLCConvertResult* result = Result();
    result->PutProcessResult(E_FAIL_);
    try {
        OutputIF(itData, "HSCsvConvXtx引数_szITData:");
        OutputIF(nouzeishaNM, "HSCsvConvXtx引数_szNouzeishaNM:");
        OutputIF(gokeiData, "HSCsvConvXtx引数_szGokeiData:");
        OutputIF(tenpuData, "HSCsvConvXtx引数_szTenpuData:");
        OutputIF(softNM, "HSCsvConvXtx引数_szSoftNM:");
        OutputIF(bundle, "HSCsvConvXtx引数_szBundle:");
        std::string xtx;
        {
            // The manager and its document tree go before the schema check.
            CLCHSCsvXTXManager manager;
            try {
                if (manager.InitForXtx(false, "", "", 1) != 0) throw -1L;
                manager.SetITData(NOZEISHA_NM, nouzeishaNM);
                manager.SetITData(PROCEDURE_CD, "PHS0051");
                manager.SetITData(IT_XML, itData);
                manager.SetITData(GOKEI_DATA, gokeiData);
                manager.SetITData(TENPU_DATA, tenpuData);
                manager.SetITData(SOFT_NM, softNM);
                if (manager.HasErrorMsg() || manager.MakeXtx() != 0 || manager.GetXtx(xtx) != 0) {
                    OutputIF("", "HSCsvConvXtx返却値:E_FAIL");
                    return result;
                }
            } catch (...) {
                CLCValidResult::instance()->SetFatalError();
                OutputIF("", "HSCsvConvXtx返却値:E_FAIL");
                return result;
            }
        }
        const std::string schema = CLCMacOSNative::getBundlePathName("PHS0051-180.xsd");
        if (schema.empty()) {
            CLCValidResult::instance()->SetResult(MSG_HE70018E, 0, 0);
            OutputIF("", "HSCsvConvXtx返却値:E_FAIL");
            return result;
        }
        if (!CLCHSCsvXTXManager::SchemaCheck(softNM ? softNM : "", CLCHSCsvXTXManager::ReportNamespace().c_str(),
                                             schema.c_str(), xtx)) {
            OutputIF("", "HSCsvConvXtx返却値:E_FAIL");
            return result;
        }
        result->PutProcessResult(S_OK_);
        result->PutXtxData(std::move(xtx));
        OutputIF("", "HSCsvConvXtx返却値:S_OK");
    } catch (...) {
        result->PutProcessResult(E_FAIL_);
    }
    return result;
}

CLCConvertResult* CLCHSCsvConvXtx::HSCsvClear(const char* shikibetsuCD) {
    CLCConvertResult* result = Result();
    result->PutProcessResult(E_FAIL_);
    try {
        CLCValidResult* list = CLCValidResult::instance();
        const auto [from, to] = m_mapReportIds.equal_range(shikibetsuCD ? shikibetsuCD : "");
        if (from == to) {
            list->ClearResult();
            list->SetResult(MSG_HE80006E, 0, 0);
            return result;
        }
        CLCHSCsvXTXManager manager;
        for (auto it = from; it != to; ++it) {
            if (manager.ClearCsvData(it->second.c_str()) != 0) {
                list->ClearResult();
                list->SetResult(MSG_HE80006E, 0, 0);
                result->PutProcessResult(E_FAIL_);
            } else {
                result->PutProcessResult(S_OK_);
            }
        }
    } catch (...) {
        CLCValidResult::instance()->SetFatalError();
        result->PutProcessResult(E_FAIL_);
    }
    return result;
}

CLCConvertResult* CLCHSCsvConvXtx::HSCsvWrite(const char* path, const char* text) {
    CLCConvertResult* result = Result();
    result->PutProcessResult(E_FAIL_);
    try {
        OutputIF(path, "HSCsvWrite引数szCsvPath:");
        OutputIF(text, "HSCsvWrite引数szCsvData:");
        CLCValidResult::instance()->ClearResult();
        if (!path || !text) return result;
        if (WriteFileData(path, text)) result->PutProcessResult(S_OK_);
    } catch (...) {
        CLCValidResult::instance()->SetFatalError();
        result->PutProcessResult(E_FAIL_);
    }
    return result;
}

bool CLCHSCsvConvXtx::EncodeCp932RoundTrip(const std::string& text, std::string& bytes) {
    auto encoded = platform::text::encodeCp932(text);
    if (!encoded) return false;
    auto decoded = platform::text::decodeCp932(*encoded);
    if (!decoded) return false;
    if (*decoded != text) {
        // The variants are all in the basic plane: compared unit by unit.
        const auto wa = platform::text::toUtf16(text);
        const auto wb = platform::text::toUtf16(*decoded);
        if (!wa || !wb || wa->size() != wb->size()) return false;
        const std::u16string& a = *wa;
        const std::u16string& b = *wb;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i]) continue;
            bool variant = false;
            for (const auto& [written, back] : CP932Variants)
                variant = variant || (a[i] == written && b[i] == back) || (a[i] == back && b[i] == written);
            if (!variant) return false;
        }
    }
    bytes = std::move(*encoded);
    return true;
}

bool CLCHSCsvConvXtx::WriteFileData(const char* path, const char* text) {
    CLCValidResult* list = CLCValidResult::instance();
    if (!CLCMacOSNative::pathDirectoryExists(path)) {
        list->SetResult(MSG_HE80015E, 0, 0);
        return false;
    }
    struct stat st {};
    if (::stat(path, &st) == 0 && (!S_ISREG(st.st_mode) || ::access(path, W_OK) != 0)) {
        list->SetResult(MSG_HE80016E, 0, 0);
        return false;
    }
    std::string bytes;
    bool written = EncodeCp932RoundTrip(text, bytes);
    if (written) {
        std::string target(path);
        mode_t mode;
        if (::stat(path, &st) == 0) {
            if (char* real = ::realpath(path, nullptr)) {
                target = real;
                std::free(real);
            }
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        written = platform::files::writeFileAtomically(target, bytes, mode);
    }
    if (!written) {
        list->SetResult(MSG_HE80017E, 0, 0);
        CONV_LOG("CLCHSCsvConvXtx::WriteFileData", "ファイルの書き込みに失敗しました。");
    }
    return written;
}

std::string CLCHSCsvConvXtx::GetError() {
    const std::string text = CLCValidResult::instance()->MakeResult();
    OutputIF(text.c_str(), "GetError返却値_エラーコード:");
    return text;
}

void CLCHSCsvConvXtx::Terminate() {
    try {
        CLCHSCsvXTXManager manager;
        manager.Terminate(true, true, false, 1);
        m_pResult.reset();
    } catch (...) {
        CONV_LOG("CLCHSCsvConvXtx::Terminate", "想定外エラーが発生しました。");
    }
}

}  // namespace NORVO_LIB_NS
