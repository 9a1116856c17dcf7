/*
 * Builds the definition of one report for a data-id code from a definition XML resource, then
 * applies its node tree to CSV files. CreateDefinition parses the resource with CLCXDom and takes
 * the first sibling report element whose id list holds the code and which has a procId. From where
 * that search stopped, it walks the children reached by MoveFirstChild and turns each applicable
 * item into a define node. Each node is placed under the CLCHSCsvXTXDefReport root by its parent
 * name. ValidateCsv and MakeReportToCsv need that root, so CreateDefinition must succeed first;
 * they throw -1 on failure where CreateDefinition returns -1.
 */
#include "CLCHSCsvDefinition.h"

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSCsvFile.h"
#include "CLCHSCsvITData.h"
#include "CLCHSCsvXTXDefineNode.h"
#include "CLCXDom.h"

#define DEFINITION_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

namespace {

constexpr char kUnexpected[] = "想定外エラーが発生しました。";

// Whether the item applies to the CSV version and the bundle number.
bool ItemApplies(CLCXDom& dom, long csvVersion, long bundle, const char* method) {
    const long execute = CLCHSCsvCommon::LeadingLong(dom.GetAttribute("executeCsv"));
    // Example: executeCsv="3" skips the item for CSV version 2; 0 or a missing attribute applies
    // to every version.
    if (execute != 0 && execute > csvVersion) {
        DEFINITION_LOG(method, "該当するCSVバージョンではないITEMを飛ばします");
        return false;
    }
    const std::string only = dom.GetAttribute("bundle");
    bool keep = true;
    // Examples: "!2" keeps every bundle but 2, "2" keeps only bundle 2, and "0" or "" keeps all.
    if (!only.empty() && only[0] == '!') {
        keep = CLCHSCsvCommon::LeadingLong(only.substr(1)) != bundle;
    } else if (!only.empty()) {
        const long number = CLCHSCsvCommon::LeadingLong(only);
        keep = number == 0 || number == bundle;
    }
    if (!keep) DEFINITION_LOG(method, "該当するBundleではないITEMを飛ばします");
    return keep;
}

}  // namespace

CLCHSCsvDefinition::CLCHSCsvDefinition() = default;

CLCHSCsvDefinition::~CLCHSCsvDefinition() = default;

bool CLCHSCsvDefinition::IsEmpty() const {
    return m_sProcId.empty() && m_sProcVR.empty() && m_sReportId.empty() && m_sReportVR.empty() && !m_pReport;
}

void CLCHSCsvDefinition::Clear() {
    m_sProcId.clear();
    m_sProcVR.clear();
    m_sReportId.clear();
    m_sReportVR.clear();
    m_pReport.reset();
}

