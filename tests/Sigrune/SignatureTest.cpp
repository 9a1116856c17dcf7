// XML signatures of XTX documents, checked by xmlsec1 --verify and by Java's XML-DSig.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>
#include <unistd.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <xmlsec/templates.h>
#include <xmlsec/transforms.h>

#include <filesystem>
#include <future>
#include <map>
#include <regex>

#include "CLCDebugDump.h"
#include "CLCSignature.h"
#include "LibraryMessages.h"
#include "Process.h"
#include "TempDir.h"
#include "TestPki.h"
#include "Verifiers.h"

namespace {

using sigrune::CLCertificateInfo;
using sigrune::CLCSignature;
using sigrune_test::TestPki;
namespace fs = std::filesystem;

const std::string kFixtures = NORVO_FIXTURES_DIR "/Sigrune/";
const char kDsig[] = "http://www.w3.org/2000/09/xmldsig#";

// The signature as found in a signed file.
struct Signed {
    bool parsed = false;
    bool signatureIsLastChildOfRoot = false;
    std::string prefix, id, uri, signatureMethod, digestMethod, c14n;
    std::vector<std::string> transforms;
    int references = 0;
    bool hasCertificate = false;
};

std::string xpathText(xmlXPathContextPtr ctx, const char* expr) {
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST expr, ctx);
    std::string s;
    if (r) {
        xmlChar* v = xmlXPathCastToString(r);
        s = reinterpret_cast<const char*>(v);
        xmlFree(v);
        xmlXPathFreeObject(r);
    }
    return s;
}

Signed inspect(const std::string& path) {
    Signed s;
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (!doc) return s;
    s.parsed = true;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr last = xmlLastElementChild(root);
    s.signatureIsLastChildOfRoot = last && xmlStrEqual(last->name, BAD_CAST "Signature") && last->ns &&
                                   xmlStrEqual(last->ns->href, BAD_CAST kDsig);
    if (last && last->ns && last->ns->prefix) s.prefix = reinterpret_cast<const char*>(last->ns->prefix);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(ctx, BAD_CAST "ds", BAD_CAST kDsig);
    s.id = xpathText(ctx, "string(/*/ds:Signature/@Id)");
    s.uri = xpathText(ctx, "string(//ds:Reference/@URI)");
    s.references = std::stoi(xpathText(ctx, "count(//ds:Reference)"));
    s.signatureMethod = xpathText(ctx, "string(//ds:SignatureMethod/@Algorithm)");
    s.digestMethod = xpathText(ctx, "string(//ds:DigestMethod/@Algorithm)");
    s.c14n = xpathText(ctx, "string(//ds:CanonicalizationMethod/@Algorithm)");
    int n = std::stoi(xpathText(ctx, "count(//ds:Reference/ds:Transforms/ds:Transform)"));
    for (int i = 1; i <= n; ++i) {
        std::string expr = "string(//ds:Reference/ds:Transforms/ds:Transform[" + std::to_string(i) + "]/@Algorithm)";
        s.transforms.push_back(xpathText(ctx, expr.c_str()));
    }
    s.hasCertificate = !xpathText(ctx, "string(//ds:KeyInfo/ds:X509Data/ds:X509Certificate)").empty();
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return s;
}

// xmlsec1 --verify with the test CA, on each of a table's files.
std::vector<sigrune_test::Xmlsec1Verdict> xmlsec1VerifyEach(const std::vector<std::string>& files,
                                                            const std::string& idElement) {
    return sigrune_test::xmlsec1VerifyEach(files, TestPki::get().path("ca.pem"), idElement);
}

// True when xmlsec1 reports the signature and its reference good.
bool xmlsec1Verifies(const std::string& file, const std::string& idElement, std::string* output = nullptr) {
    const auto verdict = xmlsec1VerifyEach({file}, idElement).at(0);
    if (output) *output = verdict.output;
    return verdict.ok;
}

// The Java verifier's lines on each file, "VALID <method> <uri>" for a good signature.
std::vector<std::string> javaVerifyEach(const std::vector<std::string>& files) {
    return sigrune_test::javaVerifyEach(files, TestPki::get().path("ca.pem"));
}

std::string javaVerifies(const std::string& file) { return javaVerifyEach({file}).at(0); }

// Each signed file `outs[i]` (the "#P" element, RSA-SHA256) verified by Java's XML-DSig, and by
// xmlsec1 where `cases[i].xmlsec1Agrees`: one run of each, side by side.
template <typename Cases>
void expectEachVerifies(const std::vector<std::string>& outs, const Cases& cases) {
    std::vector<std::string> agreed;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        if (cases[i].xmlsec1Agrees) agreed.push_back(outs[i]);
    }
    auto javaRun = std::async(std::launch::async, [&] { return javaVerifyEach(outs); });
    const auto xmlsec1 = xmlsec1VerifyEach(agreed, "P");
    const auto java = javaRun.get();
    for (std::size_t i = 0, k = 0; i < outs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(java[i], "VALID http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 #P\n");
        if (cases[i].xmlsec1Agrees) {
            EXPECT_TRUE(xmlsec1[k].ok) << xmlsec1[k].output;
            ++k;
        }
    }
}

// xmllint with `options` on each (input, output) pair, all in one run where the outputs can be
// told apart (each begins with its XML declaration), else one run per file. "" when every
// output is written.
std::string xmllintRewrite(const std::vector<std::string>& options,
                           const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> argv = {"xmllint", "--nonet", "--huge"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> all = argv;
    for (const auto& [input, output] : files) all.push_back(input);
    const auto r = testsupport::run(all);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; (at = r.out.find("<?xml ", at)) != std::string::npos; ++at) {
        if (at == 0 || r.out[at - 1] == '\n') starts.push_back(at);
    }
    if (r.exitCode == 0 && starts.size() == files.size() && (starts.empty() || starts[0] == 0)) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : r.out.size();
            testsupport::writeFile(files[i].second, r.out.substr(starts[i], end - starts[i]));
        }
        return "";
    }
    std::string failures;
    for (const auto& [input, output] : files) {
        std::vector<std::string> one = argv;
        one.insert(one.end(), {"--output", output, input});
        const auto each = testsupport::run(one);
        if (each.exitCode != 0) failures += input + ": " + each.err;
    }
    return failures;
}

// UTF-8 `text` in `encoding`, through iconv.
std::string inEncoding(const std::string& text, const std::string& encoding) {
    iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string bytes(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    char* out = bytes.data();
    std::size_t inLeft = text.size(), outLeft = bytes.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1)) << encoding;
    iconv_close(cd);
    bytes.resize(bytes.size() - outLeft);
    return bytes;
}

class Signature : public ::testing::Test {
protected:
    const char* setCertificate(CLCSignature& engine, const std::string& p12) {
        CLCertificateInfo info;
        return engine.SetCertificateP12(TestPki::get().path(p12).c_str(), sigrune_test::kPassword, info);
    }
    testsupport::TempDir dir_;
};

