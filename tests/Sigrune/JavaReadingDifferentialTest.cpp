// The signer's reading against Java's, over documents drawn from XML's grammar: a document signed
// "S_OK" is VALID at Java's XML-DSig and reads, signed, as Java reads the input; a refused one is
// refused with E_INVALIDARG and nothing written, and only where Java cannot read or sign it too,
// or for a reason docs/libraries.md lists. Each disagreement is shrunk to a small document.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CLCSignature.h"
#include "CaptureOutput.h"
#include "DocumentGenerator.h"
#include "EncodingTestSupport.h"
#include "SecureReading.h"
#include "TempDir.h"
#include "TestPki.h"
#include "Verifiers.h"

namespace {

using sigrune::CLCertificateInfo;
using sigrune::CLCSignature;
using sigrune_test::GeneratedDocument;
using sigrune_test::JavaServer;
using sigrune_test::TestPki;
namespace fs = std::filesystem;

// Documents larger than this, and those of Java's limits, are reported as generated, not shrunk.
constexpr std::size_t kLargestShrunk = 64 * 1024;
constexpr int kShrinkTries = 400;

// The run: NORVO_JAVA_DIFF_SEED, _COUNT and _FIRST (the first document's number) replace the
// fixed seed CI runs (sigrune_test::kCiSeed); NORVO_JAVA_DIFF_SHRINK_TRIES the documents tried in
// shrinking each one; NORVO_JAVA_DIFF_FILE judges that one file instead.
std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// A refusal that docs/libraries.md lists: the start of the signer's message and its result, from
// the rows "| `message` | RESULT | why |" of its section "Refusals of documents Java reads".
struct ListedRefusal {
    std::string message;
    std::string result;
};
std::vector<ListedRefusal> listedRefusals() {
    std::ifstream in(std::string(NORVO_SOURCE_DIR) + "/docs/libraries.md");
    std::vector<ListedRefusal> listed;
    bool inSection = false;
    static const std::regex row(R"(^\| `([^`]+)` \| (E_[A-Z_]+) \|)");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) inSection = line.find("Refusals of documents Java reads") != std::string::npos;
        std::smatch m;
        if (inSection && std::regex_search(line, m, row)) listed.push_back({m[1], m[2]});
    }
    return listed;
}

// A message with what varies between documents of one class (names, numbers, positions) masked.
std::string masked(std::string text) {
    static const std::regex javaPosition(R"((systemId: [^;]*; )?lineNumber: \d+; columnNumber: \d+; )");
    static const std::regex unquoted(R"((URI|ID|with the same ID) [^ ]+)");
    static const std::regex quoted(R"("[^"]*")");
    static const std::regex singleQuoted(R"('[^']*')");
    static const std::regex reference(R"([%&][^;\s&%#]+;)");
    static const std::regex codePoint(R"(U\+[0-9A-F]{4,6}|0x[0-9A-Fa-f]+|&#x?[0-9A-Fa-f]+;)");
    static const std::regex number(R"(\d+)");
    // The reference of a signature that fails, named by the signed element's id.
    static const std::regex failedReference(R"(^(INVALID \S+) #[^\s(]*)");
    // The start is enough to tell a class; std::regex recurses once a character.
    if (text.size() > 600) text.resize(600);
    text = std::regex_replace(text, javaPosition, "");
    text = std::regex_replace(text, failedReference, "$1 #…");
    text = std::regex_replace(text, quoted, "\"…\"");
    text = std::regex_replace(text, singleQuoted, "'…'");
    text = std::regex_replace(text, reference, "&…;");
    text = std::regex_replace(text, unquoted, "$1 …");
    text = std::regex_replace(text, codePoint, "U+…");
    // Numbers, but the code of a JDK limit, which names the limit.
    std::string out;
    std::size_t last = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        const auto at = static_cast<std::size_t>(it->position());
        out += text.substr(last, at - last);
        out += at >= 4 && text.compare(at - 4, 4, "JAXP") == 0 ? it->str() : "N";
        last = at + static_cast<std::size_t>(it->length());
    }
    text = out + text.substr(last);
    if (text.size() > 160) text = text.substr(0, 160) + "…";
    return text;
}

