// The rules on one value.
#include <cstdlib>
#include <cstring>
#include <string>

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSCsvFile.h"
#include "CLCHSCsvTaxOffices.h"
#include "CLCHSCsvValidRules.h"
#include "CLCMacOSNative.h"
#include "CLCValidResult.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

using Units = std::u16string;

// An inclusive range of UTF-16 code units.
struct UnitRange {
    char16_t first;
    char16_t last;
};

// A linear scan; true when any range holds the unit.
bool inRanges(char16_t u, const UnitRange* ranges, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (ranges[i].first <= u && u <= ranges[i].last) return true;
    }
    return false;
}

// The value as UTF-16 units; text that is not UTF-8 has none (and fails every character rule).
std::optional<Units> units(const char* value) { return platform::text::toUtf16(value); }

// True only for whole, case-sensitive equality with an entry.
bool inList(const std::string& value, const std::vector<std::string>& list) {
    for (const auto& entry : list) {
        if (entry == value) return true;
    }
    return false;
}

// Characters as CLCMacOSNative counts them, not bytes.
long characterCount(const char* value) { return static_cast<long>(CLCMacOSNative::getCharacterLength(value)); }

}  // namespace

// Missing and empty text both fail.
int CLCHSCsvValidExist::_validate(const char* value) { return value && *value ? 0 : MSG_HE70001E; }

// Passes only missing or empty text.
int CLCHSCsvValidEmpty::_validate(const char* value) { return !value || !*value ? 0 : MSG_HE70005E; }

// Checks byte by byte for ASCII letters, digits, space and hyphen, so every byte of a multibyte
// UTF-8 character fails. Missing and empty text pass.
int CLCHSCsvValidAlnum::_validate(const char* value) {
    if (!value) return 0;
    for (const char* p = value; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-';
        if (!ok) return MSG_HE70006E;
    }
    return 0;
}

// An integer in decimal: an optional sign and digits only.
int CLCHSCsvValidNumber::_validate(const char* value) {
    // Empty text passes. A lone sign fails, so "-" is MSG_HE70004E, while "+12" passes and "1.5"
    // fails.
    if (!value || !*value) return 0;
    const char* p = value;
    if (*p == '+' || *p == '-') ++p;
    if (!*p) return MSG_HE70004E;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return MSG_HE70004E;
    }
    return 0;
}

// A decimal number, fraction and exponent allowed; no hexadecimal, infinity or NaN.
int CLCHSCsvValidNumerical::_validate(const char* value) {
    if (!value || !*value) return 0;
    return CLCHSCsvCommon::LeadingDouble(value, true) ? 0 : MSG_HE70004E;
}

int CLCHSCsvValidLength::_validate(const char* value) {
    if (!value) return 0;
    const long count = characterCount(value);
    // Tokens are allowed exact counts and any match passes; tokens 3 and 5 reject a four-character
    // value. With no tokens, m_sMax is a required upper bound.
    const auto counts = CLCHSCsvCommon::Tokenize(m_sValue);
    if (counts.empty()) {
        if (m_sMax.empty()) DefinitionError();
        return count <= CLCHSCsvCommon::LeadingLong(m_sMax) ? 0 : MSG_HE70008E;
    }
    for (const auto& c : counts) {
        if (count == CLCHSCsvCommon::LeadingLong(c)) return 0;
    }
    return MSG_HE70008E;
}

namespace {

// An exact count in the parameter wins over max; only without it is max required.
int charLength(const char* value, const std::string& exact, const std::string& max) {
    if (!value) return 0;
    const long count = characterCount(value);
    if (!exact.empty()) return count == CLCHSCsvCommon::LeadingLong(exact) ? 0 : MSG_HE70007E;
    if (max.empty()) {
        CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, "CLCHSCsvValidCharlength::_validate",
                                "定義体パラメータ指定エラー。");
        throw -1;
    }
    return count <= CLCHSCsvCommon::LeadingLong(max) ? 0 : MSG_HE70007E;
}

}  // namespace

int CLCHSCsvValidCharlength::_validate(const char* value) { return charLength(value, m_sValue, m_sMax); }

int CLCHSCsvValidCharNum::_validate(const char* value) { return charLength(value, m_sValue, m_sMax); }

int CLCHSCsvValidHankaku::_validate(const char* value) {
    if (!value) return 0;
    // Text that is not UTF-8 fails.
    auto u = units(value);
    if (!u) return MSG_HE80002E;
    static const char16_t kExcluded[] = {0x00A7, 0x00A8, 0x00B0, 0x00B1, 0x00B4, 0x00B6, 0x00D7, 0x00F7};
    // Each unit must be at most 0xFF or in 0xFF61–0xFF9F. It must also not be below 0x20 other
    // than tab, nor one of the eight listed units.
    for (char16_t c : *u) {
        if (!(c <= 0x00FF || (c >= 0xFF61 && c <= 0xFF9F))) return MSG_HE80002E;
        // Control characters cannot go into the document (a tab can).
        if (c < 0x20 && c != '\t') return MSG_HE80002E;
        for (char16_t x : kExcluded) {
            if (c == x) return MSG_HE80002E;
        }
    }
    return 0;
}

