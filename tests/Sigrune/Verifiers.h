#pragma once
// xmlsec1 --verify and Java's XML-DSig over many signed files at once, with a verdict per file:
// a table's files go to one Java process and to as few xmlsec1 processes as xmlsec1 allows.

#include <string>
#include <vector>

namespace sigrune_test {

struct Xmlsec1Verdict {
    bool ok = false;     // the signature and its one reference are good
    std::string output;  // what xmlsec1 reported on this file
};

// xmlsec1 --verify of each file, trusting `caPem`, the attribute "id" of elements named
// `idElement` an ID. xmlsec1 verifies the files of a run in order and stops at the first that
// fails; a new run takes the files after it.
std::vector<Xmlsec1Verdict> xmlsec1VerifyEach(const std::vector<std::string>& files, const std::string& caPem,
                                              const std::string& idElement);

// The Java verifier's lines on each file: "VALID <method> <uris>\n" per good signature, else
// what failed ("INVALID ...", "ERROR ...", "NO SIGNATURE"). `withReading` puts first the line
// "READ <document>", the document as Java read it (signatures left out), for each file it read.
std::vector<std::string> javaVerifyEach(const std::vector<std::string>& files, const std::string& caPem,
                                        bool withReading = false);

}  // namespace sigrune_test
