// The card key uses OpenSSL's RSA_METHOD, which OpenSSL 3 still runs for keys of their own method.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "xmlSecSigningKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>

#include <mutex>

namespace NORVO_LIB_NS {

namespace {

// PKCS#11 values set by the setters below and read by cardPrivateEncrypt at signing time. The key
// handle is held by pointer, so its value is read at each signature.
struct PKCS11HandOver {
    xmlSecPKCS11FunctionList functionList = nullptr;
    xmlSecPKCS11Handle session = CK_INVALID_HANDLE;
    const xmlSecPKCS11Handle* keyHandle = nullptr;
};

// Guards handOver(); the setters write under it and cardPrivateEncrypt copies the whole struct
// under it.
std::mutex& handOverMutex() {
    static std::mutex m;
    return m;
}

PKCS11HandOver& handOver() {
    static PKCS11HandOver h;
    return h;
}

// The private operation of the card key: `from` is the DigestInfo that OpenSSL built for
// PKCS#1 v1.5; the card pads and signs it.
int cardPrivateEncrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
    if (padding != RSA_PKCS1_PADDING || flen <= 0 || !from || !to) return -1;
    // A local copy is taken so the lock is released before the card calls; the card calls
    // themselves are not serialized by this mutex.
    PKCS11HandOver h;
    {
        std::lock_guard<std::mutex> lock(handOverMutex());
        h = handOver();
    }
    if (!h.functionList || !h.keyHandle || *h.keyHandle == CK_INVALID_HANDLE) return -1;
    // RSA_size is the modulus length in bytes, for example 256 for a 2048-bit key. It is both the
    // output buffer size given to C_Sign and the count returned on success.
    const int size = RSA_size(rsa);
    if (size <= 0) return -1;
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    // CKM_RSA_PKCS makes the card add the PKCS#1 v1.5 padding, so `from` is passed through
    // unpadded.
    if (h.functionList->C_SignInit(h.session, &mechanism, *h.keyHandle) != CKR_OK) return -1;
    CK_ULONG length = static_cast<CK_ULONG>(size);
    CK_RV rv = h.functionList->C_Sign(h.session, const_cast<unsigned char*>(from), static_cast<CK_ULONG>(flen), to,
                                      &length);
    // An RSA signature has exactly the modulus's length.
    if (rv != CKR_OK || length != static_cast<CK_ULONG>(size)) return -1;
    return size;
}

// Decryption with the card key always fails with -1, so the key can only sign.
int refusePrivateDecrypt(int, const unsigned char*, unsigned char*, RSA*, int) { return -1; }

// Built once, from a copy of OpenSSL's default PKCS#1 method so public-key operations stay
// OpenSSL's own, with only the two private operations replaced. It is never freed, and it is
// nullptr if the copy failed, which makes the IC-card key creation return nullptr.
const RSA_METHOD* cardMethod() {
    static RSA_METHOD* method = [] {
        RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (m) {
            RSA_meth_set1_name(m, "Norvo IC card");
            RSA_meth_set_priv_enc(m, cardPrivateEncrypt);
            RSA_meth_set_priv_dec(m, refusePrivateDecrypt);
        }
        return m;
    }();
    return method;
}

// A new key of `privateKey` (adopted) and the certificate.
xmlSecKeyPtr keyWithCertificate(EVP_PKEY* privateKey, X509* certificate) {
    // Ownership: `privateKey` is freed here on each failure until xmlsec takes it. Once the key
    // value is set, destroying `key` releases everything attached to it.
    xmlSecKeyPtr key = xmlSecKeyCreate();
    if (!key) {
        EVP_PKEY_free(privateKey);
        return nullptr;
    }
    xmlSecKeyDataPtr value = xmlSecOpenSSLEvpKeyAdopt(privateKey);
    if (!value) {
        EVP_PKEY_free(privateKey);
        xmlSecKeyDestroy(key);
        return nullptr;
    }
    if (xmlSecKeySetValue(key, value) < 0) {
        xmlSecKeyDataDestroy(value);
        xmlSecKeyDestroy(key);
        return nullptr;
    }

    // The key's own certificate, and the same certificate in the list that X509Data is written from.
    xmlSecKeyDataPtr x509 = xmlSecKeyDataCreate(xmlSecOpenSSLKeyDataX509Id);
    if (!x509) {
        xmlSecKeyDestroy(key);
        return nullptr;
    }
    // Two separate copies are needed because each adopt call takes ownership of its certificate.
    // The caller's `certificate` is never consumed.
    X509* keyCert = X509_dup(certificate);
    if (!keyCert || xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, keyCert) < 0) {
        X509_free(keyCert);
        xmlSecKeyDataDestroy(x509);
        xmlSecKeyDestroy(key);
        return nullptr;
    }
    X509* listCert = X509_dup(certificate);
    if (!listCert || xmlSecOpenSSLKeyDataX509AdoptCert(x509, listCert) < 0) {
        X509_free(listCert);
        xmlSecKeyDataDestroy(x509);
        xmlSecKeyDestroy(key);
        return nullptr;
    }
    if (xmlSecKeyAdoptData(key, x509) < 0) {
        xmlSecKeyDataDestroy(x509);
        xmlSecKeyDestroy(key);
        return nullptr;
    }
    return key;
}

}  // namespace

