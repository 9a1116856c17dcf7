#pragma once
// A rule on one value of a CSV record or on one argument of the front class, with the conditions
// ("outer" rules) under which it applies. A finding is recorded in the result list.

#include <memory>
#include <string>
#include <vector>

#include "CLCHSMsgTable.h"
#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCHSCsvFile;

class CLCHSCsvValidItem {
public:
    // `column` 0-based (-1 for argument checks); `reference` 1-based, 0 = none; the parameter
    // texts the rule keeps.
    CLCHSCsvValidItem(long column, CLCHSCsvMessage_t message, long reference = 0, std::string value = {},
                      std::string min = {}, std::string max = {});
    virtual ~CLCHSCsvValidItem();
    CLCHSCsvValidItem(const CLCHSCsvValidItem&) = delete;
    CLCHSCsvValidItem& operator=(const CLCHSCsvValidItem&) = delete;

    // 0 when the record passes or only a warning was found, -1 for an error. Throws -1 on a
    // missing file or an error of the definition.
    virtual int ValidateCsv(const CLCHSCsvFile* file, long record, long column);
    // The same on a bare value, reported at the record and column given.
    virtual int Validate(const char* value, long record, long column);
    // As a condition: 0 when it holds, -1 when not. Records nothing.
    virtual int ValidateOuter(const CLCHSCsvFile* file, long record, long column);
    virtual int ValidateOuter(const char* value);
    virtual void SetErrColumn(const std::string& column);
    // The rule's own test: 0, or the message id of the finding. `value` null: missing.
    virtual int _validate(const char* value);

    void AddOuterItem(CLCHSCsvValidItem* item);
    long GetEraComplete() const { return m_nEraComplete; }
    void SetEraComplete(long era) { m_nEraComplete = era; }

    // 平成31/04/30 → 2019/04/30; a text that is empty or begins with a digit is answered unchanged.
    static std::string WarekiToSeireki(const std::string& date);
    // A new rule of that name (owned by the caller), or null for an unknown name or a missing text.
    static CLCHSCsvValidItem* CreateItem(long column, const char* name, const char* value, const char* min,
                                         const char* max, CLCHSCsvMessage_t message, long reference);

    static bool IsError(int message) { return message >= 1 && message <= 43; }

protected:
    // Whether every condition holds for the record (logs when one does not).
    bool OuterHolds(const CLCHSCsvFile* file, long record);
    bool OuterHolds(const char* value);
    // Records a finding and writes the validation line; the message is the rule's own when set.
    int Record(int answer, long record, long column, long subColumn, const std::string& value);
    // The column a finding reports (1-based): the error column when set.
    long ReportedColumn(long column1) const;
    // Logs the definition error and throws -1.
    [[noreturn]] static void DefinitionError();

    CLCHSCsvMessage_t m_nMessage;
    long m_nColumn;
    std::vector<std::unique_ptr<CLCHSCsvValidItem>> m_vOuter;
    long m_nReference;
    std::string m_sErrColumn;
    long m_nEraComplete = 0;
    std::string m_sValue;
    std::string m_sMin;
    std::string m_sMax;
};

}  // namespace NORVO_LIB_NS
