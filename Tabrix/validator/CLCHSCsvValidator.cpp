/*
 * Builds an ordered list of rule items and runs them over one value or one CSV cell. The list
 * comes either from the "valid" children of the definition node the DOM is on, with their nested
 * "outer" conditions built recursively by SetUpOuter, or from the kArgRules rows of one argument
 * kind. Both Initialize overloads clear the earlier list before building. Both validation walks
 * stop at the first -1. ValidateCsv also threads the era completion through the items: each item
 * receives the value the previous one left, so an era rule can hand its era to later date rules.
 */
#include "CLCHSCsvValidator.h"

#include <string>

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCXDom.h"

// Each log line carries the calling file name and line, the method name passed and the message.
#define VALIDATOR_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

namespace {

// One row of the fixed argument rules, with kind matching CLCArgValid_t. The name, value, min, max
// and message go to CreateItem unchanged.
struct ArgRule {
    int kind;
    const char* name;
    const char* value;
    const char* min;
    const char* max;
    CLCHSCsvMessage_t message;
    const char* condition;  // a rule on the same value under which this one applies, or null
};

// Per kind, the rules in order.
const ArgRule kArgRules[] = {
    {1, "exist", "", "", "", MSG_NONE, nullptr},
    {1, "extension", ".txt .TXT .csv .CSV", "", "", MSG_NONE, nullptr},
    {1, "existpath", "file", "", "", MSG_NONE, nullptr},
    {2, "exist", "", "", "", MSG_NONE, nullptr},
    {2, "extension", ".xtx .XTX", "", "", MSG_NONE, nullptr},
    {2, "existpath", "dir", "", "", MSG_NONE, nullptr},
    {3, "exist", "", "", "", MSG_NONE, nullptr},
    {3, "range", "", "1", "5", MSG_NONE, nullptr},
    {4, "exist", "", "", "", MSG_NONE, nullptr},
    {4, "number", "", "", "", MSG_NONE, nullptr},
    {4, "length", "5", "", "", MSG_NONE, nullptr},
    {4, "taxoffice", "", "", "", MSG_NONE, nullptr},
    {5, "exist", "", "", "", MSG_NONE, nullptr},
    {5, "number", "", "", "", MSG_NONE, nullptr},
    {5, "length", "16", "", "", MSG_NONE, nullptr},
    {6, "exist", "", "", "", MSG_NONE, nullptr},
    {6, "charlength", "", "", "30", MSG_NONE, nullptr},
    {6, "etxstring", "", "", "", MSG_NONE, nullptr},
    {7, "exist", "", "", "", MSG_NONE, nullptr},
    {7, "charlength", "", "", "100", MSG_NONE, nullptr},
    {7, "etxstring", "", "", "", MSG_NONE, nullptr},
    {8, "charlength", "", "", "30", MSG_NONE, "exist"},
    {8, "etxstring", "", "", "", MSG_NONE, "exist"},
    {9, "number", "", "", "", MSG_NONE, "exist"},
    {9, "length", "16", "", "", MSG_NONE, "exist"},
    {10, "charlength", "", "", "30", MSG_NONE, "exist"},
    {10, "etxstring", "", "", "", MSG_NONE, "exist"},
    {11, "charlength", "", "", "100", MSG_NONE, "exist"},
    {11, "etxstring", "", "", "", MSG_NONE, "exist"},
    {12, "contain", "PHS0051", "", "", MSG_HE70010E, nullptr},
    {16, "etxstring", "", "", "", MSG_HE70006E, nullptr},
};

}  // namespace

CLCHSCsvValidator::CLCHSCsvValidator() = default;

CLCHSCsvValidator::~CLCHSCsvValidator() = default;

// The items are held by unique_ptr, so clearing the vector deletes each of them.
void CLCHSCsvValidator::Clear() { m_vItems.clear(); }

// A null DOM returns -1 without clearing the current rules. Items are built for `column`, and a
// failure stops the walk but keeps the items already pushed.
int CLCHSCsvValidator::Initialize(long column, CLCXDom* dom) {
    static const char kMethod[] = "CLCHSCsvValidator::Initialize";
    if (!dom) {
        VALIDATOR_LOG(kMethod, "引数エラー。定義体のDOMが存在しません。");
        return -1;
    }
    Clear();
    try {
        // With no children nothing was descended into, so the method returns without MoveParent
        // and leaves an empty validator.
        if (dom->MoveFirstChild() != 0) return 0;
        int result = 0;
        do {
            // In a do-while, continue jumps to the loop condition, so a non-"valid" node is
            // skipped and the walk still moves to the next sibling.
            if (dom->GetNodeName() != "valid") continue;
            const std::string id = dom->GetAttribute("id");
            const std::string value = dom->GetAttribute("value");
            const std::string min = dom->GetAttribute("min");
            const std::string max = dom->GetAttribute("max");
            // LeadingLong takes the number at the start of the "column" attribute. It becomes
            // CreateItem's last argument, while the item's own column is the `column` passed in.
            const long reference = CLCHSCsvCommon::LeadingLong(dom->GetAttribute("column"));
            const std::string errColumn = dom->GetAttribute("errcolumn");
            const std::string code = dom->GetAttribute("message");
            const CLCHSCsvMessage_t message = HSMsgIdOfCode(code.c_str());
            // The item stays under unique_ptr until it is pushed, so a failure in SetUpOuter frees
            // it.
            std::unique_ptr<CLCHSCsvValidItem> item(CLCHSCsvValidItem::CreateItem(
                column, id.c_str(), value.c_str(), min.c_str(), max.c_str(), message, reference));
            if (!item) {
                VALIDATOR_LOG(kMethod, "チェックアイテムが作成できません。");
                result = -1;
                break;
            }
            // The error column is set only when the attribute is present, so other items keep
            // whatever CreateItem gave them.
            if (!errColumn.empty()) item->SetErrColumn(errColumn);
            // SetUpOuter descends into this element and climbs back to it, so the sibling walk
            // continues from the same node.
            result = SetUpOuter(dom, item.get());
            if (result != 0) break;
            m_vItems.push_back(std::move(item));
        } while (dom->MoveNextSibling() == 0);
        // This runs whether the loop ended by break or ran out of siblings, so the DOM is back on
        // the item the caller had it on.
        if (dom->MoveParent() != 0) {
            VALIDATOR_LOG(kMethod, "定義体のDOM操作に失敗しました。");
            return -1;
        }
        return result;
    } catch (...) {
        VALIDATOR_LOG(kMethod, "validateの初期処理中にエラーが発生しました。");
        return -1;
    }
}

