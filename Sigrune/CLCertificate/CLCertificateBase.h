#pragma once
// Base of the certificate sources (PKCS#12 file, IC card): holds the signer's certificate and
// turns it into a CLCertificateInfo.

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <string>
#include <vector>

#include "CLCSignerException.h"
#include "CLCertificateInfo.h"
#include "CLCLibrary.h"
#include "xmlSecSigningKey.h"

namespace NORVO_LIB_NS {

// One attribute of a name.
struct X509NAME {
    int setIndex = 0;  // attributes of one multi-valued RDN share it
    int nid = 0;
    std::string label;
    std::string value;
};

// One alternative-name entry.
struct EXTENSION_VALUE {
    int keyNumber = 0;  // attribute NID (directory name), object NID (other name), else the type
    std::string label;
    int type = 0;  // GENERAL_NAME type
    std::string value;
};

class CLCertificateBase {
public:
    CLCertificateBase();
    CLCertificateBase(const CLCertificateBase&) = delete;
    CLCertificateBase& operator=(const CLCertificateBase&) = delete;
    virtual ~CLCertificateBase();

    // Every result code with its name (the process-wide map of signerResultMap()).
    static const std::map<RESULT, std::string>& resultMap() { return signerResultMap(); }

    // Loads the certificate with the password or PIN and fills the record; RESULT_S_OK on success.
    virtual RESULT SetCertificate(const char* password, CLCertificateInfo& info) = 0;
    // Leaves the signing key in the context.
    virtual int xmlSec_sign_preparation(xmlSecSignCtx& ctx) = 0;
    virtual xmlSecKeyPtr GetSignKeyForXmlsec() = 0;

    X509* getUserCertificate() const { return m_pUserCertificate; }
    bool IsEqualSignatureAlgorithm(int nid) const;

    // Fills the record from the certificate; problems are logged and leave their field empty.
    int getX509Data(X509* cert, CLCertificateInfo& info);

    std::vector<X509NAME> getSubjectList(X509* cert) const;
    std::vector<X509NAME> getIssuerList(X509* cert) const;
    std::string getNotBeforeTime(X509* cert) const;
    std::string getNotAfterTime(X509* cert) const;
    std::string getSerialNumber(X509* cert) const;

    std::vector<X509NAME> getX509NameList(const X509_NAME* name) const;
    // Display string (RDNs last to first, ", " between) and the RDN list (country and
    // organisation RDNs left out), in attribute order.
    std::string convertX509NAMEList2DirName(const std::vector<X509NAME>& names, std::vector<std::string>& rdns) const;
    static std::string convNameData(const std::string& value);
    // "%Y/%m/%d %H:%M:%S" in local time (+ a GeneralizedTime's fraction); "" when unreadable.
    static std::string getTimeData(const ASN1_TIME* time);
    bool getExtensionData(X509* cert, std::vector<EXTENSION_VALUE>& subject, std::vector<EXTENSION_VALUE>& issuer) const;
    bool getExtensionAltName(GENERAL_NAMES* names, std::vector<EXTENSION_VALUE>& out) const;
    bool getOtherName(GENERAL_NAME* name, EXTENSION_VALUE& out) const;
    std::string getExtensionX509Name(const std::vector<EXTENSION_VALUE>& entries, std::vector<std::string>& list) const;

protected:
    void setUserCertificate(X509* cert);  // takes a reference of its own
    void dropUserCertificate();
    std::string label(const std::string& name) const;

    std::map<int, std::string> m_generalNames;
    std::map<std::string, std::string> m_labels;
    X509* m_pUserCertificate = nullptr;
};

}  // namespace NORVO_LIB_NS
