#include "CLCHSCsvITData.h"

#include "CLCDebugDump.h"

namespace NORVO_LIB_NS {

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

CLCHSCsvITData::CLCHSCsvITData() = default;

CLCHSCsvITData::~CLCHSCsvITData() = default;

void CLCHSCsvITData::Initialize(bool flag) {
    m_bFlag = flag;
    for (int slot = 0; slot < ITDATA_COUNT; ++slot) {
        m_aData[slot].value.clear();
        m_aData[slot].validator.reset();
        if (ITDataTable[slot].checkKind == 0) continue;
        auto validator = std::make_unique<CLCHSCsvValidator>();
        validator->Initialize(static_cast<CLCArgValid_t>(ITDataTable[slot].checkKind), false);
        m_aData[slot].validator = std::move(validator);
    }
}

int CLCHSCsvITData::SetITData(int slot, const char* value) {
    if (slot < 0 || slot >= ITDATA_COUNT) {
        CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, "CLCHSCsvITData::SetITData", "引数エラー。");
        return -1;
    }
    CLCDataValid_t& data = m_aData[slot];
    if (data.validator) {
        int result = data.validator->Validate(value, 9999, -1);
        if (result != 0) return result;
    }
    data.value = value ? value : "";
    return 0;
}

std::string CLCHSCsvITData::GetITData(int slot) const {
    if (slot < 0 || slot >= ITDATA_COUNT) return {};
    return m_aData[slot].value;
}

std::string CLCHSCsvITData::GetXml() const { return m_aData[IT_XML].value; }

}  // namespace NORVO_LIB_NS
