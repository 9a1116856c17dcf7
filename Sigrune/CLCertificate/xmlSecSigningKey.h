#pragma once
// Signing keys for xmlsec's OpenSSL back end, from a PKCS#12 file or from the IC card, written on
// stock xmlsec1. The key source travels beside the signature context.

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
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

// PKCS#11 values used by the IC-card key (the card module's own types).
using xmlSecPKCS11FunctionList = CK_FUNCTION_LIST_PTR;
using xmlSecPKCS11Handle = CK_ULONG;

// A new key holding a copy of the private key and of the certificate (which fills the
// signature's X509Data); nullptr when either is missing or xmlsec fails.
xmlSecKeyPtr xmlSecOpenSSLAppCreateKeyDataWithPkcs12File(EVP_PKEY* privateKey, X509* certificate);

// The IC-card key: the certificate's RSA public key whose private operation is a PKCS#1 v1.5
// signature by the card (C_SignInit with CKM_RSA_PKCS, C_Sign over the DigestInfo) through the
// function list, session and key handle handed over below. nullptr without a key handle, for a
// certificate whose key is not RSA, or when xmlsec fails.
xmlSecKeyPtr xmlSecOpenSSLAppCreateKeyDataWithICCard(const xmlSecPKCS11Handle* keyHandle, X509* certificate);

// Kept for the IC-card key until signing ends; the caller keeps them valid until then.
void xmlSecPKCS11SetFunctionList(xmlSecPKCS11FunctionList functionList);
void xmlSecPKCS11SetSessionHandle(xmlSecPKCS11Handle session);
void xmlSecPKCS11SetSignKeyHandle(const xmlSecPKCS11Handle* keyHandle);

}  // namespace NORVO_LIB_NS
