#pragma once
// The define nodes: one per "item" of the definition document, each naming an output element of
// the XTX form, the CSV column its value comes from, how the value is edited and the rules that
// check it. The report node is the root of one report's tree and writes one form per record.

#include <memory>
#include <string>
#include <vector>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCHSCsvFile;
class CLCHSCsvITData;
class CLCHSCsvValidator;
class CLCXDom;

class CLCHSCsvXTXDefineNode {
public:
    CLCHSCsvXTXDefineNode();
    virtual ~CLCHSCsvXTXDefineNode();
    CLCHSCsvXTXDefineNode(const CLCHSCsvXTXDefineNode&) = delete;
    CLCHSCsvXTXDefineNode& operator=(const CLCHSCsvXTXDefineNode&) = delete;

    // Reads the attributes of the item the DOM is on and, with `rules`, its rules. 0 or -1.
    virtual int Initialize(CLCXDom* dom, bool rules);
    // Runs the node's rules and its children's on the record: 0, or -1 when any failed.
    virtual int ValidateCsv(const CLCHSCsvFile* file, long record);
    // The node's XML for the record, possibly empty.
    virtual std::string WriteNode(const CLCHSCsvFile* file, long record);
    // The node's own value for the record, edited and escaped.
    virtual std::string MakeNodeValue(const CLCHSCsvFile* file, long record);

    // A node of the kind the item's "type" names, initialised; null for an unknown type or a
    // failed initialisation.
    static CLCHSCsvXTXDefineNode* CreateNode(CLCXDom* dom, bool rules);
    // Places `node` under the node its parent name names, searching this node and its children
    // from the last to the first; takes ownership on 0; -1 when no node has that name.
    int LocateNode(CLCHSCsvXTXDefineNode* node);

    const std::string& GetName() const { return m_sName; }
    const std::string& GetParentName() const { return m_sParentName; }
    long GetColumn() const { return m_nColumn; }
    const std::string& GetColumns() const { return m_sColumns; }
    const std::string& GetValue() const { return m_sValue; }
    long GetEraComplete() const { return m_nEraComplete; }
    void SetOutput(bool output) { m_bOutput = output; }
    const std::vector<std::unique_ptr<CLCHSCsvXTXDefineNode>>& Children() const { return m_vChildren; }

protected:
    // The children's texts in order; with merge on, non-empty texts are joined with the value.
    std::string JoinChildren(const CLCHSCsvFile* file, long record);
    // The column's text with zero suppression and the value edits applied, not yet escaped.
    std::string EditedValue(const CLCHSCsvFile* file, long record);
    // <name>content</name>.
    std::string Element(const std::string& content) const;
    // Children first (any failure: -1), then the rules on the column given.
    int ValidateChildrenThenRules(const CLCHSCsvFile* file, long record, long column);

    std::string m_sName;
    std::string m_sParentName;
    long m_nColumn = -1;
    bool m_bZeroSuppress = false;
    std::string m_sColumns;
    std::string m_sValue;
    std::string m_sMax;
    bool m_bMerge = false;
    long m_nEraComplete = 0;
    bool m_bOutput = true;
    std::string m_sMaxLengthH;
    std::string m_sMaxLengthL;
    std::string m_sMaxValue;
    std::string m_sReplace;
    std::string m_sChoice;
    std::string m_sDecimal;
    std::string m_sDefaultValue;
    std::vector<std::unique_ptr<CLCHSCsvXTXDefineNode>> m_vChildren;
    std::unique_ptr<CLCHSCsvValidator> m_pValidator;
};

class CLCHSCsvXTXDefNormal : public CLCHSCsvXTXDefineNode {};

class CLCHSCsvXTXDefKubun : public CLCHSCsvXTXDefineNode {};

// A postal code as "gen:zip1" (3 characters) and "gen:zip2" (the 4 after them).
class CLCHSCsvXTXDefZip : public CLCHSCsvXTXDefineNode {
public:
    std::string WriteNode(const CLCHSCsvFile* file, long record) override;
};

// A personal (12 digits) or corporate (13 digits) number.
class CLCHSCsvXTXDefBango : public CLCHSCsvXTXDefineNode {
public:
    std::string WriteNode(const CLCHSCsvFile* file, long record) override;
};

// An empty element referring by "IDREF" to an element of the IT section.
class CLCHSCsvXTXDefIdRef : public CLCHSCsvXTXDefineNode {
public:
    std::string WriteNode(const CLCHSCsvFile* file, long record) override;
};

// The children's values joined with the value between them, cut at "max" characters.
class CLCHSCsvXTXDefMerge : public CLCHSCsvXTXDefineNode {
public:
    std::string WriteNode(const CLCHSCsvFile* file, long record) override;
};

// A tax office: the children from the last to the first.
class CLCHSCsvXTXDefZeimusho : public CLCHSCsvXTXDefineNode {
public:
    int ValidateCsv(const CLCHSCsvFile* file, long record) override;
    std::string WriteNode(const CLCHSCsvFile* file, long record) override;
};

// A four-column era date.
class CLCHSCsvXTXDefDate : public CLCHSCsvXTXDefineNode {
public:
    int ValidateCsv(const CLCHSCsvFile* file, long record) override;
};

// A three-column date whose era the first child completes.
class CLCHSCsvXTXDefDate2 : public CLCHSCsvXTXDefineNode {
public:
    int ValidateCsv(const CLCHSCsvFile* file, long record) override;
};

// The era code of dates written without one.
class CLCHSCsvXTXDefEraComplete : public CLCHSCsvXTXDefineNode {
public:
    std::string MakeNodeValue(const CLCHSCsvFile* file, long record) override;

    // The era code found for the record, 0 for none.
    long EraOf(const CLCHSCsvFile* file, long record);

private:
    long m_nYears = 0;
    long m_nYear1 = 0, m_nMonth1 = 0, m_nDay1 = 0;
    long m_nYear2 = 0, m_nMonth2 = 0, m_nDay2 = 0;
    long m_nYear3 = 0, m_nMonth3 = 0, m_nDay3 = 0;
};

// The root of a report's tree: one form per record.
class CLCHSCsvXTXDefReport : public CLCHSCsvXTXDefineNode {
public:
    using CLCHSCsvXTXDefineNode::Initialize;
    using CLCHSCsvXTXDefineNode::WriteNode;
    int Initialize(const std::string& reportId, const std::string& version);
    std::string WriteNode(const CLCHSCsvFile* file, long record, const CLCHSCsvITData* itData);

    const std::string& GetVersion() const { return m_sVersion; }

private:
    std::string m_sVersion;
};

}  // namespace NORVO_LIB_NS
