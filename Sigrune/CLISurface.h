#pragma once
// Harlune's entry to the card-face reading: given the PIN, "S_OK" with the name, address, date
// of birth and gender, or "E_FAIL" with a message code and a detail text. Nothing is thrown.

#include <optional>
#include <string>

#include "SigruneExport.h"

namespace sigrune {

class SIGRUNE_EXPORT CLISurface {
public:
    using Text = std::optional<std::string>;

    CLISurface() = default;
    virtual ~CLISurface();

    // A null argument gives "E_FAIL" and touches nothing. On "S_OK" the four properties are set
    // and both codes are empty; a failure leaves the properties as they were.
    std::string LoadInformation(const char* pin, std::string* errCode, std::string* errDetail);

    // Absent when the card's bytes are not UTF-8 (they end at the first zero byte).
    const Text& Name() const { return m_name; }
    const Text& Address() const { return m_address; }
    const Text& DateOfBirth() const { return m_dateOfBirth; }
    const Text& Gender() const { return m_gender; }
    void setName(Text v) { m_name = std::move(v); }
    void setAddress(Text v) { m_address = std::move(v); }
    void setDateOfBirth(Text v) { m_dateOfBirth = std::move(v); }
    void setGender(Text v) { m_gender = std::move(v); }

private:
    Text m_name;
    Text m_address;
    Text m_dateOfBirth;
    Text m_gender;
};

}  // namespace sigrune
