#include "CLCHSCsvXTXManager.h"

#include <exception>
#include <string>
#include <vector>

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSCsvDefinition.h"
#include "CLCHSCsvFile.h"
#include "CLCHSCsvITData.h"
#include "CLCHSCsvTaxOffices.h"
#include "CLCHSCsvValidator.h"
#include "CLCHSCsvXtxForm.h"
#include "CLCParserCommon.h"
#include "CLCSAX2Parser.h"
#include "CLCSAXParseHandler.h"
#include "CLCValidResult.h"
#include "CLCXDom.h"

#define MANAGER_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

namespace {

// Scheme and host of the service's schema namespaces; the shipped schema set uses the same.
constexpr const char* kSchemaHost = "http://xml.norvo.example";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

std::string Trimmed(const char* text) { return text ? CLCHSCsvCommon::StringTrim(std::string_view(text)) : std::string(); }

// The report id of a data-id code in the report header table; "" for a code it has not.
std::string ReportIdOf(const std::string& code) {
    const CLCHSRepOder* row = FindRepOderByCode(code);
    return row ? row->reportId : "";
}

// The escaped form of the longest run of whole characters from the start of `text` that takes at
// most `room` bytes.
std::string EscapedPrefix(const std::string& text, std::size_t room) {
    std::string out;
    for (std::size_t i = 0, n = 1; i < text.size(); i += n, n = 1) {
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        const std::string piece = CLCHSCsvCommon::SpecialEncoding(text.substr(i, n));
        if (out.size() + piece.size() > room) break;
        out += piece;
    }
    return out;
}

}  // namespace

_ConvertTable::_ConvertTable()
    : file(std::make_unique<CLCHSCsvFile>()),
      definition(std::make_unique<CLCHSCsvDefinition>()),
      itData(std::make_unique<CLCHSCsvITData>()) {}

_ConvertTable::~_ConvertTable() = default;

// ---------------------------------------------------------------- registry

namespace {
CLCConvertInfo* g_pConvertInfo = nullptr;
}

CLCConvertInfo* CLCConvertInfo::instance() {
    if (!g_pConvertInfo) g_pConvertInfo = new CLCConvertInfo();
    return g_pConvertInfo;
}

void CLCConvertInfo::destroy() {
    if (!g_pConvertInfo) return;
    g_pConvertInfo->Terminate();
    delete g_pConvertInfo;
    g_pConvertInfo = nullptr;
}

_ConvertTable& CLCConvertInfo::Table(long key) {
    auto& slot = m_mapTables[key];
    if (!slot) slot = std::make_unique<_ConvertTable>();
    return *slot;
}

_ConvertTable& CLCConvertInfo::First() {
    if (m_mapTables.empty()) {
        MANAGER_LOG("CLCConvertInfo::First", "読み込まれたCSVファイル情報がありません。");
        throw -1L;
    }
    return *m_mapTables.begin()->second;
}

CLCHSCsvFile* CLCConvertInfo::GetCsvFile(long key) { return Table(key).file.get(); }

CLCHSCsvDefinition* CLCConvertInfo::GetDefinition(long key) {
    return (key == 0 ? First() : Table(key)).definition.get();
}

CLCHSCsvITData* CLCConvertInfo::GetITData(long key) { return (key == 0 ? First() : Table(key)).itData.get(); }

CLCHSCsvFile* CLCConvertInfo::GetCsvFile(const std::string& reportId) {
    for (auto& [key, table] : m_mapTables) {
        const std::string id = table->definition->GetReportId();
        if (!id.empty() && id == reportId && !table->file->GetTypeId().empty()) return table->file.get();
    }
    return nullptr;
}

CLCHSCsvDefinition* CLCConvertInfo::GetDefinition(const std::string& reportId) {
    for (auto& [key, table] : m_mapTables) {
        const std::string id = table->definition->GetReportId();
        if (!id.empty() && id == reportId && !table->file->GetTypeId().empty()) return table->definition.get();
    }
    return nullptr;
}

