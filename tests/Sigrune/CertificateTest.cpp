// PKCS#12 files and certificate details, compared with what the openssl tool reads.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "CLCDebugDump.h"
#include "CLCSignature.h"
#include "CLCertificateP12.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

using sigrune::CLCertificateBase;
using sigrune::CLCertificateInfo;
using sigrune::CLCertificateP12;
using sigrune::CLCSignature;
using sigrune_test::TestPki;

class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    std::string old_;
};

// A base with nothing of its own, to reach the certificate steps.
class Reader : public CLCertificateBase {
public:
    sigrune::RESULT SetCertificate(const char*, CLCertificateInfo&) override { return sigrune::RESULT_E_FAIL; }
    int xmlSec_sign_preparation(sigrune::xmlSecSignCtx&) override { return 0; }
    xmlSecKeyPtr GetSignKeyForXmlsec() override { return nullptr; }
};

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::map<std::string, std::string> opensslFields(const std::string& pem) {
    std::string out = TestPki::openssl({"x509", "-in", pem, "-noout", "-serial", "-subject", "-issuer", "-dates",
                                        "-ext", "subjectAltName", "-nameopt", "RFC2253,-esc_msb"});
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (line.rfind("    ", 0) == 0) fields["san"] = line.substr(4);
        else if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// "Dec 12 19:26:05 2026 GMT" as "2026/12/12 19:26:05".
std::string opensslDate(const std::string& text) {
    struct tm t {};
    EXPECT_NE(strptime(text.c_str(), "%b %d %H:%M:%S %Y", &t), nullptr) << text;
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &t);
    return buf;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

TEST(Pkcs12, ResultForEachFileAndPassword) {
    const TestPki& pki = TestPki::get();
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("text.p12"), "not a PKCS#12 file\n");
    std::string der = testsupport::readFile(pki.path("modern.p12"));
    testsupport::writeFile(dir.file("cut.p12"), der.substr(0, der.size() / 2));

    struct Case {
        std::string file;
        const char* password;
        const char* result;
    } cases[] = {
        {pki.path("modern.p12"), "secret", "S_OK"},
        {pki.path("legacy.p12"), "secret", "S_OK"},
        {pki.path("modern-nopass.p12"), "", "S_OK"},
        {pki.path("modern-nopass.p12"), nullptr, "S_OK"},
        {pki.path("legacy-nopass.p12"), "", "S_OK"},
        {pki.path("modern.p12"), "Secret", "ERROR_INVALID_PASSWORD"},
        {pki.path("legacy.p12"), "wrong", "ERROR_INVALID_PASSWORD"},
        {pki.path("modern.p12"), "", "ERROR_INVALID_PASSWORD"},
        {pki.path("modern-nopass.p12"), "secret", "ERROR_INVALID_PASSWORD"},
        {dir.file("missing.p12"), "secret", "ERROR_FILE_NOT_FOUND"},
        {"", "secret", "ERROR_FILE_NOT_FOUND"},
        {dir.path().string(), "secret", "E_FAIL"},  // a folder opens, but holds no PKCS#12 data
        {dir.file("text.p12"), "secret", "E_FAIL"},
        {dir.file("cut.p12"), "secret", "E_FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " / " + (c.password ? c.password : "(none)"));
        CLCSignature engine("");
        CLCertificateInfo info;
        info.SetSubject("untouched");
        EXPECT_STREQ(engine.SetCertificateP12(c.file.c_str(), c.password, info), c.result);
        std::string subject;
        info.GetSubject(subject);
        if (std::string(c.result) == "S_OK") {
            ASSERT_NE(engine.certificate(), nullptr);
            EXPECT_EQ(subject, "CN=申告 太郎, OU=Signing, O=Norvo Test, C=JP");
        } else {
            EXPECT_EQ(engine.certificate(), nullptr);
            EXPECT_EQ(subject, "untouched");
        }
    }
}

TEST(Pkcs12, FailedLoadKeepsNeitherCertificateNorKey) {
    const TestPki& pki = TestPki::get();
    CLCertificateP12 source;
    CLCertificateInfo info;
    source.setP12FilePath(pki.path("modern.p12"));
    ASSERT_EQ(source.SetCertificate(sigrune_test::kPassword, info), sigrune::RESULT_S_OK);
    ASSERT_NE(source.getEVP_Key(), nullptr);
    ASSERT_NE(source.getUserCertificate(), nullptr);
    try {
        source.SetCertificate("wrong", info);
        FAIL() << "no exception";
    } catch (const sigrune::CLCSignerException& e) {
        EXPECT_EQ(e.getErrCode(), "ERROR_INVALID_PASSWORD");
        EXPECT_EQ(e.getLastErrorCode(), sigrune::RESULT_ERROR_INVALID_PASSWORD);
        EXPECT_EQ(e.getMethodName(), "CLCertificateP12::SetCertificate");
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
    }
    EXPECT_EQ(source.getEVP_Key(), nullptr);
    EXPECT_EQ(source.getUserCertificate(), nullptr);
}

TEST(Pkcs12, WrongPasswordIsLoggedWithoutThePassword) {
    const TestPki& pki = TestPki::get();
    testsupport::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv((std::string(HARLUNE_BUNDLE_ID) + ".DebugOutput").c_str(), "1", 1);
    sigrune::CLCDebugDump::InitDebugDump();
    CLCSignature engine("");
    CLCertificateInfo info;
    EXPECT_STREQ(engine.SetCertificateP12(pki.path("modern.p12").c_str(), "hunter2-password", info),
                 "ERROR_INVALID_PASSWORD");
    EXPECT_STREQ(engine.SignToReport("in", "out", "id"), "E_FAIL");
    std::string log = testsupport::readFile(sigrune::CLCDebugDump::GetOutputPath());
    EXPECT_NE(log.find("CLCertificateP12::SetCertificate--\nPKCS12_verify_mac"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    // Signing without a certificate writes no record.
    EXPECT_EQ(log.find("SignToReport"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(sigrune::CLCDebugDump::GetOutputPath()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::unsetenv((std::string(HARLUNE_BUNDLE_ID) + ".DebugOutput").c_str());
}

TEST(CertificateInfo, MatchesOpenssl) {
    const TestPki& pki = TestPki::get();
    auto expected = opensslFields(pki.path("signer-sha256.pem"));
    for (const char* tz : {"UTC", "JST-9"}) {
        SCOPED_TRACE(tz);
        TimeZone zone(tz);
        CLCSignature engine("");
        CLCertificateInfo info;
        ASSERT_STREQ(engine.SetCertificateP12(pki.path("modern.p12").c_str(), "secret", info), "S_OK");
        std::string s;
        info.GetSerialNumber(s);
        EXPECT_EQ(s, "00" + expected["serial"]);  // the first byte is 0x80
        info.GetSubject(s);
        EXPECT_EQ(s, replaceAll(expected["subject"], ",", ", "));
        info.GetIssuer(s);
        EXPECT_EQ(s, replaceAll(expected["issuer"], ",", ", "));
        std::vector<std::string> list;
        info.GetSubjectList(list);
        EXPECT_EQ(list, (std::vector<std::string>{"CN=申告 太郎", "OU=Signing"}));
        info.GetIssuerList(list);
        EXPECT_EQ(list, (std::vector<std::string>{"CN=Norvo Test CA"}));

        std::string notBefore = opensslDate(expected["notBefore"]), notAfter = opensslDate(expected["notAfter"]);
        if (std::string(tz) == "JST-9") {
            auto shift = [](const std::string& utc) {
                struct tm t {};
                strptime(utc.c_str(), "%Y/%m/%d %H:%M:%S", &t);
                time_t when = timegm(&t) + 9 * 3600;
                gmtime_r(&when, &t);
                char buf[32];
                std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &t);
                return std::string(buf);
            };
            notBefore = shift(notBefore);
            notAfter = shift(notAfter);
        }
        info.GetNotBeforeTime(s);
        EXPECT_EQ(s, notBefore);
        info.GetNotAfterTime(s);
        EXPECT_EQ(s, notAfter);

        // openssl lists the names in certificate order; they come out last to first.
        EXPECT_EQ(expected["san"],
                  "email:taro@example.jp, DNS:signer.example.jp, URI:https://example.jp/taro, IP Address:192.0.2.7, "
                  "Registered ID:1.2.3.4, DirName:/C=JP/O=Norvo Test/CN=Directory Entry, othername: 1.2.3.4.5::kokuzei");
        info.GetSubjectAltNameList(list);
        EXPECT_EQ(list, (std::vector<std::string>{"1.2.3.4.5=0c 07 6b 6f 6b 75 7a 65 69", "CN=Directory Entry",
                                                  "Registered ID=1.2.3.4", "IP Address=192.0.2.7",
                                                  "URL=https://example.jp/taro", "DNS Name=signer.example.jp",
                                                  "RFC822 Name=taro@example.jp"}));
        info.GetSubjectAltName(s);
        EXPECT_EQ(s,
                  "Other Name:,1.2.3.4.5=0c 07 6b 6f 6b 75 7a 65 69,C=JP,O=Norvo Test,CN=Directory Entry,"
                  "Registered ID=1.2.3.4,IP Address=192.0.2.7,URL=https://example.jp/taro,"
                  "DNS Name=signer.example.jp,RFC822 Name=taro@example.jp");
        info.GetIssuerAltName(s);
        EXPECT_EQ(s, "RFC822 Name=ca@example.jp");
        info.GetIssuerAltNameList(list);
        EXPECT_EQ(list, (std::vector<std::string>{"RFC822 Name=ca@example.jp"}));
    }
}

TEST(CertificateInfo, NameDisplayAndQuoting) {
    Reader reader;
    struct Case {
        std::vector<std::tuple<const char*, const char*, int>> entries;  // field, value, set (0 new, -1 join)
        std::string display;
        std::vector<std::string> rdns;  // in attribute order, before the reversal of getX509Data
    } cases[] = {
        {{{"C", "JP", 0}, {"O", "x", 0}, {"CN", "y", 0}}, "CN=y, O=x, C=JP", {"CN=y"}},
        {{{"C", "JP", 0}, {"CN", "a", 0}, {"serialNumber", "1", -1}}, "CN=a + SERIALNUMBER=1, C=JP",
         {"CN=a + SERIALNUMBER=1"}},
        {{{"O", "x", 0}, {"C", "JP", -1}, {"CN", "y", 0}}, "CN=y, O=x + C=JP", {"CN=y"}},
        {{{"ST", "Tokyo", 0}, {"emailAddress", "a@b.jp", 0}, {"title", "Dr", 0}, {"UID", "u1", 0}},
         "OID.0.9.2342.19200300.100.1.1=u1, T=Dr, E=a@b.jp, S=Tokyo",
         {"S=Tokyo", "E=a@b.jp", "T=Dr", "OID.0.9.2342.19200300.100.1.1=u1"}},
        {{{"OU", "a,b", 0}, {"OU", "say \"hi\"", 0}, {"OU", "\tlead", 0}, {"OU", "trail ", 0}},
         "OU=\"trail \", OU=\"\tlead\", OU=\"say \"\"hi\"\"\", OU=\"a,b\"",
         {"OU=\"a,b\"", "OU=\"say \"\"hi\"\"\"", "OU=\"\tlead\"", "OU=\"trail \""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        X509_NAME* name = X509_NAME_new();
        for (auto [field, value, set] : c.entries)
            ASSERT_EQ(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                                 reinterpret_cast<const unsigned char*>(value), -1, -1, set),
                      1);
        std::vector<std::string> rdns;
        EXPECT_EQ(reader.convertX509NAMEList2DirName(reader.getX509NameList(name), rdns), c.display);
        EXPECT_EQ(rdns, c.rdns);
        X509_NAME_free(name);
    }
    EXPECT_EQ(CLCertificateBase::convNameData("a=b"), "\"a=b\"");
    EXPECT_EQ(CLCertificateBase::convNameData("#1"), "\"#1\"");
    EXPECT_EQ(CLCertificateBase::convNameData("plain name"), "plain name");
}

TEST(CertificateInfo, ValidityTimes) {
    TimeZone zone("UTC");
    struct Case {
        int type;
        const char* text;
        const char* expected;
    } cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", "2049/12/31 23:59:59"},
        {V_ASN1_UTCTIME, "500101000000Z", "1950/01/01 00:00:00"},
        {V_ASN1_UTCTIME, "0001010000Z", "2000/01/01 00:00:00"},  // no seconds
        {V_ASN1_UTCTIME, "000101000000+0900", "1999/12/31 15:00:00"},
        {V_ASN1_UTCTIME, "991231200000-0430", "2000/01/01 00:30:00"},
        {V_ASN1_GENERALIZEDTIME, "20261208081048Z", "2026/12/08 08:10:48"},
        {V_ASN1_GENERALIZEDTIME, "20261208081048.25Z", "2026/12/08 08:10:48.25"},
        {V_ASN1_GENERALIZEDTIME, "20261208081048+0100", "2026/12/08 07:10:48"},
        {V_ASN1_UTCTIME, "4912312359Q", ""},
        {V_ASN1_GENERALIZEDTIME, "2026", ""},
        {V_ASN1_UTCTIME, "", ""},
        {V_ASN1_OCTET_STRING, "491231235959Z", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASN1_STRING* time = ASN1_STRING_type_new(c.type);
        ASN1_STRING_set(time, c.text, -1);
        EXPECT_EQ(CLCertificateBase::getTimeData(time), c.expected);
        ASN1_STRING_free(time);
    }
    TimeZone japan("JST-9");
    ASN1_STRING* time = ASN1_STRING_type_new(V_ASN1_UTCTIME);
    ASN1_STRING_set(time, "491231235959Z", -1);
    EXPECT_EQ(CLCertificateBase::getTimeData(time), "2050/01/01 08:59:59");
    ASN1_STRING_free(time);
}

X509Ptr bareCertificate(long serial) {
    X509Ptr x(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("bare"), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    return x;
}

TEST(CertificateInfo, SerialNumbers) {
    Reader reader;
    struct Case {
        long serial;
        const char* text;
    } cases[] = {{0x80, "0080"}, {0x7F, "7F"}, {0x0102, "0102"}, {0x80FF00L, "0080FF00"}, {0, "00"}};
    for (const Case& c : cases) {
        EXPECT_EQ(reader.getSerialNumber(bareCertificate(c.serial).get()), c.text) << c.serial;
    }
}

TEST(CertificateInfo, UnsupportedAltNameLeavesOnlyTheAltNamesEmpty) {
    Reader reader;
    X509Ptr cert = bareCertificate(7);
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    GENERAL_NAME* dns = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    ASN1_STRING_set(text, "a.example.jp", -1);
    GENERAL_NAME_set0_value(dns, GEN_DNS, text);
    sk_GENERAL_NAME_push(names, dns);
    GENERAL_NAME* edi = GENERAL_NAME_new();
    edi->type = GEN_EDIPARTY;
    edi->d.ediPartyName = EDIPARTYNAME_new();
    ASN1_STRING_set(edi->d.ediPartyName->partyName, "party", -1);
    sk_GENERAL_NAME_push(names, edi);
    ASSERT_EQ(X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, 0), 1);
    GENERAL_NAMES_free(names);

    CLCertificateInfo info;
    EXPECT_EQ(reader.getX509Data(cert.get(), info), 0);
    std::string s;
    info.GetSubject(s);
    EXPECT_EQ(s, "CN=bare");
    info.GetSerialNumber(s);
    EXPECT_EQ(s, "07");
    info.GetNotBeforeTime(s);
    EXPECT_FALSE(s.empty());
    info.GetSubjectAltName(s);
    EXPECT_EQ(s, "");
    std::vector<std::string> list;
    info.GetSubjectAltNameList(list);
    EXPECT_TRUE(list.empty());
}

TEST(CertificateInfo, SignatureAlgorithm) {
    const TestPki& pki = TestPki::get();
    CLCertificateP12 source;
    EXPECT_FALSE(source.IsEqualSignatureAlgorithm(NID_sha256WithRSAEncryption));
    source.setP12FilePath(pki.path("signer-sha384.p12"));
    CLCertificateInfo info;
    ASSERT_EQ(source.SetCertificate("secret", info), sigrune::RESULT_S_OK);
    EXPECT_TRUE(source.IsEqualSignatureAlgorithm(NID_sha384WithRSAEncryption));
    EXPECT_FALSE(source.IsEqualSignatureAlgorithm(NID_sha256WithRSAEncryption));
}

}  // namespace
