#pragma once
// xmlsec1 --verify and Java's XML-DSig over many signed files at once, with a verdict per file:
// a table's files go to one Java process and to as few xmlsec1 processes as xmlsec1 allows.

#include <sys/types.h>

#include <chrono>
#include <memory>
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

// One Java verifier answering many requests (its --serve mode) through two FIFOs in `dir`:
// "read" a file as javaVerifyEach(..., true) does, "parse" it, or "sign" it in Java with the key
// of `p12`.
class JavaServer {
public:
    JavaServer(const std::string& dir, const std::string& caPem, const std::string& p12, const std::string& password);
    ~JavaServer();
    JavaServer(const JavaServer&) = delete;
    JavaServer& operator=(const JavaServer&) = delete;

    // "" when the server runs, else why not.
    const std::string& fault() const { return fault_; }
    // The answer's lines; one line "ERROR java: ..." when the server does not answer in `timeout`
    // (the server is then stopped, and every later request answered so).
    std::vector<std::string> ask(const std::string& command, const std::string& file,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(100));

private:
    struct Process;
    std::unique_ptr<Process> process_;
    int requests_ = -1;
    int answers_ = -1;
    std::string pending_;  // read past the last answer
    std::string fault_;
    std::string errPath_;
};

}  // namespace sigrune_test
