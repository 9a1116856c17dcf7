#pragma once
// Access to the IC card through its two PKCS#11 modules: loading, session, login, certificate
// reading and signing. Every failure is a card error: platform::Error with the failed step as
// domain, the PKCS#11 return value (or CKR_FUNCTION_FAILED for a failure found here) as code,
// and the step number under "kansuuName".
//
// The modules are loaded by absolute path. The file names come from the property list
// "PKCS11Modules" of the Torvane bundle, overridden by the settings folders (platform::Settings):
// an absolute path, or a plain file name in the resource folder; setModulePath() or the environment variables NORVO_PKCS11_JPKIPKCS11AUTH and
// NORVO_PKCS11_JPKIPKCS11SIGN (absolute paths) take precedence.

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"

namespace torvane {

// Nothing on success, else the card error.
using CardError = std::optional<platform::Error>;

class PKCS11Manager {
public:
    static constexpr const char* kAuthModule = "JPKIPKCS11Auth";
    static constexpr const char* kSignModule = "JPKIPKCS11Sign";
    static constexpr const char* kModulesPropertyList = "PKCS11Modules";
    // Largest label and certificate value read from the card.
    static constexpr std::size_t kMaxLabelLength = 16;
    static constexpr std::size_t kMaxCertificateLength = 3900;
    // Certificate types of GetCertificate().
    static constexpr std::int64_t kUserCertificate = 1;
    static constexpr std::int64_t kAuthorityCertificate = 2;
    // Digest type of signingProcessingForHash(): 1 SHA-1, any other value SHA-256.
    static constexpr std::int64_t kDigestSha1 = 1;
    static constexpr std::int64_t kDigestSha256 = 2;

    // The process-wide instance, created on first use and never destroyed.
    static PKCS11Manager& shardInstance();

    PKCS11Manager();
    ~PKCS11Manager();  // closes what is still open
    PKCS11Manager(const PKCS11Manager&) = delete;
    PKCS11Manager& operator=(const PKCS11Manager&) = delete;

    // Load a module and open a session on the first slot holding a token. On failure the
    // module is finalised and unloaded again.
    CardError connectionLibJPKIPKCS11Signed();
    CardError connectionLibJPKIPKCS11Auth();

    // Load a module (closing one that is still loaded) and fetch its function list.
    CardError loadLibJPKIPKCS11Signed();
    CardError loadLibJPKIPKCS11Auth();
    // C_Initialize, the slot list, and a read-only session on the first slot with a token.
    CardError initialize_JPKIPKCS11();

    // C_Login as the card user. The PIN is passed through and kept nowhere.
    CardError loginTokenWithPassword(const std::string& password);

    // Logs out, closes the session, finalises and unloads; harmless in any state.
    void closeLibJPKIPKCS11();

    // The certificate labelled "USERCERT" (type 1) or "CACERT" (type 2). `certificate` is
    // written only when an object matched.
    CardError GetCertificate(platform::Bytes& certificate, std::int64_t certType);

    // Signs the PKCS#1 v1.5 DigestInfo of `hashCode` with the private key of the "USERCERT"
    // certificate. The digest must be 20 bytes for type 1 and 32 bytes otherwise. `signature`
    // is written only on success and then holds as many bytes as the key's modulus.
    CardError signingProcessingForHash(platform::Bytes& signature, const platform::Bytes& hashCode,
                                       std::int64_t algType);

    // The module file for a module name: an absolute path, or nullopt when not configured.
    std::optional<std::filesystem::path> modulePath(const std::string& moduleName) const;
    // Uses `path` for a module name; an empty path goes back to the configuration.
    // A relative path is refused (false).
    bool setModulePath(const std::string& moduleName, const std::filesystem::path& path);

    void* dllHandler() const;
    void setDllHandler(void* handle);
    CK_FUNCTION_LIST_PTR functionList() const;
    void setFunctionList(CK_FUNCTION_LIST_PTR list);
    CK_SESSION_HANDLE hSession() const;
    void setHSession(CK_SESSION_HANDLE session);

private:
    // Failure keys of the certificate search; the two operations spell them differently.
    struct SearchKeys {
        const char* init;
        const char* find;
        const char* attribute;
        const char* final;
    };
    struct Found;

    CardError load(const char* moduleName, std::int64_t kansuu);
    CardError initialize();
    CardError connect(const char* moduleName, std::int64_t kansuu);
    void close();
    CardError findCertificate(const std::string& label, const SearchKeys& keys, Found& found);
    std::optional<std::filesystem::path> modulePathLocked(const std::string& moduleName) const;

    mutable std::mutex mutex_;
    void* dllHandler_ = nullptr;
    CK_FUNCTION_LIST_PTR functionList_ = nullptr;
    CK_SESSION_HANDLE hSession_ = 0;
    bool initialized_ = false;  // C_Initialize succeeded and C_Finalize is owed
    std::map<std::string, std::filesystem::path> modulePaths_;
};

}  // namespace torvane
