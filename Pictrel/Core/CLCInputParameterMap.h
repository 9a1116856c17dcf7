#pragma once
// Named, typed parameters as the page sets them: the typed value and its store.

#include <cstdint>
#include <map>
#include <string>

namespace pictrel {

enum eVARENUM : int32_t { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11 };

class CLCVariant {
public:
    CLCVariant() = default;
    virtual ~CLCVariant();

    void SetString(const char* text);  // null clears the text
    void SetString(std::string&& text) { m_value = std::move(text); }
    std::string GetString() const { return m_value; }
    const std::string& GetText() const { return m_value; }
    const char* GetCharPtr() const { return m_value.c_str(); }
    void ChangeType(int32_t type) { m_type = type; }
    int32_t GetVarType() const { return m_type; }
    // The leading integer of the text for an integer (0 otherwise); throws std::out_of_range
    // beyond the signed 64-bit range.
    int64_t GetLong() const;
    // True only for a boolean whose text is exactly "TRUE".
    bool GetBool() const;

private:
    std::string m_value;
    int32_t m_type = VT_EMPTY;
};

class CLCInputParameterMap {
public:
    CLCInputParameterMap() = default;
    virtual ~CLCInputParameterMap();

    // Type names "long", "integer", "boolean" and "string"; any other name, a null argument or
    // an empty name or type is refused.
    bool SetParameter(const char* name, const char* value, const char* type);
    // The same, the value taken over (up to its first NUL) rather than copied.
    bool SetParameter(const char* name, std::string&& value, const char* type);
    bool GetParameter(const char* name, CLCVariant& out) const;
    // The stored entry itself (no copy, for large texts); null when absent.
    const CLCVariant* FindParameter(const char* name) const;
    bool ClearParameterMap();

private:
    // `owned`, when given, holds `value` and is moved into the entry.
    bool Store(const char* name, const char* value, std::string* owned, const char* type);

    std::map<std::string, CLCVariant> m_map;
};

}  // namespace pictrel
