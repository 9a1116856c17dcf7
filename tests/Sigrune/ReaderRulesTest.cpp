// Bytes that libxml2 and Java's XML parser could read as two documents: each document is signed
// and read by Java as the document that was signed, or refused with nothing written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "CLCSignature.h"
#include "EncodingTestSupport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "Verifiers.h"

namespace {

using sigrune::CLCertificateInfo;
using sigrune::CLCSignature;
using sigrune_test::TestPki;
namespace fs = std::filesystem;

struct Row {
    std::string name;
    std::string bytes;
    std::string result = "S_OK";
    std::string message = "";  // the start of the signer's message when refused
    std::string written = "";  // in the signed file
    std::string refusal = "";  // a refusal taken in place of S_OK
};

// Runs `f` with the process's stdout and stderr sent to a file; what reached them.
template <typename F>
std::string captureOutput(const testsupport::TempDir& dir, F&& f) {
    const std::string path = dir.file("captured.txt");
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* capture = std::fopen(path.c_str(), "w");
    if (!capture) return "cannot capture the output in " + path;
    const int saved[2] = {::dup(1), ::dup(2)};
    ::dup2(::fileno(capture), 1);
    ::dup2(::fileno(capture), 2);
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved[0], 1);
    ::dup2(saved[1], 2);
    ::close(saved[0]);
    ::close(saved[1]);
    std::fclose(capture);
    const std::string text = testsupport::readFile(path);
    fs::remove(path);
    return text;
}

const std::string kBody = "<DATA id=\"D\"><P id=\"P\">";
const std::string kEnd = "</P></DATA>\n";

// XML 1.1 reads NEL and U+2028 as line ends and takes C1 controls only as references; libxml2
// reads every version by the rules of 1.0.
std::vector<Row> versionRows() {
    std::vector<Row> rows;
    const struct {
        const char* name;
        std::string text;
    } characters[] = {
        {"raw NEL", "\xc2\x85"},        {"raw U+2028", "\xe2\x80\xa8"},   {"raw C1 control", "\xc2\x80"},
        {"NEL reference", "&#x85;"},    {"U+2028 reference", "&#x2028;"}, {"C1 reference", "&#x80;"},
        {"plain text", "text"},
    };
    for (const char* version : {"1.0", "1.1", "1.2", "2.0", "1.0 no declaration"}) {
        for (const char* encoding : {"", "UTF-8"}) {
            for (const auto& c : characters) {
                const std::string v = version;
                const bool declared = v.find(' ') == std::string::npos;
                if (!declared && *encoding) continue;
                Row row;
                row.name = "version " + v + (*encoding ? std::string(" in ") + encoding : "") + ", " + c.name;
                if (declared) {
                    row.bytes = "<?xml version=\"" + v + "\"" + (*encoding ? std::string(" encoding=\"") + encoding + "\"" : "") +
                                "?>\n";
                }
                row.bytes += kBody + "a" + c.text + "b" + kEnd;
                if (v != "1.0" && declared) {
                    row.result = "E_INVALIDARG";
                    row.message = "the document is XML version " + v + "; only version 1.0 is signed";
                }
                rows.push_back(row);
            }
        }
    }
    return rows;
}

