#include "CLCertificateICCard.h"

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "CLCDebugDump.h"
#include "CLCLoadResource.h"

namespace NORVO_LIB_NS {

namespace fs = std::filesystem;

// One loaded and initialised module, shared by every object that names it.
class CLCPKCS11Module {
public:
    CLCPKCS11Module(void* handle, CK_FUNCTION_LIST_PTR functions, bool finalizeOwed)
        : m_handle(handle), m_functions(functions), m_finalizeOwed(finalizeOwed) {}
    CLCPKCS11Module(const CLCPKCS11Module&) = delete;
    CLCPKCS11Module& operator=(const CLCPKCS11Module&) = delete;
    ~CLCPKCS11Module() {
        if (m_finalizeOwed) m_functions->C_Finalize(nullptr);
        ::dlclose(m_handle);
    }

    CK_FUNCTION_LIST_PTR functions() const { return m_functions; }

    // The module at `path`, loaded and initialised when no object holds it yet.
    static std::shared_ptr<CLCPKCS11Module> open(const std::string& path);

private:
    void* m_handle;
    CK_FUNCTION_LIST_PTR m_functions;
    bool m_finalizeOwed;
};

namespace {

constexpr const char* kConstruction = "CLCertificateICCard::CLCertificateICCard Exception.";
constexpr const char* kLoadLibrary = "CLCertificateICCard::LoadLibrary";
constexpr const char* kSetCertificate = "CLCertificateICCard::SetCertificate";
constexpr const char* kSlotStep = "CLCertificateICCard::getCertDataFromOneSlot";
constexpr const char* kCertRead = "CLCertificateICCard::getCertData";
constexpr const char* kPublicKey = "CLCertificateICCard::getPublicKeyRsa";
constexpr const char* kFindKey = "CLCertificateICCard::FindPrivateKeyFromCert";
constexpr const char* kRelease = "CLCertificateICCard::ReleaseCertficate";
constexpr const char* kUserCert = "USERCERT";

std::mutex& modulesMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::weak_ptr<CLCPKCS11Module>>& liveModules() {
    static auto* m = new std::map<std::string, std::weak_ptr<CLCPKCS11Module>>();
    return *m;
}

void logMessage(const char* method, const std::string& message) {
    CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, method, message.c_str());
}

// The module name of a CSP name; nullptr for an unknown one.
const char* moduleNameOf(const std::string& cspName) {
    if (cspName == CLCertificateICCard::kSignCsp) return "JPKIPKCS11Sign";
    if (cspName == CLCertificateICCard::kAuthCsp) return "JPKIPKCS11Auth";
    return nullptr;
}

std::string environmentVariableFor(const std::string& moduleName) {
    std::string v = "NORVO_PKCS11_";
    for (char c : moduleName) v += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return v;
}

// " (CKR_...)" for the return values a failure message names.
std::string withName(const char* call, CK_RV rv, std::initializer_list<std::pair<CK_RV, const char*>> named) {
    std::string message = call;
    for (const auto& [value, name] : named) {
        if (rv == value) {
            message += " (";
            message += name;
            message += ")";
        }
    }
    return message;
}

}  // namespace

std::shared_ptr<CLCPKCS11Module> CLCPKCS11Module::open(const std::string& configuredPath) {
    // Two names of one file are one module.
    std::error_code ec;
    fs::path canonical = fs::canonical(configuredPath, ec);
    const std::string path = ec ? configuredPath : canonical.string();
    std::lock_guard<std::mutex> lock(modulesMutex());
    auto& live = liveModules();
    if (auto it = live.find(path); it != live.end()) {
        if (auto module = it->second.lock()) return module;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        logMessage(kLoadLibrary, std::string("dlopen: ") + (why ? why : "unknown reason"));
        CLC_SIGNER_THROW(kLoadLibrary, "dlopen failed", "E_FAIL", RESULT_E_FAIL);
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    if (!getFunctionList) {
        const char* why = ::dlerror();
        logMessage(kLoadLibrary, std::string("dlsym: ") + (why ? why : "unknown reason"));
        ::dlclose(handle);
        CLC_SIGNER_THROW(kLoadLibrary, "dlsym failed", "E_FAIL", RESULT_E_FAIL);
    }
    CK_FUNCTION_LIST_PTR functions = nullptr;
    if (getFunctionList(&functions) != CKR_OK || !functions) {
        ::dlclose(handle);
        CLC_SIGNER_THROW(kLoadLibrary, "GetFunctionList failed", "E_FAIL", RESULT_E_FAIL);
    }
    CK_RV rv = functions->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        ::dlclose(handle);
        CLC_SIGNER_THROW(kLoadLibrary, "C_Initialize", "E_FAIL", RESULT_E_FAIL);
    }
    auto module = std::make_shared<CLCPKCS11Module>(handle, functions, rv == CKR_OK);
    live[path] = module;
    return module;
}

