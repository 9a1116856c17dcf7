#pragma once
// A certificate and private key from a PKCS#12 file.

#include <openssl/evp.h>

#include <string>

#include "CLCertificateBase.h"

namespace NORVO_LIB_NS {

class CLCertificateP12 : public CLCertificateBase {
public:
    // Loads OpenSSL's default and legacy providers (once per process), so that files with older
    // encryption open too.
    CLCertificateP12();
    ~CLCertificateP12() override;

    void setP12FilePath(const std::string& path) { m_filePath = path; }

    // A null or empty password is tried as an empty and as an absent password.
    RESULT SetCertificate(const char* password, CLCertificateInfo& info) override;
    int xmlSec_sign_preparation(xmlSecSignCtx& ctx) override;
    xmlSecKeyPtr GetSignKeyForXmlsec() override;

    EVP_PKEY* getEVP_Key() const { return m_pPrivateKey; }

private:
    std::string m_filePath;
    EVP_PKEY* m_pPrivateKey = nullptr;
};

}  // namespace NORVO_LIB_NS
