#include "xmlSecSigningKey.h"

#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>

namespace NORVO_LIB_NS {

namespace {

struct PKCS11HandOver {
    xmlSecPKCS11FunctionList functionList = nullptr;
    xmlSecPKCS11Handle session = 0;
    const xmlSecPKCS11Handle* keyHandle = nullptr;
};

PKCS11HandOver& handOver() {
    static PKCS11HandOver h;
    return h;
}

}  // namespace

xmlSecKeyPtr xmlSecOpenSSLAppCreateKeyDataWithPkcs12File(EVP_PKEY* privateKey, X509* certificate) {
    if (!privateKey || !certificate) return nullptr;

    xmlSecKeyPtr key = xmlSecKeyCreate();
    if (!key) return nullptr;

    EVP_PKEY_up_ref(privateKey);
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

xmlSecKeyPtr xmlSecOpenSSLAppCreateKeyDataWithICCard(const xmlSecPKCS11Handle* /*keyHandle*/, X509* /*certificate*/) {
    return nullptr;
}

void xmlSecPKCS11SetFunctionList(xmlSecPKCS11FunctionList functionList) { handOver().functionList = functionList; }
void xmlSecPKCS11SetSessionHandle(xmlSecPKCS11Handle session) { handOver().session = session; }
void xmlSecPKCS11SetSignKeyHandle(const xmlSecPKCS11Handle* keyHandle) { handOver().keyHandle = keyHandle; }

}  // namespace NORVO_LIB_NS