// XML 1.0 normalises an attribute's value after replacing its references: white space becomes a
// space, and for every declared type but CDATA spaces are trimmed and collapsed.
std::vector<Row> attributeRows() {
    std::vector<Row> rows;
    const char* types[] = {"CDATA",  "ID",       "IDREF",   "IDREFS",        "ENTITY",
                           "ENTITIES", "NMTOKEN", "NMTOKENS", "NOTATION (n1|n2)", "(a|b)"};
    const std::string entities =
        "<!ENTITY s \" &#9; \"><!ENTITY r \"&#38;#32;&#38;#9;\"><!ENTITY n \"&s;x&r;\">"
        "<!NOTATION n1 SYSTEM \"n1\"><!NOTATION n2 SYSTEM \"n2\">";
    const struct {
        const char* name;
        std::string defaultValue;  // "" for #IMPLIED
        std::string attribute;     // on the signed element
    } values[] = {
        {"literal", "", " t=\" a\t b  c \""},
        {"entity's replacement text", "", " t=\"&s;a&s;b&s;\""},
        {"entity holding references", "", " t=\"&r;a&r;b&r;\""},
        {"nested entities", "", " t=\"&n;a&n;\""},
        {"character references", "", " t=\"&#32;a&#9;&#32;&#32;b&#10;&#13;\""},
        {"default value of one token", "\" a\t \"", ""},
        {"default value of tokens", "\" a\t b  c \"", ""},
        {"default value with an entity", "\"&s;a&s;b\"", ""},
        {"default value with references", "\"&#32;a&#9;b&#32;\"", ""},
    };
    for (const char* type : types) {
        for (const auto& v : values) {
            Row row;
            row.name = std::string("attribute of type ") + type + ", " + v.name;
            row.bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE DATA [" + entities + "<!ATTLIST P t " +
                        type + " " + (v.defaultValue.empty() ? "#IMPLIED" : v.defaultValue) +
                        ">]>\n<DATA id=\"D\"><P id=\"P\"" + v.attribute + "><Q" + v.attribute + "/>x" + kEnd;
            // libxml2 drops a default that is not of its type, and the subset would not read.
            if (!v.defaultValue.empty()) row.refusal = "the internal subset would be written unreadable";
            rows.push_back(row);
        }
    }
    return rows;
}

// A character that the writer writes as a reference, in every place of the document type
// declaration: a reference reads as the character only in an entity's value and an attribute's
// default.
std::vector<Row> doctypeRows() {
    std::vector<Row> rows;
    const struct {
        const char* name;
        std::string declaration;
        std::string character;  // in the file's encoding
        std::string code;       // U+XXXX when the writer writes it as a reference
    } encodings[] = {
        // ESC $ B ! = reads as U+2014, which the writer has no bytes for.
        {"ISO-2022-JP", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n", "\x1b$B!=\x1b(B", "U+2014"},
        {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n", "\x90\x5c\x8d\x90", ""},
        // No declared encoding: references in text, the markup as UTF-8.
        {"UTF-8, not declared", "", "\xc3\xa9", ""},
    };
    const struct {
        const char* name;
        std::string before, after;  // around the character
        bool reads;
        const char* refusal = "";  // when not the character's place
    } places[] = {
        {"system identifier", "<!DOCTYPE DATA SYSTEM \"s", "\">", false},
        {"system identifier beside a subset", "<!DOCTYPE DATA SYSTEM \"s", "\" [<!ENTITY v \"x\">]>", false},
        // The subset alone does not read: the system identifier is no URI.
        {"external entity's system identifier", "<!DOCTYPE DATA [<!ENTITY x SYSTEM \"s", "\">]>", false,
         "the internal subset would be written unreadable"},
        {"unparsed entity's system identifier", "<!DOCTYPE DATA [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"s",
         "\" NDATA n>]>", false, "the internal subset would be written unreadable"},
        {"notation's system identifier", "<!DOCTYPE DATA [<!NOTATION n SYSTEM \"s", "\">]>", false},
        {"notation's identifiers", "<!DOCTYPE DATA [<!NOTATION n PUBLIC \"p\" \"s", "\">]>", false},
        {"comment in the subset", "<!DOCTYPE DATA [<!ENTITY v \"x\"><!-- ", " -->]>", false},
        {"processing instruction in the subset", "<!DOCTYPE DATA [<!ENTITY v \"x\"><?pi ", "?>]>", false},
        {"entity's value", "<!DOCTYPE DATA [<!ENTITY v \"", "\">]>", true},
        {"parameter entity's value", "<!DOCTYPE DATA [<!ENTITY % v \"", "\">]>", true},
        {"attribute's default", "<!DOCTYPE DATA [<!ATTLIST P d CDATA \"", "\">]>", true},
    };
    for (const auto& e : encodings) {
        for (const auto& p : places) {
            Row row;
            row.name = std::string(e.name) + ", " + p.name;
            row.bytes = e.declaration + p.before + e.character + p.after + "\n" + kBody + "x" + kEnd;
            if (!p.reads && !e.code.empty()) {
                row.result = "E_INVALIDARG";
                row.message = *p.refusal ? p.refusal : "the character " + e.code + " at line ";
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// A subset that holds only comments and processing instructions is not written by libxml2.
std::vector<Row> subsetRows() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string lost = "the internal subset holds only comments and processing instructions";
    return {
        {"subset of a comment", head + "<!DOCTYPE DATA [<!-- c -->]>\n" + kBody + "x" + kEnd, "E_INVALIDARG", lost},
        {"subset of a processing instruction", head + "<!DOCTYPE DATA [<?pi x?>]>\n" + kBody + "x" + kEnd,
         "E_INVALIDARG", lost},
        {"subset of a comment and a processing instruction",
         head + "<!DOCTYPE DATA SYSTEM \"s\" [<!-- c --><?pi x?>]>\n" + kBody + "x" + kEnd, "E_INVALIDARG", lost},
        {"empty subset", head + "<!DOCTYPE DATA []>\n" + kBody + "x" + kEnd, "S_OK", "", "<!DOCTYPE DATA>"},
        {"comment beside a declaration", head + "<!DOCTYPE DATA [<!-- c --><!ENTITY v \"x\"><?pi y?>]>\n" + kBody + "x" +
                                             kEnd,
         "S_OK", "", "<!-- c -->"},
    };
}

// A namespace name must be a URI reference however it is declared.
std::vector<Row> namespaceRows() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::vector<Row> rows;
    for (const char* attribute : {"xmlns:p", "xmlns"}) {
        const std::string a = attribute;
        rows.push_back({a + " written", head + "<DATA id=\"D\"><P id=\"P\" " + a + "=\"a b\">x" + kEnd, "E_INVALIDARG"});
        rows.push_back({a + " defaulted on the signed element",
                        head + "<!DOCTYPE DATA [<!ATTLIST P " + a + " CDATA \"a b\">]>\n" + kBody + "x" + kEnd,
                        "E_INVALIDARG"});
        rows.push_back({a + " defaulted on the root",
                        head + "<!DOCTYPE DATA [<!ATTLIST DATA " + a + " CDATA \"a b\">]>\n" + kBody + "x" + kEnd,
                        "E_INVALIDARG"});
        rows.push_back({a + " defaulted, a URI",
                        head + "<!DOCTYPE DATA [<!ATTLIST P " + a + " CDATA \"urn:x\">]>\n" + kBody + "x" + kEnd});
    }
    return rows;
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Java's parser reads names by XML 1.0's tables before its fifth edition, whatever the encoding.
std::vector<Row> nameRows() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    auto refused = [](const std::string& name, const char* code) {
        return "the name \"" + name + "\" holds " + code + ", which Java's parser does not read in a name";
    };
    std::vector<Row> rows = {
        {"U+30FB in an element's name", head + "<DATA id=\"D\"><a・ id=\"P\"/></DATA>\n", "E_INVALIDARG",
         refused("a・", "U+30FB")},
        {"U+2070 in an element's name", head + kBody + "<x⁰/>" + kEnd, "E_INVALIDARG", refused("x⁰", "U+2070")},
        {"U+2000B as an element's name", head + kBody + "<𠀋/>" + kEnd, "E_INVALIDARG", refused("𠀋", "U+2000B")},
        {"an extender first", head + kBody + "<々木/>" + kEnd, "E_INVALIDARG", refused("々木", "U+3005")},
        {"U+30FB in an attribute's name", head + "<DATA id=\"D\"><P id=\"P\" a・=\"1\"/></DATA>\n", "E_INVALIDARG",
         refused("a・", "U+30FB")},
        {"U+30FB in a prefix", head + kBody + "<a・:x xmlns:a・=\"urn:x\"/>" + kEnd, "E_INVALIDARG",
         refused("a・:x", "U+30FB")},
        {"U+30FB in a processing instruction's target", head + kBody + "<?a・ x?>" + kEnd, "E_INVALIDARG",
         refused("a・", "U+30FB")},
        {"U+30FB in an entity's name", head + "<!DOCTYPE DATA [<!ENTITY a・ \"x\">]>\n" + kBody + "x" + kEnd,
         "E_INVALIDARG", refused("a・", "U+30FB")},
        // Read by both tables: an extender after the first character, a combining mark.
        {"middle dot and a combining mark", head + kBody + "<a·b\xcc\x81 c·=\"1\"/>" + kEnd},
    };
    // Everyday names, in every encoding the signer takes them in.
    for (const char* encoding : {"UTF-8", "Shift_JIS", "EUC-JP", "ISO-2022-JP"}) {
        const std::string declared = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n";
        const std::string e = encoding;
        rows.push_back({e + ", katakana with a prolonged sound mark",
                        sigrune_test::iconvTo(e, declared + kBody + "<データ 名前=\"申告\">氏名</データ>" + kEnd)});
        rows.push_back({e + ", a full-width digit", sigrune_test::iconvTo(e, declared + kBody + "<住所１/>" + kEnd),
                        "E_INVALIDARG", refused("住所１", "U+FF11")});
        rows.push_back({e + ", a katakana middle dot",
                        sigrune_test::iconvTo(e, declared + kBody + "<氏名 カナ・ローマ字=\"x\"/>" + kEnd),
                        "E_INVALIDARG", refused("カナ・ローマ字", "U+30FB")});
    }
    return rows;
}

// Java's limits, at each and one past it.
std::vector<Row> limitRows() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string name = "a name is longer than 1000 characters, the limit of Java's parser";
    const std::string attributes = "an element has more than 10000 attributes, the limit of Java's parser";
    const std::string expansions = "the document expands entities more than 64000 times, the limit of Java's parser";
    const std::string size = "the document's entities expand to more than 50000000 characters, the limit of Java's parser";
    const std::string parameter = "a parameter entity is longer than 1000000 characters, the limit of Java's parser";
    std::vector<Row> rows;
    auto atAndPast = [&](const std::string& what, std::size_t at, const std::string& refusal, auto&& make) {
        rows.push_back({what + " at the limit", make(at)});
        rows.push_back({what + " past the limit", make(at + 1), "E_INVALIDARG", refusal});
    };
    // Names: each part of a qualified name in the document, the whole name in the subset;
    // characters, not bytes.
    atAndPast("element's name", 1000, name, [&](std::size_t n) { return head + kBody + "<" + repeat("a", n) + "/>" + kEnd; });
    atAndPast("element's name in kanji", 1000, name,
              [&](std::size_t n) { return head + kBody + "<" + repeat("表", n) + "/>" + kEnd; });
    atAndPast("attribute's name", 1000, name,
              [&](std::size_t n) { return head + kBody + "<x " + repeat("a", n) + "=\"1\"/>" + kEnd; });
    atAndPast("prefix", 1000, name, [&](std::size_t n) {
        const std::string p = repeat("p", n);
        return head + kBody + "<" + p + ":x xmlns:" + p + "=\"urn:x\"/>" + kEnd;
    });
    atAndPast("local part", 1000, name,
              [&](std::size_t n) { return head + kBody + "<p:" + repeat("a", n) + " xmlns:p=\"urn:x\"/>" + kEnd; });
    atAndPast("processing instruction's target", 1000, name,
              [&](std::size_t n) { return head + kBody + "<?" + repeat("a", n) + " x?>" + kEnd; });
    atAndPast("entity's name", 1000, name, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY " + repeat("e", n) + " \"x\">]>\n" + kBody + "x" + kEnd;
    });
    atAndPast("qualified name declared in the subset", 1000, name, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ATTLIST P " + repeat("p", 500) + ":" + repeat("a", n - 501) +
               " CDATA #IMPLIED>]>\n" + kBody + "x" + kEnd;
    });
    rows.push_back({"qualified name of parts at the limit",
                    head + kBody + "<" + repeat("p", 1000) + ":" + repeat("a", 1000) + " xmlns:" + repeat("p", 1000) +
                        "=\"urn:x\"/>" + kEnd});
    // Attributes: namespace declarations count.
    auto attrs = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"1\"";
        return s;
    };
    atAndPast("attributes", 10000, attributes, [&](std::size_t n) { return head + kBody + "<x" + attrs(n) + "/>" + kEnd; });
    rows.push_back({"attributes with namespace declarations past the limit",
                    head + kBody + "<x" + attrs(9999) + " xmlns=\"urn:x\" xmlns:p=\"urn:y\"/>" + kEnd, "E_INVALIDARG",
                    attributes});
    // The signed file writes a defaulted attribute out, and Java would not read it: refused.
    atAndPast("attributes with a defaulted one", 10000, attributes, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ATTLIST x d CDATA \"v\">]>\n" + kBody + "<x" + attrs(n - 1) + "/>" + kEnd;
    });
    // Entity expansions: references in attribute values, each nested one, and parameter-entity
    // references; not references in text.
    atAndPast("references in an attribute value", 64000, expansions, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY e \"x\">]>\n<DATA id=\"D\" a=\"" + repeat("&e;", n) +
               "\"><P id=\"P\">x" + kEnd;
    });
    atAndPast("nested references in attribute values", 64000, expansions, [&](std::size_t n) {
        // One reference to g is 1 + 9 * (1 + 9) = 91 expansions.
        return head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ENTITY f \"" + repeat("&e;", 9) + "\"><!ENTITY g \"" +
               repeat("&f;", 9) + "\">]>\n<DATA id=\"D\" a=\"" + repeat("&g;", 703) + "\"><P id=\"P\">x</P><Q b=\"" +
               repeat("&e;", n - 703 * 91) + "\"/></DATA>\n";
    });
    atAndPast("parameter-entity references", 64000, expansions, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY % p \"\">" + repeat("%p;", n) + "<!ENTITY v \"x\">]>\n" + kBody + "x" + kEnd;
    });
    // A default's references count once; the signed file writes a defaulted one out, where it
    // counts again: refused.
    atAndPast("references in a default", 64000, expansions, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ATTLIST Q d CDATA \"" + repeat("&e;", 32000) + "\">]>\n" +
               kBody + "x</P><X a=\"" + repeat("&e;", n - 32000) + "\"/></DATA>\n";
    });
    atAndPast("references in a default, written out", 64000, expansions, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ATTLIST Q d CDATA \"" + repeat("&e;", 20000) + "\">]>\n" +
               kBody + "x</P><Q/><X a=\"" + repeat("&e;", n - 40000) + "\"/></DATA>\n";
    });
    rows.push_back({"references in an attribute inside an entity referred to in text, past the limit",
                    head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ENTITY f \"<s a='" + repeat("&e;", 64001) +
                        "'/>\">]>\n" + kBody + "x</P>&f;</DATA>\n"});
    rows.push_back({"references in text past the limit", head + "<!DOCTYPE DATA [<!ENTITY e \"x\">]>\n" + kBody + "x</P>" +
                                                            repeat("&e;", 64001) + "</DATA>\n"});
    // Expanded characters: a nested reference counts one more.
    atAndPast("characters expanded", 50000000, size, [&](std::size_t n) {
        // 1,999 references to f (2 * 12,500 + 2 characters each) and e and g: 50,000,000 at the limit.
        return head + "<!DOCTYPE DATA [<!ENTITY e \"" + repeat("y", 12500) + "\"><!ENTITY g \"" +
               repeat("y", 12500 - 3998 + (n - 50000000)) + "\"><!ENTITY f \"&e;&e;\">]>\n<DATA id=\"D\" a=\"" +
               repeat("&f;", 1999) + "&e;&g;\"><P id=\"P\">x" + kEnd;
    });
    // A parameter entity's characters are code points.
    atAndPast("parameter entity", 1000000, parameter, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY % p \"<!--" + repeat("a", n - 8) + "😀-->\"><!ENTITY v \"x\">]>\n" +
               kBody + "x" + kEnd;
    });
    return rows;
}