TEST_F(Signature, SignsDocumentsThatBothVerifiersAccept) {
    const std::string rsa = "http://www.w3.org/2001/04/xmldsig-more#rsa-";
    const std::string c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    const std::string enveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
    struct Case {
        std::string fixture, p12, idElement, uri, method, digest;
        std::vector<std::string> transforms;
    } cases[] = {
        {"report.xtx", "signer-sha256.p12", "RSH0010", "#RSH0010", rsa + "sha256",
         "http://www.w3.org/2001/04/xmlenc#sha256", {c14n}},
        {"certificate-registration.xtx", "modern.p12", "PTE0010", "#PTE0010", rsa + "sha256",
         "http://www.w3.org/2001/04/xmlenc#sha256", {c14n}},
        {"certificate-registration.xtx", "legacy.p12", "PTE0010", "#PTE0010", rsa + "sha256",
         "http://www.w3.org/2001/04/xmlenc#sha256", {c14n}},
        // The root is referenced and holds the signature: the enveloped transform leaves it out.
        {"challenge.xml", "signer-sha256.p12", "LOGIN", "#LOGIN", rsa + "sha256",
         "http://www.w3.org/2001/04/xmlenc#sha256", {enveloped, c14n}},
        {"report.xtx", "signer-sha384.p12", "RSH0010", "#RSH0010", rsa + "sha384",
         "http://www.w3.org/2001/04/xmldsig-more#sha384", {c14n}},
        {"report.xtx", "signer-sha512.p12", "RSH0010", "#RSH0010", rsa + "sha512",
         "http://www.w3.org/2001/04/xmlenc#sha512", {c14n}},
        {"report.xtx", "signer-sha1.p12", "RSH0010", "#RSH0010", "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
         "http://www.w3.org/2000/09/xmldsig#sha1", {c14n}},
    };
    // Signed first; then both verifiers, side by side, take the table's files at once (xmlsec1
    // one run per signed element's name).
    std::vector<std::string> outs;
    std::map<std::string, std::vector<std::size_t>> byIdElement;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture + " with " + c.p12);
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, c.p12), "S_OK");
        const std::string out = dir_.file("signed-" + c.p12 + "-" + c.fixture);
        ASSERT_STREQ(engine.SignToReport((kFixtures + c.fixture).c_str(), out.c_str(), "REPORT"), "S_OK");
        byIdElement[c.idElement].push_back(outs.size());
        outs.push_back(out);

        Signed s = inspect(out);
        ASSERT_TRUE(s.parsed);
        EXPECT_TRUE(s.signatureIsLastChildOfRoot);
        EXPECT_EQ(s.prefix, "dsig");
        EXPECT_TRUE(std::regex_match(s.id, std::regex("_REPORT[0-9]{17}"))) << s.id;
        EXPECT_EQ(s.references, 1);
        EXPECT_EQ(s.uri, c.uri);
        EXPECT_EQ(s.c14n, c14n);
        EXPECT_EQ(s.signatureMethod, c.method);
        EXPECT_EQ(s.digestMethod, c.digest);
        EXPECT_EQ(s.transforms, c.transforms);
        EXPECT_TRUE(s.hasCertificate);
    }
    // Java's secure validation refuses SHA-1.
    std::vector<std::string> javaFiles;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        if (cases[i].p12 != "signer-sha1.p12") javaFiles.push_back(outs[i]);
    }
    auto javaRun = std::async(std::launch::async, [&] { return javaVerifyEach(javaFiles); });
    std::vector<sigrune_test::Xmlsec1Verdict> xmlsec1(outs.size());
    for (const auto& [idElement, rows] : byIdElement) {
        std::vector<std::string> files;
        for (std::size_t row : rows) files.push_back(outs[row]);
        const auto verdicts = xmlsec1VerifyEach(files, idElement);
        for (std::size_t i = 0; i < rows.size(); ++i) xmlsec1[rows[i]] = verdicts[i];
    }
    const std::vector<std::string> java = javaRun.get();
    for (std::size_t i = 0, j = 0; i < outs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.fixture + " with " + c.p12);
        EXPECT_TRUE(xmlsec1[i].ok) << xmlsec1[i].output;
        if (c.p12 != "signer-sha1.p12") {
            EXPECT_EQ(java.at(j++), "VALID " + c.method + " " + c.uri + "\n");
        }
    }
}

// The result name of signing `in` into `out`; for a refusal also the signer's message.
std::pair<std::string, std::string> signWithMessage(CLCSignature& engine, const std::string& in,
                                                    const std::string& out) {
    try {
        return {sigrune::signerResultName(engine.signToXml(in.c_str(), out.c_str(), "REPORT")), ""};
    } catch (const sigrune::CLCSignerException& e) {
        return {sigrune::signerResultName(e.getLastErrorCode()), e.what()};
    }
}

