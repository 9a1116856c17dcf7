#pragma once
// Owns one card-face reader per reading, catches every failure and hands the values out.

#include <cstdint>
#include <memory>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCSurfaceInfo;

class CLCSurface {
public:
    CLCSurface();
    CLCSurface(const CLCSurface&) = delete;
    CLCSurface& operator=(const CLCSurface&) = delete;
    virtual ~CLCSurface();

    // 1 on success; 2 with the message code and detail of the failure.
    int32_t LoadInformation(const std::string& pin, std::string& errCode, std::string& errDetail);
    // 1 with the value's bytes, 2 without.
    int32_t get_Name(std::string& out);
    int32_t get_Address(std::string& out);
    int32_t get_DateOfBirth(std::string& out);
    int32_t get_Gender(std::string& out);
    int32_t get_PersonalNumber(std::string& out);

    // Where the reader finds the issuers' key file (the library's resources when not set).
    void setSWData(std::string path, std::string password);

private:
    std::unique_ptr<CLCSurfaceInfo> m_info;
    std::string m_swDataPath;
    std::string m_swDataPassword;
    bool m_swDataSet = false;
};

}  // namespace NORVO_LIB_NS
