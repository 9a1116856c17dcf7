#pragma once
// SoftHSM2 cards for tests: each card is a configuration and a token folder of its own, filled
// with keys and certificates made by openssl at build time and imported with pkcs11-tool.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cardtest {

inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
// The PINs of the usual cards.
inline constexpr const char* kAuthPin = "1234";
inline constexpr const char* kSignPin = "Sign2026pass";

// A file of the build's card materials: "<name>.der", "<name>.pem", "<name>.key.der" for the
// names "ca", "auth", "sign", "stranger" and "short" (a 1024-bit key).
std::string material(const std::string& file);
// The fault-injecting module (tests/peers/pkcs11-fault).
std::string faultModule();

struct CardObject {
    std::string certificate;           // material name
    std::optional<std::string> label;  // nullopt: the object has no label
    bool withKey = false;              // also import the certificate's private key
};

class SoftHsmCard {
public:
    // Makes the card in `dir`/`name`; throws std::runtime_error when a tool fails.
    SoftHsmCard(const std::filesystem::path& dir, const std::string& name, const std::string& pin,
                const std::vector<CardObject>& objects);

    // The authentication card: CACERT, and USERCERT of "auth" with its key.
    static SoftHsmCard authCard(const std::filesystem::path& dir);
    // The signing card: CACERT, and USERCERT of "sign" with its key.
    static SoftHsmCard signCard(const std::filesystem::path& dir);

    const std::string& config() const { return config_; }
    // Makes this card the one that SoftHSM2 shows to modules initialised from now on.
    void insert() const;
    // Adds one more token (a second card in another reader).
    void addToken(const std::string& label, const std::string& pin, const std::vector<CardObject>& objects) const;

private:
    std::string config_;
};

// The environment of a program whose card is `card`, behind the fault-injecting module: as its
// signing module (`signing`) or its authentication module; the other module cannot be loaded.
// `faultLog`, when given, is where the module logs the calls.
std::map<std::string, std::string> programCardEnvironment(const SoftHsmCard& card, bool signing,
                                                          const std::string& faultLog = {});

}  // namespace cardtest