// Documents of many forms, canonicalised by xmlsec as the signature is made; both verifiers
// recompute the digest with their own canonical forms, on the file as written and with the
// defaults of its internal subset applied. A document that some reader could not read, or would
// read with another signature, is refused.
TEST_F(Signature, VariedDocumentsVerifyWithBothVerifiers) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Declarations beside the input, where a parser that reads outside the file would find them.
    const std::string in = dir_.file("in/varied.xtx");
    fs::create_directories(dir_.file("in"));
    fs::create_directories(dir_.file("out"));
    testsupport::writeFile(dir_.file("in/outside.dtd"), "<!ATTLIST P fromOutside CDATA \"read\">");
    testsupport::writeFile(dir_.file("in/outside.ent"), "<!ATTLIST P fromOutside CDATA \"read\">");
    // xmlsec's set-up installs a loader that refuses external entities; another part of the
    // process may install one that reads files: the signer reads nothing from outside either way.
    CLCSignature("").xmlEngineInitialize();
    struct ReadingLoader {
        xmlExternalEntityLoader xmlsecs = xmlGetExternalEntityLoader();
        ReadingLoader() { xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader); }
        ~ReadingLoader() { xmlSetExternalEntityLoader(xmlsecs); }
    } readingLoader;
    // A document `depth` elements deep: DATA, the signed element P, and elements inside it.
    auto nested = [](int depth, const std::string& subset = "") {
        std::string inner = "x";
        for (int i = 2; i < depth; ++i) inner = "<e>" + inner + "</e>";
        return subset + "<DATA id=\"D\"><P id=\"P\">" + inner + "</P></DATA>";
    };
    const std::string unreadable = "the internal subset would be written unreadable";
    const std::string signatureDefaults = "the internal subset declares attributes of the signature's elements";
    const std::string externalParameterEntity = "the internal subset refers to an external parameter entity";
    struct Case {
        const char* name;
        std::string xml;
        std::string result = "S_OK";
        std::vector<std::string> written = {};  // found in the signed file
        std::string message = "";               // the signer's message when refused
    } cases[] = {
        {"namespaces", head +
             "<DATA xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:unused=\"urn:u\" xml:lang=\"ja\" id=\"DATA\">"
             "<P id=\"P\" xmlns:b=\"urn:b\" b:z=\"1\" a:y=\"2\" x=\"3\"><a:q xmlns:a=\"urn:a2\"><e xmlns=\"\"/></a:q>"
             "<b:r xmlns:b=\"urn:b\"/></P></DATA>"},
        // Not namespace-well-formed: refused as a namespace-aware reader refuses it (their
        // canonical order is not defined either).
        {"two prefixes of one namespace name on one attribute name",
         "<DATA id=\"D\"><P id=\"P\" xmlns:a=\"urn:a\" xmlns:b=\"urn:a\" b:x=\"1\" a:x=\"2\"/></DATA>",
         "E_INVALIDARG", {}, "xmlParseFile"},
        {"one expanded name twice outside the signed element",
         "<DATA id=\"D\"><P id=\"P\"/><Q xmlns:a=\"urn:a\"><R xmlns:b=\"urn:a\" a:x=\"1\" b:x=\"2\"/></Q></DATA>",
         "E_INVALIDARG", {}, "xmlParseFile"},
        {"undeclared prefix", "<DATA id=\"D\"><P id=\"P\" u:a=\"1\"/></DATA>", "E_INVALIDARG", {}, "xmlParseFile"},
        {"comments, processing instructions and CDATA", head +
             "<!-- first --><DATA id=\"DATA\"><!-- before --><P id=\"P\"><!-- inside --><?pi data?>"
             "<![CDATA[<not a tag> & \"quoted\"]]><e><!--x--></e></P><!-- after --></DATA>\n<!-- last -->"},
        {"escapes and character references", head +
             "<DATA id=\"DATA\"><P id=\"P\" v=\"&amp;&lt;&gt;&quot;&#9;&#10;&#13;\">"
             "&amp;&lt;&gt;&#13;\r\n&#x20AC;</P></DATA>"},
        {"entity outside the signed element", head +
             "<!DOCTYPE DATA [<!ENTITY e \"entity text\">]>\n"
             "<DATA id=\"DATA\"><P id=\"P\">text</P><Q>&e;</Q></DATA>", "S_OK", {"<Q>&e;</Q>"}},
        {"characters beyond ASCII and whitespace", head +
             "<DATA id=\"DATA\">\n  <P id=\"P\" 属性=\"値 😀\">\n\t<名前>申告 太郎 😀</名前>\n"
             "\t<e a=\"  spaced  \"/>\n  </P>\n</DATA>"},
        // Attributes defaulted by the internal subset are signed, and written out so that a
        // verifier that does not apply the defaults reads them too.
        {"attribute defaulted by the internal subset",
         "<!DOCTYPE DATA [<!ATTLIST P d CDATA \"x\">]><DATA id=\"D\"><P id=\"P\"/></DATA>", "S_OK",
         {"<P id=\"P\" d=\"x\"/>"}},
        {"defaults inside the signed element, one of them overridden",
         "<!DOCTYPE DATA [<!ATTLIST e d CDATA \"x\" f CDATA \"y\">]><DATA id=\"D\"><P id=\"P\"><e/><e f=\"z\"/></P></DATA>",
         "S_OK", {"<e d=\"x\" f=\"y\"/><e f=\"z\" d=\"x\"/>"}},
        {"xml:lang defaulted on the root, inherited by the signed element",
         "<!DOCTYPE DATA [<!ATTLIST DATA xml:lang CDATA \"ja\">]><DATA id=\"D\"><P id=\"P\"/></DATA>", "S_OK",
         {"<DATA id=\"D\" xml:lang=\"ja\">"}},
        {"namespace declaration defaulted on the root",
         "<!DOCTYPE DATA [<!ATTLIST DATA xmlns:q CDATA \"urn:q\">]><DATA id=\"D\"><P id=\"P\" q:a=\"1\"/></DATA>"},
        {"id of the signed element defaulted",
         "<!DOCTYPE DATA [<!ATTLIST P id CDATA \"P\">]><DATA id=\"D\"><P/></DATA>", "S_OK", {"<P id=\"P\"/>"}},
        {"defaults of a root that is signed and holds the signature",
         "<!DOCTYPE P [<!ATTLIST P v CDATA \"1\">]><P id=\"P\"><C/></P>", "S_OK", {"<P id=\"P\" v=\"1\">"}},
        // What the subset's writer puts back as it was read, or in a form that reads the same.
        {"defaults holding quotes, an ampersand, a percent sign and whitespace references",
         "<!DOCTYPE DATA [<!ATTLIST P d CDATA \"&quot;'&amp;%&gt;&#9;&#10;\" e CDATA '\"'>]>"
         "<DATA id=\"D\"><P id=\"P\"/></DATA>",
         "S_OK", {"<P id=\"P\" d=\"&quot;'&amp;%&gt;&#9;&#10;\" e=\"&quot;\"/>"}},
        {"entity values holding quotes, a percent sign and a less-than sign",
         "<!DOCTYPE DATA [<!ENTITY t \"&#37;&#34;'&#60;x/>\"><!ENTITY % p \"&#37;\">]>"
         "<DATA id=\"D\"><P id=\"P\"/><Q>&t;</Q></DATA>", "S_OK", {"<Q>&t;</Q>"}},
        // The subset is checked in the encoding the file is written in.
        {"Shift_JIS document with defaults beyond ASCII",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>"
         "<!DOCTYPE DATA [<!ATTLIST P \x96\xbc CDATA \"\x90\x5c\x8d\x90\">"
         "<!ATTLIST Unused d CDATA \"&#x1F600;\">]><DATA id=\"D\"><P id=\"P\"/></DATA>", "S_OK",
         {"<P id=\"P\" \x96\xbc=\"\x90\x5c\x8d\x90\"/>"}},
        {"ISO-8859-1 document with a default beyond its characters",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE DATA [<!ATTLIST P d CDATA \"caf\xe9 &#x65E5;\">]>"
         "<DATA id=\"D\"><P id=\"P\"/></DATA>", "S_OK", {"<P id=\"P\" d=\"caf\xe9 &#26085;\"/>"}},
        // A name the file's encoding cannot hold, from a parameter entity: no reference can stand there.
        {"ISO-8859-1 document declaring a name beyond its characters",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
         "<!DOCTYPE DATA [<!ENTITY % p \"<!ATTLIST &#x65E5; d CDATA 'x'>\"> %p;]><DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", {},
         "the internal subset holds, in a comment, a processing instruction, a name or a system literal, a "
         "character that the document's encoding cannot write"},
        // The signature's elements are named with its own prefix only.
        {"defaults of elements named as the signature's under another prefix or none",
         "<!DOCTYPE DATA [<!ATTLIST SignedInfo d CDATA \"x\"><!ATTLIST ds:SignedInfo d CDATA \"x\">"
         "<!ATTLIST DATA xmlns:dsig CDATA \"urn:other\">]><DATA id=\"D\"><P id=\"P\"/></DATA>"},
        // A default holding "<" is written back bare, where no reader reads it.
        {"default holding an escaped less-than sign",
         "<!DOCTYPE DATA [<!ATTLIST P d CDATA \"&lt;\">]><DATA id=\"D\"><P id=\"P\"/></DATA>", "E_INVALIDARG", {},
         unreadable},
        {"default of an unused element holding a character reference to a less-than sign",
         "<!DOCTYPE DATA [<!ATTLIST Unused d CDATA \"a&#60;b\">]><DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", {}, unreadable},
        {"less-than sign in a default declared through a parameter entity",
         "<!DOCTYPE DATA [<!ENTITY % p \"<!ATTLIST P d CDATA '&#38;#x3C;'>\"> %p;]><DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", {}, unreadable},
        // The signature is added after the document was read: a reader that applies these
        // defaults would see another signature.
        {"default on the signature's SignedInfo",
         "<!DOCTYPE DATA [<!ATTLIST dsig:SignedInfo d CDATA \"x\">]><DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", {}, signatureDefaults},
        {"xml:lang defaulted on the signature",
         "<!DOCTYPE DATA [<!ATTLIST dsig:Signature xml:lang CDATA \"ja\">]><DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", {}, signatureDefaults},
        {"default on the signature's Transform",
         "<!DOCTYPE DATA [<!ATTLIST dsig:Transform d CDATA \"x\">]><DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", {}, signatureDefaults},
        {"namespace declaration defaulted on the signature's SignedInfo",
         "<!DOCTYPE DATA [<!ATTLIST dsig:SignedInfo xmlns:q CDATA \"urn:q\">]><DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", {}, signatureDefaults},
        {"default on the signature's DigestMethod, declared through a parameter entity",
         "<!DOCTYPE DATA [<!ENTITY % p \"<!ATTLIST dsig:DigestMethod d CDATA 'x'>\"> %p;]>"
         "<DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", {}, signatureDefaults},
        // The external subset is not read; the document is signed as its internal subset says.
        {"external subset", "<!DOCTYPE DATA SYSTEM \"outside.dtd\" [<!ATTLIST P d CDATA \"x\">]>"
         "<DATA id=\"D\"><P id=\"P\"/></DATA>", "S_OK", {"<P id=\"P\" d=\"x\"/>"}},
        // An external parameter entity may declare defaults a verifier would apply: refused unread.
        {"external parameter entity", "<!DOCTYPE DATA [<!ENTITY % o SYSTEM \"outside.ent\"> %o;]>"
         "<DATA id=\"D\"><P id=\"P\"/></DATA>", "E_INVALIDARG", {}, externalParameterEntity},
        {"external parameter entity beside an external subset",
         "<!DOCTYPE DATA SYSTEM \"outside.dtd\" [<!ENTITY % o SYSTEM \"outside.ent\"> %o;]>"
         "<DATA id=\"D\"><P id=\"P\"/></DATA>", "E_INVALIDARG", {}, externalParameterEntity},
        // Entities that the XML library reads otherwise than Java's parser, signed as Java reads them.
        {"undeclared entity in start tags beside an external subset",
         "<!DOCTYPE DATA SYSTEM \"outside.dtd\"><DATA id=\"D\"><P id=\"P\"><X a=\"x&u;y\"/></P><Y b=\"&u;\"/></DATA>",
         "S_OK", {"<DATA id=\"D\"><P id=\"P\"><X a=\"xy\"/></P><Y b=\"\"/>"}},
        {"undeclared entity beside a parameter entity reference",
         "<!DOCTYPE DATA [<!ENTITY % p \"\"> %p;]><DATA id=\"D\"><P id=\"P\"/><Y b=\"&u;\"/></DATA>", "E_INVALIDARG",
         {}, "the entity \"u\" is referenced but not declared"},
        {"entity of a carriage return and a line feed in the signed element's attribute",
         "<!DOCTYPE DATA [<!ENTITY e \"&#13;&#10;\">]><DATA id=\"D\"><P id=\"P\" a=\"x&e;y\"/></DATA>", "S_OK",
         {"<P id=\"P\" a=\"x y\"/>"}},
        {"predefined entity redeclared",
         "<!DOCTYPE DATA [<!ENTITY lt \"<\">]><DATA id=\"D\"><P id=\"P\">&lt;</P></DATA>", "S_OK",
         {"<!ENTITY lt \"<\">", "<P id=\"P\">&lt;</P>"}},
        {"declaration of the prefix xml on the signed element",
         "<DATA id=\"D\"><P id=\"P\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"ja\"/></DATA>",
         "S_OK", {"xmlns:xml=\"http://www.w3.org/XML/1998/namespace\""}},
        {"parameter entity holding markup, referenced twice",
         "<!DOCTYPE DATA [<!ENTITY % m \"<!ATTLIST P d CDATA 'x'>\"> %m; %m;]><DATA id=\"D\"><P id=\"P\"/></DATA>",
         "S_OK", {"<P id=\"P\" d=\"x\"/>"}},
        // Deeper than the parser reads by default: signed as xmlsec1 signs it, to a bound; an
        // entity is declared only where the parser's guard against its expansion holds.
        {"nested as deep as the signer reads", nested(CLCSignature::kMaxDepth)},
        {"nested one element deeper than the signer reads", nested(CLCSignature::kMaxDepth + 1), "E_INVALIDARG", {},
         "the document is nested deeper than 2048 elements"},
        {"entity declared, nested as deep as the parser reads by default",
         nested(CLCSignature::kPlainDepth, "<!DOCTYPE DATA [<!ENTITY e \"x\">]>")},
        {"entity declared, nested one element deeper",
         nested(CLCSignature::kPlainDepth + 1, "<!DOCTYPE DATA [<!ENTITY e \"x\">]>"), "E_INVALIDARG", {},
         "the document is nested deeper than 256 elements and declares entities"},
        // libxml2's canonical XML refuses a relative namespace name around the signed element, where
        // Java's writes it unchecked (one elsewhere is set aside while signing).
        {"relative namespace name around the signed element",
         head + "<DATA id=\"DATA\" xmlns:r=\"relative\"><P id=\"P\"/></DATA>", "E_INVALIDARG", {},
         "a namespace name that the XML library's canonical XML refuses as relative, in or around the signed "
         "element: \"relative\" (xmlns:r on DATA)"},
    };
    // Each signed document as written, as xmlsec1 reads it, and with every default of its
    // internal subset written out.
    struct Written {
        const Case* c;
        std::string out, expanded, defaulted;
        bool entities;
    };
    std::vector<Written> written;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = dir_.file("out/" + std::to_string(&c - cases));
        const std::string out = stem + "-signed.xtx";
        testsupport::writeFile(in, c.xml);
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, "signer-sha256.p12"), "S_OK");
        const auto [result, message] = signWithMessage(engine, in, out);
        EXPECT_EQ(result, c.result);
        if (result != "S_OK") {
            EXPECT_EQ(message, c.message);
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        const std::string text = testsupport::readFile(out);
        EXPECT_EQ(text.find("fromOutside"), std::string::npos) << text;
        for (const std::string& w : c.written) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
        // xmlsec1 cannot canonicalise an unexpanded entity: it reads the document expanded.
        const bool entities = c.xml.find("<!ENTITY") != std::string::npos;
        written.push_back({&c, out, entities ? stem + "-expanded.xtx" : out, stem + "-defaulted.xtx", entities});
    }
    // xmllint writes the expanded and the defaulted forms, one run for each kind of file, the
    // runs side by side.
    std::map<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>> rewrites;
    for (const Written& w : written) {
        if (w.entities) rewrites[{"--noent"}].emplace_back(w.out, w.expanded);
        rewrites[w.entities ? std::vector<std::string>{"--noent", "--dtdattr"} : std::vector<std::string>{"--dtdattr"}]
            .emplace_back(w.out, w.defaulted);
    }
    std::vector<std::future<std::string>> rewriting;
    for (const auto& [options, files] : rewrites) {
        rewriting.push_back(std::async(std::launch::async, [&] { return xmllintRewrite(options, files); }));
    }
    for (auto& failure : rewriting) EXPECT_EQ(failure.get(), "");
    // Both verifiers side by side, each in one run over every file.
    std::vector<std::string> xmlsec1Files, javaFiles;
    for (const Written& w : written) {
        xmlsec1Files.insert(xmlsec1Files.end(), {w.expanded, w.defaulted});
        javaFiles.insert(javaFiles.end(), {w.out, w.defaulted});
    }
    auto javaRun = std::async(std::launch::async, [&] { return javaVerifyEach(javaFiles); });
    const auto xmlsec1 = xmlsec1VerifyEach(xmlsec1Files, "P");
    const auto java = javaRun.get();
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i].c->name);
        for (std::size_t k : {2 * i, 2 * i + 1}) {
            SCOPED_TRACE(javaFiles[k]);
            EXPECT_TRUE(xmlsec1[k].ok) << xmlsec1[k].output;
            EXPECT_EQ(java[k].rfind("VALID ", 0), 0u) << java[k];
        }
    }
}

