#include "CLISurface.h"

#include <openssl/crypto.h>

#include <cstring>

#include "CLCDebugDump.h"
#include "CLCSurface.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

// The bytes up to the first zero byte, when they are UTF-8.
CLISurface::Text utf8Text(const std::string& bytes) {
    std::string text(bytes.c_str());
    if (!platform::text::isValidUtf8(text)) return std::nullopt;
    return text;
}

}  // namespace

CLISurface::~CLISurface() = default;

std::string CLISurface::LoadInformation(const char* pin, std::string* errCode, std::string* errDetail) {
    CLCDebugDump::InitDebugDump();
    if (!pin || !errCode || !errDetail) return "E_FAIL";
    try {
        CLCSurface surface;
        std::string code;
        std::string detail;
        std::string pinText(pin);
        int32_t result = surface.LoadInformation(pinText, code, detail);
        OPENSSL_cleanse(pinText.data(), pinText.size());
        if (result != 1) {
            *errCode = utf8Text(code).value_or(std::string());
            *errDetail = utf8Text(detail).value_or(std::string());
            return "E_FAIL";
        }
        std::string value;
        surface.get_Name(value) == 1 ? setName(utf8Text(value)) : setName(std::string());
        value.clear();
        surface.get_Address(value) == 1 ? setAddress(utf8Text(value)) : setAddress(std::string());
        value.clear();
        surface.get_DateOfBirth(value) == 1 ? setDateOfBirth(utf8Text(value)) : setDateOfBirth(std::string());
        value.clear();
        surface.get_Gender(value) == 1 ? setGender(utf8Text(value)) : setGender(std::string());
        errCode->clear();
        errDetail->clear();
        return "S_OK";
    } catch (...) {
        *errCode = "HE19999E";
        errDetail->clear();
        return "E_FAIL";
    }
}

}  // namespace NORVO_LIB_NS
