#pragma once
// The tax-office list (the resource "TaxOffices.xml"), loaded once for the life of the process:
// does an office code exist, and does a name belong to a code. Only offices of type "5" count.

#include <map>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCHSCsvTaxOffices {
public:
    static CLCHSCsvTaxOffices* instance();
    static void destroy();

    ~CLCHSCsvTaxOffices();

    // Loads the list once; later calls do nothing while it is loaded. Throws -1 on failure,
    // leaving no list.
    void Initialize();
    // Both throw -1 before the list is loaded.
    bool IsExistCode(const std::string& code) const;
    // The first office of the code decides; its name must be equal byte for byte.
    bool IsValidName(const std::string& code, const std::string& name) const;

private:
    CLCHSCsvTaxOffices() = default;

    bool m_bLoaded = false;
    // Code to the name of its first office of type "5", made once from the document, which is
    // not kept.
    std::map<std::string, std::string> m_mapOffices;
};

}  // namespace NORVO_LIB_NS