std::optional<std::string> CLCertificateICCard::modulePath(const std::string& moduleName) {
    const std::string variable = environmentVariableFor(moduleName);
    if (const char* value = std::getenv(variable.c_str()); value && *value) {
        if (fs::path(value).is_absolute()) return std::string(value);
        logMessage(kLoadLibrary, variable + " is not an absolute path; ignored");
        return std::nullopt;
    }
    const std::string resources = CLCLoadResource::getBundlePath();
    auto modules = CLCLoadResource::settings().propertyList("PKCS11Modules");
    if (!modules || !modules->isDictionary()) return std::nullopt;
    auto it = modules->dictionary().find(moduleName);
    if (it == modules->dictionary().end() || !it->second.isString() || it->second.string().empty())
        return std::nullopt;
    fs::path file(it->second.string());
    if (file.is_absolute()) return file.string();
    // A plain file name in the resource folder.
    if (resources.empty() || file.has_parent_path() || file == "." || file == "..") return std::nullopt;
    return (fs::path(resources) / file).string();
}

CLCertificateICCard::CLCertificateICCard(const std::string& cspName) {
    try {
        LoadLibrary(cspName);
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW(kConstruction, "OtherException ", "E_FAIL", RESULT_E_FAIL);
    }
}

CLCertificateICCard::~CLCertificateICCard() {
    try {
        if (m_hasSession && m_module) ReleaseCertficate();
    } catch (...) {
    }
    freePublicKeyRsa();
    m_module.reset();
}

bool CLCertificateICCard::LoadLibrary(const std::string& cspName) {
    try {
        const char* moduleName = moduleNameOf(cspName);
        if (!moduleName) CLC_SIGNER_THROW(kConstruction, "NotSupport CSP", "E_FAIL", RESULT_E_FAIL);
        std::optional<std::string> path = modulePath(moduleName);
        if (!path) {
            logMessage(kLoadLibrary, std::string("no module file configured for ") + moduleName);
            CLC_SIGNER_THROW(kConstruction, "dladdr failed", "E_FAIL", RESULT_E_FAIL);
        }
        m_module = CLCPKCS11Module::open(*path);
        return true;
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW(kLoadLibrary, "OtherException ", "E_FAIL", RESULT_E_FAIL);
    }
}

bool CLCertificateICCard::UnLoadLibrary() {
    m_module.reset();
    return true;
}

CK_FUNCTION_LIST_PTR CLCertificateICCard::GetFunctionList() const { return m_module ? m_module->functions() : nullptr; }