int CLCHSCsvValidMultibyte::_validate(const char* value) {
    if (!value) return 0;
    return CLCMacOSNative::isAllMultiByteString(value) ? 0 : MSG_HE99999E;
}

// Two checks run: every character must be multibyte by CLCMacOSNative, then every unit must be one
// of four single units or in 0x30A1–0x30F6. Either failure answers MSG_HE70003E.
int CLCHSCsvValidMultikana::_validate(const char* value) {
    if (!value) return 0;
    if (!CLCMacOSNative::isAllMultiByteString(value)) return MSG_HE70003E;
    auto u = units(value);
    if (!u) return MSG_HE70003E;
    for (char16_t c : *u) {
        bool ok = c == 0x3000 || c == 0x309B || c == 0x309C || (c >= 0x30A1 && c <= 0x30F6) || c == 0x30FC;
        if (!ok) return MSG_HE70003E;
    }
    return 0;
}

int CLCHSCsvValidEtxstring::_validate(const char* value) {
    if (!value) return 0;
    // Every unit must lie in one of these ranges. Surrogate units are in none of them, so a
    // character outside the basic plane fails.
    static const UnitRange kAllowed[] = {
        {0x0009, 0x0009}, {0x000D, 0x000D}, {0x0020, 0x007E}, {0x00A0, 0x00FF}, {0x0370, 0x04FF},
        {0x2000, 0x206F}, {0x2150, 0x21FF}, {0x2200, 0x22FF}, {0x2460, 0x24FF}, {0x2500, 0x257F},
        {0x25A0, 0x25FF}, {0x3000, 0x303F}, {0x3040, 0x309F}, {0x30A0, 0x30FF}, {0x3200, 0x33FF},
        {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0xFF00, 0xFF65}, {0xFFA0, 0xFFEF},
    };
    auto u = units(value);
    if (!u) return MSG_HE70006E;
    for (char16_t c : *u) {
        if (!inRanges(c, kAllowed, std::size(kAllowed))) return MSG_HE70006E;
    }
    return 0;
}

// Each byte of the value must equal the first byte of some token. A longer token counts only by
// its first byte, and a multibyte character is checked byte by byte. An empty list throws even
// when the value is missing.
int CLCHSCsvValidCharData::_validate(const char* value) {
    const auto list = CLCHSCsvCommon::Tokenize(m_sValue);
    if (list.empty()) DefinitionError();
    if (!value) return 0;
    for (const char* p = value; *p; ++p) {
        bool found = false;
        for (const auto& entry : list) {
            if (entry[0] == *p) {
                found = true;
                break;
            }
        }
        if (!found) return MSG_HE70006E;
    }
    return 0;
}

// The value must equal a whole token; a missing value fails.
int CLCHSCsvValidContain::_validate(const char* value) {
    const auto list = CLCHSCsvCommon::Tokenize(m_sValue);
    if (list.empty()) DefinitionError();
    return value && inList(value, list) ? 0 : MSG_HE70009E;
}

// A value equal to a token fails with MSG_HE99999E; a missing value passes.
int CLCHSCsvValidExcept::_validate(const char* value) {
    const auto list = CLCHSCsvCommon::Tokenize(m_sValue);
    if (list.empty()) DefinitionError();
    return value && inList(value, list) ? MSG_HE99999E : 0;
}

int CLCHSCsvValidExtension::_validate(const char* value) {
    const auto list = CLCHSCsvCommon::Tokenize(m_sValue);
    if (list.empty()) DefinitionError();
    if (!value) return MSG_HE70015E;
    // The text from the last dot, dot included, is matched, so "a.tar.gz" is checked as ".gz". A
    // token matches only when it is written with its dot, and a value with no dot fails.
    const char* dot = std::strrchr(value, '.');
    return dot && inList(dot, list) ? 0 : MSG_HE70015E;
}

int CLCHSCsvValidExistpath::_validate(const char* value) {
    // m_sValue chooses between a file check and a directory check; anything else throws.
    const bool file = m_sValue == "file";
    if (!file && m_sValue != "dir") DefinitionError();
    if (!value || !*value) return MSG_HE70001E;
    // A file must exist, be readable and be larger than zero bytes, tested in that order, so the
    // first failure decides the message.
    if (file) {
        if (!CLCMacOSNative::pathFileExists(value)) return MSG_HE70013E;
        if (!CLCMacOSNative::pathFileIsRead(value)) return MSG_HE70014E;
        if (CLCMacOSNative::getFileSize(value) <= 0) return MSG_HE70024E;
        return 0;
    }
    return CLCMacOSNative::pathDirectoryExists(value) ? 0 : MSG_HE70010E;
}

