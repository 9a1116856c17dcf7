// sign_bench [--encoding NAME] [--references FRACTION] [rounds] [sizes in MB...]
// Signs XTX documents (1, 10 and 50 MB by default) with a PKCS#12 key, in a child process, and
// runs `xmlsec1 --sign` on the same document and key, with the same signature template; reports
// the best wall time of each, the time ratio, the best processor time (user and system) and its
// ratio, each side's peak resident memory and its ratio. Dirty pages are written out before each
// run, so that the signer's fsync does not write the other side's files. xmlsec1's signed file is
// checked with `xmlsec1 --verify`, the signer's with Java's XML-DSig, as the service reads it.
// --encoding NAME writes the document in NAME (kana, kanji, `~` and `\`, and now and then a
// character NAME lacks, as a reference); --references FRACTION makes that share of the text's
// characters ones the encoding lacks or would write as others (¥ é ― ‾ 😀), as references.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CLCSignature.h"
#include "Process.h"
#include "TempDir.h"
#include "Verifiers.h"

extern char** environ;

namespace {

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs argv (no shell) and measures its wall time and peak resident size.
Measure measure(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Measure m;
    ::sync();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return m;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peakKb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

// Characters that Japanese encodings lack, or write as others: written as references.
const char* const kReferences[] = {"&#165;", "&#233;", "&#8213;", "&#8254;", "&#128512;"};

// One line of the document's text; with `references` > 0 that share of its characters are
// references, else one line in ten holds one.
std::string line(std::size_t n, const std::string& encoding, double references) {
    if (encoding.empty())
        return "<IT><NOZEISHA_NM>申告 太郎</NOZEISHA_NM><NOZEISHA_ADR>東京都千代田区霞が関3-1-1</NOZEISHA_ADR>"
               "<AMOUNT unit=\"JPY\">1234567</AMOUNT></IT>\n";
    static const char* const kText[] = {"申", "告", "タ", "ロ", "ウ", "東", "京", "都", "表", "ソ", "~", "\\"};
    std::string name, address;
    const int tenths = static_cast<int>(references * 10 + 0.5);
    for (std::size_t i = 0; i < 20; ++i) {
        const std::size_t k = n * 20 + i;
        if (tenths > 0 ? static_cast<int>(k % 10) < tenths : (i == 0 && n % 10 == 0))
            address += kReferences[k % std::size(kReferences)];
        else
            address += kText[k % std::size(kText)];
        if (i < 4) name += kText[(k + 3) % std::size(kText)];
    }
    return "<IT><NOZEISHA_NM>" + name + "</NOZEISHA_NM><NOZEISHA_ADR>" + address +
           "</NOZEISHA_ADR><AMOUNT unit=\"JPY\">1234567</AMOUNT></IT>\n";
}

bool encode(const std::string& text, const std::string& encoding, std::string& bytes);

// The document's text (UTF-8), without the closing tag of the root; about `size` bytes once written.
std::string document(std::size_t size, const std::string& encoding, double references) {
    std::string d = "<?xml version=\"1.0\" encoding=\"" + (encoding.empty() ? "UTF-8" : encoding) +
                    "\"?>\n"
                    "<DATA xmlns=\"http://norvo.example/XSD/kyotsu\" id=\"DATA\"><RSH0010 VR=\"1.0\" id=\"RSH0010\">"
                    "<CONTENTS id=\"CONTENTS\">\n";
    // Japanese text takes about two bytes a character in the encodings, three in UTF-8.
    std::size_t target = size;
    std::string sample;
    const std::string first = line(0, encoding, references);
    if (encode(first, encoding, sample) && !sample.empty())
        target = static_cast<std::size_t>(static_cast<double>(size) * static_cast<double>(first.size()) /
                                          static_cast<double>(sample.size()));
    for (std::size_t n = 0;; ++n) {
        const std::string l = line(n, encoding, references);
        if (d.size() + l.size() + 40 >= target) break;
        d += l;
    }
    d += "</CONTENTS></RSH0010>";
    return d;
}

// `text` written in `encoding` (Shift_JIS as Windows-31J, which writes `~` and `\` as ASCII).
bool encode(const std::string& text, const std::string& encoding, std::string& bytes) {
    if (encoding.empty()) {
        bytes = text;
        return true;
    }
    const bool sjis = encoding == "Shift_JIS" || encoding == "SHIFT_JIS" || encoding == "SJIS";
    iconv_t cd = iconv_open(sjis ? "CP932" : encoding.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    bytes.assign(text.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    char* out = bytes.data();
    std::size_t inLeft = text.size(), outLeft = bytes.size();
    const bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    bytes.resize(bytes.size() - outLeft);
    return ok;
}

// The signature template the signer makes, for xmlsec1.
std::string withTemplate(const std::string& doc) {
    return doc +
           "<dsig:Signature xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"_BENCH20261212000000000\">"
           "<dsig:SignedInfo><dsig:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
           "<dsig:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
           "<dsig:Reference URI=\"#RSH0010\"><dsig:Transforms>"
           "<dsig:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></dsig:Transforms>"
           "<dsig:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><dsig:DigestValue/>"
           "</dsig:Reference></dsig:SignedInfo><dsig:SignatureValue/>"
           "<dsig:KeyInfo><dsig:X509Data/></dsig:KeyInfo></dsig:Signature></DATA>";
}

bool run(const std::vector<std::string>& argv) {
    testsupport::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    auto r = testsupport::run(argv, options);
    if (r.exitCode != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
    return r.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Child: sign one document.
    if (argc == 6 && std::string(argv[1]) == "--sign") {
        sigrune::CLCSignature engine("");
        sigrune::CLCertificateInfo info;
        if (std::string(engine.SetCertificateP12(argv[2], argv[3], info)) != "S_OK") return 2;
        return std::string(engine.SignToReport(argv[4], argv[5], "BENCH")) == "S_OK" ? 0 : 1;
    }

    std::string encoding;
    double references = 0;
    int first = 1;
    for (; first + 1 < argc; first += 2) {
        const std::string option = argv[first];
        if (option == "--encoding") encoding = argv[first + 1];
        else if (option == "--references") references = std::atof(argv[first + 1]);
        else break;
    }
    if (references < 0 || references > 1) {
        std::fprintf(stderr, "sign_bench: --references takes a share from 0 to 1\n");
        return 2;
    }
    int rounds = argc > first ? std::atoi(argv[first]) : 3;
    if (rounds < 1) rounds = 1;
    std::vector<int> sizes;
    for (int i = first + 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1, 10, 50};

    testsupport::TempDir dir;
    const std::string key = dir.file("key.pem"), cert = dir.file("cert.pem"), p12 = dir.file("key.p12");
    if (!run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
              "-sha256", "-subj", "/C=JP/CN=Bench Signer"}) ||
        !run({"openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-passout", "pass:bench", "-out", p12}))
        return 1;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    std::printf("%8s %10s %10s %6s %10s %10s %6s %14s %14s %6s\n", "size", "signer s", "xmlsec1 s", "ratio", "signer cpu",
                "xmlsec1 cpu", "ratio", "signer peak", "xmlsec1 peak", "ratio");
    for (int mb : sizes) {
        const std::string doc = dir.file("doc.xtx"), tmpl = dir.file("template.xtx");
        const std::string ours = dir.file("ours.xtx"), theirs = dir.file("theirs.xtx");
        const std::string body = document(static_cast<std::size_t>(mb) * 1000 * 1000, encoding, references);
        std::string bytes, templateBytes;
        if (!encode(body + "</DATA>", encoding, bytes) || !encode(withTemplate(body), encoding, templateBytes)) {
            std::fprintf(stderr, "sign_bench: iconv cannot write %s\n", encoding.c_str());
            return 2;
        }
        testsupport::writeFile(doc, bytes);
        testsupport::writeFile(tmpl, templateBytes);
        Measure best[2];
        for (int r = 0; r < rounds; ++r) {
            Measure m[2] = {measure({self, "--sign", p12, "bench", doc, ours}),
                            measure({"xmlsec1", "--sign", "--pkcs12", p12, "--pwd", "bench", "--id-attr:id", "RSH0010",
                                     "--output", theirs, tmpl})};
            for (int k = 0; k < 2; ++k) {
                if (m[k].status != 0) {
                    std::fprintf(stderr, "%s failed at %d MB (status %d)\n", k ? "xmlsec1" : "signer", mb, m[k].status);
                    return 1;
                }
                if (r == 0 || m[k].seconds < best[k].seconds) best[k].seconds = m[k].seconds;
                if (r == 0 || m[k].cpuSeconds < best[k].cpuSeconds) best[k].cpuSeconds = m[k].cpuSeconds;
                if (m[k].peakKb > best[k].peakKb) best[k].peakKb = m[k].peakKb;
            }
        }
        // xmlsec1 reads the file as libxml2 does; the signer's file is for Java's reading, which
        // differs in some encodings (Shift_JIS's `~` and `\`).
        // In an encoding, xmlsec1 may write a character as bytes that read as another (EUC-JP's ¥
        // as `\`): its file is then only timed.
        if (!run({"xmlsec1", "--verify", "--trusted-pem", cert, "--id-attr:id", "RSH0010", theirs}) && encoding.empty())
            return 1;
        const std::vector<std::string> verdict = sigrune_test::javaVerifyEach({ours}, cert);
        if (verdict.size() != 1 || verdict[0].rfind("VALID ", 0) != 0) {
            std::fprintf(stderr, "the signer's file does not verify at Java: %s\n", verdict.empty() ? "" : verdict[0].c_str());
            return 1;
        }
        std::printf("%6d MB %10.3f %10.3f %6.2f %10.3f %10.3f %6.2f %11ld kB %11ld kB %6.2f\n", mb, best[0].seconds,
                    best[1].seconds, best[0].seconds / best[1].seconds, best[0].cpuSeconds, best[1].cpuSeconds,
                    best[0].cpuSeconds / best[1].cpuSeconds, best[0].peakKb, best[1].peakKb,
                    static_cast<double>(best[0].peakKb) / static_cast<double>(best[1].peakKb));
        std::fflush(stdout);
    }
    return 0;
}
