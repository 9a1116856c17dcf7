#include "Verifiers.h"

#include <sstream>

#include "Process.h"

namespace sigrune_test {

namespace {

testsupport::RunOptions longRun() {
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(110);
    return options;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool hasLine(const std::string& block, const std::string& line) {
    for (const std::string& l : linesOf(block)) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace

std::vector<Xmlsec1Verdict> xmlsec1VerifyEach(const std::vector<std::string>& files, const std::string& caPem,
                                              const std::string& idElement) {
    std::vector<Xmlsec1Verdict> verdicts(files.size());
    std::size_t next = 0;
    while (next < files.size()) {
        std::vector<std::string> argv = {"xmlsec1", "--verify", "--trusted-pem", caPem, "--id-attr:id", idElement};
        argv.insert(argv.end(), files.begin() + static_cast<std::ptrdiff_t>(next), files.end());
        const auto r = testsupport::run(argv, longRun());
        // A file's report ends with its "Manifests References" line. A run that stops names the
        // file it stopped at: after that file's report, or as the end of a report of its own.
        auto stoppedAt = [&](const std::string& text, std::size_t file) {
            return file < files.size() &&
                   text.find("failed to verify file \"" + files[file] + "\"") != std::string::npos;
        };
        std::vector<std::string> blocks;
        std::string block;
        for (const std::string& line : linesOf(r.out + r.err)) {
            block += line + "\n";
            if (line.rfind("Manifests References", 0) == 0) {
                blocks.push_back(block);
                block.clear();
            }
        }
        if (!block.empty()) {
            if (!blocks.empty() && stoppedAt(block, next + blocks.size() - 1)) blocks.back() += block;
            else blocks.push_back(block);
        }
        const std::size_t reported = next + blocks.size();
        const bool complete = r.exitCode == 0 && reported == files.size();
        const bool stoppedInOrder = r.exitCode != 0 && !r.timedOut && !blocks.empty() &&
                                    stoppedAt(blocks.back(), reported - 1);
        if (!complete && !stoppedInOrder) {
            // Reports that cannot be told apart: every file left fails with the whole output.
            for (std::size_t i = next; i < files.size(); ++i) {
                verdicts[i].output = "xmlsec1 exit " + std::to_string(r.exitCode) + "\n" + r.out + r.err;
            }
            break;
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            Xmlsec1Verdict& v = verdicts[next + i];
            v.output = blocks[i];
            v.ok = (complete || i + 1 < blocks.size()) && hasLine(blocks[i], "OK") &&
                   hasLine(blocks[i], "SignedInfo References (ok/all): 1/1");
        }
        next = reported;
    }
    return verdicts;
}

std::vector<std::string> javaVerifyEach(const std::vector<std::string>& files, const std::string& caPem,
                                        bool withReading) {
    std::vector<std::string> verdicts(files.size());
    if (files.empty()) return verdicts;
    // One start for every file; the quick compiler and one collector thread take the least time
    // on a busy machine.
    std::vector<std::string> argv = {JAVA_PROGRAM, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-cp",
                                     XMLDSIG_VERIFIER_JAR, "XmlDsigVerifier"};
    if (withReading) argv.push_back("--read");
    argv.push_back(caPem);
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = testsupport::run(argv, longRun());
    // With several files each line begins with its file's name and a tab.
    for (const std::string& line : linesOf(r.out)) {
        bool placed = false;
        for (std::size_t i = 0; i < files.size() && !placed; ++i) {
            if (files.size() == 1) {
                verdicts[i] += line + "\n";
                placed = true;
            } else if (line.rfind(files[i] + "\t", 0) == 0) {
                verdicts[i] += line.substr(files[i].size() + 1) + "\n";
                placed = true;
            }
        }
        // A line of no file's: every file's verdict shows it.
        if (!placed) {
            for (std::string& v : verdicts) v += "unplaced: " + line + "\n";
        }
    }
    if (r.exitCode != 0 && r.exitCode != 1) {
        for (std::string& v : verdicts) v += "java exit " + std::to_string(r.exitCode) + ": " + r.err;
    }
    return verdicts;
}

}  // namespace sigrune_test
