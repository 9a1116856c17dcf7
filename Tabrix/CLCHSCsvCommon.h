#pragma once
// Small shared pieces of the CSV library: the report header table and the common functions.

#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

struct CLCHSRepOder {
    const char* reportId;
    const char* dataIdCode;
    bool numberFormat;
};

// Each report id with the data-id codes of its CSV files, in this order; the row with an empty
// report id ends it. The converter's table from code to report id is made from these rows.
extern const CLCHSRepOder CLCHSRepOderTable[9];

// The row of a data-id code; null when no row has it.
const CLCHSRepOder* FindRepOderByCode(const std::string& code);

class CLCHSCsvCommon {
public:
    // Resource ids of LoadResoucePath.
    static constexpr int kDefineResourceId = 202;
    static constexpr int kTaxOfficesResourceId = 203;

    // "&", "<", ">", "'" and the double quote as their entity references.
    static std::string SpecialEncoding(const std::string& text);
    // 202: the definition document, 203: the tax-office document; "" for any other id.
    static std::string LoadResoucePath(int id, const char* type);
    static std::string StringTrim(const std::string& text);
    // Fixed notation with six decimals, trailing zeros and a trailing point removed, whatever
    // the locale.
    static std::string DecimalToString(double value);
    static std::string Now(const char* format);
};

}  // namespace NORVO_LIB_NS
