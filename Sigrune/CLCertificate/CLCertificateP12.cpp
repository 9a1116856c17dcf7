/*
 * Loads a certificate and its private key from a PKCS#12 file with OpenSSL and hands them to
 * xmlsec for signing. Each constructor makes sure the process-wide providers are loaded, once.
 * SetCertificate drops the previous pair, checks the password against the file's MAC, parses the
 * key and certificate, and fills the caller's info. It keeps the certificate through the base
 * class and the key in m_pPrivateKey, which the destructor frees. The xmlsec methods build the
 * signing key from that stored pair, so they need a successful SetCertificate first.
 */
#include "CLCertificateP12.h"

#include <openssl/bio.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace NORVO_LIB_NS {

namespace {

// Method name passed to every error thrown by SetCertificate.
constexpr const char* kMethod = "CLCertificateP12::SetCertificate";

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The default algorithms and the legacy ones (RC2, RC4, DES) of older PKCS#12 files, kept
// until the process ends; released before OpenSSL's own clean-up at exit.
struct Providers {
    OSSL_PROVIDER* defaults = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
};

Providers providers;

void unloadProviders() {
    if (providers.legacy) OSSL_PROVIDER_unload(providers.legacy);
    if (providers.defaults) OSSL_PROVIDER_unload(providers.defaults);
    // Reset to null so that no pointer to an unloaded provider is left behind.
    providers = Providers();
}

void loadProviders() {
    static std::once_flag once;
    // call_once lets constructors on several threads run the loading, and the exit registration,
    // only once.
    std::call_once(once, [] {
        providers.defaults = OSSL_PROVIDER_load(nullptr, "default");
        providers.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        std::atexit(unloadProviders);
    });
}

}  // namespace

CLCertificateP12::CLCertificateP12() { loadProviders(); }

CLCertificateP12::~CLCertificateP12() { EVP_PKEY_free(m_pPrivateKey); }

RESULT CLCertificateP12::SetCertificate(const char* password, CLCertificateInfo& info) {
    // Dropping the previous pair first means a failed call leaves no key, not the old one.
    dropUserCertificate();
    EVP_PKEY_free(m_pPrivateKey);
    m_pPrivateKey = nullptr;
    try {
        std::unique_ptr<BIO, BioFree> file(BIO_new_file(m_filePath.c_str(), "rb"));
        if (m_filePath.empty() || !file)
            CLC_SIGNER_THROW(kMethod, "BIO_new_file: the PKCS#12 file cannot be opened", "ERROR_FILE_NOT_FOUND",
                             RESULT_ERROR_FILE_NOT_FOUND);

        std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12_bio(file.get(), nullptr));
        // Bytes that are not PKCS#12 return E_FAIL without throwing, unlike the other failures.
        if (!p12) return RESULT_E_FAIL;

        // An empty password may have been written as empty or as absent.
        const char* pass = password ? password : "";
        const int length = static_cast<int>(std::strlen(pass));
        const char* used = nullptr;
        // Example: a null password becomes "" with length 0. If the MAC fails with "", it is tried
        // again as an absent password (nullptr). A non-empty wrong password throws at once.
        if (PKCS12_verify_mac(p12.get(), pass, length) == 1) {
            used = pass;
        } else if (length == 0 && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
            used = nullptr;
        } else {
            CLC_SIGNER_THROW(kMethod, "PKCS12_verify_mac: the password does not open the file",
                             "ERROR_INVALID_PASSWORD", RESULT_ERROR_INVALID_PASSWORD);
        }

        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        // Parses with the same password form that passed the MAC check.
        const bool parsed = PKCS12_parse(p12.get(), used, &key, &cert, nullptr) == 1;
        // Wrapped right after parsing so that the throw below still frees whatever was returned.
        std::unique_ptr<EVP_PKEY, KeyFree> keyOwner(key);
        std::unique_ptr<X509, X509Free> certOwner(cert);
        if (!parsed || !key || !cert)
            CLC_SIGNER_THROW(kMethod, "PKCS12_parse: no private key and certificate in the file", "CRYPT_E_NO_MATCH",
                             RESULT_CRYPT_E_NO_MATCH);

        CLCertificateInfo filled;
        // Fills a scratch copy, so the caller's info changes only on success.
        if (getX509Data(cert, filled) != RESULT_S_OK) return RESULT_E_FAIL;
        info = filled;
        setUserCertificate(cert);
        // The key moves to the member only after every check has passed.
        m_pPrivateKey = keyOwner.release();
        return RESULT_S_OK;
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW(kMethod, "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

xmlSecKeyPtr CLCertificateP12::GetSignKeyForXmlsec() {
    try {
        return xmlSecOpenSSLAppCreateKeyDataWithPkcs12File(m_pPrivateKey, getUserCertificate());
    } catch (...) {
        CLC_SIGNER_THROW("CLCertificateP12::GetSignKeyForXmlsec", "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

int CLCertificateP12::xmlSec_sign_preparation(xmlSecSignCtx& ctx) {
    try {
        // The sign key is set only when there is a dsig context; the key source is set either way.
        if (ctx.dsigCtx) ctx.dsigCtx->signKey = GetSignKeyForXmlsec();
        ctx.keySource = xmlSecKeySourcePkcs12File;
        return 0;
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW("CLCertificateP12::xmlSec_sign_preparation", "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

}  // namespace NORVO_LIB_NS
