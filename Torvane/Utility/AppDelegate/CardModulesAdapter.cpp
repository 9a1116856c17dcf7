// The card-module calls of the run frame, wired to the card access linked into the program
// (PKCS11Manager). A build without it fails every open as a module that cannot be loaded:
// code 6, kansuu number 1 for the authentication module, 2 for the signing module.

#include "CardModules.h"

#if TORVANE_CARD_ACCESS
#include "PKCS11Manager.h"
#endif

namespace torvane {

#if TORVANE_CARD_ACCESS

CardModules defaultCardModules() {
    CardModules modules;
    modules.connectSigned = [] { return PKCS11Manager::shardInstance().connectionLibJPKIPKCS11Signed(); };
    modules.connectAuth = [] { return PKCS11Manager::shardInstance().connectionLibJPKIPKCS11Auth(); };
    modules.close = [] { PKCS11Manager::shardInstance().closeLibJPKIPKCS11(); };
    modules.login = [](const std::string& password) {
        return PKCS11Manager::shardInstance().loginTokenWithPassword(password);
    };
    modules.getUserCertificate = [](platform::Bytes& certificate) {
        return PKCS11Manager::shardInstance().GetCertificate(certificate, PKCS11Manager::kUserCertificate);
    };
    modules.signSha256 = [](platform::Bytes& signature, const platform::Bytes& digest) {
        return PKCS11Manager::shardInstance().signingProcessingForHash(signature, digest, PKCS11Manager::kDigestSha256);
    };
    return modules;
}

#else

namespace {
platform::Error moduleNotLoaded(int kansuuName) {
    return platform::Error{"getfunctionListfailure", 6, {{"kansuuName", platform::Value(kansuuName)}}};
}
}  // namespace

CardModules defaultCardModules() {
    CardModules modules;
    modules.connectSigned = [] { return std::optional<platform::Error>(moduleNotLoaded(2)); };
    modules.connectAuth = [] { return std::optional<platform::Error>(moduleNotLoaded(1)); };
    modules.close = [] {};
    modules.login = [](const std::string&) {
        return std::optional<platform::Error>(platform::Error{"Loginfailure", 6, {{"kansuuName", platform::Value(1)}}});
    };
    modules.getUserCertificate = [](platform::Bytes&) {
        return std::optional<platform::Error>(moduleNotLoaded(2));
    };
    modules.signSha256 = [](platform::Bytes&, const platform::Bytes&) {
        return std::optional<platform::Error>(moduleNotLoaded(2));
    };
    return modules;
}

#endif

}  // namespace torvane
