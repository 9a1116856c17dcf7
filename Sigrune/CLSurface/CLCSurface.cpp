#include "CLCSurface.h"

#include <cerrno>

#include "CLCDebugDump.h"
#include "CLCSurfaceInfo.h"

namespace NORVO_LIB_NS {

namespace {

const char kSource[] = "CLCSurface.cpp";

template <typename Accessor>
int32_t getValue(const std::unique_ptr<CLCSurfaceInfo>& info, const char* method, std::string& out, Accessor accessor) {
    if (!info) {
        CLCDebugDump::OutputLog(kSource, __LINE__, method, "解析情報不正");
        return 2;
    }
    try {
        std::vector<unsigned char> bytes = ((*info).*accessor)();
        out.assign(bytes.begin(), bytes.end());
        return 1;
    } catch (...) {
        CLCDebugDump::OutputLog(kSource, __LINE__, method, "想定しないエラーが発生");
        return 2;
    }
}

}  // namespace

CLCSurface::CLCSurface() = default;
CLCSurface::~CLCSurface() = default;

void CLCSurface::setSWData(std::string path, std::string password) {
    m_swDataPath = std::move(path);
    m_swDataPassword = std::move(password);
    m_swDataSet = true;
}

int32_t CLCSurface::LoadInformation(const std::string& pin, std::string& errCode, std::string& errDetail) {
    static const char* method = "LoadInformation";
    try {
        m_info.reset();
        m_info = std::make_unique<CLCSurfaceInfo>();
        if (m_swDataSet) m_info->setSWData(m_swDataPath, m_swDataPassword);
        if (m_info->LoadInfomation(pin, errCode, errDetail)) return 1;
        return 2;
    } catch (const CLCSignerException& e) {
        errCode = e.getErrCode();
        errDetail = e.getErrDetail();
        const std::string message = "券面情報取得例外発生：errcode=" + errCode + "ErrDetail=" + errDetail;
        CLCDebugDump::OutputLog(kSource, __LINE__, method, message.c_str());
        return 2;
    } catch (...) {
        CLCDebugDump::OutputLog(kSource, __LINE__, method, "想定しないエラーが発生");
        CLCSignerException e("CLCSurface::LoadInfomation Exception.", "Exception発生", kSurfaceErrorUnexpected, kSource,
                             __LINE__, errno);
        errCode = e.getErrCode();
        errDetail = e.getErrDetail();
        return 2;
    }
}

int32_t CLCSurface::get_Name(std::string& out) { return getValue(m_info, "get_Name", out, &CLCSurfaceInfo::getName); }
int32_t CLCSurface::get_Address(std::string& out) {
    return getValue(m_info, "get_Address", out, &CLCSurfaceInfo::getAddress);
}
int32_t CLCSurface::get_DateOfBirth(std::string& out) {
    return getValue(m_info, "get_DateOfBirth", out, &CLCSurfaceInfo::getDateOfBirth);
}
int32_t CLCSurface::get_Gender(std::string& out) {
    return getValue(m_info, "get_Gender", out, &CLCSurfaceInfo::getGender);
}
int32_t CLCSurface::get_PersonalNumber(std::string& out) {
    return getValue(m_info, "get_PersonalNumber", out, &CLCSurfaceInfo::getPersonalNumber);
}

}  // namespace NORVO_LIB_NS
