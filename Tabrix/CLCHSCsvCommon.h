#pragma once
// Small shared pieces of the CSV library: the report header table and the common functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // White space and newlines taken from both ends, as the platform trims.
    static std::string StringTrim(std::string_view text);
    // Fixed notation with six decimals, trailing zeros and a trailing point removed, whatever
    // the locale.
    static std::string DecimalToString(double value);
    static std::string Now(const char* format);
    // The parts of a list separated by blanks, a run of blanks separating as one; no empty parts.
    // Every list of the definition document and of the rules is read with it.
    static std::vector<std::string> Tokenize(const std::string& text);
    // The decimal integer a text begins with (after blanks, with a sign), 0 when it begins with none.
    static long LeadingLong(const std::string& text);
    // The decimal number a text begins with (after blanks, with a sign, a fraction and an
    // exponent), read whatever the locale; nullopt when it begins with none or is not finite.
    // `whole` asks that nothing follow the number.
    static std::optional<double> LeadingDouble(const std::string& text, bool whole = false);
    // Characters (UTF-16 units) [start, start + length) of a text, clipped to its end; "" when
    // `start` is at or past the end. Never half a character.
    static std::string Characters(const std::string& text, std::size_t start, std::size_t length);
    // At most `limit` bytes of a text, cut before a character so that it stays UTF-8.
    static std::string CutUtf8(std::string text, std::size_t limit);
};

}  // namespace NORVO_LIB_NS
