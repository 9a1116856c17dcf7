/*
 * Keeps one process-wide office list, made on the first instance call and freed by destroy.
 * Initialize parses the TaxOffices resource once into a map from office code to name. It keeps
 * only offices of type "5" and the first one of each code. The lookups throw -1 until loading has
 * succeeded.
 */
#include "CLCHSCsvTaxOffices.h"

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCXDom.h"

#include <memory>

#define TAX_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

namespace {
CLCHSCsvTaxOffices* g_instance = nullptr;
}

CLCHSCsvTaxOffices* CLCHSCsvTaxOffices::instance() {
    if (!g_instance) g_instance = new CLCHSCsvTaxOffices();
    return g_instance;
}

void CLCHSCsvTaxOffices::destroy() {
    delete g_instance;
    g_instance = nullptr;
}

CLCHSCsvTaxOffices::~CLCHSCsvTaxOffices() = default;

void CLCHSCsvTaxOffices::Initialize() {
    static const char kMethod[] = "CLCHSCsvTaxOffices::Initialize";
    if (m_bLoaded) return;
    // The catch also takes the throw -1 below and any exception from the parser, so every failure
    // leaves no list and reaches the caller as -1.
    try {
        std::string path = CLCHSCsvCommon::LoadResoucePath(CLCHSCsvCommon::kTaxOfficesResourceId, "XML_DAT");
        auto dom = std::make_unique<CLCXDom>();
        if (path.empty() || !dom->Initialize() || !dom->Parse(path.c_str()) || dom->MoveRoot() != 0) {
            TAX_LOG(kMethod, "TaxOffices.xmlの読み込みでエラーが発生しました。");
            throw -1;
        }
        // The lookup is made once: the first office of type "5" of each code decides.
        std::map<std::string, std::string> offices;
        if (dom->MoveFirstChild() == 0) {
            do {
                if (dom->GetNodeName() != "TaxOffice" || dom->GetAttribute("OfficeType") != "5") continue;
                // emplace keeps an existing entry, so a later office with the same code does not
                // replace the first.
                offices.emplace(dom->GetAttribute("OfficeCode"), dom->GetAttribute("OfficeName"));
            } while (dom->MoveNextSibling() == 0);
        }
        // The map is assigned only after the whole walk has succeeded.
        m_mapOffices = std::move(offices);
        m_bLoaded = true;
    } catch (...) {
        m_bLoaded = false;
        m_mapOffices.clear();
        TAX_LOG(kMethod, "想定外エラーが発生しました。");
        throw -1;
    }
}

bool CLCHSCsvTaxOffices::IsExistCode(const std::string& code) const {
    if (!m_bLoaded) {
        TAX_LOG("CLCHSCsvTaxOffices::IsExistCode", "DOMの操作に失敗しました。");
        throw -1;
    }
    return m_mapOffices.count(code) != 0;
}

bool CLCHSCsvTaxOffices::IsValidName(const std::string& code, const std::string& name) const {
    if (!m_bLoaded) {
        TAX_LOG("CLCHSCsvTaxOffices::IsValidName", "DOMの操作に失敗しました。");
        throw -1;
    }
    auto it = m_mapOffices.find(code);
    return it != m_mapOffices.end() && it->second == name;
}

}  // namespace NORVO_LIB_NS