// Shift_JIS documents are read as the service's Java peers read them: the single bytes 0x5C and
// 0x7E as "\" and "~", 0x815C as an em dash. iconv, and so xmlsec1, reads those three as a yen
// sign, an overline and a horizontal bar: xmlsec1 checks only the rows without them.
TEST_F(Signature, ShiftJisDocumentsVerifyAsJavaReadsThem) {
    // ア あ 申告 ソ 表 能 ミ (second bytes 0x5C and 0x7E), ｱｶﾞ, an ideographic space.
    const std::string kanaAndKanji =
        "\x83\x41\x82\xa0\x90\x5c\x8d\x90\x83\x5c\x95\x5c\x94\x5c\x83\x7e\xb1\xb6\xde\x81\x40";
    // Wave dash, fullwidth reverse solidus, double vertical line, minus, cent, pound and not
    // signs: Windows-31J reads these otherwise.
    const std::string jisForms = "\x81\x60\x81\x5f\x81\x61\x81\x7c\x81\x91\x81\x92\x81\xca";
    auto repeated = [](const std::string& piece, std::size_t times) {
        std::string s;
        for (std::size_t i = 0; i < times; ++i) s += piece;
        return s;
    };
    // Long enough that the reader's pieces end inside characters, at either parity.
    const std::string acrossPieces = repeated("\x90\x5c~\x83\x5c\\\x95\x5c\xb1\x81\x5c", 4000);
    struct Case {
        const char* name;
        std::string body;  // the root's content; the signed element is P
        bool xmlsec1Agrees;
        std::string written = "";  // in the signed file when not the body as read
        std::string encoding = "Shift_JIS";
    } cases[] = {
        {"tilde", "<P id=\"P\">a~b</P>", false},
        {"backslash", "<P id=\"P\">\\1000</P>", false},
        {"kana, kanji and half-width kana", "<P id=\"P\">" + kanaAndKanji + "</P>", true},
        {"JIS forms", "<P id=\"P\">" + jisForms + "</P>", true},
        {"em dash", "<P id=\"P\">\x81\x5c</P>", false},
        {"in names, attributes and beside the signed element",
         "<P id=\"P\" \x96\xbc=\"~\\\x81\x5c\"><\x96\xbc a=\"\\\">~</\x96\xbc></P><Q>~\\</Q>", false},
        // Characters the reading never gives are written as character references.
        {"yen sign, overline and horizontal bar as character references",
         "<P id=\"P\" a=\"&#xA5;\">&#xA5;&#x203E;&#x2015;</P>", true,
         "<P id=\"P\" a=\"&#165;\">&#165;&#8254;&#8213;</P>"},
        {"characters with no bytes that read back as them",
         "<P id=\"P\">&#xFFE0;&#xFF5E;&#xE0041;&#x1F600;</P>", true,
         "<P id=\"P\">&#65504;&#65374;&#917569;&#128512;</P>"},
        {"across the reader's pieces", "<P id=\"P\">" + acrossPieces + "</P>", false},
        {"across the reader's pieces, one byte later", "<P id=\"P\">a" + acrossPieces + "</P>", false},
        // Every name glibc's iconv takes for it.
        {"spelled shift_jis", "<P id=\"P\">a~b\\\x81\x5c</P>", false, "", "shift_jis"},
        {"spelled SHIFT-JIS", "<P id=\"P\">a~b\\\x81\x5c</P>", false, "", "SHIFT-JIS"},
        {"spelled SJIS", "<P id=\"P\">a~b\\\x81\x5c</P>", false, "", "SJIS"},
        {"spelled sjis", "<P id=\"P\">a~b\\\x81\x5c</P>", false, "", "sjis"},
        {"spelled MS_KANJI", "<P id=\"P\">a~b\\\x81\x5c</P>", false, "", "MS_KANJI"},
        {"spelled csShiftJIS", "<P id=\"P\">a~b\\\x81\x5c</P>", false, "", "csShiftJIS"},
        // Windows-31J is read through iconv as before, as Java reads it too.
        {"MS932", "<P id=\"P\">a~b\\\x81\x5c\x81\x60\x87\x40</P>", true, "", "MS932"},
    };
    std::vector<std::string> outs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir_.file("in.xtx"), out = dir_.file(std::to_string(outs.size()) + "-signed.xtx");
        const std::string declaration = "<?xml version=\"1.0\" encoding=\"" + c.encoding + "\"?>\n";
        testsupport::writeFile(in, declaration + "<DATA id=\"D\">" + c.body + "</DATA>\n");
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, "signer-sha256.p12"), "S_OK");
        ASSERT_EQ(signWithMessage(engine, in, out), std::make_pair(std::string("S_OK"), std::string()));
        const std::string text = testsupport::readFile(out);
        EXPECT_EQ(text.rfind(declaration + "<DATA id=\"D\">" + (c.written.empty() ? c.body : c.written), 0), 0u)
            << text.substr(0, 300);
        outs.push_back(out);
    }
    expectEachVerifies(outs, cases);
}