// An outer's "column" is 1-based in the definition and becomes 0-based here, so column="3" builds
// a condition on column index 2. A missing, zero or negative column skips the element. Outers
// carry no message and a reference of 0, and each may have outers of its own.
int CLCHSCsvValidator::SetUpOuter(CLCXDom* dom, CLCHSCsvValidItem* item) {
    static const char kMethod[] = "CLCHSCsvValidator::SetUpOuter";
    if (dom->MoveFirstChild() != 0) return 0;
    int result = 0;
    do {
        if (dom->GetNodeName() != "outer") continue;
        const long column = CLCHSCsvCommon::LeadingLong(dom->GetAttribute("column"));
        if (column <= 0) continue;
        const std::string id = dom->GetAttribute("id");
        const std::string value = dom->GetAttribute("value");
        const std::string min = dom->GetAttribute("min");
        const std::string max = dom->GetAttribute("max");
        std::unique_ptr<CLCHSCsvValidItem> outer(CLCHSCsvValidItem::CreateItem(
            column - 1, id.c_str(), value.c_str(), min.c_str(), max.c_str(), MSG_NONE, 0));
        if (!outer) {
            VALIDATOR_LOG(kMethod, "外部条件アイテムが作成できません。");
            result = -1;
            break;
        }
        // The outer's own conditions are built before it is attached, so a failure anywhere below
        // abandons it whole.
        result = SetUpOuter(dom, outer.get());
        if (result != 0) break;
        // release hands the pointer over only after setup succeeded; until then the unique_ptr
        // would delete it.
        item->AddOuterItem(outer.release());
    } while (dom->MoveNextSibling() == 0);
    if (dom->MoveParent() != 0) {
        VALIDATOR_LOG(kMethod, "定義体のDOM操作に失敗しました。");
        return -1;
    }
    return result;
}

// The bool is not read. Rows are taken in table order with column -1. A row with a condition gets
// its own condition item as an outer; kind 9, for example, checks number and length 16 under an
// "exist" condition.
int CLCHSCsvValidator::Initialize(CLCArgValid_t kind, bool) {
    static const char kMethod[] = "CLCHSCsvValidator::Initialize";
    try {
        Clear();
        // Kinds 13 to 15 have no rows and are refused here, rather than yielding an empty
        // validator.
        if (!((kind >= 1 && kind <= 12) || kind == 16)) {
            VALIDATOR_LOG(kMethod, "存在しない引数チェックタイプが指定されました。");
            throw -1;
        }
        for (const ArgRule& row : kArgRules) {
            if (row.kind != kind) continue;
            std::unique_ptr<CLCHSCsvValidItem> item(
                CLCHSCsvValidItem::CreateItem(-1, row.name, row.value, row.min, row.max, row.message, 0));
            if (!item) {
                VALIDATOR_LOG(kMethod, "チェックアイテムが作成できません。");
                throw -1;
            }
            if (row.condition) {
                CLCHSCsvValidItem* outer = CLCHSCsvValidItem::CreateItem(-1, row.condition, "", "", "", MSG_NONE, 0);
                if (!outer) {
                    VALIDATOR_LOG(kMethod, "外部条件アイテムが作成できません。");
                    throw -1;
                }
                item->AddOuterItem(outer);
            }
            m_vItems.push_back(std::move(item));
        }
        return 0;
    } catch (...) {
        Clear();
        VALIDATOR_LOG(kMethod, "validateの初期処理中にエラーが発生しました。");
        throw -1;
    }
}

// A null file throws instead of returning. The result is the last item's answer, or 0 with no
// items. On -1 the walk stops before reading that item's era, so m_nEraComplete keeps the value
// from the item before it.
int CLCHSCsvValidator::ValidateCsv(const CLCHSCsvFile* file, long record, long column) {
    if (!file) {
        VALIDATOR_LOG("CLCHSCsvValidator::ValidateCsv", "引数エラー。CSV格納情報が不正です。");
        throw -1;
    }
    int answer = 0;
    for (const auto& item : m_vItems) {
        item->SetEraComplete(m_nEraComplete);
        answer = item->ValidateCsv(file, record, column);
        if (answer == -1) return -1;
        m_nEraComplete = item->GetEraComplete();
    }
    return answer;
}

// Same walk without the era completion: it returns the last item's answer, 0 when empty, and -1 at
// the first failing item.
int CLCHSCsvValidator::Validate(const char* value, long record, long column) {
    int answer = 0;
    for (const auto& item : m_vItems) {
        answer = item->Validate(value, record, column);
        if (answer == -1) return -1;
    }
    return answer;
}

}  // namespace NORVO_LIB_NS
