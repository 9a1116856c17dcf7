#pragma once
// The rules of one thing to check, applied in order: the rules of one item of the definition
// document (its "valid" elements with their "outer" conditions) or the fixed rules of one kind of
// front-class argument.

#include <memory>
#include <vector>

#include "CLCHSCsvValidItem.h"
#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCHSCsvFile;
class CLCXDom;

// Kinds of argument check: 1 to 12 and 16.
enum CLCArgValid_t : int {
    ARGVALID_CSVPATH = 1,
    ARGVALID_XTXPATH = 2,
    ARGVALID_KUBUN = 3,
    ARGVALID_ZEIMUSHO_CD = 4,
    ARGVALID_NOZEISHA_ID = 5,
    ARGVALID_NOZEISHA_NM = 6,
    ARGVALID_NOZEISHA_ADR = 7,
    ARGVALID_DAIHYO_NM = 8,
    ARGVALID_DAIRI_ID = 9,
    ARGVALID_DAIRI_NM = 10,
    ARGVALID_DAIRI_ADR = 11,
    ARGVALID_PROCEDURE_CD = 12,
    ARGVALID_CHARACTERS = 16,
};

class CLCHSCsvValidator {
public:
    CLCHSCsvValidator();
    ~CLCHSCsvValidator();
    CLCHSCsvValidator(const CLCHSCsvValidator&) = delete;
    CLCHSCsvValidator& operator=(const CLCHSCsvValidator&) = delete;

    // From the "valid" children of the item the DOM is on; the DOM is left on the item. 0 or -1.
    int Initialize(long column, CLCXDom* dom);
    // The fixed rules of an argument kind; throws -1 for a kind that does not exist.
    int Initialize(CLCArgValid_t kind, bool flag);
    // The "outer" children of the element the DOM is on, as conditions of `item`. 0 or -1.
    int SetUpOuter(CLCXDom* dom, CLCHSCsvValidItem* item);

    // Each rule in order; the first error ends the walk with -1.
    int ValidateCsv(const CLCHSCsvFile* file, long record, long column);
    int Validate(const char* value, long record, long column);

    long GetEraComplete() const { return m_nEraComplete; }
    void SetEraComplete(long era) { m_nEraComplete = era; }
    void Clear();
    bool IsEmpty() const { return m_vItems.empty(); }

private:
    std::vector<std::unique_ptr<CLCHSCsvValidItem>> m_vItems;
    long m_nEraComplete = 0;
};

}  // namespace NORVO_LIB_NS