// ISO-2022-JP is read as Java reads it, each document from the initial state: 0x213D after
// ESC $ B as an em dash (iconv, and so xmlsec1, reads a horizontal bar), ESC ( J's 0x5C and 0x7E
// as a yen sign and an overline. Sequences Java reads otherwise than iconv, or as no character,
// are refused with their place, and nothing is written.
TEST_F(Signature, Iso2022JpDocumentsVerifyAsJavaReadsThem) {
    // 申告, かなカナ in JIS X 0208; ESC $ @ reads the same table.
    const std::string kanji = "\x1b$B?=9p\x1b(B", kana = "\x1b$B$+$J%+%J\x1b(B", kanji1978 = "\x1b$@?=9p\x1b(B";
    const std::string emDash = "\x1b$B!=\x1b(B";
    std::string acrossPieces;
    for (int i = 0; i < 3000; ++i) acrossPieces += kanji + "a" + kana + "\x1b(J\\~\x1b(B";
    struct Case {
        const char* name;
        std::string body;  // the root's content; the signed element is P
        bool xmlsec1Agrees;
        std::string written = "";  // in the signed file when not the body as read
        std::string encoding = "ISO-2022-JP";
    } cases[] = {
        {"ASCII only", "<P id=\"P\">a~b\\c</P>", true},
        // iconv writes a run in one mode, ESC ( B only where it must.
        {"kanji and kana, in a name and an attribute",
         "<P id=\"P\" a=\"" + kana + "\"><" + kanji + ">" + kanji + kana + "</" + kanji + "></P>", true,
         "<P id=\"P\" a=\"" + kana + "\"><" + kanji + ">\x1b$B?=9p$+$J%+%J\x1b(B</" + kanji + "></P>"},
        {"JIS C 6226-1978 designation", "<P id=\"P\">" + kanji1978 + "</P>", true, "<P id=\"P\">" + kanji + "</P>"},
        // A run of JIS-Roman returns to ASCII where the run ends.
        {"yen sign and overline", "<P id=\"P\">\x1b(J\\~\x1b(B</P>", true},
        // Java reads it as U+2014, written back as the same bytes.
        {"em dash", "<P id=\"P\">" + emDash + "</P>", false},
        {"em dash in a CDATA section", "<P id=\"P\"><![CDATA[" + emDash + "]]></P>", false},
        // No bytes read back as these: character references.
        {"characters the encoding lacks",
         "<P id=\"P\" a=\"&#xFF71;\">&#xFF71;&#x2015;&#x1F600;</P>", true,
         "<P id=\"P\" a=\"&#65393;\">&#65393;&#8213;&#128512;</P>"},
        // Written as the pieces fall: the verifiers check it.
        {"across the writer's pieces", "<P id=\"P\">" + acrossPieces + "</P>", true, "<P id=\"P\">"},
        {"spelled iso2022jp", "<P id=\"P\">" + kanji + "</P>", true, "", "iso2022jp"},
        {"spelled csISO2022JP", "<P id=\"P\">" + kanji + "</P>", true, "", "csISO2022JP"},
    };
    std::vector<std::string> outs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir_.file("in.xtx"), out = dir_.file(std::to_string(outs.size()) + "-signed.xtx");
        const std::string declaration = "<?xml version=\"1.0\" encoding=\"" + c.encoding + "\"?>\n";
        testsupport::writeFile(in, declaration + "<DATA id=\"D\">" + c.body + "</DATA>\n");
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, "signer-sha256.p12"), "S_OK");
        ASSERT_EQ(signWithMessage(engine, in, out), std::make_pair(std::string("S_OK"), std::string()));
        const std::string text = testsupport::readFile(out);
        EXPECT_EQ(text.rfind(declaration + "<DATA id=\"D\">" + (c.written.empty() ? c.body : c.written), 0), 0u)
            << text.substr(0, 300);
        outs.push_back(out);
    }
    expectEachVerifies(outs, cases);

    auto notIso = [](const std::string& at) {
        return "the document holds a byte sequence that is not ISO-2022-JP at " + at + " of the file";
    };
    const struct Refused {
        const char* name;
        std::string body;
        std::string message;
        std::string head = "";  // before the declaration
    } refused[] = {
        // Java reads half-width kana after SO or ESC ( I, and skips SI; iconv reads none of them.
        {"SO", "<P id=\"P\">\x0e\x31\x0f</P>", notIso("line 2, byte 69")},
        {"SI", "<P id=\"P\">a\x0f</P>", notIso("line 2, byte 70")},
        {"ESC ( I", "<P id=\"P\">\x1b(I1\x1b(B</P>", notIso("line 2, byte 69")},
        // Java reads a line end or a tab after ESC $ B as no character.
        {"line end after ESC $ B", "<P id=\"P\">\x1b$B\n?=\x1b(B</P>", notIso("line 2, byte 72")},
        {"tab after ESC $ B", "<P id=\"P\">\x1b$B?\t\x1b(B</P>", notIso("line 2, byte 72")},
        {"a byte above 0x7F", "<P id=\"P\">\xa4\xa2</P>", notIso("line 2, byte 69")},
        {"a character iconv lacks", "<P id=\"P\">\x1b$B\x7e\x7e\x1b(B</P>", notIso("line 2, byte 72")},
        {"after the root element", "<P id=\"P\"/></DATA>\n\x1b(I", notIso("line 3, byte 78")},
        {"an escape cut at the end", "<P id=\"P\"/></DATA>\n\x1b$", notIso("line 3, byte 78")},
        {"a character cut at the end", "<P id=\"P\"/></DATA>\n\x1b$B?", notIso("line 3, byte 81")},
        // libxml2 would read the file as UTF-8.
        {"after a UTF-8 byte-order mark", "<P id=\"P\">a</P>",
         "the document declares ISO-2022-JP after a UTF-8 byte-order mark", "\xEF\xBB\xBF"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string in = dir_.file("in.xtx"), out = dir_.file("out.xtx");
        testsupport::writeFile(in, c.head + "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<DATA id=\"D\">" + c.body +
                                       (c.body.find("</DATA>") == std::string::npos ? "</DATA>\n" : ""));
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, "signer-sha256.p12"), "S_OK");
        EXPECT_EQ(signWithMessage(engine, in, out), std::make_pair(std::string("E_INVALIDARG"), c.message));
        EXPECT_FALSE(fs::exists(out));
    }

    // A declaration that only ends past the part looked at first: libxml2 alone would read it.
    const std::string in = dir_.file("in.xtx"), out = dir_.file("out.xtx");
    testsupport::writeFile(in, "<?xml version=\"1.0\"" + std::string(5000, ' ') +
                                   "encoding=\"ISO-2022-JP\"?>\n<DATA id=\"D\"><P id=\"P\">\x1b$B!=\x1b(B</P></DATA>\n");
    CLCSignature engine("");
    ASSERT_STREQ(setCertificate(engine, "signer-sha256.p12"), "S_OK");
    EXPECT_EQ(signWithMessage(engine, in, out),
              std::make_pair(std::string("E_INVALIDARG"), std::string("ISO-2022-JP cannot be read as the verifiers read it")));
    EXPECT_FALSE(fs::exists(out));
}

// Java reads a byte sequence that is not Shift_JIS as a replacement character: refused, also
// where libxml2 takes the document (after the root element, or cut inside a character).
TEST_F(Signature, InvalidShiftJisIsRefused) {
    const struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"0x80 in the signed element", "<DATA id=\"D\"><P id=\"P\">a\x80</P></DATA>"},
        {"0xA0 in an attribute", "<DATA id=\"D\"><P id=\"P\" a=\"\xa0\"/></DATA>"},
        {"0xFD outside the signed element", "<DATA id=\"D\"><P id=\"P\"/><Q>\xfd</Q></DATA>"},
        {"first byte before a space", "<DATA id=\"D\"><P id=\"P\">\x81 </P></DATA>"},
        {"NEC special character", "<DATA id=\"D\"><P id=\"P\">\x87\x40</P></DATA>"},
        {"user-defined character", "<DATA id=\"D\"><P id=\"P\">\xf0\x40</P></DATA>"},
        {"0x80 after the root element", "<DATA id=\"D\"><P id=\"P\"/></DATA>\x80"},
        {"a first byte at the end", "<DATA id=\"D\"><P id=\"P\"/></DATA>\n\x81"},
        {"0xFF in a comment after the root element", "<DATA id=\"D\"><P id=\"P\"/></DATA><!-- \xff -->"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir_.file("in.xtx"), out = dir_.file("out.xtx");
        testsupport::writeFile(in, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n" + c.body);
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, "signer-sha256.p12"), "S_OK");
        EXPECT_EQ(signWithMessage(engine, in, out),
                  std::make_pair(std::string("E_INVALIDARG"),
                                 std::string("the document holds a byte sequence that is not Shift_JIS")));
        EXPECT_FALSE(fs::exists(out));
    }
}

