#pragma once
// Details of the signer's certificate as the page shows them.

#include <string>
#include <vector>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCertificateInfo {
public:
    using List = std::vector<std::string>;

    void clear() { *this = CLCertificateInfo(); }

    void SetSerialNumber(const std::string& v) { m_serialNumber = v; }
    void SetNotBeforeTime(const std::string& v) { m_notBefore = v; }
    void SetNotAfterTime(const std::string& v) { m_notAfter = v; }
    void SetSubject(const std::string& v) { m_subject = v; }
    void SetIssuer(const std::string& v) { m_issuer = v; }
    void SetSubjectList(const List& v) { m_subjectList = v; }
    void SetIssuerList(const List& v) { m_issuerList = v; }
    void SetSubjectAltName(const std::string& v) { m_subjectAltName = v; }
    void SetIssuerAltName(const std::string& v) { m_issuerAltName = v; }
    void SetSubjectAltNameList(const List& v) { m_subjectAltNameList = v; }
    void SetIssuerAltNameList(const List& v) { m_issuerAltNameList = v; }

    void GetSerialNumber(std::string& v) const { v = m_serialNumber; }
    void GetNotBeforeTime(std::string& v) const { v = m_notBefore; }
    void GetNotAfterTime(std::string& v) const { v = m_notAfter; }
    void GetSubject(std::string& v) const { v = m_subject; }
    void GetIssuer(std::string& v) const { v = m_issuer; }
    void GetSubjectList(List& v) const { v = m_subjectList; }
    void GetIssuerList(List& v) const { v = m_issuerList; }
    void GetSubjectAltName(std::string& v) const { v = m_subjectAltName; }
    void GetIssuerAltName(std::string& v) const { v = m_issuerAltName; }
    void GetSubjectAltNameList(List& v) const { v = m_subjectAltNameList; }
    void GetIssuerAltNameList(List& v) const { v = m_issuerAltNameList; }

private:
    std::string m_serialNumber;
    std::string m_notBefore;
    std::string m_notAfter;
    std::string m_subject;
    std::string m_issuer;
    List m_subjectList;
    List m_issuerList;
    std::string m_subjectAltName;
    std::string m_issuerAltName;
    List m_subjectAltNameList;
    List m_issuerAltNameList;
};

}  // namespace NORVO_LIB_NS