xmlSecKeyPtr xmlSecOpenSSLAppCreateKeyDataWithPkcs12File(EVP_PKEY* privateKey, X509* certificate) {
    if (!privateKey || !certificate) return nullptr;
    // The added reference is the one keyWithCertificate adopts, so the caller keeps and still
    // frees its own reference.
    EVP_PKEY_up_ref(privateKey);
    return keyWithCertificate(privateKey, certificate);
}

xmlSecKeyPtr xmlSecOpenSSLAppCreateKeyDataWithICCard(const xmlSecPKCS11Handle* keyHandle, X509* certificate) {
    if (!keyHandle || *keyHandle == CK_INVALID_HANDLE || !certificate || !cardMethod()) return nullptr;
    // X509_get0_pubkey returns a borrowed key, which is not freed here.
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    if (!publicKey || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA) return nullptr;

    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // EVP_PKEY_get_bn_param allocates fresh copies of n and e; they are freed here unless the RSA
    // object takes them.
    if (!EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_N, &n) ||
        !EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_E, &e)) {
        BN_free(n);
        BN_free(e);
        return nullptr;
    }
    // The private exponent stays on the card; the key holds a stand-in so that it counts as a
    // private key. The card method never reads it.
    BIGNUM* d = BN_dup(n);
    RSA* rsa = RSA_new();
    // On success RSA_set0_key takes n, e and d, so none of them is freed after this point.
    if (!d || !rsa || RSA_set_method(rsa, cardMethod()) != 1 || RSA_set0_key(rsa, n, e, d) != 1) {
        RSA_free(rsa);
        BN_free(n);
        BN_free(e);
        BN_free(d);
        return nullptr;
    }
    // RSA_FLAG_EXT_PKEY marks the private key as held outside OpenSSL, so OpenSSL does not try its
    // own private-key computations on it.
    RSA_set_flags(rsa, RSA_FLAG_EXT_PKEY);
    EVP_PKEY* cardKey = EVP_PKEY_new();
    // EVP_PKEY_assign_RSA takes `rsa` only on success; on failure both are freed here.
    if (!cardKey || EVP_PKEY_assign_RSA(cardKey, rsa) != 1) {
        EVP_PKEY_free(cardKey);
        RSA_free(rsa);
        return nullptr;
    }
    return keyWithCertificate(cardKey, certificate);
}

// Each setter stores its value under the hand-over mutex. The next card signature uses whatever
// was set last, so all three must be set before signing.
void xmlSecPKCS11SetFunctionList(xmlSecPKCS11FunctionList functionList) {
    std::lock_guard<std::mutex> lock(handOverMutex());
    handOver().functionList = functionList;
}

void xmlSecPKCS11SetSessionHandle(xmlSecPKCS11Handle session) {
    std::lock_guard<std::mutex> lock(handOverMutex());
    handOver().session = session;
}

void xmlSecPKCS11SetSignKeyHandle(const xmlSecPKCS11Handle* keyHandle) {
    std::lock_guard<std::mutex> lock(handOverMutex());
    handOver().keyHandle = keyHandle;
}

}  // namespace NORVO_LIB_NS
