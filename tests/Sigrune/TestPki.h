#pragma once
// A test PKI made with the openssl tool: a CA, a signer certificate with alternative names, its
// PKCS#12 files (modern and legacy encryption, with and without a password), certificates signed
// with SHA-1/384/512, and a self-signed ECDSA certificate. CTest runs each case in a process of
// its own: the first one makes the PKI beside the test program (under a lock), the others of the
// same run use it; a PKI older than a day is made afresh.

#include <filesystem>
#include <string>
#include <vector>

namespace sigrune_test {

constexpr const char* kPassword = "secret";

class TestPki {
public:
    static const TestPki& get();

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Runs the openssl tool; the test fails (and "" is returned) when it does not end with 0.
    static std::string openssl(const std::vector<std::string>& args);

private:
    TestPki();
    void make();
    std::filesystem::path dir_;
};

}  // namespace sigrune_test
