#include "PKCS11Manager.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "GetPubKeyFromCert.h"
#include "platform/Bundle.h"
#include "platform/Settings.h"
#include "platform/Log.h"

namespace torvane {

namespace fs = std::filesystem;

namespace {

// More slots than any reader setup has; a larger count is a broken module.
constexpr CK_ULONG kMaxSlots = 1024;

// DigestInfo of PKCS#1 v1.5: the DER prefix, then room for the digest.
constexpr std::uint8_t DigestInfoSha1[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03,
                                             0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr std::size_t kSha1PrefixLength = 15;
constexpr std::uint8_t DigestInfoSha256[51] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr std::size_t kSha256PrefixLength = 19;

platform::Error cardError(const char* domain, CK_RV code, std::int64_t kansuu) {
    NORVO_LOGF("card error %s, code 0x%lx, step %lld", domain, static_cast<unsigned long>(code),
               static_cast<long long>(kansuu));
    return platform::Error{domain, static_cast<std::int64_t>(code),
                           platform::Value::Dictionary{{"kansuuName", platform::Value(kansuu)}}};
}

// Calls an entry of the function list; a module that leaves one empty does not support it.
template <typename F, typename... Args>
CK_RV call(F function, Args... args) {
    return function ? function(args...) : CKR_FUNCTION_NOT_SUPPORTED;
}

std::string environmentVariableFor(const std::string& moduleName) {
    std::string var = "NORVO_PKCS11_";
    for (unsigned char c : moduleName) var += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
    return var;
}

}  // namespace

struct PKCS11Manager::Found {
    bool matched = false;
    platform::Bytes value;
};

PKCS11Manager& PKCS11Manager::shardInstance() {
    // Never destroyed: the modules are closed by the program, not by exit-time destructors.
    static PKCS11Manager* instance = new PKCS11Manager();
    return *instance;
}

PKCS11Manager::PKCS11Manager() = default;

PKCS11Manager::~PKCS11Manager() {
    std::lock_guard<std::mutex> lock(mutex_);
    close();
}

CardError PKCS11Manager::connectionLibJPKIPKCS11Signed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connect(kSignModule, 2);
}

CardError PKCS11Manager::connectionLibJPKIPKCS11Auth() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connect(kAuthModule, 1);
}

CardError PKCS11Manager::loadLibJPKIPKCS11Signed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return load(kSignModule, 2);
}

CardError PKCS11Manager::loadLibJPKIPKCS11Auth() {
    std::lock_guard<std::mutex> lock(mutex_);
    return load(kAuthModule, 1);
}

CardError PKCS11Manager::initialize_JPKIPKCS11() {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialize();
}

void PKCS11Manager::closeLibJPKIPKCS11() {
    std::lock_guard<std::mutex> lock(mutex_);
    close();
}

CardError PKCS11Manager::connect(const char* moduleName, std::int64_t kansuu) {
    CardError error = load(moduleName, kansuu);
    if (!error) error = initialize();
    if (error) close();
    return error;
}

CardError PKCS11Manager::load(const char* moduleName, std::int64_t kansuu) {
    const char* domain = "getfunctionListfailure";
    if (dllHandler_) close();
    functionList_ = nullptr;
    auto path = modulePathLocked(moduleName);
    if (!path) {
        NORVO_LOGF("no module file configured for %s", moduleName);
        return cardError(domain, CKR_FUNCTION_FAILED, kansuu);
    }
    void* handle = dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        NORVO_LOGF("cannot load %s: %s", path->c_str(), why ? why : "unknown reason");
        return cardError(domain, CKR_FUNCTION_FAILED, kansuu);
    }
    dllHandler_ = handle;
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    if (!getFunctionList) {
        const char* why = dlerror();
        NORVO_LOGF("%s has no C_GetFunctionList: %s", path->c_str(), why ? why : "unknown reason");
        return cardError(domain, CKR_FUNCTION_FAILED, kansuu);
    }
    CK_FUNCTION_LIST_PTR list = nullptr;
    CK_RV rv = getFunctionList(&list);
    if (rv != CKR_OK) return cardError(domain, rv, kansuu);
    if (!list) return cardError(domain, CKR_FUNCTION_FAILED, kansuu);
    functionList_ = list;
    return std::nullopt;
}