int CLCHSCsvValidDigit::_validate(const char* value) {
    if (!value) return 0;
    // Only digits, signs and dots are allowed, checked before any limit.
    for (const char* p = value; *p; ++p) {
        char c = *p;
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return MSG_HE70010E;
    }
    // m_sValue written as i.f sets the most integer and fraction digits, and 0 or a missing part
    // leaves that side unlimited. Example with "3.2": 123.45 passes, while 1234.5 and 1.234 fail.
    if (m_sValue.empty()) return 0;
    const std::string text(value);
    const std::size_t dot = m_sValue.find('.');
    const long integerDigits = CLCHSCsvCommon::LeadingLong(m_sValue.substr(0, dot));
    const long fractionDigits = dot == std::string::npos ? 0 : CLCHSCsvCommon::LeadingLong(m_sValue.substr(dot + 1));
    const std::size_t point = text.find('.');
    // The integer part is counted as std::to_string writes its leading number, not as it was
    // typed.
    const std::string integer = std::to_string(CLCHSCsvCommon::LeadingLong(text.substr(0, point)));
    if (integerDigits > 0 && static_cast<long>(integer.size()) > integerDigits) return MSG_HE70009E;
    // Every character after the first dot counts as a fraction digit.
    if (fractionDigits > 0 && point != std::string::npos &&
        static_cast<long>(text.size() - point - 1) > fractionDigits) {
        return MSG_HE70009E;
    }
    return 0;
}

int CLCHSCsvValidDigitEquality::_validate(const char* value) {
    // m_sValue lists 1-based byte positions. With m_sMax set, the byte at each position must equal
    // m_sMax's first byte; otherwise it must differ from m_sMin's first. Example: position 3 with
    // max "-" passes "12-4" and fails "1234". A position past the end fails.
    const auto positions = CLCHSCsvCommon::Tokenize(m_sValue);
    if (positions.empty()) DefinitionError();
    if (m_sMax.empty() && m_sMin.empty()) DefinitionError();
    if (!value) return 0;
    const long length = static_cast<long>(std::strlen(value));
    for (const auto& position : positions) {
        const long n = CLCHSCsvCommon::LeadingLong(position);
        if (n <= 0 || n > length) return MSG_HE70010E;
        const char byte = value[n - 1];
        if (!m_sMax.empty()) {
            if (byte != m_sMax[0]) return MSG_HE70010E;
        } else if (byte == m_sMin[0]) {
            return MSG_HE70010E;
        }
    }
    return 0;
}

int CLCHSCsvValidRange::_validate(const char* value) {
    // One bound suffices. A bound that does not parse, or a max below min, throws.
    if (m_sMin.empty() && m_sMax.empty()) DefinitionError();
    std::optional<double> min, max;
    if (!m_sMin.empty() && !(min = CLCHSCsvCommon::LeadingDouble(m_sMin))) DefinitionError();
    if (!m_sMax.empty() && !(max = CLCHSCsvCommon::LeadingDouble(m_sMax))) DefinitionError();
    if (min && max && *max < *min) DefinitionError();
    // Empty and missing values fail. With both bounds set and m_sValue "else", the test inverts:
    // with bounds 1 and 10, 5 fails and 11 passes.
    if (!value || !*value) return MSG_HE70009E;
    auto x = CLCHSCsvCommon::LeadingDouble(value);
    if (!x) return MSG_HE70009E;
    const bool inside = (!min || *min <= *x) && (!max || *x <= *max);
    if (inside) return min && max && m_sValue == "else" ? MSG_HE70009E : 0;
    return min && max && m_sValue == "else" ? 0 : MSG_HE70009E;
}

int CLCHSCsvValidTaxoffice::_validate(const char* value) {
    // A missing value is looked up as empty text.
    return CLCHSCsvTaxOffices::instance()->IsExistCode(value ? value : "") ? 0 : MSG_HE70011E;
}

// Adds the value to its running sum; never a finding. Text that is no finite number adds nothing.
int CLCHSCsvValidSum::_validate(const char* value) {
    // m_sValue is the second argument to AddSumTotal and is required. A zero is not added.
    if (m_sValue.empty()) DefinitionError();
    if (!value) return 0;
    auto x = CLCHSCsvCommon::LeadingDouble(value);
    if (x && *x != 0) CLCValidResult::instance()->AddSumTotal(*x, CLCHSCsvCommon::LeadingLong(m_sValue));
    return 0;
}

int CLCHSCsvValidTaxofficenm::ValidateCsv(const CLCHSCsvFile* file, long record, long) {
    if (!file) {
        CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, "CLCHSCsvValidTaxofficenm::ValidateCsv",
                                "引数エラー。CSV格納情報が不正です。");
        throw -1;
    }
    if (!OuterHolds(file, record)) return 0;
    // The name sits in the rule's column and its code in the next one. Any mismatch is recorded
    // over both 1-based columns and answers -1.
    const std::string name = file->GetItem(record, m_nColumn);
    const std::string code = file->GetItem(record, m_nColumn + 1);
    if (CLCHSCsvTaxOffices::instance()->IsValidName(code, name)) return 0;
    Record(MSG_HE70002E, record + 1, m_nColumn + 1, m_nColumn + 2, name);
    return -1;
}

}  // namespace NORVO_LIB_NS
