// The card manager on SoftHSM2 cards: the whole road, configuration of the modules, failures
// injected through the forwarding module, and the calls the module sees.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "PKCS11Manager.h"
#include "Process.h"
#include "SoftHsmCard.h"
#include "TempDir.h"

using namespace torvane;
using cardtest::CardObject;
using cardtest::SoftHsmCard;
using platform::Bytes;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAuth = PKCS11Manager::kAuthModule;
constexpr const char* kSign = PKCS11Manager::kSignModule;

using testsupport::ScopedEnv;

Bytes fileBytes(const std::string& path) {
    std::string s = testsupport::readFile(path);
    return Bytes(s.begin(), s.end());
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes digestOf(std::size_t size, std::uint8_t seed) {
    Bytes d(size);
    for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(seed * 31 + i * 17);
    return d;
}

std::string describe(const CardError& e) {
    if (!e) return "no error";
    std::ostringstream s;
    s << e->domain << " code 0x" << std::hex << e->code << std::dec << " kansuu " << e->detail.at("kansuuName").intValue();
    return s.str();
}

platform::Error cardError(const char* domain, std::int64_t code, std::int64_t kansuu) {
    return platform::Error{domain, code, {{"kansuuName", platform::Value(kansuu)}}};
}

class CardTest : public ::testing::Test {
protected:
    void useModule(const std::string& path) {
        manager.setModulePath(kAuth, path);
        manager.setModulePath(kSign, path);
    }

    // openssl's verdict on a PKCS#1 v1.5 signature of `digest` by the certificate's key.
    bool verifies(const Bytes& signature, const Bytes& digest, const char* digestName, const std::string& material) {
        testsupport::writeFile(dir.file("digest.bin"), text(digest));
        testsupport::writeFile(dir.file("signature.bin"), text(signature));
        auto r = testsupport::run({"openssl", "pkeyutl", "-verify", "-certin", "-inkey",
                                   cardtest::material(material + ".pem"), "-in", dir.file("digest.bin"), "-sigfile",
                                   dir.file("signature.bin"), "-pkeyopt", std::string("digest:") + digestName});
        return r.exitCode == 0;
    }

    std::vector<std::string> callLog() {
        std::vector<std::string> lines;
        std::istringstream in(fs::exists(logPath()) ? testsupport::readFile(logPath()) : "");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string logPath() const { return dir.file("calls.log"); }

    testsupport::TempDir dir;
    PKCS11Manager manager;
};

// --- the road ------------------------------------------------------------------------------

struct RoadCase {
    const char* name;
    bool signingModule;
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class CardRoad : public CardTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(CardRoad, OpenLoginReadSignClose) {
    const bool signing = GetParam().signingModule;
    SoftHsmCard card = signing ? SoftHsmCard::signCard(dir.path()) : SoftHsmCard::authCard(dir.path());
    const std::string user = signing ? "sign" : "auth";
    card.insert();
    useModule(cardtest::kSoftHsmModule);

    auto opened = signing ? manager.connectionLibJPKIPKCS11Signed() : manager.connectionLibJPKIPKCS11Auth();
    ASSERT_FALSE(opened) << describe(opened);
    EXPECT_NE(manager.hSession(), 0u);
    auto login = manager.loginTokenWithPassword(signing ? cardtest::kSignPin : cardtest::kAuthPin);
    ASSERT_FALSE(login) << describe(login);

    Bytes certificate;
    auto read = manager.GetCertificate(certificate, PKCS11Manager::kUserCertificate);
    ASSERT_FALSE(read) << describe(read);
    EXPECT_EQ(certificate, fileBytes(cardtest::material(user + ".der")));
    read = manager.GetCertificate(certificate, PKCS11Manager::kAuthorityCertificate);
    ASSERT_FALSE(read) << describe(read);
    EXPECT_EQ(certificate, fileBytes(cardtest::material("ca.der")));

    // Digest type 1 is SHA-1; every other type is SHA-256.
    const struct {
        std::int64_t type;
        std::size_t size;
        const char* name;
    } digests[] = {{1, 20, "sha1"}, {2, 32, "sha256"}, {0, 32, "sha256"}, {5, 32, "sha256"}};
    for (const auto& d : digests) {
        SCOPED_TRACE(d.type);
        Bytes digest = digestOf(d.size, static_cast<std::uint8_t>(d.type));
        Bytes signature;
        auto signed_ = manager.signingProcessingForHash(signature, digest, d.type);
        ASSERT_FALSE(signed_) << describe(signed_);
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(verifies(signature, digest, d.name, user));
        if (d.type == 2) {
            signature[100] ^= 1;
            EXPECT_FALSE(verifies(signature, digest, d.name, user)) << "the verification proves nothing";
        }
    }

    manager.closeLibJPKIPKCS11();
    EXPECT_EQ(manager.dllHandler(), nullptr);
    EXPECT_EQ(manager.functionList(), nullptr);
    EXPECT_EQ(manager.hSession(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modules, CardRoad,
                         ::testing::Values(RoadCase{"Auth", false}, RoadCase{"Signed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardTest, WrongPinIsReportedUnchanged) {
    SoftHsmCard::authCard(dir.path()).insert();
    useModule(cardtest::kSoftHsmModule);
    ASSERT_FALSE(manager.connectionLibJPKIPKCS11Auth());
    EXPECT_EQ(manager.loginTokenWithPassword("9999"), cardError("Loginfailure", CKR_PIN_INCORRECT, 1));
    EXPECT_EQ(manager.loginTokenWithPassword(""), cardError("Loginfailure", CKR_PIN_INCORRECT, 1));
    // Without a login the private key stays hidden.
    Bytes signature{1, 2, 3};
    EXPECT_EQ(manager.signingProcessingForHash(signature, digestOf(32, 1), 2),
              cardError("PrivateKeyNotFoundFailure", 6, 14));
    EXPECT_EQ(signature, (Bytes{1, 2, 3}));
    manager.closeLibJPKIPKCS11();
    ASSERT_FALSE(manager.connectionLibJPKIPKCS11Auth());
    EXPECT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
}

TEST_F(CardTest, CloseAndReopen) {
    SoftHsmCard auth = SoftHsmCard::authCard(dir.path());
    SoftHsmCard sign = SoftHsmCard::signCard(dir.path());
    useModule(cardtest::kSoftHsmModule);

    manager.closeLibJPKIPKCS11();  // nothing open: nothing happens
    auth.insert();
    ASSERT_FALSE(manager.connectionLibJPKIPKCS11Auth());
    ASSERT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    manager.closeLibJPKIPKCS11();
    manager.closeLibJPKIPKCS11();

    sign.insert();
    auto opened = manager.connectionLibJPKIPKCS11Signed();
    ASSERT_FALSE(opened) << describe(opened);
    ASSERT_FALSE(manager.loginTokenWithPassword(cardtest::kSignPin));
    Bytes certificate;
    ASSERT_FALSE(manager.GetCertificate(certificate, 1));
    EXPECT_EQ(certificate, fileBytes(cardtest::material("sign.der")));

    // Opening again without a close closes the open module first.
    auth.insert();
    opened = manager.connectionLibJPKIPKCS11Auth();
    ASSERT_FALSE(opened) << describe(opened);
    ASSERT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    ASSERT_FALSE(manager.GetCertificate(certificate, 1));
    EXPECT_EQ(certificate, fileBytes(cardtest::material("auth.der")));
    Bytes signature;
    Bytes digest = digestOf(32, 9);
    ASSERT_FALSE(manager.signingProcessingForHash(signature, digest, 2));
    EXPECT_TRUE(verifies(signature, digest, "sha256", "auth"));
}

// --- where the modules come from -------------------------------------------------------------

class ModuleConfiguration : public CardTest {
protected:
    void SetUp() override {
        resources = dir.path() / "Torvane.resources";
        elsewhere = dir.path() / "elsewhere" / "MacOS";
        fs::create_directories(resources);
        fs::create_directories(elsewhere);
        // Decoys where a path relative to the working directory would look.
        fs::create_directories(dir.path() / "elsewhere" / "Resources");
        for (const char* name : {"JPKIPKCS11Auth.so", "JPKIPKCS11Sign.so"}) {
            fs::create_symlink(cardtest::kSoftHsmModule, elsewhere / name);
            fs::create_symlink(cardtest::kSoftHsmModule, dir.path() / "elsewhere" / "Resources" / name);
        }
        SoftHsmCard::authCard(dir.path()).insert();
        previous = fs::current_path();
        fs::current_path(elsewhere);
    }
    void TearDown() override { fs::current_path(previous); }

    void writeModules(const std::string& auth, const std::string& sign) {
        std::ofstream(resources / "PKCS11Modules.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>JPKIPKCS11Auth</key><string>" << auth << "</string>"
            << "<key>JPKIPKCS11Sign</key><string>" << sign << "</string></dict></plist>\n";
    }

    fs::path resources, elsewhere, previous;
    ScopedEnv bundle{"NORVO_RESOURCES_TORVANE", (dir.path() / "Torvane.resources").string()};
};

TEST_F(ModuleConfiguration, ShippedListFindsModulesInTheResourcesFromAForeignDirectory) {
    fs::copy_file(fs::path(NORVO_SOURCE_DIR) / "Torvane/Resources/PKCS11Modules.plist",
                  resources / "PKCS11Modules.plist");
    for (const char* name : {"JPKIPKCS11Auth.so", "JPKIPKCS11Sign.so"})
        fs::create_symlink(cardtest::kSoftHsmModule, resources / name);

    EXPECT_EQ(manager.modulePath(kAuth), resources / "JPKIPKCS11Auth.so");
    EXPECT_EQ(manager.modulePath(kSign), resources / "JPKIPKCS11Sign.so");
    auto opened = manager.connectionLibJPKIPKCS11Auth();
    ASSERT_FALSE(opened) << describe(opened);
    EXPECT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    manager.closeLibJPKIPKCS11();
    opened = manager.connectionLibJPKIPKCS11Signed();
    EXPECT_FALSE(opened) << describe(opened);
}

TEST_F(ModuleConfiguration, NeverLoadsFromTheWorkingDirectory) {
    // Neither module is in the resources, though both are in and beside the working directory.
    writeModules("JPKIPKCS11Auth.so", "JPKIPKCS11Sign.so");
    EXPECT_EQ(manager.connectionLibJPKIPKCS11Auth(), cardError("getfunctionListfailure", 6, 1));
    EXPECT_EQ(manager.connectionLibJPKIPKCS11Signed(), cardError("getfunctionListfailure", 6, 2));
    EXPECT_EQ(manager.dllHandler(), nullptr);

    // Entries that would leave the resources are refused.
    for (const char* entry : {"../Resources/JPKIPKCS11Auth.so", "sub/JPKIPKCS11Auth.so", "..", ""}) {
        writeModules(entry, entry);
        EXPECT_EQ(manager.modulePath(kAuth), std::nullopt) << entry;
    }
    fs::remove(resources / "PKCS11Modules.plist");
    EXPECT_EQ(manager.connectionLibJPKIPKCS11Auth(), cardError("getfunctionListfailure", 6, 1));
}

TEST_F(ModuleConfiguration, OverridesComeBeforeTheList) {
    writeModules("missing.so", cardtest::kSoftHsmModule);  // an absolute entry is taken as it is
    EXPECT_EQ(manager.modulePath(kSign), fs::path(cardtest::kSoftHsmModule));
    {
        ScopedEnv relative("NORVO_PKCS11_JPKIPKCS11AUTH", "JPKIPKCS11Auth.so");
        EXPECT_EQ(manager.modulePath(kAuth), std::nullopt);
    }
    {
        ScopedEnv absolute("NORVO_PKCS11_JPKIPKCS11AUTH", cardtest::faultModule());
        EXPECT_EQ(manager.modulePath(kAuth), fs::path(cardtest::faultModule()));
        EXPECT_TRUE(manager.setModulePath(kAuth, cardtest::kSoftHsmModule));
        EXPECT_EQ(manager.modulePath(kAuth), fs::path(cardtest::kSoftHsmModule));
        EXPECT_FALSE(manager.setModulePath(kAuth, "JPKIPKCS11Auth.so"));
        EXPECT_EQ(manager.modulePath(kAuth), fs::path(cardtest::kSoftHsmModule));
        EXPECT_TRUE(manager.setModulePath(kAuth, ""));
        EXPECT_EQ(manager.modulePath(kAuth), fs::path(cardtest::faultModule()));
    }
    EXPECT_EQ(manager.modulePath(kAuth), resources / "missing.so");
}

// A user's settings name a module entry by entry; an entry they leave out keeps the bundle's.
TEST_F(ModuleConfiguration, UserSettingsComeBeforeTheBundlesList) {
    writeModules("missing-auth.so", "missing-sign.so");
    const fs::path config = dir.path() / "config";
    fs::create_directories(config / "norvo");
    std::ofstream(config / "norvo" / "PKCS11Modules.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>JPKIPKCS11Auth</key><string>" << cardtest::kSoftHsmModule << "</string></dict></plist>\n";
    ScopedEnv user("XDG_CONFIG_HOME", config.string());
    EXPECT_EQ(manager.modulePath(kAuth), fs::path(cardtest::kSoftHsmModule));
    EXPECT_EQ(manager.modulePath(kSign), resources / "missing-sign.so");
    auto opened = manager.connectionLibJPKIPKCS11Auth();
    ASSERT_FALSE(opened) << describe(opened);
    EXPECT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    manager.closeLibJPKIPKCS11();
}

TEST_F(CardTest, FileThatIsNoModuleIsACardError) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&printf), &info), 0);
    ASSERT_EQ(info.dli_fname[0], '/');
    manager.setModulePath(kSign, info.dli_fname);  // a library without C_GetFunctionList
    EXPECT_EQ(manager.connectionLibJPKIPKCS11Signed(), cardError("getfunctionListfailure", 6, 2));
    testsupport::writeFile(dir.file("broken.so"), "not a library");
    manager.setModulePath(kAuth, dir.file("broken.so"));
    EXPECT_EQ(manager.connectionLibJPKIPKCS11Auth(), cardError("getfunctionListfailure", 6, 1));
    EXPECT_EQ(manager.dllHandler(), nullptr);
}

// --- injected failures -------------------------------------------------------------------

enum class Step { ConnectAuth, ConnectSign, Login, ReadUser, ReadAuthority, Sign };

struct FaultCase {
    const char* fault;  // NORVO_PKCS11_FAULT
    Step step;
    const char* domain;
    CK_RV code;
    int kansuu;
    bool certificateWritten = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class InjectedFault : public CardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InjectedFault, GivesItsCardErrorAndALaterOpenWorks) {
    const FaultCase& c = GetParam();
    SoftHsmCard::authCard(dir.path()).insert();
    useModule(cardtest::faultModule());
    CardError error;
    Bytes output{0xEE};
    {
        ScopedEnv fault("NORVO_PKCS11_FAULT", c.fault);
        switch (c.step) {
            case Step::ConnectAuth: error = manager.connectionLibJPKIPKCS11Auth(); break;
            case Step::ConnectSign: error = manager.connectionLibJPKIPKCS11Signed(); break;
            default: {
                auto opened = manager.connectionLibJPKIPKCS11Auth();
                ASSERT_FALSE(opened) << describe(opened);
                error = manager.loginTokenWithPassword(cardtest::kAuthPin);
                if (c.step == Step::ReadUser) error = manager.GetCertificate(output, 1);
                if (c.step == Step::ReadAuthority) error = manager.GetCertificate(output, 2);
                if (c.step == Step::Sign) error = manager.signingProcessingForHash(output, digestOf(32, 3), 2);
            }
        }
        EXPECT_EQ(error, cardError(c.domain, static_cast<std::int64_t>(c.code), c.kansuu)) << describe(error);
        if (c.certificateWritten) {
            EXPECT_EQ(output, fileBytes(cardtest::material("auth.der")));
        } else {
            EXPECT_EQ(output, Bytes{0xEE}) << "output written on failure";
        }
        if (c.step == Step::ConnectAuth || c.step == Step::ConnectSign) {
            // A failed open leaves nothing behind.
            EXPECT_EQ(manager.dllHandler(), nullptr);
            EXPECT_EQ(manager.functionList(), nullptr);
        } else {
            manager.closeLibJPKIPKCS11();
        }
    }
    auto opened = manager.connectionLibJPKIPKCS11Auth();
    ASSERT_FALSE(opened) << describe(opened);
    ASSERT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    Bytes signature;
    auto signed_ = manager.signingProcessingForHash(signature, digestOf(32, 4), 2);
    EXPECT_FALSE(signed_) << describe(signed_);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InjectedFault,
    ::testing::Values(
        FaultCase{"C_GetFunctionList=0x6", Step::ConnectAuth, "getfunctionListfailure", CKR_FUNCTION_FAILED, 1},
        FaultCase{"C_GetFunctionList=0x30", Step::ConnectSign, "getfunctionListfailure", CKR_DEVICE_ERROR, 2},
        FaultCase{"C_Initialize=0x6", Step::ConnectAuth, "TorvaneCommom_Error", CKR_FUNCTION_FAILED, 3},
        FaultCase{"C_GetSlotList.count=0x30", Step::ConnectAuth, "TorvaneCommom_Error", CKR_DEVICE_ERROR, 4},
        FaultCase{"slotCount=0", Step::ConnectAuth, "TorvaneCommom_Error", CKR_TOKEN_NOT_PRESENT, 4},
        FaultCase{"C_GetSlotList.list=0x32", Step::ConnectSign, "TorvaneCommom_Error", CKR_DEVICE_REMOVED, 9},
        FaultCase{"C_GetSlotInfo=0x32", Step::ConnectAuth, "initializefailure", CKR_DEVICE_REMOVED, 5},
        FaultCase{"C_GetTokenInfo=0xE1", Step::ConnectAuth, "initializefailure", CKR_TOKEN_NOT_RECOGNIZED, 6},
        FaultCase{"C_OpenSession=0x32", Step::ConnectAuth, "initializefailure", CKR_DEVICE_REMOVED, 7},
        FaultCase{"C_OpenSession=0xE0", Step::ConnectSign, "initializefailure", CKR_TOKEN_NOT_PRESENT, 7},
        FaultCase{"C_Login=0xA4", Step::Login, "Loginfailure", CKR_PIN_LOCKED, 1},
        FaultCase{"C_Login=0x32", Step::Login, "Loginfailure", CKR_DEVICE_REMOVED, 1},
        // Certificate reading.
        FaultCase{"C_FindObjectsInit=0x6", Step::ReadUser, "FindObjectsInitFailure", CKR_FUNCTION_FAILED, 1},
        FaultCase{"C_FindObjects=0x32", Step::ReadUser, "FindObjectsFailure", CKR_DEVICE_REMOVED, 2},
        FaultCase{"C_GetAttributeValue.lengths=0x32", Step::ReadAuthority, "GetAttributeValueFailure",
                  CKR_DEVICE_REMOVED, 3},
        FaultCase{"C_GetAttributeValue.values=0x6", Step::ReadUser, "GetAttributeValueFailure",
                  CKR_FUNCTION_FAILED, 4},
        FaultCase{"C_FindObjectsFinal=0x32", Step::ReadUser, "FindObjectsFinalFailure", CKR_DEVICE_REMOVED, 5,
                  true},
        FaultCase{"labelLength=17", Step::ReadUser, "GetAttributeValueFailure", CKR_FUNCTION_FAILED, 3},
        FaultCase{"valueLength=3901", Step::ReadAuthority, "GetAttributeValueFailure", CKR_FUNCTION_FAILED, 3},
        FaultCase{"valueLength=0xFFFFFFFFFFFFFFFF", Step::ReadUser, "GetAttributeValueFailure",
                  CKR_FUNCTION_FAILED, 3},
        // Signing.
        FaultCase{"C_FindObjectsInit.certificate=0x32", Step::Sign, "FindObjectsInitfailure", CKR_DEVICE_REMOVED,
                  1},
        FaultCase{"C_FindObjects.certificate=0x6", Step::Sign, "FindObjectsfailure", CKR_FUNCTION_FAILED, 2},
        FaultCase{"C_GetAttributeValue.lengths=0x6", Step::Sign, "GetAttributefailure", CKR_FUNCTION_FAILED, 3},
        FaultCase{"C_GetAttributeValue.values=0x32", Step::Sign, "GetAttributefailure", CKR_DEVICE_REMOVED, 4},
        FaultCase{"labelLength=40", Step::Sign, "GetAttributefailure", CKR_FUNCTION_FAILED, 3},
        FaultCase{"C_FindObjectsFinal.certificate=0x32", Step::Sign, "FindObjectsFinalfailure",
                  CKR_DEVICE_REMOVED, 5},
        FaultCase{"C_FindObjectsInit.key=0x6", Step::Sign, "FindObjectsInitfailure", CKR_FUNCTION_FAILED, 6},
        FaultCase{"C_FindObjects.key=0x32", Step::Sign, "FindObjectsfailure", CKR_DEVICE_REMOVED, 7},
        FaultCase{"C_FindObjectsFinal.key=0x6", Step::Sign, "FindObjectsFinalfailure", CKR_FUNCTION_FAILED, 8},
        FaultCase{"C_SignInit=0x101", Step::Sign, "DigestFinalFailure", CKR_USER_NOT_LOGGED_IN, 9},
        FaultCase{"C_Sign.length=0x32", Step::Sign, "DigestFinalFailure", CKR_DEVICE_REMOVED, 10},
        FaultCase{"C_Sign.signature=0xE0", Step::Sign, "DigestFinalFailure", CKR_TOKEN_NOT_PRESENT, 11},
        FaultCase{"signatureLength=512", Step::Sign, "DigestFinalFailure", CKR_FUNCTION_FAILED, 10},
        FaultCase{"signatureLength=255", Step::Sign, "DigestFinalFailure", CKR_FUNCTION_FAILED, 10},
        FaultCase{"signedLength=128", Step::Sign, "DigestFinalFailure", CKR_FUNCTION_FAILED, 11}),
    [](const auto& info) {
        std::string name = std::to_string(info.index) + "_";
        for (char ch : std::string(info.param.fault)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// --- which certificate objects match -------------------------------------------------------

struct ObjectsCase {
    const char* name;
    std::vector<CardObject> objects;
    std::int64_t certType;               // 0: sign instead of reading
    std::optional<platform::Error> error;
    const char* expected = nullptr;      // material read
};

void PrintTo(const ObjectsCase& c, std::ostream* os) { *os << c.name; }

class CertificateObjects : public CardTest, public ::testing::WithParamInterface<ObjectsCase> {};

TEST_P(CertificateObjects, MatchTheirLabelsExactly) {
    const ObjectsCase& c = GetParam();
    SoftHsmCard(dir.path(), "card", cardtest::kAuthPin, c.objects).insert();
    useModule(cardtest::kSoftHsmModule);
    ASSERT_FALSE(manager.connectionLibJPKIPKCS11Auth());
    ASSERT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    Bytes output;
    CardError error = c.certType ? manager.GetCertificate(output, c.certType)
                                 : manager.signingProcessingForHash(output, digestOf(32, 5), 2);
    EXPECT_EQ(error, c.error) << describe(error);
    if (c.expected) {
        EXPECT_EQ(output, fileBytes(cardtest::material(std::string(c.expected) + ".der")));
    }
}

const platform::Error kNotFound = cardError("CertificateNotFoundFailure", 6, 6);
const platform::Error kNoUserCertificate = cardError("NotFoundObjectsfailure", 6, 12);

INSTANTIATE_TEST_SUITE_P(
    Table, CertificateObjects,
    ::testing::Values(
        ObjectsCase{"UserAfterAuthority", {{"ca", "CACERT"}, {"auth", "USERCERT", true}}, 1, std::nullopt, "auth"},
        ObjectsCase{"AuthorityBeforeUser", {{"ca", "CACERT"}, {"auth", "USERCERT", true}}, 2, std::nullopt, "ca"},
        ObjectsCase{"ThreeCertificates",
                    {{"ca", "CACERT"}, {"stranger", "OTHER"}, {"auth", "USERCERT", true}}, 1, std::nullopt, "auth"},
        ObjectsCase{"OtherType", {{"ca", "CACERT"}, {"auth", "USERCERT", true}}, 3, kNotFound},
        ObjectsCase{"LeadingPartOfLabel", {{"auth", "USER", true}, {"ca", "CA"}}, 1, kNotFound},
        ObjectsCase{"LeadingPartOfAuthority", {{"auth", "USER", true}, {"ca", "CA"}}, 2, kNotFound},
        ObjectsCase{"LongerLabel", {{"auth", "USERCERT2", true}}, 1, kNotFound},
        ObjectsCase{"OtherCase", {{"auth", "usercert", true}}, 1, kNotFound},
        ObjectsCase{"EmptyLabel", {{"auth", std::nullopt, true}}, 1, kNotFound},
        ObjectsCase{"EmptyLabelAuthority", {{"ca", std::nullopt}}, 2, kNotFound},
        ObjectsCase{"SignWithoutUserCertificate", {{"auth", "USER", true}}, 0, kNoUserCertificate},
        ObjectsCase{"SignWithUnlabelledCertificate", {{"auth", std::nullopt, true}}, 0, kNoUserCertificate},
        ObjectsCase{"SignWithoutMatchingKey",
                    {{"stranger", "USERCERT"}, {"auth", "OTHER", true}}, 0,
                    cardError("PrivateKeyNotFoundFailure", 6, 14)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- digests refused before the card is asked ------------------------------------------------

TEST_F(CardTest, DigestOfTheWrongLengthIsRefusedBeforeTheCardIsAsked) {
    SoftHsmCard::authCard(dir.path()).insert();
    useModule(cardtest::faultModule());
    ScopedEnv log("NORVO_PKCS11_FAULT_LOG", logPath());
    ASSERT_FALSE(manager.connectionLibJPKIPKCS11Auth());
    ASSERT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    const std::size_t callsBefore = callLog().size();
    const struct {
        std::int64_t type;
        std::size_t size;
    } cases[] = {{1, 32}, {1, 19}, {1, 0}, {2, 20}, {2, 33}, {2, 31}, {0, 64}, {5, 0}};
    for (const auto& c : cases) {
        Bytes signature{7};
        EXPECT_EQ(manager.signingProcessingForHash(signature, digestOf(c.size, 1), c.type),
                  cardError("DigestLengthFailure", 6, 15))
            << c.type << " " << c.size;
        EXPECT_EQ(signature, Bytes{7});
    }
    EXPECT_EQ(callLog().size(), callsBefore);
}

// --- the calls the module sees ----------------------------------------------------------------

TEST_F(CardTest, ModuleSeesTheProtocol) {
    SoftHsmCard card = SoftHsmCard::authCard(dir.path());
    card.addToken("second", cardtest::kAuthPin, {{"sign", "USERCERT", true}});
    card.insert();
    useModule(cardtest::faultModule());
    ScopedEnv log("NORVO_PKCS11_FAULT_LOG", logPath());

    ASSERT_FALSE(manager.connectionLibJPKIPKCS11Auth());
    ASSERT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    Bytes signature;
    ASSERT_FALSE(manager.signingProcessingForHash(signature, digestOf(20, 1), 1));
    ASSERT_FALSE(manager.signingProcessingForHash(signature, digestOf(32, 1), 2));
    manager.closeLibJPKIPKCS11();
    manager.closeLibJPKIPKCS11();

    // The token lists its objects in no fixed order, so a search may read another certificate's
    // label before the one it wants: fold repeated label reads into one.
    std::vector<std::string> lines;
    for (const auto& l : callLog()) {
        const std::size_t n = lines.size();
        if (l == "C_GetAttributeValue values" && n >= 3 && lines[n - 1] == "C_GetAttributeValue lengths" &&
            lines[n - 2] == "C_GetAttributeValue values" && lines[n - 3] == "C_GetAttributeValue lengths") {
            lines.pop_back();
            continue;
        }
        lines.push_back(l);
    }
    std::string firstSlot;
    for (const auto& l : lines) {
        if (l.rfind("first slot=", 0) == 0 && firstSlot.empty()) firstSlot = l.substr(11);
    }
    ASSERT_FALSE(firstSlot.empty());
    // Read-only session on the first slot listed; PIN length in bytes; CKU_USER.
    const std::vector<std::string> expected = {
        "C_GetFunctionList", "C_Initialize", "C_GetSlotList count", "C_GetSlotList list",
        "first slot=" + firstSlot, "C_GetSlotInfo", "C_GetTokenInfo", "C_OpenSession slot=" + firstSlot + " flags=4",
        "C_Login user=1 length=4",
        // SHA-1: 35-byte DigestInfo
        "C_FindObjectsInit certificate", "C_FindObjects certificate", "C_GetAttributeValue lengths",
        "C_GetAttributeValue values", "C_FindObjectsFinal certificate", "C_FindObjectsInit key", "C_FindObjects key",
        "C_FindObjectsFinal key", "C_SignInit mechanism=1", "C_Sign length data=35", "C_Sign signature data=35",
        // SHA-256: 51-byte DigestInfo
        "C_FindObjectsInit certificate", "C_FindObjects certificate", "C_GetAttributeValue lengths",
        "C_GetAttributeValue values", "C_FindObjectsFinal certificate", "C_FindObjectsInit key", "C_FindObjects key",
        "C_FindObjectsFinal key", "C_SignInit mechanism=1", "C_Sign length data=51", "C_Sign signature data=51",
        // One close; the second does nothing.
        "C_Logout", "C_CloseSession", "C_Finalize"};
    EXPECT_EQ(lines, expected);
}

TEST_F(CardTest, FailedOpenIsFinalisedWithoutLogout) {
    SoftHsmCard::authCard(dir.path()).insert();
    useModule(cardtest::faultModule());
    ScopedEnv log("NORVO_PKCS11_FAULT_LOG", logPath());
    {
        ScopedEnv fault("NORVO_PKCS11_FAULT", "C_OpenSession=0x32");
        EXPECT_TRUE(manager.connectionLibJPKIPKCS11Auth());
    }
    manager.closeLibJPKIPKCS11();
    auto lines = callLog();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "C_Finalize");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "C_Finalize"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "C_Logout"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "C_CloseSession"), 0);
}

// --- one caller at a time --------------------------------------------------------------------

TEST_F(CardTest, ConcurrentCallersAreSerialised) {
    SoftHsmCard::authCard(dir.path()).insert();
    useModule(cardtest::kSoftHsmModule);
    ASSERT_FALSE(manager.connectionLibJPKIPKCS11Auth());
    ASSERT_FALSE(manager.loginTokenWithPassword(cardtest::kAuthPin));
    std::atomic<int> failures{0};
    auto work = [&](std::uint8_t seed) {
        for (int i = 0; i < 15; ++i) {
            Bytes certificate, signature;
            if (manager.GetCertificate(certificate, 1)) ++failures;
            if (manager.signingProcessingForHash(signature, digestOf(32, seed), 2)) ++failures;
        }
    };
    std::thread a(work, 1), b(work, 2), c(work, 3);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