CardError PKCS11Manager::initialize() {
    const char* common = "TorvaneCommom_Error";
    const char* init = "initializefailure";
    if (!functionList_) return cardError(common, CKR_FUNCTION_FAILED, 3);
    const CK_FUNCTION_LIST& f = *functionList_;

    CK_RV rv = call(f.C_Initialize, nullptr);
    if (rv != CKR_OK) return cardError(common, rv, 3);
    initialized_ = true;

    CK_ULONG count = 0;
    rv = call(f.C_GetSlotList, CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) return cardError(common, rv, 4);
    if (count == 0) return cardError(common, CKR_TOKEN_NOT_PRESENT, 4);
    if (count > kMaxSlots) return cardError(common, CKR_FUNCTION_FAILED, 8);
    std::vector<CK_SLOT_ID> slots;
    try {
        slots.resize(count);
    } catch (const std::bad_alloc&) {
        return cardError(common, CKR_FUNCTION_FAILED, 8);
    }
    rv = call(f.C_GetSlotList, CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) return cardError(common, rv, 9);
    if (count == 0) return cardError(common, CKR_TOKEN_NOT_PRESENT, 9);
    const CK_SLOT_ID slot = slots[0];

    CK_SLOT_INFO slotInfo{};
    rv = call(f.C_GetSlotInfo, slot, &slotInfo);
    if (rv != CKR_OK) return cardError(init, rv, 5);
    CK_TOKEN_INFO tokenInfo{};
    rv = call(f.C_GetTokenInfo, slot, &tokenInfo);
    if (rv != CKR_OK) return cardError(init, rv, 6);

    CK_SESSION_HANDLE session = 0;
    rv = call(f.C_OpenSession, slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return cardError(init, rv, 7);
    hSession_ = session;
    return std::nullopt;
}

CardError PKCS11Manager::loginTokenWithPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!functionList_) return cardError("Loginfailure", CKR_FUNCTION_FAILED, 1);
    auto pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(password.data()));
    CK_RV rv = call(functionList_->C_Login, hSession_, CKU_USER, pin, static_cast<CK_ULONG>(password.size()));
    if (rv != CKR_OK) return cardError("Loginfailure", rv, 1);
    return std::nullopt;
}

void PKCS11Manager::close() {
    if (functionList_) {
        const CK_FUNCTION_LIST& f = *functionList_;
        if (hSession_ != 0) {
            call(f.C_Logout, hSession_);
            call(f.C_CloseSession, hSession_);
        }
        if (initialized_) call(f.C_Finalize, nullptr);
    }
    hSession_ = 0;
    initialized_ = false;
    if (dllHandler_) dlclose(dllHandler_);
    dllHandler_ = nullptr;
    functionList_ = nullptr;
}

CardError PKCS11Manager::findCertificate(const std::string& label, const SearchKeys& keys, Found& found) {
    const CK_FUNCTION_LIST& f = *functionList_;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_TOKEN, &onToken, sizeof onToken}};
    CK_RV rv = call(f.C_FindObjectsInit, hSession_, search, CK_ULONG(2));
    if (rv != CKR_OK) return cardError(keys.init, rv, 1);

    CK_OBJECT_HANDLE handles[3] = {};
    CK_ULONG count = 0;
    rv = call(f.C_FindObjects, hSession_, handles, CK_ULONG(3), &count);
    if (rv != CKR_OK) return cardError(keys.find, rv, 2);
    count = std::min<CK_ULONG>(count, 3);

    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE attributes[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
        rv = call(f.C_GetAttributeValue, hSession_, handles[i], attributes, CK_ULONG(2));
        if (rv != CKR_OK) return cardError(keys.attribute, rv, 3);
        const CK_ULONG labelLength = attributes[0].ulValueLen;
        const CK_ULONG valueLength = attributes[1].ulValueLen;
        if (labelLength > kMaxLabelLength || valueLength > kMaxCertificateLength) {
            NORVO_LOGF("certificate object too large: label %lu, value %lu bytes", labelLength, valueLength);
            return cardError(keys.attribute, CKR_FUNCTION_FAILED, 3);
        }
        std::uint8_t labelBuffer[kMaxLabelLength];
        platform::Bytes value(std::max<CK_ULONG>(valueLength, 1));
        attributes[0].pValue = labelBuffer;
        attributes[1].pValue = value.data();
        rv = call(f.C_GetAttributeValue, hSession_, handles[i], attributes, CK_ULONG(2));
        if (rv != CKR_OK) return cardError(keys.attribute, rv, 4);
        if (attributes[0].ulValueLen > labelLength || attributes[1].ulValueLen > valueLength) {
            return cardError(keys.attribute, CKR_FUNCTION_FAILED, 4);
        }
        const std::string objectLabel(reinterpret_cast<const char*>(labelBuffer), attributes[0].ulValueLen);
        if (!label.empty() && objectLabel == label) {
            value.resize(attributes[1].ulValueLen);
            found.value = std::move(value);
            found.matched = true;
            break;
        }
    }

    rv = call(f.C_FindObjectsFinal, hSession_);
    if (rv != CKR_OK) return cardError(keys.final, rv, 5);
    return std::nullopt;
}

