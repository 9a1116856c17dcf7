/*
 * Holds a certificate's issuer, subject and alternative-name RDN strings as four lists. Each list
 * has a count getter, an index getter and a setter that replaces the whole list.
 */
#include "CLICertificateInfo.h"

namespace NORVO_LIB_NS {

namespace {

// Out-of-range indexes give an empty string rather than failing: with three entries, both -1 and 3
// return "".
std::string item(const std::vector<std::string>& list, int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= list.size()) return {};
    return list[static_cast<std::size_t>(index)];
}

}  // namespace

CLICertificateInfo::CLICertificateInfo() = default;
CLICertificateInfo::~CLICertificateInfo() = default;

// The count is the size of the list most recently passed to the setter, or 0 before any set.
uint64_t CLICertificateInfo::GetIssuerRDNCount() const { return m_issuerRDN.size(); }
std::string CLICertificateInfo::GetIssuerRDN(int64_t index) const { return item(m_issuerRDN, index); }
// The setter takes the list by value and moves it in, so the previous entries are all dropped.
void CLICertificateInfo::SetIssuerRDN(Array rdns) { m_issuerRDN = std::move(rdns); }
uint64_t CLICertificateInfo::GetSubjectRDNCount() const { return m_subjectRDN.size(); }
std::string CLICertificateInfo::GetSubjectRDN(int64_t index) const { return item(m_subjectRDN, index); }
void CLICertificateInfo::SetSubjectRDN(Array rdns) { m_subjectRDN = std::move(rdns); }
uint64_t CLICertificateInfo::GetIssuerAltNameRDNCount() const { return m_issuerAltNameRDN.size(); }
std::string CLICertificateInfo::GetIssuerAltNameRDN(int64_t index) const { return item(m_issuerAltNameRDN, index); }
void CLICertificateInfo::SetIssuerAltNameRDN(Array rdns) { m_issuerAltNameRDN = std::move(rdns); }
uint64_t CLICertificateInfo::GetSubjectAltNameRDNCount() const { return m_subjectAltNameRDN.size(); }
std::string CLICertificateInfo::GetSubjectAltNameRDN(int64_t index) const { return item(m_subjectAltNameRDN, index); }
void CLICertificateInfo::SetSubjectAltNameRDN(Array rdns) { m_subjectAltNameRDN = std::move(rdns); }

}  // namespace NORVO_LIB_NS
