#pragma once
// Signing keys for xmlsec's OpenSSL back end, from a PKCS#12 file or from the IC card, written on
// stock xmlsec1. The key source travels beside the signature context.

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <xmlsec/keys.h>
#include <xmlsec/xmldsig.h>

#include <cstdint>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

enum xmlSecKeySource : int32_t {
    xmlSecKeySourceNone = 0,
    xmlSecKeySourcePkcs12File = 1,
    xmlSecKeySourceICCard = 2,
};

// A signature context with the source of its signing key.
struct xmlSecSignCtx {
    xmlSecDSigCtxPtr dsigCtx = nullptr;
    int32_t keySource = xmlSecKeySourceNone;
};

// PKCS#11 values used by the IC-card key (opaque here; the card module's own types).
using xmlSecPKCS11FunctionList = void*;
using xmlSecPKCS11Handle = unsigned long;

// A new key holding a copy of the private key and of the certificate (which fills the
// signature's X509Data); nullptr when either is missing or xmlsec fails.
xmlSecKeyPtr xmlSecOpenSSLAppCreateKeyDataWithPkcs12File(EVP_PKEY* privateKey, X509* certificate);

// The IC-card key: nullptr for now (card signing is not built in), so that signing fails with
// "signKey is empty" rather than with a key that cannot sign.
xmlSecKeyPtr xmlSecOpenSSLAppCreateKeyDataWithICCard(const xmlSecPKCS11Handle* keyHandle, X509* certificate);

// Kept for the IC-card key until signing ends.
void xmlSecPKCS11SetFunctionList(xmlSecPKCS11FunctionList functionList);
void xmlSecPKCS11SetSessionHandle(xmlSecPKCS11Handle session);
void xmlSecPKCS11SetSignKeyHandle(const xmlSecPKCS11Handle* keyHandle);

}  // namespace NORVO_LIB_NS