// Bytes as a C string, readable in a message: UTF-8 as it is when the whole is UTF-8.
std::string shown(const std::string& bytes) {
    bool isUtf8 = xmlCheckUTF8(reinterpret_cast<const unsigned char*>(bytes.c_str())) != 0 &&
                  bytes.find('\0') == std::string::npos;
    std::string s = "\"";
    for (unsigned char c : bytes) {
        if (c == '\n') s += "\\n";
        else if (c == '\r') s += "\\r";
        else if (c == '\t') s += "\\t";
        else if (c == '"' || c == '\\') s += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !isUtf8)) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s += b;
            // A hex escape would take a following hex digit in: close the string there.
            s += "\"\"";
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

// What the signer and Java made of one document.
struct Judgement {
    std::string kind;               // "" when they agree
    std::string signer;             // the signer's result and message
    std::vector<std::string> java;  // Java's lines
    bool javaReads = false;         // Java read the input
    // What a smaller document must keep to show the same disagreement.
    std::string key() const { return kind + (javaReads ? " (Java reads the input)" : ""); }
};

std::string firstLineStarting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines) {
        if (l.rfind(start, 0) == 0) return l;
    }
    return "";
}

// Where two readings first differ: what the input's reading holds from there to the end of the
// first quoted value or tag (or, where it ends there, what the signed file's holds).
std::string difference(const std::string& input, const std::string& output) {
    if (input.rfind("READ #", 0) == 0 || output.rfind("READ #", 0) == 0) return "in a long reading";
    std::size_t p = 0;
    while (p < input.size() && p < output.size() && input[p] == output[p]) ++p;
    auto token = [p](const std::string& text) {
        std::size_t end = p, quotes = 0;
        while (end < text.size() && end - p < 40 && text[end] != '>' && quotes < 2) quotes += text[end++] == '"';
        return text.substr(p, end < text.size() && text[end] == '>' ? end + 1 - p : end - p);
    };
    const std::string lost = token(input);
    return lost.empty() ? "holds " + token(output) + " more" : "has no " + lost;
}

class Differential {
public:
    explicit Differential(const testsupport::TempDir& dir)
        : dir_(dir),
          java_(dir.path().string(), TestPki::get().path("ca.pem"), TestPki::get().path("signer-sha256.p12"),
                sigrune_test::kPassword),
          listed_(listedRefusals()) {
        fs::create_directories(dir_.file("out"));
        engine_ = std::make_unique<CLCSignature>("");
        CLCertificateInfo info;
        ok_ = std::string(engine_->SetCertificateP12(TestPki::get().path("signer-sha256.p12").c_str(),
                                                     sigrune_test::kPassword, info)) == "S_OK";
    }
    bool ready() const { return ok_ && java_.fault().empty(); }
    std::string fault() const { return ok_ ? java_.fault() : "the signer takes no test certificate"; }

    Judgement judge(const std::string& bytes) {
        Judgement j;
        const std::string in = dir_.file("in.xml"), out = dir_.file("out/signed.xml");
        fs::remove(in);  // a new file, not one truncated (see signerNameTable)
        testsupport::writeFile(in, bytes);
        std::string result, message;
        xmlResetLastError();
        const std::string printed = sigrune_test::captureOutput(dir_.file("captured.txt"), [&] {
            try {
                result = sigrune::signerResultName(engine_->signToXml(in.c_str(), out.c_str(), "REPORT"));
            } catch (const sigrune::CLCSignerException& e) {
                result = sigrune::signerResultName(e.getLastErrorCode());
                message = e.what();
            }
        });
        // Where libxml2 stopped, the reason it gave.
        if (message == "xmlParseFile") {
            if (const xmlError* e = xmlGetLastError(); e && e->message) {
                std::string m = e->message;
                while (!m.empty() && m.back() == '\n') m.pop_back();
                message += ": " + m;
            }
        }
        j.signer = result + (message.empty() ? "" : " \"" + message + "\"");
        std::vector<std::string> written;
        for (const auto& f : fs::directory_iterator(dir_.file("out"))) written.push_back(f.path().filename().string());
        if (!printed.empty()) {
            j.kind = "the libraries printed: " + masked(printed.substr(0, printed.find('\n')));
        }
        if (result == "S_OK") {
            j.java = java_.ask("read", in);
            const std::vector<std::string> signedLines = java_.ask("read", out);
            const std::string input = firstLineStarting(j.java, "READ ");
            const std::string output = firstLineStarting(signedLines, "READ ");
            j.javaReads = !input.empty();
            j.java.push_back("signed file:");
            j.java.insert(j.java.end(), signedLines.begin(), signedLines.end());
            fs::remove(out);
            if (!j.kind.empty()) return j;
            if (input.empty()) {
                j.kind = "false S_OK: Java cannot read the input: " + masked(firstLineStarting(j.java, "ERROR "));
            } else if (output.empty()) {
                j.kind = "false S_OK: Java cannot read the signed file: " + masked(firstLineStarting(signedLines, "ERROR "));
            } else if (signedLines.size() != 2 || signedLines[1].rfind("VALID ", 0) != 0 ||
                       signedLines[1].find("digest mismatch") != std::string::npos) {
                j.kind = "false S_OK: the signature is not VALID at Java: " +
                         masked(signedLines.size() > 1 ? signedLines[1] : "no verdict");
            } else if (input != output) {
                j.kind = "false S_OK: Java reads the signed file as another document: it " + masked(difference(input, output));
            }
            return j;
        }
        for (const std::string& f : written) fs::remove(dir_.file("out/" + f));
        if (!written.empty() && j.kind.empty()) {
            j.kind = "written on refusal: " + result;
            return j;
        }
        j.java = java_.ask("sign", in);
        j.javaReads = !firstLineStarting(j.java, "READ ").empty();
        if (!j.kind.empty()) return j;
        for (const ListedRefusal& l : listed_) {
            if (l.result == result && message.rfind(l.message, 0) == 0) return j;
        }
        if (result != "E_INVALIDARG") {
            j.kind = "wrong result on refusal: " + result + " " + masked(message);
        } else if (!firstLineStarting(j.java, "SIGNED VALID").empty()) {
            j.kind = "false refusal: " + masked(message);
        }
        return j;
    }

private:
    const testsupport::TempDir& dir_;
    JavaServer java_;
    std::vector<ListedRefusal> listed_;
    std::unique_ptr<CLCSignature> engine_;
    bool ok_ = false;
};

