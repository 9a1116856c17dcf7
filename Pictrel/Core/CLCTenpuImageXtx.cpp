#include "CLCTenpuImageXtx.h"

#include <optional>
#include <string_view>

#include "CLCITIdPass.h"
#include "CLCTenpuImageManager.h"
#include "CLCTenpuImageUtil.h"
#include "CLCXmlSafety.h"
#include "CLCXMLSanitize.h"
#include "PictrelNative.h"
#include "platform/Text.h"

#ifndef PICTREL_SCHEMA_HOST
#define PICTREL_SCHEMA_HOST "http://xml.norvo.example"
#endif

namespace pictrel {

namespace {

constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kXlinkNamespace = "http://www.w3.org/1999/xlink";
constexpr const char* kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Rows on the cover sheet's first page and on each continuation page.
constexpr int kFirstPageRows = 16;
constexpr int kPageRows = 24;

struct ITReference {
    const char* key;
    const char* text;  // "%s" stands for the escaped procedure name
};
constexpr ITReference ITNodeIDAttrMapTbl[] = {
    {"ZEIMUSHO", "<WEC00010 IDREF=\"ZEIMUSHO\"/>"},
    {"NOZEISHA_ID", "<WEC00020 IDREF=\"NOZEISHA_ID\"/>"},
    {"ProcedureName", "<WEC00030>%s</WEC00030>"},
    {"NOZEISHA_ADR", "<WEC00040 IDREF=\"NOZEISHA_ADR\"/>"},
    {"NOZEISHA_NM", "<WEC00050 IDREF=\"NOZEISHA_NM\"/>"},
    {"DAIHYO_NM", "<WEC00060 IDREF=\"DAIHYO_NM\"/>"},
    {"DAIRI_NM", "<WEC00070 IDREF=\"DAIRI_NM\"/>"},
    {"DAIRI_TEL", "<WEC00080 IDREF=\"DAIRI_TEL\"/>"},
};

// The code points of a UTF-8 text; nullopt when it is not valid UTF-8.
std::optional<std::u32string> codePoints(std::string_view s) {
    auto units = platform::text::toUtf16(s);
    if (!units) return std::nullopt;
    std::u32string out;
    for (std::size_t i = 0; i < units->size(); ++i) {
        char32_t c = (*units)[i];
        if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + ((*units)[++i] - 0xDC00);
        out += c;
    }
    return out;
}

bool isNonCharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// Text that XML 1.0 can carry: valid UTF-8 without control characters other than TAB, LF, CR,
// and without non-characters.
bool isXmlText(std::string_view s) {
    auto text = codePoints(s);
    if (!text) return false;
    for (char32_t c : *text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (isNonCharacter(c)) return false;
    }
    return true;
}

// XML 1.0 NameStartChar without ":".
bool isNameStartChar(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
    return isNameStartChar(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// An element name without prefix, by XML 1.0's name productions.
bool isXmlName(std::string_view s) {
    auto name = codePoints(s);
    if (!name || name->empty()) return false;
    for (std::size_t i = 0; i < name->size(); ++i) {
        if (!(i == 0 ? isNameStartChar((*name)[i]) : isNameChar((*name)[i]))) return false;
    }
    return true;
}

// Base64 text with CR LF line ends.
bool isBase64Text(std::string_view s) {
    for (unsigned char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=' || c == '\r' || c == '\n';
        if (!ok) return false;
    }
    return true;
}

std::string entity(const std::string& s) {
    std::string out;
    CLCXMLSanitize::ConvEntityRefs(s.data(), s.size(), out);
    return out;
}

std::string attribute(const std::string& s) {
    std::string out;
    CLCXMLSanitize::ConvAtributeRefs(s.data(), s.size(), out);
    return out;
}

std::string rowName(int index, const char* field) {
    return "ReportInfoList[" + std::to_string(index) + "].ReportInfo." + field;
}

}  // namespace

CLCTenpuImageXtx::CLCTenpuImageXtx(CLCTenpuImageManager* manager, CLCInputParameterMap* parameters)
    : m_pManager(manager), m_pParameters(parameters) {
    m_bPlatform = NORVO_LIB_NS::xml_wrappers::AcquirePlatform();
    if (!m_bPlatform) PICTREL_LOG("CLCTenpuImageXtx::CLCTenpuImageXtx", "想定しないエラーが発生しました。");
}

CLCTenpuImageXtx::~CLCTenpuImageXtx() {
    if (m_bPlatform) NORVO_LIB_NS::xml_wrappers::ReleasePlatform();
}

std::string CLCTenpuImageXtx::GeneralNamespace() { return std::string(PICTREL_SCHEMA_HOST) + "/XSD/general"; }

std::string CLCTenpuImageXtx::CommonNamespace() { return std::string(PICTREL_SCHEMA_HOST) + "/XSD/kyotsu"; }

bool CLCTenpuImageXtx::Fail(const char* code, const char* method, const std::string& message) {
    m_pManager->SetErrorCode(code);
    PICTREL_LOG(method, message.c_str());
    return false;
}

bool CLCTenpuImageXtx::ReadParameter(const char* name, std::string& out, const char* method) {
    CLCVariant v;
    if (!m_pParameters) return Fail("HE90001E", method, "HE90001E");
    if (!m_pParameters->GetParameter(name, v)) {
        return Fail("HE90001E", method, std::string("パラメータ ") + name + " が未設定です。");
    }
    out = v.GetString();
    if (!isXmlText(out)) return Fail("HE90001E", method, std::string("パラメータ値が不正です。(") + name + ")");
    return true;
}

bool CLCTenpuImageXtx::CreateXtxData(std::string& out) {
    static const char* const kMethod = "CLCTenpuImageXtx::CreateXtxData";
    if (!m_bPlatform) return Fail("HE90001E", kMethod, "想定しないエラーが発生しました。");
    std::string nameSpace, id, name, version, author, soft;
    if (!ReadParameter("ProcedureNameSpace", nameSpace, kMethod) || !ReadParameter("ProcedureID", id, kMethod) ||
        !ReadParameter("ProcedureName", name, kMethod) || !ReadParameter("ProcedureVersion", version, kMethod) ||
        !ReadParameter("ReportAuthor", author, kMethod) || !ReadParameter("SoftName", soft, kMethod)) {
        return false;
    }
    // The procedure id names elements and ids: it must be a plain XML name.
    if (!isXmlName(id)) return Fail("HE90001E", kMethod, "パラメータ値が不正です。(ProcedureID = " + id + ")");
    m_strProcedureNameSpace = attribute(nameSpace);
    m_strProcedureID = id;
    m_strProcedureName = entity(name);
    m_strProcedureVersion = attribute(version);
    m_strReportAuthor = attribute(author);
    m_strSoftName = attribute(soft);
    m_strDate = CLCTenpuImageUtil::Now("yyyy'-'MM'-'dd", nullptr);

    const std::string general = GeneralNamespace();
    const std::string common = CommonNamespace();
    out += kXmlDeclaration;
    out += "<DATA id=\"DATA\" xmlns=\"" + m_strProcedureNameSpace + "\" xmlns:gen=\"" + general +
           "\" xmlns:kyo=\"" + common + "\" xmlns:xsi=\"" + kXsiNamespace + "\" xmlns:xlink=\"" + kXlinkNamespace +
           "\">";
    out += "<" + m_strProcedureID + " VR=\"" + m_strProcedureVersion + "\" id=\"" + m_strProcedureID + "\">";
    out += "<CATALOG id=\"CATALOG\"><rdf:RDF xmlns:rdf=\"";
    out += kRdfNamespace;
    out += "\"><rdf:description id=\"REPORT\"><SEND_DATA/><IT_SEC><rdf:description about=\"#IT\"/></IT_SEC>"
           "<FORM_SEC><rdf:Seq/></FORM_SEC><TENPU_SEC/><XBRL_SEC/><XBRL2_1_SEC/>"
           "<SOFUSHO_SEC><rdf:description about=\"#TEA900-1\"/></SOFUSHO_SEC>"
           "<ATTACH_SEC><rdf:Seq><rdf:li><rdf:description about=\"#ATTACH\"/></rdf:li></rdf:Seq></ATTACH_SEC>"
           "</rdf:description></rdf:RDF></CATALOG>";
    out += "<CONTENTS id=\"CONTENTS\">";
    if (!AppendITNode(out)) return false;
    out += "<SOFUSHO VR=\"2.0\" fid=\"TEA900\" id=\"TEA900-1\" page=\"1\" sakuseiDay=\"" + m_strDate +
           "\" sakuseiNM=\"" + m_strReportAuthor + "\" softNM=\"" + m_strSoftName + "\" xmlns=\"" + common +
           "\" xmlns:xlink=\"" + kXlinkNamespace + "\">";
    out += "<TEA900-1 page=\"1\">";
    if (!AppendWEC00000Node(out)) return false;
    bool more = false;
    if (!AppendWED00000Node(out, more)) return false;
    out += "</TEA900-1>";
    if (more && !AppendWEE00000Node(out)) return false;
    out += "</SOFUSHO><ATTACH id=\"ATTACH\">";
    if (!AppendTEF010NodeMemory(out)) return false;
    out += "</ATTACH></CONTENTS></" + m_strProcedureID + "></DATA>";
    return true;
}

bool CLCTenpuImageXtx::AppendITNode(std::string& out) {
    static const char* const kMethod = "CLCTenpuImageXtx::AppendITNode";
    CLCVariant it;
    if (!m_pParameters || !m_pParameters->GetParameter("ITData", it)) {
        return Fail("HE90001E", kMethod, "パラメータ ITData が未設定です。");
    }
    const std::string& text = it.GetString();
    // The section must be well-formed content of one element: the pass below checks it inside
    // a root of its own before it becomes part of the document.
    std::string wrapped = std::string(kXmlDeclaration) + "<DumyRoot xmlns=\"" + m_strProcedureNameSpace +
                          "\" xmlns:gen=\"" + GeneralNamespace() + "\" xmlns:kyo=\"" + CommonNamespace() +
                          "\" xmlns:xsi=\"" + kXsiNamespace + "\">" + text + "</DumyRoot>";
    if (!CollectIdAttributes(wrapped, m_strSoftName, m_IDMap)) return Fail("HE90001E", kMethod, "HE90001E");
    if (!m_strProcedureName.empty()) m_IDMap["ProcedureName"] = "";
    out += text;
    return true;
}

bool CLCTenpuImageXtx::AppendWEC00000Node(std::string& out) {
    if (m_IDMap.empty()) return true;
    bool open = false;
    for (const auto& row : ITNodeIDAttrMapTbl) {
        if (!m_IDMap.count(row.key)) continue;
        if (!open) {
            out += "<WEC00000>";
            open = true;
        }
        std::string_view text(row.text);
        std::size_t mark = text.find("%s");
        if (mark == std::string_view::npos) {
            out += text;
        } else {
            out += text.substr(0, mark);
            out += m_strProcedureName;
            out += text.substr(mark + 2);
        }
    }
    if (open) out += "</WEC00000>";
    return true;
}

bool CLCTenpuImageXtx::IsValidParameters(const std::string& fileNameKey, const std::string& exhibitNameKey,
                                         const std::string& noteKey, const std::string& dataKey,
                                         CLCVariant& fileName, CLCVariant& exhibitName, CLCVariant& note,
                                         CLCVariant& data) {
    return m_pParameters && m_pParameters->GetParameter(fileNameKey.c_str(), fileName) &&
           m_pParameters->GetParameter(exhibitNameKey.c_str(), exhibitName) &&
           m_pParameters->GetParameter(noteKey.c_str(), note) && m_pParameters->GetParameter(dataKey.c_str(), data);
}

bool CLCTenpuImageXtx::ReadRow(int index, std::string& fileName, std::string& exhibitName, std::string& note,
                               std::string& data, bool& ended, const char* method) {
    ended = false;
    const CLCVariant* f = m_pParameters ? m_pParameters->FindParameter(rowName(index, "FileName").c_str()) : nullptr;
    const CLCVariant* e = m_pParameters ? m_pParameters->FindParameter(rowName(index, "ExhibitName").c_str()) : nullptr;
    const CLCVariant* n = m_pParameters ? m_pParameters->FindParameter(rowName(index, "Note").c_str()) : nullptr;
    // The attachment's text is copied once, into the attachment list.
    const CLCVariant* d = m_pParameters ? m_pParameters->FindParameter(rowName(index, "PdfData").c_str()) : nullptr;
    if (!f || !e || !n || !d) {
        ended = true;
        return false;
    }
    fileName = f->GetText();
    exhibitName = e->GetText();
    note = n->GetText();
    data = d->GetText();
    if (!isXmlText(fileName) || !isXmlText(exhibitName) || !isXmlText(note)) {
        return Fail("HE90001E", method, "パラメータ値が不正です。(" + rowName(index, "FileName") + ")");
    }
    return true;
}

void CLCTenpuImageXtx::AppendRow(std::string& out, const char* prefix, int number, const std::string& fileName,
                                 const std::string& exhibitName, const std::string& note) {
    const std::string p(prefix);
    out += "<" + p + "00><" + p + "10 xlink:type=\"simple\" xlink:href=\"#TEF010-" + std::to_string(number) +
           "\">" + entity(fileName) + "</" + p + "10>";
    if (!exhibitName.empty()) out += "<" + p + "20>" + entity(exhibitName) + "</" + p + "20>";
    if (!note.empty()) out += "<" + p + "30>" + entity(note) + "</" + p + "30>";
    out += "</" + p + "00>";
}

bool CLCTenpuImageXtx::AppendWED00000Node(std::string& out, bool& more) {
    static const char* const kMethod = "CLCTenpuImageXtx::AppendWED00000Node";
    more = false;
    for (int i = 0;; ++i) {
        std::string fileName, exhibitName, note, data;
        bool ended = false;
        if (!ReadRow(i, fileName, exhibitName, note, data, ended, kMethod)) {
            if (!ended) return false;
            if (i == 0) return Fail("HE90001E", kMethod, "想定外エラーが発生しました。");
            return true;
        }
        if (data.empty()) return Fail("HE90010E", kMethod, "想定外エラーが発生しました。");
        if (!isBase64Text(data)) return Fail("HE90001E", kMethod, "パラメータ値が不正です。(" + rowName(i, "PdfData") + ")");
        m_TEF010List.push_back({i + 1, fileName, std::move(data)});
        // The row is written in three pieces so that the name is escaped once.
        AppendRow(out, "WED000", i + 1, fileName, exhibitName, note);
        if (i == kFirstPageRows - 1) {
            more = true;
            return true;
        }
    }
}

bool CLCTenpuImageXtx::AppendWEE00000Node(std::string& out) {
    static const char* const kMethod = "CLCTenpuImageXtx::AppendWEE00000Node";
    bool open = false;
    int onPage = kPageRows;
    int page = 0;
    for (int i = kFirstPageRows;; ++i) {
        std::string fileName, exhibitName, note, data;
        bool ended = false;
        if (!ReadRow(i, fileName, exhibitName, note, data, ended, kMethod)) {
            if (!ended) return false;
            break;
        }
        if (data.empty()) return Fail("HE90010E", kMethod, "想定外エラーが発生しました。");
        if (!isBase64Text(data)) return Fail("HE90001E", kMethod, "パラメータ値が不正です。(" + rowName(i, "PdfData") + ")");
        if (!open && onPage == kPageRows) {
            out += "<TEA900-2 page=\"" + std::to_string(++page) + "\">";
            open = true;
            onPage = 0;
        }
        m_TEF010List.push_back({i + 1, fileName, std::move(data)});
        AppendRow(out, "WEE000", i + 1, fileName, exhibitName, note);
        if (++onPage == kPageRows) {
            out += "</TEA900-2>";
            open = false;
        }
    }
    if (open) out += "</TEA900-2>";
    return true;
}

bool CLCTenpuImageXtx::AppendTEF010NodeMemory(std::string& out) {
    std::size_t total = out.size();
    for (const auto& entry : m_TEF010List) total += entry.PdfData.size() + 256 + m_strReportAuthor.size() + m_strSoftName.size();
    out.reserve(total);
    int position = 0;
    const std::string common = CommonNamespace();
    for (const auto& entry : m_TEF010List) {
        ++position;
        out += "<TEF010 VR=\"1.0\" id=\"TEF010-" + std::to_string(entry.number) + "\" page=\"" +
               std::to_string(position) + "\" sakuseiDay=\"" + m_strDate + "\" sakuseiNM=\"" + m_strReportAuthor +
               "\" softNM=\"" + m_strSoftName + "\" xmlns=\"" + common + "\">";
        out += entry.PdfData;
        out += "</TEF010>";
    }
    return true;
}

}  // namespace pictrel
