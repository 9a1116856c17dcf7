#pragma once
// The rules that CLCHSCsvValidItem::CreateItem makes by name.

#include <string>

#include "CLCHSCsvValidItem.h"

namespace NORVO_LIB_NS {

#define NORVO_HSCSV_VALUE_RULE(Name)                       \
    class Name : public CLCHSCsvValidItem {                \
    public:                                                \
        using CLCHSCsvValidItem::CLCHSCsvValidItem;        \
        int _validate(const char* value) override;         \
    }

NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidAlnum);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidCharlength);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidCharNum);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidContain);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidEmpty);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidEtxstring);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidExcept);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidExist);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidExistpath);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidExtension);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidHankaku);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidLength);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidMultibyte);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidMultikana);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidNumber);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidRange);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidTaxoffice);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidSum);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidDigit);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidNumerical);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidDigitEquality);
NORVO_HSCSV_VALUE_RULE(CLCHSCsvValidCharData);

#undef NORVO_HSCSV_VALUE_RULE

// Office name at the rule's column, office code at the next.
class CLCHSCsvValidTaxofficenm : public CLCHSCsvValidItem {
public:
    using CLCHSCsvValidItem::CLCHSCsvValidItem;
    int ValidateCsv(const CLCHSCsvFile* file, long record, long column) override;
};

// A date in four columns from the column passed: era code, year, month, day.
class CLCHSCsvValidDate : public CLCHSCsvValidItem {
public:
    using CLCHSCsvValidItem::CLCHSCsvValidItem;
    int ValidateCsv(const CLCHSCsvFile* file, long record, long column) override;
    int ValidateOuter(const CLCHSCsvFile* file, long record, long column) override;

    // "平成31/04/30"; "" for an era code outside 1 to 5.
    std::string MakeDateText(const CLCHSCsvFile* file, long record, long column) const;

protected:
    std::string m_sEraReplace;  // pairs of era codes, from and to
    // The record being checked, for rules that read other columns of it.
    const CLCHSCsvFile* m_pFile = nullptr;
    long m_nRecord = 0;
};

class CLCHSCsvValidOnward : public CLCHSCsvValidDate {
public:
    using CLCHSCsvValidDate::CLCHSCsvValidDate;
    int _validate(const char* value) override;
};

class CLCHSCsvValidExistdate : public CLCHSCsvValidDate {
public:
    CLCHSCsvValidExistdate(long column, CLCHSCsvMessage_t message, std::string value);
    int _validate(const char* value) override;
};

class CLCHSCsvValidRangedate : public CLCHSCsvValidDate {
public:
    using CLCHSCsvValidDate::CLCHSCsvValidDate;
    int _validate(const char* value) override;
};

class CLCHSCsvValidRangebasedate : public CLCHSCsvValidDate {
public:
    using CLCHSCsvValidDate::CLCHSCsvValidDate;
    int _validate(const char* value) override;
};

// A date in three columns from the column passed (year, month, day), its era handed over by the
// "eracomplete" rule before it.
class CLCHSCsvValidDate2 : public CLCHSCsvValidItem {
public:
    using CLCHSCsvValidItem::CLCHSCsvValidItem;
    int ValidateCsv(const CLCHSCsvFile* file, long record, long column) override;
    std::string MakeDateText(const CLCHSCsvFile* file, long record, long column) const;
};

class CLCHSCsvValidExistdate2 : public CLCHSCsvValidDate2 {
public:
    using CLCHSCsvValidDate2::CLCHSCsvValidDate2;
    int _validate(const char* value) override;
};

class CLCHSCsvValidEraComplete : public CLCHSCsvValidItem {
public:
    using CLCHSCsvValidItem::CLCHSCsvValidItem;
    int ValidateCsv(const CLCHSCsvFile* file, long record, long column) override;
    int ValidateOuter(const CLCHSCsvFile* file, long record, long column) override;

private:
    // The era of the record's dates (becomes the era completion), or the message 12.
    int Complete(const CLCHSCsvFile* file, long record);
};

class CLCHSCsvValidCompDate2lt : public CLCHSCsvValidItem {
public:
    using CLCHSCsvValidItem::CLCHSCsvValidItem;
    int ValidateCsv(const CLCHSCsvFile* file, long record, long column) override;
    // `value`: the record number as text.
    int _validate(const char* value) override;
};

// Whether an era date text lies in its era's window (the first era name it contains chooses).
bool HSCsvDateExistsInEra(const std::string& date);

}  // namespace NORVO_LIB_NS