long CLCConvertInfo::GetKeyData(long i) const {
    if (i < 0 || i >= GetCsvFileCount()) return 1;
    auto it = m_mapTables.begin();
    std::advance(it, i);
    return it->first;
}

void CLCConvertInfo::ClearInfo(long key) { m_mapTables.erase(key); }

bool CLCConvertInfo::ClearCsvData(const std::string& reportId) {
    bool removed = false;
    for (auto it = m_mapTables.begin(); it != m_mapTables.end();) {
        if (it->second->definition->GetReportId() == reportId) {
            it = m_mapTables.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

void CLCConvertInfo::DeleteEmptyRecord() {
    for (auto& [key, table] : m_mapTables) table->file->DeleteEmptyRecord();
}

void CLCConvertInfo::Merge() {
    for (auto a = m_mapTables.begin(); a != m_mapTables.end(); ++a) {
        _ConvertTable& ta = *a->second;
        if (ta.merged) continue;
        for (auto b = std::next(a); b != m_mapTables.end(); ++b) {
            _ConvertTable& tb = *b->second;
            if (tb.merged || ta.merged) continue;
            const std::string ra = ReportIdOf(ta.file->GetTypeId());
            const std::string rb = ReportIdOf(tb.file->GetTypeId());
            if (ra.empty() || ra != rb) continue;
            if (ta.file->GetColumnCount() >= tb.file->GetColumnCount()) {
                ta.file->AddRecord(*tb.file, false);
                tb.merged = 1;
            } else {
                tb.file->AddRecord(*ta.file, true);
                ta.merged = 1;
            }
        }
    }
    std::erase_if(m_mapTables, [](const auto& entry) { return entry.second->merged != 0; });
}

std::string CLCConvertInfo::GetProcId() {
    m_sProcId.clear();
    bool first = true;
    for (auto& [key, table] : m_mapTables) {
        const std::string id = table->definition->GetProcId();
        if (first) {
            m_sProcId = id;
            first = false;
        } else if (id != m_sProcId) {
            m_sProcId.clear();
            break;
        }
    }
    return m_sProcId;
}

// ---------------------------------------------------------------- manager

CLCHSCsvXTXManager::CLCHSCsvXTXManager() = default;
CLCHSCsvXTXManager::~CLCHSCsvXTXManager() {
    // The table a conversion made with nothing loaded goes with it, so that it hides no file
    // checked later.
    if (m_lPlaceholderKey != 0 && g_pConvertInfo) {
        try {
            if (g_pConvertInfo->Contains(m_lPlaceholderKey) &&
                g_pConvertInfo->GetCsvFile(m_lPlaceholderKey)->GetTypeId().empty())
                g_pConvertInfo->ClearInfo(m_lPlaceholderKey);
        } catch (...) {
        }
    }
}

std::string CLCHSCsvXTXManager::ReportNamespace() { return std::string(kSchemaHost) + "/XSD/hoteishiryo"; }
std::string CLCHSCsvXTXManager::GeneralNamespace() { return std::string(kSchemaHost) + "/XSD/general"; }
std::string CLCHSCsvXTXManager::CommonNamespace() { return std::string(kSchemaHost) + "/XSD/kyotsu"; }

long CLCHSCsvXTXManager::InitForCheck(bool, const char* path, const char* teishutsuKbn, const char* nenbun,
                                      long loadedNumber, const char* shikibetsuCD, const char* kyoutuuID,
                                      const char* bundle, long distKey) {
    try {
        CLCValidResult* result = CLCValidResult::instance();
        result->ClearResult();
        CLCHSCsvTaxOffices::instance()->Initialize();
        const std::string csvPath = Trimmed(path);
        CLCHSCsvValidator validator;
        validator.Initialize(ARGVALID_CSVPATH, false);
        validator.Validate(csvPath.c_str(), 9999, 1);
        if (!result->IsEmpty()) return -1;
        m_lDistKey = distKey;
        m_sCsvPath = csvPath;
        m_sTeishutsuKbn = Trimmed(teishutsuKbn);
        m_sNenbun = Trimmed(nenbun);
        m_lLoadedNumber = loadedNumber;
        m_sShikibetsuCD = Trimmed(shikibetsuCD);
        m_sKyoutuuID = Trimmed(kyoutuuID);
        m_sBundle = Trimmed(bundle);
        return 0;
    } catch (...) {
        CLCValidResult::instance()->SetFatalError();
        MANAGER_LOG("CLCHSCsvXTXManager::InitForCheck", "想定外エラーが発生しました。");
        return -1;
    }
}

long CLCHSCsvXTXManager::InitForXtx(bool flag, const char* path, const char* secondPath, long distKey) {
    try {
        CLCValidResult::instance()->ClearResult();
        CLCHSCsvTaxOffices::instance()->Initialize();
        CLCConvertInfo* info = CLCConvertInfo::instance();
        const long count = info->GetCsvFileCount();
        if (count == 0) m_lPlaceholderKey = info->GetKeyData(0);
        for (long i = 0; i < (count > 0 ? count : 1); ++i) info->GetITData(info->GetKeyData(i))->Initialize(flag);
        m_lDistKey = distKey;
        m_sCsvPath = Trimmed(path);
        m_sSecondPath = Trimmed(secondPath);
        return 0;
    } catch (...) {
        CLCValidResult::instance()->SetFatalError();
        MANAGER_LOG("CLCHSCsvXTXManager::InitForXtx", "想定外エラーが発生しました。");
        return -1;
    }
}

long CLCHSCsvXTXManager::SetITData(int slot, const char* value) {
    try {
        // The IT section can be megabytes: every table shares one copy.
        const auto text = std::make_shared<const std::string>(Trimmed(value));
        CLCConvertInfo* info = CLCConvertInfo::instance();
        for (long i = 0; i < info->GetCsvFileCount(); ++i) {
            const int answer = info->GetITData(info->GetKeyData(i))->SetITData(slot, text);
            if (answer == -1) return -1;
        }
        return 0;
    } catch (...) {
        MANAGER_LOG("CLCHSCsvXTXManager::SetITData", "想定外エラーが発生しました。");
        throw -1L;
    }
}

long CLCHSCsvXTXManager::LoadCsvWithDefinition(long distKey, bool flag) {
    try {
        CLCConvertInfo* info = CLCConvertInfo::instance();
        CLCHSCsvFile* file = info->GetCsvFile(distKey);
        const long read = file->ReadFile(m_sCsvPath.c_str(), m_sTeishutsuKbn.c_str(), m_sNenbun.c_str(),
                                         m_lLoadedNumber, m_sShikibetsuCD.c_str(), m_sKyoutuuID.c_str(),
                                         m_sBundle.c_str());
        if (read != 0) return read;
        const std::string type = file->GetTypeId();
        if (info->GetDefinition(distKey)->CreateDefinition(type.c_str(), flag, file->GetCsvVersion(),
                                                           CLCHSCsvCommon::LeadingLong(m_sBundle)) != 0)
            throw -1L;
        return 0;
    } catch (...) {
        CLCValidResult::instance()->SetFatalError();
        MANAGER_LOG("CLCHSCsvXTXManager::LoadCsvWithDefinition", "想定外エラーが発生しました。");
        return -1;
    }
}

long CLCHSCsvXTXManager::ValidateCsv(long distKey) {
    try {
        CLCConvertInfo* info = CLCConvertInfo::instance();
        CLCHSCsvFile* file = info->GetCsvFile(distKey);
        if (info->GetDefinition(distKey)->ValidateCsv(file) != 0) return -1;
        CLCValidResult* result = CLCValidResult::instance();
        file->SetSumTotal(result->GetSumTotal(1), 1);
        file->SetSumTotal(result->GetSumTotal(2), 2);
        return 0;
    } catch (...) {
        CLCValidResult::instance()->SetFatalError();
        MANAGER_LOG("CLCHSCsvXTXManager::ValidateCsv", "想定外エラーが発生しました。");
        return -1;
    }
}

std::string CLCHSCsvXTXManager::GetRecordCount(long distKey) {
    return std::to_string(CLCConvertInfo::instance()->GetCsvFile(distKey)->GetNonCRLFRecordCount());
}

std::string CLCHSCsvXTXManager::GetSumTotal(long n, long distKey) {
    return CLCHSCsvCommon::DecimalToString(CLCConvertInfo::instance()->GetCsvFile(distKey)->GetSumTotal(n));
}

bool CLCHSCsvXTXManager::HasErrorMsg() { return !CLCValidResult::instance()->IsEmpty(); }

std::string CLCHSCsvXTXManager::GetErrorMsg() { return CLCValidResult::instance()->MakeResult(); }

long CLCHSCsvXTXManager::ClearCsvData(const char* reportId) {
    if (CLCConvertInfo::instance()->ClearCsvData(reportId ? reportId : "")) return 0;
    MANAGER_LOG("CLCHSCsvXTXManager::ClearCsvData", "削除するデータがありませんでした。");
    return -1;
}

void CLCHSCsvXTXManager::Terminate(bool resetResults, bool dropAll, bool dropOne, long distKey) {
    if (resetResults) CLCValidResult::destroy();
    if (dropAll) {
        CLCConvertInfo::destroy();
        CLCHSCsvTaxOffices::destroy();
        return;
    }
    if (dropOne) CLCConvertInfo::instance()->ClearInfo(distKey);
}

// ---------------------------------------------------------------- XTX document

std::vector<std::string_view> CLCXtxPieces::Views() const {
    std::vector<std::string_view> views{head};
    if (it) views.emplace_back(*it);
    views.insert(views.end(), forms.begin(), forms.end());
    views.emplace_back(tail);
    return views;
}

std::string CLCXtxPieces::Joined() const {
    const std::vector<std::string_view> views = Views();
    std::size_t size = 0;
    for (const std::string_view view : views) size += view.size();
    std::string text;
    text.reserve(size);
    for (const std::string_view view : views) text += view;
    return text;
}

std::string CLCHSCsvXTXManager::BuildXtxText() { return BuildXtxPieces().Joined(); }

CLCXtxPieces CLCHSCsvXTXManager::BuildXtxPieces() {
    CLCConvertInfo* info = CLCConvertInfo::instance();
    if (info->GetCsvFileCount() == 0) {
        m_lPlaceholderKey = 1;
        info->GetITData(1)->Initialize(false);
    }
    CLCHSCsvITData* it = info->GetITData(0);
    info->DeleteEmptyRecord();
    CLCHSCsvDefinition* definition = info->GetDefinition(0);
    if (definition->IsEmpty() &&
        definition->CreateDefinition(CLCHSRepOderTable[0].dataIdCode, false, 1, 1) != 0)
        throw -1L;

    const std::string gokei = it->GetITData(GOKEI_DATA);
    const std::string tenpu = it->GetITData(TENPU_DATA);
    const std::string proc = definition->GetProcId();

    // Report ids of the header table in order, each once, that have a loaded file.
    std::vector<std::string> reports;
    for (const CLCHSRepOder* row = CLCHSRepOderTable; row->reportId && *row->reportId; ++row) {
        bool seen = false;
        for (const auto& r : reports) seen = seen || r == row->reportId;
        if (!seen && info->GetCsvFile(std::string(row->reportId))) reports.emplace_back(row->reportId);
    }

    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<DATA xmlns=\"" + ReportNamespace() + "\" xmlns:gen=\"" + GeneralNamespace() + "\" xmlns:kyo=\"" +
         CommonNamespace() + "\" xmlns:xsi=\"" + kXsiNamespace + "\" id=\"DATA\">";
    x += "<" + proc + " VR=\"" + definition->GetProcVR() + "\" id=\"" + proc + "\">";
    x += "<CATALOG id=\"CATALOG\"><rdf:RDF xmlns:rdf=\"" + std::string(kRdfNamespace) + "\">";
    x += "<rdf:description id=\"REPORT\"><SEND_DATA/><IT_SEC><rdf:description about=\"#IT\"/></IT_SEC>";
    x += "<FORM_SEC><rdf:Seq>";
    for (const auto& report : reports) {
        const long count = info->GetCsvFile(report)->GetRecordCount();
        x += "<rdf:li>";
        for (long n = 1; n <= count; ++n)
            x += "<rdf:description about=\"#" + report + "-" + std::to_string(n) + "\"/>";
        x += "</rdf:li>";
    }
    if (!gokei.empty()) x += "<rdf:li><rdf:description about=\"#HSZ600-1\"/></rdf:li>";
    x += "</rdf:Seq></FORM_SEC>";
    if (!tenpu.empty())
        x += "<TENPU_SEC><rdf:Seq><rdf:li><rdf:description about=\"#TENPU\"/></rdf:li></rdf:Seq></TENPU_SEC>";
    else
        x += "<TENPU_SEC/>";
    x += "<XBRL_SEC/><XBRL2_1_SEC/><SOFUSHO_SEC/></rdf:description></rdf:RDF></CATALOG>";
    x += "<CONTENTS id=\"CONTENTS\">";
    // The IT section and the forms are the bulk: they stay pieces of their own.
    std::vector<std::string> forms;
    for (const auto& report : reports) {
        CLCHSCsvDefinition* def = info->GetDefinition(report);
        forms.push_back(def->MakeReportToCsv(info->GetCsvFile(report), it));
    }
    // The forms' hold on the IT section goes; a later form takes it again.
    CLCValidResult::instance()->SetITData(nullptr);
    std::string tail;
    if (!gokei.empty()) {
        const std::string soft = it->GetITData(SOFT_NM);
        // The start tag takes at most 199 bytes: the taxpayer's name, then the software's, are cut short.
        constexpr std::size_t kMaxStartTag = 199;
        const std::string head = "<HSZ600 VR=\"2.0\" id=\"HSZ600-1\" page=\"1\" sakuseiDay=\"" +
                                 CLCHSCsvCommon::Now("yyyy'-'MM'-'dd") + "\" sakuseiNM=\"";
        const std::string middle = "\" softNM=\"";
        const std::size_t room = kMaxStartTag - head.size() - middle.size() - 2;
        const std::string softNM = EscapedPrefix(soft.empty() ? std::string("web_kvxclient") : soft, room);
        tail += head + EscapedPrefix(it->GetITData(NOZEISHA_NM), room - softNM.size()) + middle + softNM + "\">";
        tail += gokei;
        tail += "</HSZ600>";
    }
    tail += tenpu;
    tail += "</CONTENTS></" + proc + "></DATA>";
    return CLCXtxPieces{std::move(x), it->SharedXml(), std::move(forms), std::move(tail)};
}

long CLCHSCsvXTXManager::MakeXtx() {
    CLCValidResult* result = CLCValidResult::instance();
    std::string serialised;
    m_sXtx.clear();
    m_pXtx.reset();
    m_bXtxMade = false;
    try {
        CLCXtxPieces pieces = BuildXtxPieces();
        // A text in the plain form is written as the tree's serialiser would write it, without the
        // tree and without joining its pieces; anything else goes through the tree.
        if (!SerialisedXtxForm(pieces.Views(), serialised)) {
            std::string text = pieces.Joined();
            pieces = CLCXtxPieces();
            const std::size_t size = text.size();
            m_pXtx = std::make_unique<CLCXDom>();
            if (!m_pXtx->Initialize()) throw -1L;
            if (!m_pXtx->Parse(text.c_str(), "web_kvxclient", "UTF-8")) {
                MANAGER_LOG("CLCHSCsvXTXManager::MakeXtx", "XTXファイルの読み込みに失敗。");
                throw -1L;
            }
            // The text goes once parsed: the tree and the serialised text are large enough.
            std::string().swap(text);
            // The serialised text differs from the parsed one by its declaration only, mostly.
            if (m_pXtx->SaveXml(serialised, size + 64) != 0) {
                MANAGER_LOG("CLCHSCsvXTXManager::MakeXtx", "XTXファイルの保存に失敗。");
                throw -1L;
            }
        }
    } catch (...) {
        m_pXtx.reset();
        result->SetResult(MSG_HE70016E, 0, 0);
        MANAGER_LOG("CLCHSCsvXTXManager::MakeXtx", "想定外の事象によりXTXファイルの作成に失敗しました。（HE70016E）");
        return -1;
    }
    if (serialised.size() > kMaxXtxSize) {
        m_pXtx.reset();
        result->SetResult(MSG_HE80010E, 0, 0);
        MANAGER_LOG("CLCHSCsvXTXManager::MakeXtx", "XTXファイルが19MBを超えています。（HE80010E）");
        return -1;
    }
    m_sXtx = std::move(serialised);
    m_bXtxMade = true;
    return 0;
}

long CLCHSCsvXTXManager::GetXtx(std::string& out) {
    if (!m_bXtxMade) {
        CLCValidResult::instance()->SetFatalError();
        return -1;
    }
    // Handed over once: the manager keeps no document, whichever way it was made.
    out = std::move(m_sXtx);
    m_sXtx.clear();
    m_pXtx.reset();
    m_bXtxMade = false;
    return 0;
}

long CLCHSCsvXTXManager::SaveXtx() {
    // A document made without the tree is saved through one made from its text.
    if (m_bXtxMade && !m_pXtx) {
        auto dom = std::make_unique<CLCXDom>();
        if (dom->Initialize() && dom->Parse(m_sXtx.c_str(), "web_kvxclient", "UTF-8")) m_pXtx = std::move(dom);
    }
    if (!m_bXtxMade || !m_pXtx || m_sSecondPath.empty() || m_pXtx->Save(m_sSecondPath.c_str()) != 0) {
        CLCValidResult::instance()->SetFatalError();
        return -1;
    }
    return 0;
}

bool CLCHSCsvXTXManager::SchemaCheck(const char* id, const char* nameSpace, const char* schemaPath,
                                     const std::string& text) {
    try {
        CLCValidResult* result = CLCValidResult::instance();
        CLCSAX2Parser parser;
        if (!parser.Initialize()) return false;
        CLCSAXParseHandler handler;
        if (!parser.SetParseHandler(nullptr, nullptr, nullptr, &handler, nullptr, nullptr) ||
            !parser.SetValidateSetting(nameSpace, schemaPath)) {
            result->SetResult(MSG_HE70018E, 0, 0);
            return false;
        }
        if (parser.Parse(text.c_str(), id ? id : "", "UTF-8")) return true;
        const std::string message = parser.GetErrorMessage();
        const std::string code = CLCParserCommon::SearchErrorCode(message.c_str());
        if (code == "HE00150E")
            result->SetResult(MSG_HE70018E, 0, 0);
        else
            result->SetResult(MSG_HE80007E, 0, 0);
        MANAGER_LOG("CLCHSCsvXTXManager::SchemaCheck", message.c_str());
        return false;
    } catch (...) {
        MANAGER_LOG("CLCHSCsvXTXManager::SchemaCheck", "予期せぬ例外が発生しました。");
        return false;
    }
}

}  // namespace NORVO_LIB_NS
