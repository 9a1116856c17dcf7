#pragma once
// The certificate-registration document (procedure PTE0010) written from the launcher's request,
// and the tax-office name looked up in the "taxoffice" table.

#include <optional>
#include <string>

#include "platform/Value.h"

namespace torvane {

// The namespace base of the service's schema namespaces.
inline constexpr const char* kServiceNamespaceBase = "http://norvo.example";

// The request values the document carries; nullopt when the request lacks the key.
struct CertificateDocumentValues {
    std::optional<std::string> userNo;         // "UserNo"
    std::optional<std::string> userName;       // "UserName"
    std::optional<std::string> userLocation1;  // "UserLocation1"
    std::optional<std::string> userLocation2;  // "UserLocation2", may be absent
    std::optional<std::string> taxOfficeCode;  // "TaxOfficeCode"
};

// The office name of `code` in the table (a dictionary of code to comma-separated fields, the
// last field being the name); nullopt when the table has no text entry for the code.
std::optional<std::string> zeimushoNameIn(const platform::Value& table, const std::string& code);

// The document, each value XML-escaped in one pass over the template. nullopt, with the reason in
// `fault`, when a required value is missing or empty, a value is not UTF-8 or holds a character
// XML does not allow, or the office has no name.
std::optional<std::string> certificateDocument(const CertificateDocumentValues& values,
                                               const std::optional<std::string>& zeimushoName,
                                               std::string* fault = nullptr);

}  // namespace torvane
