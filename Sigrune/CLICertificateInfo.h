#pragma once
// The chosen certificate's details, as Harlune receives them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SigruneExport.h"

namespace sigrune {

class SIGRUNE_EXPORT CLICertificateInfo {
public:
    using Array = std::vector<std::string>;
    // A text that was not valid UTF-8 is nullopt.
    using Text = std::optional<std::string>;

    CLICertificateInfo();
    virtual ~CLICertificateInfo();

    // Counts; an item getter answers "" for an index below 0 or not below the count.
    uint64_t GetIssuerRDNCount() const;
    std::string GetIssuerRDN(int64_t index) const;
    void SetIssuerRDN(Array rdns);
    uint64_t GetSubjectRDNCount() const;
    std::string GetSubjectRDN(int64_t index) const;
    void SetSubjectRDN(Array rdns);
    uint64_t GetIssuerAltNameRDNCount() const;
    std::string GetIssuerAltNameRDN(int64_t index) const;
    void SetIssuerAltNameRDN(Array rdns);
    uint64_t GetSubjectAltNameRDNCount() const;
    std::string GetSubjectAltNameRDN(int64_t index) const;
    void SetSubjectAltNameRDN(Array rdns);

    const Text& SerialNumber() const { return m_serialNumber; }
    void setSerialNumber(Text v) { m_serialNumber = std::move(v); }
    const Text& Issuer() const { return m_issuer; }
    void setIssuer(Text v) { m_issuer = std::move(v); }
    const Text& Subject() const { return m_subject; }
    void setSubject(Text v) { m_subject = std::move(v); }
    const Text& IssuerAltName() const { return m_issuerAltName; }
    void setIssuerAltName(Text v) { m_issuerAltName = std::move(v); }
    const Text& SubjectAltName() const { return m_subjectAltName; }
    void setSubjectAltName(Text v) { m_subjectAltName = std::move(v); }
    const Text& NotBeforeDate() const { return m_notBeforeDate; }
    void setNotBeforeDate(Text v) { m_notBeforeDate = std::move(v); }
    const Text& NotAfterDate() const { return m_notAfterDate; }
    void setNotAfterDate(Text v) { m_notAfterDate = std::move(v); }

private:
    Text m_serialNumber;
    Text m_issuer;
    Text m_subject;
    Text m_issuerAltName;
    Text m_subjectAltName;
    Text m_notBeforeDate;
    Text m_notAfterDate;
    Array m_issuerRDN;
    Array m_subjectRDN;
    Array m_issuerAltNameRDN;
    Array m_subjectAltNameRDN;
};

}  // namespace sigrune
