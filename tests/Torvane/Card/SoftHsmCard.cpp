/*
 * Builds throwaway SoftHSM2 tokens for the card tests by running softhsm2-util and pkcs11-tool,
 * with SOFTHSM2_CONF set to the card's own config for each run. The constructor writes that
 * config, pointing at a token folder of the card's own, and then fills the first token through
 * addToken. addToken initialises a token and imports each object's certificate, and its private
 * key when asked, under consecutive ids. insert exports the config to the current process, while
 * programCardEnvironment builds a child program's environment instead.
 */
#include "SoftHsmCard.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "Process.h"

namespace cardtest {

namespace fs = std::filesystem;

std::string material(const std::string& file) { return std::string(NORVO_CARD_MATERIALS) + "/" + file; }

std::string faultModule() { return NORVO_PKCS11_FAULT_MODULE; }

namespace {

// Sets only SOFTHSM2_CONF in the run options, so the tool works on this card's token store. A
// nonzero exit becomes a runtime_error carrying the tool name, the exit code and both output
// streams, which aborts the card's setup.
void runTool(const std::vector<std::string>& argv, const std::string& config) {
    testsupport::RunOptions options;
    options.environment["SOFTHSM2_CONF"] = config;
    auto r = testsupport::run(argv, options);
    if (r.exitCode != 0) {
        throw std::runtime_error(argv[0] + " failed (" + std::to_string(r.exitCode) + "): " + r.err + r.out);
    }
}

}  // namespace

SoftHsmCard::SoftHsmCard(const fs::path& dir, const std::string& name, const std::string& pin,
                         const std::vector<CardObject>& objects) {
    const fs::path home = dir / name;
    fs::create_directories(home / "tokens");
    config_ = (home / "softhsm2.conf").string();
    // The temporary ofstream is flushed and closed at the end of this full expression, so the
    // config is complete before addToken runs the first tool against it.
    std::ofstream(config_) << "directories.tokendir = " << (home / "tokens").string() << "\n"
                           << "objectstore.backend = file\nlog.level = ERROR\n";
    addToken(name, pin, objects);
}

void SoftHsmCard::addToken(const std::string& label, const std::string& pin,
                           const std::vector<CardObject>& objects) const {
    // "--free" makes softhsm2-util take the next free slot, so a later addToken call puts a second
    // token beside the first instead of replacing it.
    runTool({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", "87654321", "--pin", pin},
            config_);
    // Ids count from 1 within each call, so two objects get the ids "01" and "02". A private key
    // takes its certificate's id, which pairs the two on the token.
    int id = 0;
    for (const auto& object : objects) {
        char idText[16];
        snprintf(idText, sizeof idText, "%02x", ++id);
        std::vector<std::string> base{"pkcs11-tool", "--module", kSoftHsmModule, "--token-label", label,
                                      "--login", "--pin", pin, "--id", idText};
        std::vector<std::string> cert = base;
        cert.insert(cert.end(), {"--write-object", material(object.certificate + ".der"), "--type", "cert"});
        // When label is nullopt no "--label" is passed, and the certificate is stored without a
        // label.
        if (object.label) cert.insert(cert.end(), {"--label", *object.label});
        runTool(cert, config_);
        if (object.withKey) {
            std::vector<std::string> key = base;
            // Every imported key gets the label "KEY" and sign usage, whatever its certificate's
            // label.
            key.insert(key.end(), {"--write-object", material(object.certificate + ".key.der"), "--type", "privkey",
                                   "--label", "KEY", "--usage-sign"});
            runTool(key, config_);
        }
    }
}

SoftHsmCard SoftHsmCard::authCard(const fs::path& dir) {
    // Each object is {certificate, label, withKey}; only the user certificate brings its key.
    return SoftHsmCard(dir, "auth", kAuthPin, {{"ca", "CACERT"}, {"auth", "USERCERT", true}});
}

SoftHsmCard SoftHsmCard::signCard(const fs::path& dir) {
    return SoftHsmCard(dir, "sign", kSignPin, {{"ca", "CACERT"}, {"sign", "USERCERT", true}});
}

void SoftHsmCard::insert() const { setenv("SOFTHSM2_CONF", config_.c_str(), 1); }

std::map<std::string, std::string> programCardEnvironment(const SoftHsmCard& card, bool signing,
                                                          const std::string& faultLog) {
    // Exactly one of the two module variables points at the fault module. The other gets this
    // path, which must fail to load.
    const std::string missing = "/nonexistent/norvo-card-module.so";
    std::map<std::string, std::string> environment = {
        {"SOFTHSM2_CONF", card.config()},
        {"NORVO_PKCS11_JPKIPKCS11SIGN", signing ? faultModule() : missing},
        {"NORVO_PKCS11_JPKIPKCS11AUTH", signing ? missing : faultModule()}};
    // An empty faultLog leaves the variable unset rather than set to an empty value.
    if (!faultLog.empty()) environment["NORVO_PKCS11_FAULT_LOG"] = faultLog;
    return environment;
}

}  // namespace cardtest