// Documents in other encodings are read as Java reads them; a character whose bytes would read
// back as another character, or not at all, is written as a character reference. xmlsec1 reads
// through iconv: it checks the rows that iconv reads as Java does.
TEST_F(Signature, EncodingsSignAsJavaReadsThem) {
    // Long enough that the reader's and the writer's pieces end inside characters, at either
    // parity: EUC-JP's em dash, a three-byte character, a half-width kana and a kana.
    std::string eucJp, cp932;
    for (int i = 0; i < 3000; ++i) {
        eucJp += "a\xa1\xbd\x8f\xb0\xa1\x8e\xb1\xa4\xa2";
        cp932 += "\x81\x60\x89\xa7~\xb1\x81\x5c";
    }
    struct Case {
        const char* name;
        std::string encoding;
        std::string body;     // the signed element's content, in the encoding's bytes
        std::string written;  // as found in the signed file
        bool xmlsec1Agrees = true;
    } cases[] = {
        {"yen sign, which iconv writes as a backslash", "MS932", "a&#xA5;b", "a&#165;b"},
        {"characters Windows-31J reads from other bytes than iconv writes", "Windows-31J",
         "&#xA2;&#xA3;&#xAC;&#x2014;&#x2016;&#x203E;&#x2212;&#x301C;",
         "&#162;&#163;&#172;&#8212;&#8214;&#8254;&#8722;&#12316;"},
        {"Windows-31J's own characters stay bytes", "MS932", "\x81\x60\x81\x5f\x87\x40\xb1&#xFFE0;",
         "\x81\x60\x81\x5f\x87\x40\xb1\x81\x91"},
        {"cent sign, which ICU's writer drops", "windows-932", "a&#xA2;b", "a&#162;b"},
        // Single-byte encodings libxml2 writes through iconv: as before.
        {"windows-1252", "windows-1252", "\x80\x97\xe9&#x2014;&#x65E5;", "\x80\x97\xe9\x97&#26085;"},
        {"ISO-8859-15", "ISO-8859-15", "\xa4\xbd&#xA4;&#x20AC;", "\xa4\xbd&#164;\xa4"},
        {"US-ASCII", "US-ASCII", "a&#xE9;~\\", "a&#233;~\\"},
        {"Latin-1 characters ICU writes as a substitute byte", "x-IBM943", "&#xE9;&#xA9;&#xA0;x",
         "&#233;&#169;&#160;x", false},
        {"yen sign and overline, which iconv writes as ASCII", "EUC-JP", "&#xA5;&#x203E;\xa4\xa2",
         "&#165;&#8254;\xa4\xa2"},
        // Java reads these bytes as other characters than iconv.
        {"EUC-JP em dash", "EUC-JP", "a\xa1\xbd" "b", "a\xa1\xbd" "b", false},
        {"EUC-JP em dash and horizontal bar as references", "eucJP", "&#x2014;&#x2015;", "\xa1\xbd&#8213;", false},
        {"EUC-JP's three-byte characters", "EUC-JP", "\x8f\xb0\xa1\x8e\xb1", "\x8f\xb0\xa1\x8e\xb1"},
        {"EUC-JP under a name libxml2 reads through ICU", "x-euc-jp", "a\xa1\xbd" "b&#xA5;", "a\xa1\xbd" "b&#165;",
         false},
        {"EUC-JP under Java's alias euc_jp", "euc_jp", "a\xa4\xa2\xa1\xbd", "a\xa4\xa2\xa1\xbd", false},
        {"CP932 wave dash", "CP932", "a\x81\x60" "b", "a\x81\x60" "b", false},
        {"CP932 double vertical line, minus and em dash", "CP932", "\x81\x61\x81\x7c\x81\x5c", "\x81\x61\x81\x7c\x81\x5c",
         false},
        {"CP932 kanji whose places Windows-31J swaps", "cp932", "\x89\xa7\xe9\xf2\xfa\x5c", "\x89\xa7\xe9\xf2\xfa\x5c",
         false},
        {"CP932 characters it lacks as references", "CP932", "&#x2460;&#xFF5E;", "&#9312;&#65374;"},
        {"IBM943 yen sign and overline", "IBM943", "\\~&#x5C;&#x7E;", "\\~&#92;&#126;", false},
        {"Shift_JIS under a name libxml2 reads through ICU", "x-sjis", "a\\~\x81\x5c", "a\\~\x81\x5c", false},
        {"EUC-JP across the pieces", "EUC-JP", eucJp + "&#xA5;", eucJp + "&#165;", false},
        {"EUC-JP across the pieces, one byte later", "EUC-JP", "b" + eucJp, "b" + eucJp, false},
        {"CP932 across the pieces", "CP932", cp932, cp932, false},
        {"CP932 across the pieces, one byte later", "CP932", "b" + cp932 + "&#x2460;", "b" + cp932 + "&#9312;", false},
        {"Windows-31J across the pieces, references among them", "MS932", cp932 + "&#xA5;" + cp932,
         cp932 + "&#165;" + cp932},
    };
    std::vector<std::string> outs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir_.file("in.xtx"), out = dir_.file(std::to_string(outs.size()) + "-signed.xtx");
        const std::string head = "<?xml version=\"1.0\" encoding=\"" + c.encoding + "\"?>\n<DATA id=\"D\"><P id=\"P\">";
        testsupport::writeFile(in, head + c.body + "</P></DATA>\n");
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, "signer-sha256.p12"), "S_OK");
        ASSERT_EQ(signWithMessage(engine, in, out), std::make_pair(std::string("S_OK"), std::string()));
        const std::string text = testsupport::readFile(out);
        EXPECT_TRUE(text.rfind(head + c.written + "</P>", 0) == 0) << text.substr(0, 300);
        outs.push_back(out);
    }
    expectEachVerifies(outs, cases);
}

