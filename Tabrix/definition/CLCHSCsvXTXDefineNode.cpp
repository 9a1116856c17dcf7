/*
 * Implements the define-node tree that checks one CSV record and writes it as XML. CreateNode
 * picks a subclass from the item's type attribute and copies its attributes; LocateNode hangs each
 * node under the node whose id equals its parent attribute. ValidateCsv runs a node's validator
 * and then its children's, keeping the era the validator completed. WriteNode joins the children's
 * output after the node's own edited and escaped value and wraps both in an element named by the
 * id. The subclasses change the validation order or the output shape, and CLCHSCsvXTXDefReport is
 * the root that adds the form's attributes.
 */
#include "CLCHSCsvXTXDefineNode.h"

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSCsvEraTable.h"
#include "CLCHSCsvFile.h"
#include "CLCHSCsvITData.h"
#include "CLCHSCsvValidator.h"
#include "CLCValidResult.h"
#include "CLCXDom.h"
#include "platform/Text.h"

#define NODE_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

namespace {

// Counts UTF-16 units, so a 4-byte UTF-8 character counts as 2.
std::size_t characterCount(const std::string& text) { return platform::text::utf16Length(text); }

// The escaping applied to every value and attribute the nodes write.
std::string escape(const std::string& text) { return CLCHSCsvCommon::SpecialEncoding(text); }

// The byte length of one character of escaped text at `i` (an entity reference is one character)
// and its UTF-16 length.
std::size_t escapedCharacter(const std::string& text, std::size_t i, std::size_t* units) {
    *units = 1;
    // An '&' with a ';' no more than 8 bytes after it counts as one character: "&amp;" is 5 bytes
    // and 1 unit. A lone '&' counts as one byte.
    if (text[i] == '&') {
        std::size_t semicolon = text.find(';', i);
        if (semicolon != std::string::npos && semicolon - i <= 8) return semicolon - i + 1;
        return 1;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Width comes from the lead byte; a stray continuation byte counts as 1.
    std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (width == 4) *units = 2;
    // Clamped so a truncated sequence at the end never reads past the text.
    return i + width <= text.size() ? width : text.size() - i;
}

std::size_t escapedCount(const std::string& text) {
    std::size_t count = 0, units = 0;
    // Example: "a&amp;b" counts 3.
    for (std::size_t i = 0; i < text.size(); i += escapedCharacter(text, i, &units)) count += units;
    return count;
}

// The first `max` characters of escaped text, never cutting an entity reference or a character.
std::string escapedCut(const std::string& text, std::size_t max) {
    std::size_t count = 0, units = 0, i = 0;
    while (i < text.size()) {
        std::size_t width = escapedCharacter(text, i, &units);
        // Stops before a character that would pass `max`. Example: "ab&amp;c" with max 3 gives
        // "ab&amp;"; a 2-unit character at count max-1 is dropped whole.
        if (count + units > max) break;
        count += units;
        i += width;
    }
    return text.substr(0, i);
}

long numberAt(const std::vector<std::string>& list, std::size_t i) {
    // A missing position reads as 0.
    return i < list.size() ? CLCHSCsvCommon::LeadingLong(list[i]) : 0;
}

}  // namespace

CLCHSCsvXTXDefineNode::CLCHSCsvXTXDefineNode() = default;

CLCHSCsvXTXDefineNode::~CLCHSCsvXTXDefineNode() = default;

int CLCHSCsvXTXDefineNode::Initialize(CLCXDom* dom, bool rules) {
    try {
        if (!dom) return -1;
        m_sName = dom->GetAttribute("id");
        m_sParentName = dom->GetAttribute("parent");
        const long column = CLCHSCsvCommon::LeadingLong(dom->GetAttribute("column"));
        // The column attribute is 1-based: "3" gives index 2, while 0, a negative value or a
        // missing attribute gives -1, and MakeNodeValue then writes no value.
        m_nColumn = column > 0 ? column - 1 : -1;
        // Only the exact text "true" turns the flag on, here and for merge.
        m_bZeroSuppress = dom->GetAttribute("zeroSuppress") == "true";
        m_sColumns = dom->GetAttribute("columns");
        m_sValue = dom->GetAttribute("value");
        m_sMax = dom->GetAttribute("max");
        m_bMerge = dom->GetAttribute("merge") == "true";
        m_sMaxLengthH = dom->GetAttribute("maxLengthH");
        m_sMaxLengthL = dom->GetAttribute("maxLengthL");
        m_sMaxValue = dom->GetAttribute("maxValue");
        m_sReplace = dom->GetAttribute("replace");
        m_sChoice = dom->GetAttribute("choice");
        m_sDecimal = dom->GetAttribute("decimal");
        m_sDefaultValue = dom->GetAttribute("defaultValue");
        // A validator is built only when rules are requested and the item has child elements; its
        // Initialize result becomes this node's result.
        if (rules && dom->HasChild()) {
            m_pValidator = std::make_unique<CLCHSCsvValidator>();
            return m_pValidator->Initialize(m_nColumn, dom);
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

CLCHSCsvXTXDefineNode* CLCHSCsvXTXDefineNode::CreateNode(CLCXDom* dom, bool rules) {
    try {
        if (!dom) return nullptr;
        const std::string type = dom->GetAttribute("type");
        std::unique_ptr<CLCHSCsvXTXDefineNode> node;
        if (type == "Normal") node = std::make_unique<CLCHSCsvXTXDefNormal>();
        else if (type == "Kubun") node = std::make_unique<CLCHSCsvXTXDefKubun>();
        else if (type == "Empty") {
            // An Empty node writes its children only, since MakeNodeValue returns nothing when
            // output is off.
            node = std::make_unique<CLCHSCsvXTXDefineNode>();
            node->SetOutput(false);
        } else if (type == "Zip") node = std::make_unique<CLCHSCsvXTXDefZip>();
        else if (type == "Bango") node = std::make_unique<CLCHSCsvXTXDefBango>();
        else if (type == "IdRef") node = std::make_unique<CLCHSCsvXTXDefIdRef>();
        else if (type == "Merge") node = std::make_unique<CLCHSCsvXTXDefMerge>();
        else if (type == "Zeimusho") node = std::make_unique<CLCHSCsvXTXDefZeimusho>();
        else if (type == "Date") node = std::make_unique<CLCHSCsvXTXDefDate>();
        else if (type == "Date2") node = std::make_unique<CLCHSCsvXTXDefDate2>();
        else if (type == "EraComplete") node = std::make_unique<CLCHSCsvXTXDefEraComplete>();
        else {
            NODE_LOG("CLCHSCsvXTXDefineNode::CreateNode", "CSV定義ファイルエラー");
            return nullptr;
        }
        // On a failed Initialize, the unique_ptr frees the node and null is returned.
        if (node->Initialize(dom, rules) != 0) return nullptr;
        return node.release();
    } catch (...) {
        NODE_LOG("CLCHSCsvXTXDefineNode::CreateNode", "想定外エラーが発生しました。");
        return nullptr;
    }
}

int CLCHSCsvXTXDefineNode::LocateNode(CLCHSCsvXTXDefineNode* node) {
    if (!node) return -1;
    // Top-level items name the report id as their parent, since the root's name is the reportId.
    if (node->GetParentName() == m_sName) {
        m_vChildren.emplace_back(node);
        return 0;
    }
    // The search is depth-first from the newest child, so with duplicate ids the most recently
    // placed match wins.
    for (auto it = m_vChildren.rbegin(); it != m_vChildren.rend(); ++it) {
        if ((*it)->LocateNode(node) == 0) return 0;
    }
    // -1 when no node in this subtree has the parent's name.
    return -1;
}

int CLCHSCsvXTXDefineNode::ValidateCsv(const CLCHSCsvFile* file, long record) {
    if (!file) throw -1;
    int result = 0;
    if (m_pValidator) {
        if (m_pValidator->ValidateCsv(file, record, -1) != 0) {
            result = -1;
        } else {
            // The era is updated only when the rules passed.
            m_nEraComplete = m_pValidator->GetEraComplete();
        }
    }
    // Children are checked even after this node failed; any failure makes the result -1.
    for (const auto& child : m_vChildren) {
        if (child->ValidateCsv(file, record) != 0) result = -1;
    }
    return result;
}

// Children first; this node's rules run only when all of them passed, on the column the caller
// gives.
int CLCHSCsvXTXDefineNode::ValidateChildrenThenRules(const CLCHSCsvFile* file, long record, long column) {
    if (!file) throw -1;
    bool failed = false;
    for (const auto& child : m_vChildren) {
        if (child->ValidateCsv(file, record) != 0) failed = true;
    }
    if (failed) return -1;
    if (m_pValidator) {
        if (m_pValidator->ValidateCsv(file, record, column) != 0) return -1;
        m_nEraComplete = m_pValidator->GetEraComplete();
    }
    return 0;
}

std::string CLCHSCsvXTXDefineNode::JoinChildren(const CLCHSCsvFile* file, long record) {
    std::string joined;
    for (const auto& child : m_vChildren) {
        std::string text = child->WriteNode(file, record);
        // For a merge node, the value attribute is the separator between non-empty parts. Example:
        // children "A", "" and "B" with value "-" give "A-B".
        if (m_bMerge && !joined.empty() && !text.empty()) joined += escape(m_sValue);
        joined += text;
    }
    return joined;
}

std::string CLCHSCsvXTXDefineNode::Element(const std::string& content) const {
    std::string out;
    // 5 covers the '<', '>', "</" and '>' around the name, which is written unescaped.
    out.reserve(content.size() + 2 * m_sName.size() + 5);
    out += '<';
    out += m_sName;
    out += '>';
    out += content;
    out += "</";
    out += m_sName;
    out += '>';
    return out;
}

std::string CLCHSCsvXTXDefineNode::EditedValue(const CLCHSCsvFile* file, long record) {
    std::string value = file->GetItem(record, m_nColumn);
    // Leading zeros are removed except on merge nodes; "000" becomes "" and later takes the
    // default value.
    if (m_bZeroSuppress && !m_bMerge) value.erase(0, value.find_first_not_of('0'));

    // With numbers a and b, a value of at least a characters keeps its first b. Example: "5 3"
    // turns "abcdef" into "abc".
    if (!m_sMaxLengthH.empty()) {
        const auto n = CLCHSCsvCommon::Tokenize(m_sMaxLengthH);
        const long a = numberAt(n, 0), b = numberAt(n, 1);
        if (b >= 0 && static_cast<long>(characterCount(value)) >= a) value = CLCHSCsvCommon::Characters(value, 0, b);
    }
    if (!m_sMaxLengthL.empty()) {
        const auto n = CLCHSCsvCommon::Tokenize(m_sMaxLengthL);
        const long a = numberAt(n, 0), b = numberAt(n, 1);
        const long count = static_cast<long>(characterCount(value));
        // Keeps the last b characters. Example: "5 3" turns "abcdef" into "def"; the b < count
        // test keeps the start from going negative.
        if (b >= 0 && count >= a && b < count) value = CLCHSCsvCommon::Characters(value, count - b, b);
    }
    // A value at or above the limit becomes the replacement. Example: "100 99" turns "150" into
    // 99. Every value is reformatted by DecimalToString, and text that does not parse reads as 0.
    if (!m_sMaxValue.empty() && !value.empty()) {
        const auto n = CLCHSCsvCommon::Tokenize(m_sMaxValue);
        const double limit = n.size() > 0 ? CLCHSCsvCommon::LeadingDouble(n[0]).value_or(0) : 0;
        const double replacement = n.size() > 1 ? CLCHSCsvCommon::LeadingDouble(n[1]).value_or(0) : 0;
        double x = CLCHSCsvCommon::LeadingDouble(value).value_or(0);
        if (limit <= x) x = replacement;
        value = CLCHSCsvCommon::DecimalToString(x);
    }
    if (!m_sReplace.empty() && !value.empty()) {
        const auto n = CLCHSCsvCommon::Tokenize(m_sReplace);
        long x = CLCHSCsvCommon::LeadingLong(value);
        // Pairs "from to": "1 2 3 4" maps 1 to 2 and 3 to 4. Other values stay but are rewritten
        // as integers ("01" gives "1"); an odd last token is ignored.
        for (std::size_t i = 0; i + 1 < n.size(); i += 2) {
            if (CLCHSCsvCommon::LeadingLong(n[i]) == x) {
                x = CLCHSCsvCommon::LeadingLong(n[i + 1]);
                break;
            }
        }
        value = std::to_string(x);
    }
    if (!m_sChoice.empty()) {
        const auto n = CLCHSCsvCommon::Tokenize(m_sChoice);
        // With "a y n", a value equal to a gives y and anything else gives n. An empty value also
        // gives n, so it never reaches the default.
        const bool yes = !value.empty() && CLCHSCsvCommon::LeadingLong(value) == numberAt(n, 0);
        value = std::to_string(numberAt(n, yes ? 1 : 2));
    }
    // With "shortest keep", a fraction of at least `shortest` characters is cut to `keep` without
    // rounding. Example: "2 1" turns "3.456" into "3.4". ".5" gives "0.5", "-.5" gives "-0.5", and
    // "7" stays "7".
    if (!m_sDecimal.empty() && !value.empty()) {
        const auto n = CLCHSCsvCommon::Tokenize(m_sDecimal);
        const long shortest = numberAt(n, 0), keep = numberAt(n, 1);
        const std::size_t dot = value.find('.');
        std::string integer = value.substr(0, dot);
        if (integer.empty() || integer == "-") integer += "0";
        if (dot == std::string::npos) {
            value = integer;
        } else {
            std::string fraction = value.substr(dot + 1);
            if (static_cast<long>(characterCount(fraction)) >= shortest && keep >= 0) {
                fraction = CLCHSCsvCommon::Characters(fraction, 0, static_cast<std::size_t>(keep));
            }
            value = integer + "." + fraction;
        }
    }
    // The default applies only when every edit left the value empty.
    if (value.empty()) value = m_sDefaultValue;
    return value;
}

std::string CLCHSCsvXTXDefineNode::MakeNodeValue(const CLCHSCsvFile* file, long record) {
    if (!m_bOutput || m_nColumn < 0) return {};
    return escape(EditedValue(file, record));
}

std::string CLCHSCsvXTXDefineNode::WriteNode(const CLCHSCsvFile* file, long record) {
    if (!file) throw -1;
    const std::string children = JoinChildren(file, record);
    const std::string value = MakeNodeValue(file, record);
    // An item with no value and no child output disappears from the form.
    if (value.empty() && children.empty()) return {};
    // A merge node returns bare text for its parent to join.
    if (m_bMerge) return value + children;
    return Element(value + children);
}

std::string CLCHSCsvXTXDefZip::WriteNode(const CLCHSCsvFile* file, long record) {
    if (!file) throw -1;
    const std::string text = file->GetItem(record, m_nColumn);
    // Needs at least 7 characters; the first 3 and the next 4 are written, so "1234567" gives zip1
    // "123" and zip2 "4567", and any further characters are dropped.
    if (characterCount(text) <= 6) return {};
    return Element("<gen:zip1>" + escape(CLCHSCsvCommon::Characters(text, 0, 3)) + "</gen:zip1><gen:zip2>" +
                   escape(CLCHSCsvCommon::Characters(text, 3, 4)) + "</gen:zip2>");
}

std::string CLCHSCsvXTXDefBango::WriteNode(const CLCHSCsvFile* file, long record) {
    if (!file) throw -1;
    const std::string text = file->GetItem(record, m_nColumn);
    const std::size_t count = characterCount(text);
    // 13 characters starting with '0' give kojinbango from the last 12; other 13-character values
    // give hojinbango; 12 give kojinbango; any other length writes nothing.
    if (count == 13 && text[0] == '0') {
        return Element("<gen:kojinbango>" + escape(CLCHSCsvCommon::Characters(text, 1, 12)) + "</gen:kojinbango>");
    }
    if (count == 13) return Element("<gen:hojinbango>" + escape(text) + "</gen:hojinbango>");
    if (count == 12) return Element("<gen:kojinbango>" + escape(text) + "</gen:kojinbango>");
    return {};
}

std::string CLCHSCsvXTXDefIdRef::WriteNode(const CLCHSCsvFile* file, long) {
    if (!file) throw -1;
    // The record is not read; the empty IDREF element is written only when the value names an id
    // CLCValidResult knows.
    if (m_sValue.empty() || !CLCValidResult::instance()->ExistID(m_sValue)) return {};
    return "<" + m_sName + " IDREF=\"" + escape(m_sValue) + "\"/>";
}

std::string CLCHSCsvXTXDefMerge::WriteNode(const CLCHSCsvFile* file, long record) {
    if (!file) throw -1;
    // Without a max attribute (-1) there is no limit. Example: max 5, children "abc" and "def",
    // value "-": "abc-def" reaches 7, is cut to "abc-d", and the remaining children are skipped.
    const long max = m_sMax.empty() ? -1 : CLCHSCsvCommon::LeadingLong(m_sMax);
    std::string joined;
    for (const auto& child : m_vChildren) {
        std::string text = child->WriteNode(file, record);
        if (!joined.empty() && !text.empty()) joined += escape(m_sValue);
        joined += text;
        if (max >= 0 && escapedCount(joined) >= static_cast<std::size_t>(max)) {
            joined = escapedCut(joined, static_cast<std::size_t>(max));
            break;
        }
    }
    // Bare text when empty, when merging, or when the node has no name.
    if (joined.empty() || m_bMerge || m_sName.empty()) return joined;
    return Element(joined);
}

int CLCHSCsvXTXDefZeimusho::ValidateCsv(const CLCHSCsvFile* file, long record) {
    // The rules run on the first child's column, or on the node's own column when it has no
    // children.
    return ValidateChildrenThenRules(file, record, m_vChildren.empty() ? m_nColumn : m_vChildren[0]->GetColumn());
}

std::string CLCHSCsvXTXDefZeimusho::WriteNode(const CLCHSCsvFile* file, long record) {
    if (!file) throw -1;
    std::string joined;
    // Children are written in reverse of their placement order.
    for (auto it = m_vChildren.rbegin(); it != m_vChildren.rend(); ++it) joined += (*it)->WriteNode(file, record);
    return joined.empty() ? joined : Element(joined);
}

int CLCHSCsvXTXDefDate::ValidateCsv(const CLCHSCsvFile* file, long record) {
    return ValidateChildrenThenRules(file, record, m_vChildren.empty() ? m_nColumn : m_vChildren[0]->GetColumn());
}

int CLCHSCsvXTXDefDate2::ValidateCsv(const CLCHSCsvFile* file, long record) {
    if (!file) throw -1;
    int result = 0;
    for (std::size_t i = 0; i < m_vChildren.size(); ++i) {
        const bool passed = m_vChildren[i]->ValidateCsv(file, record) == 0;
        if (!passed) result = -1;
        // The first child's era reaches this validator only when that child passed.
        if (i == 0 && passed && m_pValidator) m_pValidator->SetEraComplete(m_vChildren[0]->GetEraComplete());
    }
    // Unlike ValidateChildrenThenRules, the rules run even when a child failed, on the second
    // child's column when there is one.
    if (m_pValidator) {
        const long column = m_vChildren.size() > 1 ? m_vChildren[1]->GetColumn() : m_nColumn;
        if (m_pValidator->ValidateCsv(file, record, column) != 0) return -1;
        m_nEraComplete = m_pValidator->GetEraComplete();
    }
    return result;
}

long CLCHSCsvXTXDefEraComplete::EraOf(const CLCHSCsvFile* file, long record) {
    // Columns given to this helper are 1-based.
    auto at = [&](long column1) { return CLCHSCsvCommon::LeadingLong(file->GetItem(record, column1 - 1)); };
    const auto columns = CLCHSCsvCommon::Tokenize(m_sColumns);
    // Reset so that dates from a previous record never carry over.
    m_nYears = m_nYear1 = m_nMonth1 = m_nDay1 = m_nYear2 = m_nMonth2 = m_nDay2 = 0;
    m_nYear3 = m_nMonth3 = m_nDay3 = 0;
    long era = 0;
    // "columns" names three 1-based columns: a year count, then the start of two year, month and
    // day triples. The table gives an era only when the first date is complete and the second maps
    // to a row.
    if (columns.size() >= 3) {
        const long c1 = numberAt(columns, 0), c2 = numberAt(columns, 1), c3 = numberAt(columns, 2);
        m_nYears = at(c1);
        m_nYear1 = at(c2), m_nMonth1 = at(c2 + 1), m_nDay1 = at(c2 + 2);
        m_nYear2 = at(c3), m_nMonth2 = at(c3 + 1), m_nDay2 = at(c3 + 2);
        if (m_nYear1 && m_nMonth1 && m_nDay1) {
            const long row = CLCHSCsvEraTable::EraOf(m_nYear2, m_nMonth2, m_nDay2);
            if (row) era = CLCHSCsvEraTable::Classify(m_nYears, m_nYear1, m_nYear2, row).era;
        }
    }
    if (m_nColumn >= 1) {
        // m_nColumn is 0-based and `at` subtracts 1, so column="4" reads 1-based columns 4 to 6. A
        // complete date there overrides the era; column="1" gives 0 and skips this step.
        m_nYear3 = at(m_nColumn + 1), m_nMonth3 = at(m_nColumn + 2), m_nDay3 = at(m_nColumn + 3);
        if (m_nYear3 && m_nMonth3 && m_nDay3) era = CLCHSCsvEraTable::EraOf(m_nYear3, m_nMonth3, m_nDay3);
    }
    return era;
}

std::string CLCHSCsvXTXDefEraComplete::MakeNodeValue(const CLCHSCsvFile* file, long record) {
    const long era = EraOf(file, record);
    // Era 0 gives no value.
    return era ? std::to_string(era) : std::string();
}

int CLCHSCsvXTXDefReport::Initialize(const std::string& reportId, const std::string& version) {
    m_sName = reportId;
    m_sVersion = version;
    return 0;
}

std::string CLCHSCsvXTXDefReport::WriteNode(const CLCHSCsvFile* file, long record, const CLCHSCsvITData* itData) {
    if (!file) throw -1;
    // The IT section of the forms of one conversion is handed over once, not copied per form.
    CLCValidResult* results = CLCValidResult::instance();
    // Without IT data the generation is 0. The shared IT data is reset when there is none or the
    // generation changed, so the forms of one conversion reuse it.
    const unsigned long long generation = itData ? itData->Generation() : 0;
    if (!itData || results->ITDataGeneration() != generation) {
        results->SetITData(itData ? itData->SharedXml() : nullptr);
        results->SetITDataGeneration(generation);
    }
    const std::string joined = JoinChildren(file, record);
    // A record with no content produces no form.
    if (joined.empty()) return {};
    // Pages are 1-based: record 0 gives page "1" and id "<reportId>-1".
    const std::string page = std::to_string(record + 1);
    const std::string name = itData ? itData->GetITData(NOZEISHA_NM) : std::string();
    const std::string soft = itData ? itData->GetITData(SOFT_NM) : std::string();
    std::string out;
    out.reserve(joined.size() + 256);
    // sakuseiDay is today's date as yyyy-MM-dd; softNM falls back to a fixed name when the IT data
    // has none.
    out += "<" + m_sName + " VR=\"" + escape(m_sVersion) + "\" id=\"" + escape(m_sName) + "-" + page + "\" page=\"" +
           page + "\" sakuseiDay=\"" + CLCHSCsvCommon::Now("yyyy'-'MM'-'dd") + "\" sakuseiNM=\"" + escape(name) +
           "\" softNM=\"" + (soft.empty() ? std::string("web_kvxclient") : escape(soft)) + "\">";
    out += joined;
    out += "</" + m_sName + ">";
    return out;
}

}  // namespace NORVO_LIB_NS
