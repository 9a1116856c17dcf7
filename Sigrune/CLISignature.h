#pragma once
// Harlune's entry to the signer: choose a certificate (PKCS#12 file or IC card), learn its
// details, and sign XTX files with it. Every outcome is a result name; nothing is thrown.

#include <memory>
#include <string>

#include "CLICertificateInfo.h"
#include "SigruneExport.h"

namespace sigrune {

class CLCSignature;
class CLCertificateInfo;

class SIGRUNE_EXPORT CLISignature {
public:
    CLISignature();  // without an engine
    CLISignature(const CLISignature&) = delete;
    CLISignature& operator=(const CLISignature&) = delete;
    virtual ~CLISignature();

    // The front-class form of a certificate record.
    std::unique_ptr<CLICertificateInfo> setCertInfo(const CLCertificateInfo& info);

    // A null argument gives "E_FAIL". On "S_OK" `info` receives the certificate's details;
    // otherwise it is left as it was and the new engine has no certificate.
    std::string SetCertificateP12(const char* path, const char* pass, std::unique_ptr<CLICertificateInfo>* info);
    // The certificate on the IC card, through the card module named by the CSP name.
    std::string SetCertificateICCard(const char* cspName, const char* pin, std::unique_ptr<CLICertificateInfo>* info);
    // Sign the XTX file `input` into `signedFile`; "E_FAIL" without an engine or for a null argument.
    std::string SignToCertificateRegistration(const char* input, const char* signedFile, const char* id);
    std::string SignToReport(const char* input, const char* signedFile, const char* id);
    // The same for a page's document, UTF-8 text: one declared in another encoding is signed as
    // written in that encoding, and `signedFile` gets the signed document as UTF-8 text.
    std::string SignPageToCertificateRegistration(const char* input, const char* signedFile, const char* id);
    std::string SignPageToReport(const char* input, const char* signedFile, const char* id);
    // Drops the engine and its certificate; "S_OK".
    std::string clearData();

    CLCSignature* sign() const { return m_sign.get(); }
    void setSign(std::unique_ptr<CLCSignature> sign);

private:
    std::string setCertificate(bool icCard, const char* source, const char* secret,
                               std::unique_ptr<CLICertificateInfo>* info);

    std::unique_ptr<CLCSignature> m_sign;
};

}  // namespace sigrune
