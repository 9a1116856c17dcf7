#pragma once
// The values of the IT section that the page sends for a conversion, and the XML pieces the XTX
// writer inserts. A slot with an argument check stores only a value that passes it.

#include <memory>
#include <string>

#include "CLCHSCsvValidator.h"
#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

enum CLCHSCsvITData_t : int {
    ITDATA_NONE = 0,
    ZEIMUSHO = 1,
    ZEIMUSHO_CD = 2,
    NOZEISHA_ID = 3,
    NOZEISHA_NM = 4,
    NOZEISHA_ADR = 5,
    DAIHYO_NM = 6,
    DAIRI_ID = 7,
    DAIRI_NM = 8,
    DAIRI_ADR = 9,
    TETSUZUKI = 10,
    PROCEDURE_CD = 11,
    IT_XML = 12,      // the IT section from the page
    GOKEI_DATA = 13,  // the totals table
    TENPU_DATA = 14,  // the attachment XML
    SOFT_NM = 15,     // the software name
    ITDATA_COUNT = 16,
};

struct CLCDataValid_t {
    std::shared_ptr<const std::string> value;  // null: empty; shared by the tables of one conversion
    std::unique_ptr<CLCHSCsvValidator> validator;
};

struct CLCITDataDef {
    CLCHSCsvITData_t slot;
    const char* element;    // null: no element
    const char* attribute;  // null: the element's text
    int checkKind;          // CLCArgValid_t, 0 for none
    long record;            // handed to the check
    long column;
};

// Per slot, 0 to 15.
extern const CLCITDataDef ITDataTable[ITDATA_COUNT];

class CLCHSCsvITData {
public:
    CLCHSCsvITData();
    ~CLCHSCsvITData();

    // Empties every slot and makes the validators of the slots that have a check.
    void Initialize(bool flag);
    // 0 when stored; the check's nonzero answer (the slot keeps its value) or -1 for a slot that
    // does not exist.
    int SetITData(int slot, const char* value);
    // The same text for several tables: stored once.
    int SetITData(int slot, std::shared_ptr<const std::string> value);
    std::string GetITData(int slot) const;
    // The IT section XML (slot 12) as stored.
    const std::string& GetXml() const { return Text(IT_XML); }
    // The same text, to keep without copying it (null when empty).
    std::shared_ptr<const std::string> SharedXml() const { return m_aData[IT_XML].value; }
    // Changes with every change of the values; unique among all objects of the process.
    unsigned long long Generation() const { return m_nGeneration; }
    bool IsPublic() const { return m_bFlag; }

private:
    // 0 when `value` may go into the slot, as SetITData answers otherwise.
    int Check(int slot, const char* value);
    const std::string& Text(int slot) const;

    CLCDataValid_t m_aData[ITDATA_COUNT];
    bool m_bFlag = false;
    unsigned long long m_nGeneration;
};

}  // namespace NORVO_LIB_NS