CardError PKCS11Manager::GetCertificate(platform::Bytes& certificate, std::int64_t certType) {
    std::lock_guard<std::mutex> lock(mutex_);
    const SearchKeys keys{"FindObjectsInitFailure", "FindObjectsFailure", "GetAttributeValueFailure",
                          "FindObjectsFinalFailure"};
    if (!functionList_) return cardError(keys.init, CKR_FUNCTION_FAILED, 1);
    const std::string label = certType == kUserCertificate        ? "USERCERT"
                              : certType == kAuthorityCertificate ? "CACERT"
                                                                  : "";
    Found found;
    CardError error = findCertificate(label, keys, found);
    if (found.matched) certificate = std::move(found.value);
    if (error) return error;
    if (!found.matched) return cardError("CertificateNotFoundFailure", CKR_FUNCTION_FAILED, 6);
    return std::nullopt;
}

CardError PKCS11Manager::signingProcessingForHash(platform::Bytes& signature, const platform::Bytes& hashCode,
                                                  std::int64_t algType) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool sha1 = algType == kDigestSha1;
    const std::size_t prefixLength = sha1 ? kSha1PrefixLength : kSha256PrefixLength;
    const std::size_t digestInfoLength = sha1 ? sizeof DigestInfoSha1 : sizeof DigestInfoSha256;
    if (hashCode.size() != digestInfoLength - prefixLength) {
        NORVO_LOGF("digest of %zu bytes refused for digest type %lld", hashCode.size(),
                   static_cast<long long>(algType));
        return cardError("DigestLengthFailure", CKR_FUNCTION_FAILED, 15);
    }
    const SearchKeys keys{"FindObjectsInitfailure", "FindObjectsfailure", "GetAttributefailure",
                          "FindObjectsFinalfailure"};
    if (!functionList_) return cardError(keys.init, CKR_FUNCTION_FAILED, 1);
    const CK_FUNCTION_LIST& f = *functionList_;

    Found found;
    if (CardError error = findCertificate("USERCERT", keys, found)) return error;
    if (!found.matched) return cardError("NotFoundObjectsfailure", CKR_FUNCTION_FAILED, 12);

    const std::uint8_t* modulus = nullptr;
    const std::uint8_t* exponent = nullptr;
    std::int32_t modulusLength = 0, exponentLength = 0;
    if (GetPubKeyFromCert(found.value.data(), found.value.size(), &modulus, &modulusLength, &exponent,
                          &exponentLength) != 0) {
        return cardError("GetPubKeyFromCertfailure", CKR_FUNCTION_FAILED, 13);
    }

    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass},
        {CKA_TOKEN, &onToken, sizeof onToken},
        {CKA_MODULUS, const_cast<std::uint8_t*>(modulus), static_cast<CK_ULONG>(modulusLength)},
        {CKA_PUBLIC_EXPONENT, const_cast<std::uint8_t*>(exponent), static_cast<CK_ULONG>(exponentLength)}};
    CK_RV rv = call(f.C_FindObjectsInit, hSession_, search, CK_ULONG(4));
    if (rv != CKR_OK) return cardError(keys.init, rv, 6);
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG count = 0;
    rv = call(f.C_FindObjects, hSession_, &key, CK_ULONG(1), &count);
    if (rv != CKR_OK) return cardError(keys.find, rv, 7);
    rv = call(f.C_FindObjectsFinal, hSession_);
    if (rv != CKR_OK) return cardError(keys.final, rv, 8);
    if (count != 1) return cardError("PrivateKeyNotFoundFailure", CKR_FUNCTION_FAILED, 14);

    std::uint8_t digestInfo[sizeof DigestInfoSha256];
    std::memcpy(digestInfo, sha1 ? DigestInfoSha1 : DigestInfoSha256, digestInfoLength);
    std::memcpy(digestInfo + prefixLength, hashCode.data(), hashCode.size());

    const char* domain = "DigestFinalFailure";
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    rv = call(f.C_SignInit, hSession_, &mechanism, key);
    if (rv != CKR_OK) return cardError(domain, rv, 9);
    CK_ULONG length = 0;
    rv = call(f.C_Sign, hSession_, digestInfo, CK_ULONG(digestInfoLength), static_cast<CK_BYTE_PTR>(nullptr),
              &length);
    if (rv != CKR_OK) return cardError(domain, rv, 10);
    if (length != static_cast<CK_ULONG>(modulusLength)) {
        NORVO_LOGF("signature length %lu for a modulus of %d bytes", length, modulusLength);
        return cardError(domain, CKR_FUNCTION_FAILED, 10);
    }
    platform::Bytes result(length);
    rv = call(f.C_Sign, hSession_, digestInfo, CK_ULONG(digestInfoLength), result.data(), &length);
    if (rv != CKR_OK) return cardError(domain, rv, 11);
    if (length != result.size()) {
        NORVO_LOGF("signature of %lu bytes for a modulus of %d bytes", length, modulusLength);
        return cardError(domain, CKR_FUNCTION_FAILED, 11);
    }
    signature = std::move(result);
    return std::nullopt;
}

