#pragma once
// The certificate on the IC card: the card's PKCS#11 module is loaded for the CSP name, the user
// logs in with the PIN, the certificate labelled "USERCERT" is read and its private key found, and
// the key is handed to xmlsec so that the card computes the signature.

#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CLCertificateBase.h"

namespace NORVO_LIB_NS {

class CLCPKCS11Module;

class CLCertificateICCard : public CLCertificateBase {
public:
    static constexpr const char* kSignCsp = "JPKI Crypto Service Provider for Sign";
    static constexpr const char* kAuthCsp = "JPKI Crypto Service Provider for Auth";
    // Largest label and certificate value read from the card.
    static constexpr CK_ULONG kMaxLabelLength = 256;
    static constexpr CK_ULONG kMaxCertificateLength = 16384;
    static constexpr CK_ULONG kMaxSlots = 1024;

    // Loads and initialises the module of the CSP name; throws CLCSignerException on failure.
    // Objects naming the same module share it; it is finalised and unloaded with the last one.
    explicit CLCertificateICCard(const std::string& cspName);
    ~CLCertificateICCard() override;

    RESULT SetCertificate(const char* pin, CLCertificateInfo& info) override;
    int xmlSec_sign_preparation(xmlSecSignCtx& ctx) override;
    xmlSecKeyPtr GetSignKeyForXmlsec() override;

    // Ends this object's card session (logs out only a login of its own).
    int ReleaseCertficate();
    bool LoadLibrary(const std::string& cspName);
    // Drops this object's use of the module.
    bool UnLoadLibrary();

    RESULT getCertDataFromOneSlot(CK_SLOT_ID slot, const char* pin, std::vector<unsigned char>& certificate);
    RESULT getCertData(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, std::vector<unsigned char>& certificate);
    // Modulus and exponent of the certificate's RSA key as big-endian bytes; answers the
    // exponent's length.
    int getPublicKeyRsa(X509* certificate);
    void freePublicKeyRsa();
    RESULT FindPrivateKeyFromCert(X509* certificate);
    // The private key's handle after a successful search, else nullptr.
    CK_OBJECT_HANDLE* GetUserKeyHandle();
    CK_FUNCTION_LIST_PTR GetFunctionList() const;
    CK_SESSION_HANDLE GetSessionHandle() const { return m_session; }
    static X509* convertBinaryToX509(const unsigned char* bytes, long length);

    // The module file of a CSP name: the variable NORVO_PKCS11_JPKIPKCS11SIGN or
    // NORVO_PKCS11_JPKIPKCS11AUTH (an absolute path), else the entry of the resource
    // "PKCS11Modules.plist" (a file name in the resource folder or an absolute path).
    static std::optional<std::string> modulePath(const std::string& moduleName);

private:
    std::shared_ptr<CLCPKCS11Module> m_module;
    CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
    bool m_hasSession = false;
    bool m_loggedIn = false;
    std::vector<unsigned char> m_modulus;
    std::vector<unsigned char> m_exponent;
    CK_OBJECT_HANDLE m_privateKey = CK_INVALID_HANDLE;
};

}  // namespace NORVO_LIB_NS
