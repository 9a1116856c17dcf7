#pragma once
// What the signing suites read back from the servers' records and the run's result: base64 and
// form values decoded, and xmlsec1's verdict on a signed document, trusting the test cards' CA.

#include <string>

#include "Process.h"
#include "SoftHsmCard.h"
#include "TempDir.h"
#include "platform/Text.h"
#include "platform/Value.h"

namespace drivertest {

inline std::string base64(const std::string& s) { return platform::text::base64Encode(s); }

// A base64 text value decoded; "<not base64>" when it is none.
inline std::string decoded(const platform::Value& v) {
    auto b = platform::text::base64Decode(v.stringValue());
    return b ? std::string(b->begin(), b->end()) : std::string("<not base64>");
}

// A form value: "+" is a space, %XX a byte.
inline std::string formDecode(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
            out += ' ';
        } else if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

struct XmlsecVerdict {
    bool ok = false;
    std::string output;
};
// xmlsec1 on `document`, whose signed element is the one with id `idElement`: ok when its one
// reference checks out.
inline XmlsecVerdict xmlsecVerify(const std::string& document, const std::string& idElement) {
    testsupport::TempDir dir;
    const std::string file = dir.file("signed.xml");
    testsupport::writeFile(file, document);
    auto x = testsupport::run({"xmlsec1", "--verify", "--trusted-pem", cardtest::material("ca.pem"), "--id-attr:id",
                               idElement, file});
    XmlsecVerdict v;
    v.output = x.out + x.err;
    v.ok = x.exitCode == 0 && v.output.find("SignedInfo References (ok/all): 1/1") != std::string::npos;
    return v;
}

}  // namespace drivertest
