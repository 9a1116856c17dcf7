#pragma once
// A test PKI made once per test program with the openssl tool: a CA, a signer certificate with
// alternative names, its PKCS#12 files (modern and legacy encryption, with and without a
// password), certificates signed with SHA-1/384/512, and a self-signed ECDSA certificate.

#include <string>
#include <vector>

#include "TempDir.h"

namespace sigrune_test {

constexpr const char* kPassword = "secret";

class TestPki {
public:
    static const TestPki& get();

    std::string path(const std::string& name) const { return dir_.file(name); }
    // Runs the openssl tool; the test fails (and "" is returned) when it does not end with 0.
    static std::string openssl(const std::vector<std::string>& args);

private:
    TestPki();
    testsupport::TempDir dir_;
};

}  // namespace sigrune_test