std::optional<fs::path> PKCS11Manager::modulePath(const std::string& moduleName) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modulePathLocked(moduleName);
}

bool PKCS11Manager::setModulePath(const std::string& moduleName, const fs::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path.empty()) {
        modulePaths_.erase(moduleName);
        return true;
    }
    if (!path.is_absolute()) return false;
    modulePaths_[moduleName] = path;
    return true;
}

std::optional<fs::path> PKCS11Manager::modulePathLocked(const std::string& moduleName) const {
    if (auto it = modulePaths_.find(moduleName); it != modulePaths_.end()) return it->second;

    const std::string variable = environmentVariableFor(moduleName);
    if (const char* value = std::getenv(variable.c_str()); value && *value) {
        fs::path p(value);
        if (p.is_absolute()) return p;
        NORVO_LOGF("%s is not an absolute path; ignored", variable.c_str());
        return std::nullopt;
    }

    platform::Bundle bundle = platform::Bundle::forProgram("Torvane");
    auto modules = platform::Settings::forBundle(bundle).propertyList(kModulesPropertyList);
    if (!modules) return std::nullopt;
    const platform::Value& entry = (*modules)[moduleName];
    if (!entry.isString() || entry.string().empty()) return std::nullopt;
    fs::path file(entry.string());
    if (file.is_absolute()) return file;
    // A plain file name in the resource folder.
    if (file.has_parent_path() || file == "." || file == "..") return std::nullopt;
    fs::path p = bundle.resourcePath() / file;
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

void* PKCS11Manager::dllHandler() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dllHandler_;
}

void PKCS11Manager::setDllHandler(void* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    dllHandler_ = handle;
}

CK_FUNCTION_LIST_PTR PKCS11Manager::functionList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return functionList_;
}

void PKCS11Manager::setFunctionList(CK_FUNCTION_LIST_PTR list) {
    std::lock_guard<std::mutex> lock(mutex_);
    functionList_ = list;
}

CK_SESSION_HANDLE PKCS11Manager::hSession() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hSession_;
}

void PKCS11Manager::setHSession(CK_SESSION_HANDLE session) {
    std::lock_guard<std::mutex> lock(mutex_);
    hSession_ = session;
}

}  // namespace torvane
