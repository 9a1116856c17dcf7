/*
 * Holds sixteen slots, each a shared text value and, after Initialize, a validator made from
 * ITDataTable's checkKind. Both setters run the slot's check first and store only a value that
 * passes. Each change then takes the next number of a counter shared by all objects as the
 * generation. Initialize empties every slot; before it runs no slot has a validator, so any value
 * is stored unchecked.
 */
#include "CLCHSCsvITData.h"

#include "CLCDebugDump.h"

namespace NORVO_LIB_NS {

// Initialize reads this table by index, so each row must sit at the position of its slot.
const CLCITDataDef ITDataTable[ITDATA_COUNT] = {
    {ITDATA_NONE, nullptr, nullptr, 0, 0, 0},
    {ZEIMUSHO, "ZEIMUSHO", nullptr, 0, 0, 0},
    {ZEIMUSHO_CD, "ZEIMUSHO", "gen:zeimusho_CD", ARGVALID_ZEIMUSHO_CD, -1, -1},
    {NOZEISHA_ID, "NOZEISHA_ID", nullptr, ARGVALID_NOZEISHA_ID, -1, -1},
    {NOZEISHA_NM, "NOZEISHA_NM", nullptr, 0, 0, 0},
    {NOZEISHA_ADR, "NOZEISHA_ADR", nullptr, ARGVALID_NOZEISHA_ADR, -1, -1},
    {DAIHYO_NM, "DAIHYO_NM", nullptr, ARGVALID_DAIHYO_NM, -1, -1},
    {DAIRI_ID, "DAIRI_ID", nullptr, ARGVALID_DAIRI_ID, -1, -1},
    {DAIRI_NM, "DAIRI_NM", nullptr, ARGVALID_DAIRI_NM, -1, -1},
    {DAIRI_ADR, "DAIRI_ADR", nullptr, ARGVALID_DAIRI_ADR, -1, -1},
    {TETSUZUKI, "TETSUZUKI", nullptr, 0, 0, 0},
    {PROCEDURE_CD, "TETSUZUKI", "procedure_CD", ARGVALID_PROCEDURE_CD, -1, -1},
    {IT_XML, nullptr, nullptr, 0, 0, 0},
    {GOKEI_DATA, nullptr, nullptr, 0, 0, 0},
    {TENPU_DATA, nullptr, nullptr, 0, 0, 0},
    {SOFT_NM, nullptr, nullptr, 0, 0, 0},
};

namespace {
// Every change of any object takes the next value, which is what makes generations unique across
// objects.
unsigned long long g_nGenerations = 0;
}

CLCHSCsvITData::CLCHSCsvITData() : m_nGeneration(++g_nGenerations) {}

CLCHSCsvITData::~CLCHSCsvITData() = default;

void CLCHSCsvITData::Initialize(bool flag) {
    m_nGeneration = ++g_nGenerations;
    m_bFlag = flag;
    for (int slot = 0; slot < ITDATA_COUNT; ++slot) {
        m_aData[slot].value.reset();
        m_aData[slot].validator.reset();
        // Slots with checkKind 0 get no validator and accept any value.
        if (ITDataTable[slot].checkKind == 0) continue;
        auto validator = std::make_unique<CLCHSCsvValidator>();
        validator->Initialize(static_cast<CLCArgValid_t>(ITDataTable[slot].checkKind), false);
        m_aData[slot].validator = std::move(validator);
    }
}

int CLCHSCsvITData::Check(int slot, const char* value) {
    if (slot < 0 || slot >= ITDATA_COUNT) {
        CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, "CLCHSCsvITData::SetITData", "引数エラー。");
        return -1;
    }
    const CLCDataValid_t& data = m_aData[slot];
    return data.validator ? data.validator->Validate(value, 9999, -1) : 0;
}

int CLCHSCsvITData::SetITData(int slot, const char* value) {
    const int checked = Check(slot, value);
    if (checked != 0) return checked;
    // A null value is stored as an empty string.
    m_aData[slot].value = std::make_shared<const std::string>(value ? value : "");
    m_nGeneration = ++g_nGenerations;
    return 0;
}

int CLCHSCsvITData::SetITData(int slot, std::shared_ptr<const std::string> value) {
    // A null pointer is checked as "" and stored as null, which Text reads as empty.
    const int checked = Check(slot, value ? value->c_str() : "");
    if (checked != 0) return checked;
    m_aData[slot].value = std::move(value);
    m_nGeneration = ++g_nGenerations;
    return 0;
}

const std::string& CLCHSCsvITData::Text(int slot) const {
    // Returned by reference, so it must outlive the call; slot is not range-checked here, and
    // GetITData checks it.
    static const std::string empty;
    const auto& value = m_aData[slot].value;
    return value ? *value : empty;
}

std::string CLCHSCsvITData::GetITData(int slot) const {
    if (slot < 0 || slot >= ITDATA_COUNT) return {};
    return Text(slot);
}


}  // namespace NORVO_LIB_NS