// A document whose encoding Java cannot open, or reads otherwise where no reading here follows
// Java, or that holds bytes Java reads as no character, is refused and nothing is written.
TEST_F(Signature, EncodingsJavaCannotReadAsSignedAreRefused) {
    const auto otherwise = [](const std::string& name) {
        return "Java's XML parser reads the encoding " + name + " otherwise than the signer";
    };
    const struct Case {
        const char* name;
        std::string encoding;
        std::string body;  // the signed element's content
        std::string message;
        bool ownBytes = false;  // the file is written in the encoding's bytes (`body` is UTF-8), else ASCII
    } cases[] = {
        {"ISO-2022-JP-3", "ISO-2022-JP-3", "a", "Java's XML parser cannot open the encoding ISO-2022-JP-3"},
        {"EUC-JISX0213", "EUC-JISX0213", "a", "Java's XML parser cannot open the encoding EUC-JISX0213"},
        {"SHIFT_JISX0213", "SHIFT_JISX0213", "a", "Java's XML parser cannot open the encoding SHIFT_JISX0213"},
        {"eucJP-ms", "eucJP-ms", "a", "Java's XML parser cannot open the encoding eucJP-ms"},
        {"EUC-JP-MS", "EUC-JP-MS", "a", "Java's XML parser cannot open the encoding EUC-JP-MS"},
        {"EUCJP-WIN", "EUCJP-WIN", "a", "Java's XML parser cannot open the encoding EUCJP-WIN"},
        {"SJIS-WIN", "SJIS-WIN", "a", "Java's XML parser cannot open the encoding SJIS-WIN"},
        {"SJIS-OPEN", "SJIS-OPEN", "a", "Java's XML parser cannot open the encoding SJIS-OPEN"},
        {"ISO-2022-JP-2", "ISO-2022-JP-2", "a",
         "Java's XML parser reads the encoding ISO-2022-JP-2 otherwise than the signer"},
        {"eucJP-open", "eucJP-open", "a", "Java's XML parser reads the encoding eucJP-open otherwise than the signer"},
        {"EUC-JP C1 byte", "EUC-JP", "a\x80" "b", "the document holds a byte sequence that is not EUC-JP"},
        {"EUC-JP C1 byte after the root element", "EUC-JP", "a</P></DATA><!-- \x9f --><DATA><P>",
         "the document holds a byte sequence that is not EUC-JP"},
        {"CP932 NEC special character", "CP932", "\x87\x40", "the document holds a byte sequence that is not CP932"},
        {"CP932 NEC-selected IBM kanji", "CP932", "\xed\x40", "the document holds a byte sequence that is not CP932"},
        {"EUC-JP C1 byte in an attribute", "EUC-JP", "<e a=\"\x8d\"/>", "the document holds a byte sequence that is not EUC-JP"},
        // EBCDIC's 0x15 is a line feed to Java, NEL to the signer.
        {"IBM037 NEL", "IBM037", "a\xc2\x85" "b", otherwise("IBM037"), true},
        // Names of Java's parser's own for IBM284 and IBM273, which it reads as those are read.
        {"EBCDIC-CP-ES NEL", "EBCDIC-CP-ES", "a\xc2\x85" "b", otherwise("EBCDIC-CP-ES"), true},
        {"csIBM273 NEL", "csIBM273", "a\xc2\x85" "b", otherwise("csIBM273"), true},
        // The line end after the declaration is NEL to Java, where the prolog holds none.
        {"IBM1047", "IBM1047", "abc", otherwise("IBM1047"), true},
        // Written little-endian after its byte-order mark; Java reads the name big-endian.
        {"utf16", "utf16", "abc", otherwise("utf16"), true},
        // A letter and a point, one character to the signer, two to Java.
        {"windows-1255 composition", "windows-1255", "a\xe0\xc8" "b", otherwise("windows-1255")},
        // EUC-TW's four-byte form of plane 1, which Java reads as no character.
        {"EUC-TW four-byte form", "EUC-TW", "a\x8e\xa1\xa1\xa1" "b", otherwise("EUC-TW")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir_.file("in.xtx"), out = dir_.file("out.xtx");
        const std::string text = "<?xml version=\"1.0\" encoding=\"" + c.encoding + "\"?>\n<DATA id=\"D\"><P id=\"P\">" +
                                 c.body + "</P></DATA>\n";
        testsupport::writeFile(in, c.ownBytes ? inEncoding(text, c.encoding) : text);
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, "signer-sha256.p12"), "S_OK");
        EXPECT_EQ(signWithMessage(engine, in, out), std::make_pair(std::string("E_INVALIDARG"), c.message));
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
    }
}

// The saved file is read back before it takes the output's name: where a character cannot be
// written (a reference stands for no character in a comment or a name), nothing is left.
TEST_F(Signature, SavedFileThatDoesNotReadBackIsRefused) {
    // 表, ¥, ソ, é, ―, ‾, 😀: EUC-JP writes all but the kanji and kana as references.
    std::string manyReferences;
    for (int i = 0; i < 20000; ++i)
        manyReferences += "\xe8\xa1\xa8\xc2\xa5\xe3\x82\xbd\xc3\xa9\xe2\x80\x95\xe2\x80\xbe\xf0\x9f\x98\x80";
    struct Case {
        const char* name;
        std::string encoding;
        std::string xml;  // UTF-8, written in `encoding`
        std::string fault;
    } cases[] = {
        {"yen sign in a comment", "MS932", "<DATA>\n<!-- \xc2\xa5 --></DATA>",
         "the character U+00A5 at line 3, column 6 does not read back from MS932"},
        {"e acute in an element's name", "MS932", "<DATA>\n<e\xc3\xa9/></DATA>",
         "the character U+00E9 in the name of an element at line 2 cannot be written in MS932"},
        {"kanji in a processing instruction", "ISO-8859-1", "<DATA><?pi \xe6\x97\xa5?></DATA>",
         "the character U+65E5 at line 2, column 12 does not read back from ISO-8859-1"},
        {"kanji in an attribute's name", "ISO-8859-1", "<DATA \xe6\x97\xa5=\"1\"/>",
         "the character U+65E5 in the name of an attribute at line 1 cannot be written in ISO-8859-1"},
        {"written as references", "MS932", "<DATA a=\"\xc2\xa5\">\xc2\xa5\xe6\x97\xa5</DATA>", ""},
        {"yen sign in a CDATA section", "MS932", "<DATA><![CDATA[\xc2\xa5]]></DATA>",
         "the character U+00A5 at line 2, column 16 does not read back from MS932"},
        // A reference before, on the same line, is one column.
        {"yen sign in a comment after one in an attribute", "MS932", "<DATA a=\"\xc2\xa5\"><!-- \xc2\xa5 --></DATA>",
         "the character U+00A5 at line 2, column 18 does not read back from MS932"},
        // Each character reads back alone; together they read as one.
        {"a letter and a combining mark", "windows-1258", "<DATA>\xe6\x97\xa5" "a\xcc\x80</DATA>",
         "the character U+0061 at line 2, column 8 does not read back from windows-1258"},
        {"many references, a third of the text", "EUC-JP", "<DATA>" + manyReferences + "</DATA>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir_.file("in.xml"), out = dir_.file("out.xml");
        testsupport::writeFile(in, c.xml);
        xmlDocPtr doc = CLCSignature::readDocument(in.c_str());
        ASSERT_NE(doc, nullptr);
        doc->encoding = xmlStrdup(BAD_CAST c.encoding.c_str());
        std::string fault;
        EXPECT_EQ(CLCSignature::saveDocument(doc, out, &fault), c.fault.empty());
        xmlFreeDoc(doc);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(fs::exists(out), c.fault.empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), c.fault.empty() ? 2 : 1);
        fs::remove(out);
    }
}