X509* CLCertificateICCard::convertBinaryToX509(const unsigned char* bytes, long length) {
    if (!bytes || length <= 0) return nullptr;
    const unsigned char* p = bytes;
    X509* cert = d2i_X509(nullptr, &p, length);
    // Trailing bytes after the certificate are refused.
    if (cert && p != bytes + length) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

RESULT CLCertificateICCard::SetCertificate(const char* pin, CLCertificateInfo& info) {
    if (!m_module) CLC_SIGNER_THROW(kSetCertificate, "not Load Library", "E_FAIL", RESULT_E_FAIL);
    try {
        dropUserCertificate();
        if (m_hasSession) ReleaseCertficate();
        CK_FUNCTION_LIST_PTR f = m_module->functions();

        CK_ULONG count = 0;
        if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK)
            CLC_SIGNER_THROW(kSetCertificate, "C_GetSlotList", "E_ACCESSDENIED", RESULT_E_ACCESSDENIED);
        if (count > kMaxSlots) CLC_SIGNER_THROW(kSetCertificate, "malloc", "failed", RESULT_E_FAIL);
        std::vector<CK_SLOT_ID> slots(count);
        if (count > 0 && f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK)
            CLC_SIGNER_THROW(kSetCertificate, "C_GetSlotList", "E_ACCESSDENIED", RESULT_E_ACCESSDENIED);
        slots.resize(std::min<std::size_t>(count, slots.size()));

        std::vector<unsigned char> bytes;
        for (CK_SLOT_ID slot : slots) {
            if (getCertDataFromOneSlot(slot, pin, bytes) != RESULT_S_NON_TARGET) break;
        }
        if (bytes.empty()) return RESULT_S_NON_TARGET;

        X509* cert = convertBinaryToX509(bytes.data(), static_cast<long>(bytes.size()));
        if (!cert) CLC_SIGNER_THROW(kSetCertificate, "d2i_X509", "E_FAIL", RESULT_E_FAIL);
        setUserCertificate(cert);
        RESULT result = static_cast<RESULT>(getX509Data(cert, info));
        X509_free(cert);
        return result;
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW(kSetCertificate, "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

RESULT CLCertificateICCard::getCertDataFromOneSlot(CK_SLOT_ID slot, const char* pin,
                                                   std::vector<unsigned char>& certificate) {
    CK_FUNCTION_LIST_PTR f = m_module->functions();
    try {
        CK_SLOT_INFO slotInfo{};
        if (f->C_GetSlotInfo(slot, &slotInfo) != CKR_OK)
            CLC_SIGNER_THROW(kSlotStep, "C_GetSlotInfo", "E_ACCESSDENIED", RESULT_E_ACCESSDENIED);
        CK_TOKEN_INFO tokenInfo{};
        if (f->C_GetTokenInfo(slot, &tokenInfo) != CKR_OK)
            CLC_SIGNER_THROW(kSlotStep, "C_GetTokenInfo", "E_ACCESSDENIED", RESULT_E_ACCESSDENIED);

        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK) {
            CLC_SIGNER_THROW(kSlotStep,
                             withName("C_OpenSession", rv,
                                      {{CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
                                       {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
                                       {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"}}),
                             "E_ACCESSDENIED", RESULT_E_ACCESSDENIED);
        }
        m_session = session;
        m_hasSession = true;

        // The PIN's own copy, wiped before it is given back.
        const std::size_t length = pin ? std::strlen(pin) : 0;
        std::vector<unsigned char> copy(length + 1, 0);
        if (length) std::memcpy(copy.data(), pin, length);
        rv = f->C_Login(m_session, CKU_USER, copy.data(), static_cast<CK_ULONG>(length));
        OPENSSL_cleanse(copy.data(), copy.size());
        if (rv == CKR_PIN_INCORRECT)
            CLC_SIGNER_THROW(kSlotStep, "C_Login (CKR_PIN_INCORRECT)", "ERROR_INVALID_PASSWORD",
                             RESULT_ERROR_INVALID_PASSWORD);
        if (rv == CKR_PIN_LOCKED)
            CLC_SIGNER_THROW(kSlotStep, "C_Login (CKR_PIN_LOCKED)", "E_CARDLOCK", RESULT_E_CARDLOCK);
        // Also "already logged in": the PIN given now was not checked.
        if (rv != CKR_OK)
            CLC_SIGNER_THROW(kSlotStep,
                             withName("C_Login", rv,
                                      {{CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
                                       {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
                                       {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"}}),
                             "E_ACCESSDENIED", RESULT_E_ACCESSDENIED);
        m_loggedIn = true;

        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE search[] = {
            {CKA_CLASS, &certificateClass, sizeof certificateClass},
            {CKA_TOKEN, &onToken, sizeof onToken},
        };
        if (f->C_FindObjectsInit(m_session, search, 2) != CKR_OK)
            CLC_SIGNER_THROW(kSlotStep, "C_FindObjectsInit", "CRYPT_E_NO_MATCH", RESULT_CRYPT_E_NO_MATCH);
        CK_OBJECT_HANDLE objects[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
        CK_ULONG found = 0;
        if (f->C_FindObjects(m_session, objects, 2, &found) != CKR_OK)
            CLC_SIGNER_THROW(kSlotStep, "C_FindObjects", "CRYPT_E_NO_MATCH", RESULT_CRYPT_E_NO_MATCH);
        found = std::min<CK_ULONG>(found, 2);
        if (found == 0) {
            f->C_FindObjectsFinal(m_session);
            return RESULT_S_OK;
        }
        for (CK_ULONG i = 0; i < found; ++i) {
            if (getCertData(m_session, objects[i], certificate) == RESULT_S_OK) {
                f->C_FindObjectsFinal(m_session);
                return RESULT_S_OK;
            }
        }
        ReleaseCertficate();
        return RESULT_S_NON_TARGET;
    } catch (const CLCSignerException&) {
        ReleaseCertficate();
        throw;
    } catch (...) {
        ReleaseCertficate();
        CLC_SIGNER_THROW(kSlotStep, "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

RESULT CLCertificateICCard::getCertData(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                        std::vector<unsigned char>& certificate) {
    CK_FUNCTION_LIST_PTR f = m_module->functions();
    try {
        CK_ATTRIBUTE read[] = {
            {CKA_LABEL, nullptr, 0},
            {CKA_VALUE, nullptr, 0},
        };
        if (f->C_GetAttributeValue(session, object, read, 2) != CKR_OK)
            CLC_SIGNER_THROW(kCertRead, "C_GetAttributeValue", "E_FAIL", RESULT_E_FAIL);
        // Lengths from the module are checked before anything is allocated.
        const CK_ULONG labelLength = read[0].ulValueLen;
        const CK_ULONG valueLength = read[1].ulValueLen;
        if (labelLength == CK_UNAVAILABLE_INFORMATION || valueLength == CK_UNAVAILABLE_INFORMATION ||
            labelLength > kMaxLabelLength || valueLength > kMaxCertificateLength)
            CLC_SIGNER_THROW(kCertRead, "C_GetAttributeValue", "E_FAIL", RESULT_E_FAIL);
        std::vector<unsigned char> label(labelLength + 1, 0);
        std::vector<unsigned char> value(valueLength + 1, 0);
        read[0].pValue = label.data();
        read[1].pValue = value.data();
        if (f->C_GetAttributeValue(session, object, read, 2) != CKR_OK || read[0].ulValueLen > labelLength ||
            read[1].ulValueLen > valueLength)
            CLC_SIGNER_THROW(kCertRead, "C_GetAttributeValue", "E_FAIL", RESULT_E_FAIL);
        const std::size_t userCertLength = std::strlen(kUserCert);
        if (read[0].ulValueLen == userCertLength && std::memcmp(label.data(), kUserCert, userCertLength) == 0) {
            certificate.assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(read[1].ulValueLen));
            return RESULT_S_OK;
        }
        return RESULT_S_NON_TARGET;
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW(kCertRead, "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

int CLCertificateICCard::getPublicKeyRsa(X509* certificate) {
    try {
        freePublicKeyRsa();
        EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
        if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
            CLC_SIGNER_THROW(kPublicKey, "Invalid PublicKeyModulusData", "E_FAIL", RESULT_E_FAIL);
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
        auto toBytes = [](const BIGNUM* bn, std::vector<unsigned char>& out) {
            if (!bn || BN_is_zero(bn)) return false;
            out.assign(static_cast<std::size_t>(BN_num_bytes(bn)), 0);
            return BN_bn2bin(bn, out.data()) == static_cast<int>(out.size());
        };
        const bool modulusOk = toBytes(n, m_modulus);
        const bool exponentOk = toBytes(e, m_exponent);
        BN_free(n);
        BN_free(e);
        if (!modulusOk) {
            freePublicKeyRsa();
            CLC_SIGNER_THROW(kPublicKey, "Invalid PublicKeyModulusData", "E_FAIL", RESULT_E_FAIL);
        }
        if (!exponentOk) {
            freePublicKeyRsa();
            CLC_SIGNER_THROW(kPublicKey, "Invalid PublicKeyExponentData", "E_FAIL", RESULT_E_FAIL);
        }
        return static_cast<int>(m_exponent.size());
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW(kPublicKey, "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

void CLCertificateICCard::freePublicKeyRsa() {
    m_modulus.clear();
    m_exponent.clear();
}

RESULT CLCertificateICCard::FindPrivateKeyFromCert(X509* certificate) {
    if (!m_module) CLC_SIGNER_THROW(kFindKey, "not Load Library", "E_FAIL", RESULT_E_FAIL);
    if (!certificate || !m_hasSession) return RESULT_E_FAIL;
    try {
        CK_FUNCTION_LIST_PTR f = m_module->functions();
        m_privateKey = CK_INVALID_HANDLE;
        getPublicKeyRsa(certificate);

        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE search[] = {
            {CKA_CLASS, &keyClass, sizeof keyClass},
            {CKA_TOKEN, &onToken, sizeof onToken},
            {CKA_MODULUS, m_modulus.data(), static_cast<CK_ULONG>(m_modulus.size())},
            {CKA_PUBLIC_EXPONENT, m_exponent.data(), static_cast<CK_ULONG>(m_exponent.size())},
        };
        if (f->C_FindObjectsInit(m_session, search, 4) != CKR_OK) {
            freePublicKeyRsa();
            return RESULT_E_FAIL;
        }
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        CK_RV rv = f->C_FindObjects(m_session, &key, 1, &found);
        f->C_FindObjectsFinal(m_session);
        freePublicKeyRsa();
        if (rv != CKR_OK) return RESULT_E_FAIL;
        // No key on the card for this certificate: no handle that names nothing goes on.
        if (found == 0 || key == CK_INVALID_HANDLE) return RESULT_CRYPT_E_NO_MATCH;
        m_privateKey = key;
        return RESULT_S_OK;
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        freePublicKeyRsa();
        CLC_SIGNER_THROW(kFindKey, "Exception", "E_FAIL", RESULT_E_FAIL);
    }
}

CK_OBJECT_HANDLE* CLCertificateICCard::GetUserKeyHandle() {
    return FindPrivateKeyFromCert(getUserCertificate()) == RESULT_S_OK ? &m_privateKey : nullptr;
}

xmlSecKeyPtr CLCertificateICCard::GetSignKeyForXmlsec() {
    try {
        return xmlSecOpenSSLAppCreateKeyDataWithICCard(GetUserKeyHandle(), getUserCertificate());
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW("CLCertificateICCard::GetSignKeyForXmlsec", "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

int CLCertificateICCard::xmlSec_sign_preparation(xmlSecSignCtx& ctx) {
    try {
        if (ctx.dsigCtx) ctx.dsigCtx->signKey = GetSignKeyForXmlsec();
        ctx.keySource = xmlSecKeySourceICCard;
        const CK_OBJECT_HANDLE* key = GetUserKeyHandle();
        xmlSecPKCS11SetFunctionList(GetFunctionList());
        xmlSecPKCS11SetSessionHandle(m_session);
        xmlSecPKCS11SetSignKeyHandle(key);
        return 0;
    } catch (const CLCSignerException&) {
        throw;
    } catch (...) {
        CLC_SIGNER_THROW("CLCertificateICCard::xmlSec_sign_preparation", "OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

int CLCertificateICCard::ReleaseCertficate() {
    if (!m_module) CLC_SIGNER_THROW(kRelease, "not Load Library", "E_FAIL", RESULT_E_FAIL);
    if (!m_hasSession) return 0;
    CK_FUNCTION_LIST_PTR f = m_module->functions();
    f->C_FindObjectsFinal(m_session);
    // The login state belongs to the token: only a login of this object's own is ended.
    if (m_loggedIn) f->C_Logout(m_session);
    f->C_CloseSession(m_session);
    m_session = CK_INVALID_HANDLE;
    m_hasSession = false;
    m_loggedIn = false;
    m_privateKey = CK_INVALID_HANDLE;
    return 0;
}

}  // namespace NORVO_LIB_NS