long CLCHSCsvDefinition::CreateDefinition(const char* code, bool rules, long csvVersion, long bundle) {
    static const char kMethod[] = "CLCHSCsvDefinition::CreateDefinition";
    // Refused before Clear, so a call with no code leaves the previous definition intact.
    if (!code || !*code) {
        DEFINITION_LOG(kMethod, "引数エラー。定義情報作成に必要な情報が準備されていません。");
        return -1;
    }
    // Cleared first so a failed lookup keeps nothing from an earlier code.
    Clear();
    auto dom = std::make_unique<CLCXDom>();
    try {
        const std::string path = CLCHSCsvCommon::LoadResoucePath(CLCHSCsvCommon::kDefineResourceId, "XML_DAT");
        if (path.empty() || !dom->Initialize() || !dom->Parse(path.c_str())) {
            DEFINITION_LOG(kMethod, "定義体の読み込みでエラーが発生しました。");
            // Thrown so that the single catch terminates the DOM and logs the generic message as
            // well.
            throw -1;
        }
        // The first report element that lists the code and names a procedure.
        bool found = false;
        if (dom->MoveFirstChild() == 0) {
            do {
                // A continue inside a do-while jumps to the condition, so MoveNextSibling still
                // advances.
                if (dom->GetNodeName() != "report") continue;
                bool listed = false;
                // The code must equal a whole token of the id attribute.
                for (const auto& id : CLCHSCsvCommon::Tokenize(dom->GetAttribute("id"))) {
                    if (id == code) listed = true;
                }
                if (!listed) continue;
                m_sProcId = dom->GetAttribute("procId");
                m_sProcVR = dom->GetAttribute("procVR");
                m_sReportId = dom->GetAttribute("reportId");
                m_sReportVR = dom->GetAttribute("reportVR");
                // A listed report without a procId is not taken; its values are overwritten by the
                // next match, and the search goes on.
                found = !m_sProcId.empty();
            } while (!found && dom->MoveNextSibling() == 0);
        }
        if (!found) {
            // Discards the attributes of a listed report that had no procId.
            Clear();
            DEFINITION_LOG(kMethod, CLCHSCsvCommon::CutUtf8(std::string("定義体に対象の申請番号が存在しません。：") + code, 99).c_str());
            throw -1;
        }

        m_pReport = std::make_unique<CLCHSCsvXTXDefReport>();
        m_pReport->Initialize(m_sReportId, m_sReportVR);
        if (dom->MoveFirstChild() == 0) {
            do {
                if (dom->GetNodeName() != "item") continue;
                if (!ItemApplies(*dom, csvVersion, bundle, kMethod)) continue;
                // The unique_ptr frees the node if LocateNode refuses it; after acceptance,
                // release leaves the node to the tree.
                std::unique_ptr<CLCHSCsvXTXDefineNode> node(CLCHSCsvXTXDefineNode::CreateNode(dom.get(), rules));
                // LocateNode finds only nodes already placed, so an item must follow the item that
                // is its parent.
                if (!node || m_pReport->LocateNode(node.get()) != 0) {
                    DEFINITION_LOG(kMethod, "定義体の帳票タグ階層定義が不正です。");
                    dom->Terminate();
                    // Returns directly, so this failure is logged without the generic message.
                    return -1;
                }
                node.release();
            } while (dom->MoveNextSibling() == 0);
        }
        dom->Terminate();
        return 0;
    } catch (...) {
        dom->Terminate();
        DEFINITION_LOG(kMethod, kUnexpected);
        return -1;
    }
}

long CLCHSCsvDefinition::ValidateCsv(const CLCHSCsvFile* file) {
    static const char kMethod[] = "CLCHSCsvDefinition::ValidateCsv";
    if (!file || !m_pReport) {
        DEFINITION_LOG(kMethod, "引数エラー。CSVチェックに必要な情報が準備されていません。");
        throw -1;
    }
    try {
        long result = 0;
        // Invalid records are skipped; checking goes on after a failing record, so every valid
        // record is checked.
        for (long record = 0; record < file->GetRecordCount(); ++record) {
            if (!file->IsValidRecord(record)) continue;
            if (m_pReport->ValidateCsv(file, record) != 0) result = -1;
        }
        return result;
    } catch (...) {
        DEFINITION_LOG(kMethod, kUnexpected);
        throw -1;
    }
}

std::string CLCHSCsvDefinition::MakeReportToCsv(const CLCHSCsvFile* file, const CLCHSCsvITData* itData) {
    static const char kMethod[] = "CLCHSCsvDefinition::MakeReportToCsv";
    if (!file || !itData || !m_pReport) {
        DEFINITION_LOG(kMethod, "引数エラー。XTX作成に必要な情報が準備されていません。");
        throw -1;
    }
    try {
        std::string out;
        // Every record is written, valid or not; a record whose nodes produce nothing adds an
        // empty string.
        for (long record = 0; record < file->GetRecordCount(); ++record) {
            out += m_pReport->WriteNode(file, record, itData);
        }
        return out;
    } catch (...) {
        DEFINITION_LOG(kMethod, kUnexpected);
        throw -1;
    }
}

}  // namespace NORVO_LIB_NS