// The signed document is written in large pieces: the bytes are xmlSaveFile's.
TEST_F(Signature, SavedBytesAreXmlSaveFilesBytes) {
    const std::string shiftJis = "\x90\x5c\x8d\x90";  // 申告
    struct Case {
        const char* name;
        std::string bytes;
        bool gzip = false;
    } cases[] = {
        {"UTF-8 with a prolog and an epilog",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- c --><?pi x?>\n"
         "<DATA a='\"q\"' b=\"&lt;&amp;\">"
         "申告 &#13;\r\n<![CDATA[<x> & y]]><e/><f></f>\t<!--in--></DATA>\n<!-- after -->\n"},
        {"no declaration: characters beyond ASCII as references", "<DATA>申告 é<e a=\"値\"/></DATA>"},
        {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<DATA>" + shiftJis + "<e a=\"" + shiftJis +
                          "\"/>&#x1F600;</DATA>"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DATA>caf\xe9 &#x65E5;</DATA>"},
        {"windows-1252, written through iconv", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
                                                "<DATA a=\"\x80\">caf\xe9 \x97&#x65E5;<!-- \x80 --></DATA>"},
        {"internal subset and an entity kept as written",
         "<!DOCTYPE DATA [<!ENTITY e \"text\"><!ATTLIST DATA d CDATA \"x\">]>\n<DATA>&e;<x>&amp;</x></DATA>"},
        {"XHTML document type",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<head><title>t</title></head><body><p/><br/></body></html>"},
        {"gzip-compressed input", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATA>申告</DATA>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = dir_.file("input.xml");
        testsupport::writeFile(input, c.bytes);
        if (c.gzip) {
            ASSERT_EQ(testsupport::run({"gzip", "-f", input}).exitCode, 0);
            input += ".gz";
        }
        xmlDocPtr doc = CLCSignature::readDocument(input.c_str());
        ASSERT_NE(doc, nullptr);
        const std::string expected = dir_.file("xmlSaveFile.xml"), written = dir_.file("written.xml");
        ASSERT_GE(xmlSaveFile(expected.c_str(), doc), 0);
        int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(CLCSignature::writeDocument(doc, fd));
        ::close(fd);
        xmlFreeDoc(doc);
        EXPECT_EQ(testsupport::readFile(written), testsupport::readFile(expected));
    }
}

TEST_F(Signature, AlteredSignedContentFailsVerification) {
    CLCSignature engine("");
    ASSERT_STREQ(setCertificate(engine, "modern.p12"), "S_OK");
    const std::string out = dir_.file("signed.xtx");
    ASSERT_STREQ(engine.SignToCertificateRegistration((kFixtures + "certificate-registration.xtx").c_str(), out.c_str(),
                                                      "PTE0010"),
                 "S_OK");
    std::string text = testsupport::readFile(out);
    auto at = text.find("申告 太郎");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("申告 太郎").size(), "申告 次郎");
    const std::string altered = dir_.file("altered.xtx");
    testsupport::writeFile(altered, text);
    EXPECT_FALSE(xmlsec1Verifies(altered, "PTE0010"));
    EXPECT_EQ(javaVerifies(altered).rfind("INVALID ", 0), 0u);
}

TEST_F(Signature, ExternalEntityIsNeverExpanded) {
    // The entity's file lies beside the document, where a resolver would look for it.
    fs::copy_file(kFixtures + "external-entity.xtx", dir_.file("external-entity.xtx"));
    fs::copy_file(kFixtures + "secret.txt", dir_.file("secret.txt"));
    CLCSignature engine("");
    ASSERT_STREQ(setCertificate(engine, "modern.p12"), "S_OK");
    const std::string out = dir_.file("signed.xtx");
    ASSERT_STREQ(engine.SignToReport(dir_.file("external-entity.xtx").c_str(), out.c_str(), "ID"), "S_OK");
    const std::string text = testsupport::readFile(out);
    EXPECT_EQ(text.find("TOP SECRET"), std::string::npos);
    EXPECT_NE(text.find("<APPENDIX>&secret;</APPENDIX>"), std::string::npos) << text;
    EXPECT_NE(text.find("<!ENTITY secret SYSTEM \"secret.txt\">"), std::string::npos);
    // Java reads the entity unexpanded; xmlsec1 cannot canonicalise an unexpanded entity, so it
    // gets the document with the entity expanded by xmllint: the signature holds either way.
    EXPECT_EQ(javaVerifies(out).rfind("VALID ", 0), 0u);
    auto expanded = testsupport::run({"xmllint", "--noent", "--nonet", "--output", dir_.file("expanded.xtx"), out});
    ASSERT_EQ(expanded.exitCode, 0) << expanded.err;
    ASSERT_NE(testsupport::readFile(dir_.file("expanded.xtx")).find("TOP SECRET"), std::string::npos);
    std::string report;
    EXPECT_TRUE(xmlsec1Verifies(dir_.file("expanded.xtx"), "RSH0010", &report)) << report;
}

TEST_F(Signature, FailuresWriteNothing) {
    testsupport::writeFile(dir_.file("empty.xtx"), "");
    testsupport::writeFile(dir_.file("prolog-only.xtx"), "<?xml version=\"1.0\"?>\n");
    struct Case {
        std::string input, p12, result;
    } cases[] = {
        {kFixtures + "not-xml.xtx", "modern.p12", "E_INVALIDARG"},
        {dir_.file("empty.xtx"), "modern.p12", "E_INVALIDARG"},
        {dir_.file("prolog-only.xtx"), "modern.p12", "E_INVALIDARG"},
        {dir_.file("missing.xtx"), "modern.p12", "E_INVALIDARG"},
        {kFixtures + "no-procedure-id.xtx", "modern.p12", "E_FAIL"},  // would reference "#"
        // Verifiers that expand the entity and those that do not would disagree on the digest.
        {kFixtures + "entity-in-signed-element.xtx", "modern.p12", "E_INVALIDARG"},
        {kFixtures + "report.xtx", "ec.p12", "E_FAIL"},               // ECDSA-signed certificate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        CLCSignature engine("");
        ASSERT_STREQ(setCertificate(engine, c.p12), "S_OK");
        const std::string out = dir_.file("out.xtx");
        EXPECT_EQ(engine.SignToReport(c.input.c_str(), out.c_str(), "ID"), c.result);
        EXPECT_FALSE(fs::exists(out));
    }
    // No certificate: E_FAIL at once.
    CLCSignature engine("");
    EXPECT_STREQ(engine.SignToReport((kFixtures + "report.xtx").c_str(), dir_.file("out.xtx").c_str(), "ID"), "E_FAIL");
    EXPECT_FALSE(fs::exists(dir_.file("out.xtx")));
}

TEST_F(Signature, FailureAndParserMessagesGoToTheDebugLog) {
    testsupport::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv((std::string(HARLUNE_BUNDLE_ID) + ".DebugOutput").c_str(), "1", 1);
    sigrune::CLCDebugDump::InitDebugDump();
    CLCSignature engine("");
    ASSERT_STREQ(setCertificate(engine, "modern.p12"), "S_OK");
    EXPECT_STREQ(engine.SignToReport((kFixtures + "not-xml.xtx").c_str(), dir_.file("out.xtx").c_str(), "ID"),
                 "E_INVALIDARG");
    const std::string log = testsupport::readFile(sigrune::CLCDebugDump::GetOutputPath());
    EXPECT_NE(log.find("Start tag expected"), std::string::npos) << log;
    EXPECT_NE(log.find("CLCSignature::signToXml--\nxmlParseFile\n[File:CLCSignature.cpp Line:"), std::string::npos)
        << log;
    // A message quoting the document masks a number in it; the parser's warnings and xmlsec's
    // errors go to the log too.
    testsupport::writeFile(dir_.file("number.xtx"), "<DATA><P123456789012></Q></DATA>");
    EXPECT_STREQ(engine.SignToReport(dir_.file("number.xtx").c_str(), dir_.file("out.xtx").c_str(), "ID"),
                 "E_INVALIDARG");
    testsupport::writeFile(dir_.file("version.xtx"), "<?xml version=\"1.1\"?><DATA><P id=\"P\"/></DATA>");
    EXPECT_STREQ(engine.SignToReport(dir_.file("version.xtx").c_str(), dir_.file("out.xtx").c_str(), "ID"),
                 "E_INVALIDARG");
    const std::string more = testsupport::readFile(sigrune::CLCDebugDump::GetOutputPath()).substr(log.size());
    EXPECT_NE(more.find("Opening and ending tag mismatch: P[12 digits]"), std::string::npos) << more;
    EXPECT_EQ(more.find("123456789012"), std::string::npos) << more;
    EXPECT_NE(more.find("warning: Unsupported version '1.1'"), std::string::npos) << more;
    // No document makes xmlsec fail now: one of its own checks does.
    {
        sigrune::LibraryMessages messages;
        EXPECT_EQ(xmlSecTmplSignatureAddReference(nullptr, xmlSecTransformInclC14NId, nullptr, nullptr, nullptr), nullptr);
    }
    const std::string xmlsec = testsupport::readFile(sigrune::CLCDebugDump::GetOutputPath()).substr(log.size());
    EXPECT_NE(xmlsec.find("func=xmlSecTmplSignatureAddReference:"), std::string::npos) << xmlsec;
    ::unsetenv((std::string(HARLUNE_BUNDLE_ID) + ".DebugOutput").c_str());
}

TEST_F(Signature, OutputIsReplacedWholeOrNotAtAll) {
    CLCSignature engine("");
    ASSERT_STREQ(setCertificate(engine, "modern.p12"), "S_OK");
    // A folder that does not exist: nothing is left behind.
    EXPECT_STREQ(engine.SignToReport((kFixtures + "report.xtx").c_str(), dir_.file("no/such/out.xtx").c_str(), "ID"),
                 "E_FAIL");
    // An older output is replaced; a failed signature leaves it as it was.
    const std::string out = dir_.file("out.xtx");
    testsupport::writeFile(out, std::string(100000, 'x'));
    ASSERT_STREQ(engine.SignToReport((kFixtures + "report.xtx").c_str(), out.c_str(), "ID"), "S_OK");
    EXPECT_TRUE(xmlsec1Verifies(out, "RSH0010"));
    const std::string good = testsupport::readFile(out);
    EXPECT_STREQ(engine.SignToReport((kFixtures + "not-xml.xtx").c_str(), out.c_str(), "ID"), "E_INVALIDARG");
    EXPECT_EQ(testsupport::readFile(out), good);
    // A name that reads as an escaped URI is still the file's own name.
    const std::string escaped = dir_.file("a%41b.xtx");
    ASSERT_STREQ(engine.SignToReport((kFixtures + "report.xtx").c_str(), escaped.c_str(), "ID"), "S_OK");
    EXPECT_TRUE(xmlsec1Verifies(escaped, "RSH0010"));
    fs::remove(escaped);
    // Signing a file in place.
    const std::string inPlace = dir_.file("in-place.xtx");
    fs::copy_file(kFixtures + "report.xtx", inPlace);
    ASSERT_STREQ(engine.SignToReport(inPlace.c_str(), inPlace.c_str(), "ID"), "S_OK");
    EXPECT_TRUE(xmlsec1Verifies(inPlace, "RSH0010"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

}  // namespace
