#include "CLCInputParameterMap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "PictrelNative.h"
#include "platform/Files.h"

namespace pictrel {

CLCVariant::~CLCVariant() = default;

void CLCVariant::SetString(const char* text) {
    m_value.clear();
    if (!text) return;
    const std::size_t length = std::strlen(text);
    platform::files::reserveBuffer(m_value, length);
    m_value.assign(text, length);
}

int64_t CLCVariant::GetLong() const {
    if (m_type != VT_I4) return 0;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(m_value.c_str(), &end, 10);
    if (errno == ERANGE) throw std::out_of_range("integer parameter out of range");
    return static_cast<int64_t>(v);
}

bool CLCVariant::GetBool() const { return m_type == VT_BOOL && m_value == "TRUE"; }

CLCInputParameterMap::~CLCInputParameterMap() = default;

bool CLCInputParameterMap::SetParameter(const char* name, const char* value, const char* type) {
    return Store(name, value, nullptr, type);
}

bool CLCInputParameterMap::SetParameter(const char* name, std::string&& value, const char* type) {
    return Store(name, value.c_str(), &value, type);
}

bool CLCInputParameterMap::Store(const char* name, const char* value, std::string* owned, const char* type) {
    static const char* const kMethod = "CLCInputParameterMap::SetParameter";
    try {
        if (!name || !value || !type || !*name || !*type) {
            PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
            return false;
        }
        int32_t code;
        if (std::strcmp(type, "long") == 0 || std::strcmp(type, "integer") == 0) {
            code = *value && CLCMacOSNative::isIntegerString(value) ? VT_I4 : VT_BSTR;
        } else if (std::strcmp(type, "boolean") == 0) {
            code = std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "FALSE") == 0 ? VT_BOOL : VT_BSTR;
        } else if (std::strcmp(type, "string") == 0) {
            code = VT_BSTR;
        } else {
            PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
            return false;
        }
        CLCVariant& entry = m_map[name];
        if (owned) {
            owned->resize(std::strlen(value));
            entry.SetString(std::move(*owned));
        } else {
            entry.SetString(value);
        }
        entry.ChangeType(code);
        return true;
    } catch (...) {
        PICTREL_LOG(kMethod, "予期せぬ例外が発生しました。");
        return false;
    }
}

bool CLCInputParameterMap::GetParameter(const char* name, CLCVariant& out) const {
    if (!name) return false;
    auto it = m_map.find(name);
    if (it == m_map.end()) return false;
    out.SetString(it->second.GetCharPtr());
    out.ChangeType(it->second.GetVarType());
    return true;
}

const CLCVariant* CLCInputParameterMap::FindParameter(const char* name) const {
    if (!name) return nullptr;
    auto it = m_map.find(name);
    return it == m_map.end() ? nullptr : &it->second;
}

bool CLCInputParameterMap::ClearParameterMap() {
    m_map.clear();
    return true;
}

}  // namespace pictrel