// The pieces a document is shrunk over, at `level` 0 markup and text, 1 tokens of markup (names,
// white space, quoted values, references), 2 characters (UTF-8 lead bytes).
std::vector<std::string> pieces(const std::string& text, int level) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
    };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (level == 0) {
            if (c == '<') flush();
            cur += ch;
            if (c == '>') flush();
        } else if (level == 1) {
            if (c == '<' || c == '&' || c == '"' || c == '\'' || c == '[' || (!cur.empty() && isSpace(ch) != isSpace(cur.back())))
                flush();
            cur += ch;
            if (c == '>' || c == ';' || c == '"' || c == '\'' || c == ']') flush();
        } else {
            if ((c & 0xC0) != 0x80) flush();
            cur += ch;
        }
    }
    flush();
    return out;
}

// Delta debugging over the pieces of `text`, markup first, then tokens, then characters: runs of
// pieces, halving in length, are taken out while `keeps` holds, as long as `tries` lasts.
std::string shrink(const std::string& text, const std::function<bool(const std::string&)>& keeps, int tries) {
    std::string best = text;
    for (int level : {0, 1, 2}) {
        std::vector<std::string> p = pieces(best, level);
        for (std::size_t chunk = std::max<std::size_t>(p.size() / 2, 1); tries > 0; chunk /= 2) {
            for (std::size_t start = 0; start < p.size() && tries > 0;) {
                std::string candidate;
                for (std::size_t i = 0; i < p.size(); ++i) {
                    if (i < start || i >= start + chunk) candidate += p[i];
                }
                --tries;
                if (keeps(candidate)) {
                    p.erase(p.begin() + static_cast<std::ptrdiff_t>(start),
                            p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), start + chunk)));
                    best = candidate;
                } else {
                    start += chunk;
                }
            }
            if (chunk == 1) break;
        }
    }
    return best;
}

struct Found {
    std::size_t count = 0;
    std::uint64_t number = 0;  // the smallest document's
    GeneratedDocument document;
    Judgement judgement;
};

class JavaReadingDifferential : public ::testing::Test {
protected:
    testsupport::TempDir dir_;
};

