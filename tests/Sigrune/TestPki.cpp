#include "TestPki.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "Process.h"
#include "TempDir.h"

namespace sigrune_test {

namespace {

const char kExtensions[] = R"([signer]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
subjectAltName = @alt
issuerAltName = email:ca@example.jp

[alt]
email.1 = taro@example.jp
DNS.1 = signer.example.jp
URI.1 = https://example.jp/taro
IP.1 = 192.0.2.7
RID.1 = 1.2.3.4
dirName.1 = directory
otherName.1 = 1.2.3.4.5;UTF8:kokuzei

[directory]
C = JP
O = Norvo Test
CN = Directory Entry
)";

}  // namespace

std::string TestPki::openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    auto r = testsupport::run(argv, options);
    EXPECT_EQ(r.exitCode, 0) << args.front() << ": " << r.err;
    return r.exitCode == 0 ? r.out : std::string();
}

const TestPki& TestPki::get() {
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() {
    namespace fs = std::filesystem;
    const fs::path program = fs::read_symlink("/proc/self/exe");
    dir_ = program.parent_path() / (program.filename().string() + ".pki");
    const std::string lockPath = dir_.string() + ".lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        ADD_FAILURE() << "cannot open " << lockPath;
        return;
    }
    ::flock(lock, LOCK_EX);
    const fs::path done = dir_ / "done";
    std::error_code ec;
    const bool fresh = fs::exists(done, ec) &&
                       fs::last_write_time(done, ec) > fs::file_time_type::clock::now() - std::chrono::hours(24);
    if (!fresh) {
        fs::remove_all(dir_, ec);
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all);
        make();
        if (!::testing::Test::HasFailure()) testsupport::writeFile(done, "");
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
}

void TestPki::make() {
    auto p = [this](const char* name) { return path(name); };
    testsupport::writeFile(p("ext.cnf"), kExtensions);
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days",
             "3650", "-sha256", "-subj", "/C=JP/O=Norvo Test/CN=Norvo Test CA"});
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", p("signer.key")});
    openssl({"req", "-new", "-key", p("signer.key"), "-out", p("signer.csr"), "-utf8", "-subj",
             "/C=JP/O=Norvo Test/OU=Signing/CN=申告 太郎"});
    // sha256 is the usual certificate; the others select the other signature methods.
    for (const char* digest : {"sha256", "sha1", "sha384", "sha512"}) {
        const std::string name = std::string("signer-") + digest;
        openssl({"x509", "-req", "-in", p("signer.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-set_serial",
                 "0x80112233445566", "-days", "825", std::string("-") + digest, "-extfile", p("ext.cnf"),
                 "-extensions", "signer", "-out", path(name + ".pem")});
        openssl({"pkcs12", "-export", "-inkey", p("signer.key"), "-in", path(name + ".pem"), "-certfile", p("ca.pem"),
                 "-passout", std::string("pass:") + kPassword, "-out", path(name + ".p12")});
    }
    const std::vector<std::string> common{"pkcs12", "-export", "-inkey", p("signer.key"), "-in", p("signer-sha256.pem")};
    auto pkcs12 = [&](std::vector<std::string> extra, const std::string& out) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-out", path(out)});
        openssl(args);
    };
    pkcs12({"-passout", std::string("pass:") + kPassword}, "modern.p12");
    pkcs12({"-legacy", "-passout", std::string("pass:") + kPassword}, "legacy.p12");
    pkcs12({"-passout", "pass:"}, "modern-nopass.p12");
    pkcs12({"-legacy", "-passout", "pass:"}, "legacy-nopass.p12");

    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", p("ec.key"),
             "-out", p("ec.pem"), "-days", "30", "-sha256", "-subj", "/C=JP/CN=EC Signer"});
    openssl({"pkcs12", "-export", "-inkey", p("ec.key"), "-in", p("ec.pem"), "-passout",
             std::string("pass:") + kPassword, "-out", p("ec.p12")});
}

}  // namespace sigrune_test