class ReaderRules : public ::testing::Test {
protected:
    // Signs every row; each signed row is then read by Java beside its input.
    void check(const std::vector<Row>& rows) {
        std::vector<std::string> ins, outs;
        std::vector<const Row*> signedRows;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.name);
            const std::string in = dir_.file("in-" + std::to_string(i) + ".xtx");
            const std::string out = dir_.file("out/" + std::to_string(i) + ".xtx");
            testsupport::writeFile(in, row.bytes);
            std::string result, message;
            const std::string printed = captureOutput(dir_, [&] {
                CLCSignature engine("");
                CLCertificateInfo info;
                ASSERT_STREQ(engine.SetCertificateP12(TestPki::get().path("signer-sha256.p12").c_str(),
                                                      sigrune_test::kPassword, info),
                             "S_OK");
                try {
                    result = sigrune::signerResultName(engine.signToXml(in.c_str(), out.c_str(), "REPORT"));
                } catch (const sigrune::CLCSignerException& e) {
                    result = sigrune::signerResultName(e.getLastErrorCode());
                    message = e.what();
                }
            });
            EXPECT_EQ(printed, "");
            const bool refusedInstead = !row.refusal.empty() && result == "E_INVALIDARG" && message == row.refusal;
            if (!refusedInstead) {
                EXPECT_EQ(result, row.result) << message;
                EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
            }
            // Nothing written but the signed rows' files.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_.file("out")), fs::directory_iterator()),
                      static_cast<std::ptrdiff_t>(outs.size() + (result == "S_OK" ? 1 : 0)));
            if (result != "S_OK") continue;
            if (!row.written.empty()) {
                EXPECT_NE(testsupport::readFile(out).find(row.written), std::string::npos) << testsupport::readFile(out);
            }
            ins.push_back(in);
            outs.push_back(out);
            signedRows.push_back(&row);
        }
        std::vector<std::string> files = ins;
        files.insert(files.end(), outs.begin(), outs.end());
        const auto java = sigrune_test::javaVerifyEach(files, TestPki::get().path("ca.pem"), true);
        for (std::size_t i = 0; i < signedRows.size(); ++i) {
            SCOPED_TRACE(signedRows[i]->name);
            const std::string& input = java[i];
            const std::string& output = java[ins.size() + i];
            const std::size_t inputEnd = input.find('\n'), outputEnd = output.find('\n');
            ASSERT_EQ(input.rfind("READ ", 0), 0u) << input;
            ASSERT_EQ(output.rfind("READ ", 0), 0u) << output;
            // The document Java reads from the signed file is the one it reads from the input.
            EXPECT_EQ(output.substr(0, outputEnd), input.substr(0, inputEnd));
            EXPECT_EQ(output.substr(outputEnd + 1), "VALID http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 #P\n");
        }
    }

    void SetUp() override { fs::create_directories(dir_.file("out")); }
    testsupport::TempDir dir_;
};

TEST_F(ReaderRules, XmlVersions) { check(versionRows()); }
TEST_F(ReaderRules, AttributeValuesNormalised) { check(attributeRows()); }
TEST_F(ReaderRules, DocumentTypeLiterals) { check(doctypeRows()); }
TEST_F(ReaderRules, SubsetsOfCommentsAndProcessingInstructions) { check(subsetRows()); }
TEST_F(ReaderRules, NamespaceNames) { check(namespaceRows()); }
TEST_F(ReaderRules, NamesReadByTheTablesJavaReads) { check(nameRows()); }
TEST_F(ReaderRules, JavaLimits) { check(limitRows()); }

}  // namespace