TEST_F(JavaReadingDifferential, GeneratedDocumentsReadAlike) {
    const std::uint64_t seed = fromEnvironment("NORVO_JAVA_DIFF_SEED", sigrune_test::kCiSeed);
    const std::uint64_t count = fromEnvironment("NORVO_JAVA_DIFF_COUNT", sigrune_test::kCiCount);
    const std::uint64_t first = fromEnvironment("NORVO_JAVA_DIFF_FIRST", 0);
    std::printf("seed %llu, documents %llu to %llu\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + count - 1));
    const std::vector<std::string> encodings = sigrune_test::signedEncodings();
    ASSERT_FALSE(encodings.empty());
    Differential differential(dir_);
    ASSERT_TRUE(differential.ready()) << differential.fault();

    // One file judged alone: a reproducer tried again.
    if (const char* file = std::getenv("NORVO_JAVA_DIFF_FILE"); file && *file) {
        const Judgement j = differential.judge(testsupport::readFile(file));
        std::string java;
        for (const std::string& l : j.java) java += "\n    " + l;
        EXPECT_EQ(j.kind, "") << "\n  signer: " << j.signer << "\n  Java:" << java;
        std::printf("signer: %s\nJava:%s\n", j.signer.c_str(), java.c_str());
        return;
    }
    std::map<std::string, Found> found;
    std::size_t agreed = 0;
    const auto started = std::chrono::steady_clock::now();
    for (std::uint64_t number = first; number < first + count; ++number) {
        GeneratedDocument doc = sigrune_test::generateDocument(sigrune_test::documentSeed(seed, number), encodings,
                                                                 sigrune_test::kLimitPercent);
        Judgement j = differential.judge(doc.bytes);
        if (j.kind.empty()) {
            ++agreed;
            continue;
        }
        // The smallest document of a class stands for it.
        Found& f = found[j.key()];
        if (f.count++ == 0 || doc.bytes.size() < f.document.bytes.size()) {
            f.number = number;
            f.document = std::move(doc);
            f.judgement = std::move(j);
        }
    }
    const auto judged = std::chrono::steady_clock::now();
    std::printf("%zu documents read alike, %zu classes of disagreement (%.1f s)\n", agreed, found.size(),
                std::chrono::duration<double>(judged - started).count());

    for (auto& [key, f] : found) {
        std::string reproducer = f.document.bytes;
        Judgement last = f.judgement;
        // A document of Java's limits is its own reproducer, and costly to read again and again.
        if (reproducer.size() <= kLargestShrunk && f.document.what.find("limit of") == std::string::npos) {
            reproducer = shrink(
                reproducer,
                [&](const std::string& candidate) {
                    Judgement j = differential.judge(candidate);
                    if (j.key() != key) return false;
                    last = j;
                    return true;
                },
                static_cast<int>(fromEnvironment("NORVO_JAVA_DIFF_SHRINK_TRIES", kShrinkTries)));
            if (reproducer == f.document.bytes) last = f.judgement;
        }
        std::string java;
        for (const std::string& l : last.java) java += "\n    " + (l.size() > 600 ? l.substr(0, 600) + "…" : l);
        ADD_FAILURE() << f.judgement.kind << "\n  " << f.count << " documents, the smallest document " << f.number << " of seed " << seed
                      << " (" << f.document.what << ", " << f.document.bytes.size() << " bytes)"
                      << "\n  replay: NORVO_JAVA_DIFF_SEED=" << seed << " NORVO_JAVA_DIFF_FIRST=" << f.number
                      << " NORVO_JAVA_DIFF_COUNT=1"
                      << "\n  " << (reproducer.size() < f.document.bytes.size() ? "shrunk to: " : "the document: ")
                      << (reproducer.size() > 2000 ? shown(reproducer.substr(0, 2000)) + "…" : shown(reproducer))
                      << "\n  signer: " << last.signer << "\n  Java:" << java;
    }
    std::printf("shrunk in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - judged).count());
}

// The code points of a name's first or later character that a reader takes, as sorted ranges.
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

Ranges parseRanges(const std::string& line) {
    Ranges r;
    std::istringstream in(line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ')));
    for (std::string range; in >> range;) {
        const std::size_t dash = range.find('-');
        r.emplace_back(static_cast<char32_t>(std::stoul(range.substr(0, dash), nullptr, 16)),
                       static_cast<char32_t>(std::stoul(range.substr(dash + 1), nullptr, 16)));
    }
    return r;
}

// The signer's reading (CLCSignature::readDocument) of the documents Java's table reads: each
// code point in an empty element <r><X/></r> (<aX/>), runs of 256 at once where they all read.
Ranges signerNameTable(const testsupport::TempDir& dir, bool first) {
    const std::string path = dir.file("names.xml");
    auto document = [&](char32_t from, char32_t to) {
        std::string doc = "<r>";
        for (char32_t c = from; c < to; ++c) doc += std::string("<") + (first ? "" : "a") + sigrune_test::utf8(c) + "/>";
        return doc + "</r>";
    };
    // The signer's parse (its options and hooks) from memory: most of the million code points are
    // refused one by one, and a file for each costs minutes.
    auto parses = [&](char32_t from, char32_t to) {
        const std::string doc = document(from, to);
        sigrune::Reading reading;
        xmlDocPtr d = sigrune::readSecurely(reading, [&](xmlParserCtxtPtr ctxt) {
            return xmlCtxtReadMemory(ctxt, doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
                                     CLCSignature::kParseOptions);
        });
        if (d) xmlFreeDoc(d);
        return d != nullptr;
    };
    // What the parse takes is read again as the signer reads a file.
    auto reads = [&](char32_t from, char32_t to) {
        if (!parses(from, to)) return false;
        // A new file each time: ext4 writes out a file truncated and written again when it is closed.
        fs::remove(path);
        testsupport::writeFile(path, document(from, to));
        const char* refusal = nullptr;
        xmlDocPtr d = CLCSignature::readDocument(path.c_str(), &refusal);
        if (d) xmlFreeDoc(d);
        return d && !refusal;
    };
    Ranges r;
    bool open = false;
    for (char32_t chunk = 0; chunk < 0x110000; chunk += 256) {
        const bool all = reads(chunk, chunk + 256);
        for (char32_t c = chunk; c < chunk + 256; ++c) {
            const bool taken = all || reads(c, c + 1);
            if (taken && !open) r.emplace_back(c, c);
            if (taken) r.back().second = c;
            open = taken;
        }
    }
    return r;
}

std::vector<bool> table(const Ranges& r) {
    std::vector<bool> t(0x110000, false);
    for (const auto& [a, b] : r) {
        for (char32_t c = a; c <= b; ++c) t[c] = true;
    }
    return t;
}

void quietStructured(void*, xmlErrorPtr) {}
void quietGeneric(void*, const char*, ...) {}

TEST_F(JavaReadingDifferential, NameCharactersOfEveryCodePoint) {
    JavaServer java(dir_.path().string(), TestPki::get().path("ca.pem"), TestPki::get().path("signer-sha256.p12"),
                    sigrune_test::kPassword);
    ASSERT_EQ(java.fault(), "");
    xmlSetStructuredErrorFunc(nullptr, quietStructured);
    xmlSetGenericErrorFunc(nullptr, quietGeneric);
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "a name's first character" : "a later character of a name");
        const std::vector<std::string> answer = java.ask("names", first ? "first" : "later", std::chrono::seconds(300));
        ASSERT_EQ(answer.size(), 1u);
        ASSERT_EQ(answer[0].rfind("ACCEPTED", 0), 0u) << answer[0];
        const std::vector<bool> javaTakes = table(parseRanges(answer[0]));
        const std::vector<bool> signerTakes = table(signerNameTable(dir_, first));
        // Runs of code points read otherwise, in both directions.
        std::string onlySigner, onlyJava;
        std::size_t onlySignerCount = 0, onlySignerBmp = 0, onlyJavaCount = 0;
        for (char32_t c = 0; c < 0x110000;) {
            // A name beginning with ":" is no qualified name to the XML library; Java's
            // namespace-aware parser reads it (libraries.md, refused though Java reads them).
            if (signerTakes[c] == javaTakes[c] || (first && c == ':' && javaTakes[c])) {
                ++c;
                continue;
            }
            char32_t e = c;
            while (e + 1 < 0x110000 && signerTakes[e + 1] == signerTakes[c] && javaTakes[e + 1] == javaTakes[c]) ++e;
            char range[40];
            std::snprintf(range, sizeof range, e == c ? " U+%04X" : " U+%04X-U+%04X", static_cast<unsigned>(c),
                          static_cast<unsigned>(e));
            if (signerTakes[c]) {
                onlySignerCount += e - c + 1;
                if (c < 0x10000) onlySignerBmp += std::min<char32_t>(e, 0xFFFF) - c + 1;
                if (onlySigner.size() < 3000) onlySigner += range;
            } else {
                onlyJavaCount += e - c + 1;
                if (onlyJava.size() < 3000) onlyJava += range;
            }
            c = e + 1;
        }
        EXPECT_EQ(onlySignerCount, 0u) << "the signer takes " << onlySignerCount << " code points (" << onlySignerBmp
                                       << " in the BMP) that Java refuses:" << onlySigner;
        EXPECT_EQ(onlyJavaCount, 0u) << "Java takes " << onlyJavaCount << " code points that the signer refuses:"
                                     << onlyJava;
    }
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

}  // namespace
