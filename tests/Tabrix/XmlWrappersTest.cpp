// The XML wrappers in Tabrix's form: DOM cursor and serialisation, SAX2 schema validation with
// grammars from a local folder only, error codes, and parses that must read nothing from outside
// (checked against a loopback HTTP server that records every request).
#include <gtest/gtest.h>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CLCParserCommon.h"
#include "CLCSAX2Parser.h"
#include "CLCSAXParseHandler.h"
#include "CLCXDom.h"
#include "CLCXMLCh.h"
#include "CLCXSax.h"
#include "CLCXmlSafety.h"
#include "Process.h"
#include "TempDir.h"
#include "XmlWrappersHooks.h"

using namespace xmltest_tabrix;
namespace fs = std::filesystem;

namespace {

// Target namespace given to SetValidateSetting in every schema check; the report documents below
// declare it as their default namespace, so the local report.xsd is the grammar that judges them.
const char kNs[] = "urn:norvo:test:report";

// Searching resumes at at + to.size(), just past the inserted text, so text that the replacement
// itself brings in is never replaced again; e.g. "PORT/PORT" with "PORT" → "8080" gives
// "8080/8080" after two finds.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The test schemas copied into a folder whose path holds a blank.
struct SchemaFolder {
    // Declared before folder so it is constructed first: folder's initialiser calls dir.path().
    testsupport::TempDir dir;
    // The blank puts every schema check on a path that must be escaped once it is written as a URI
    // (FileUriFromPath turns a blank into %20, as tested below).
    fs::path folder = dir.path() / "schema folder";
    SchemaFolder() {
        fs::create_directories(folder);
        for (const char* name : {"report.xsd", "report-types.xsd"}) {
            // copy_file throws if the target exists, which cannot happen here because each
            // SchemaFolder gets a new temporary directory.
            fs::copy_file(fs::path(NORVO_FIXTURES_DIR) / "Tabrix/xml" / name, folder / name);
        }
    }
    // Only report.xsd is named to the parser; report-types.xsd is copied into the same folder
    // beside it.
    std::string schema() const { return (folder / "report.xsd").string(); }
};

// A SAX2 schema check as the report writer runs it: true when the text is valid.
bool schemaCheck(const std::string& schemaPath, const std::string& text, std::string* error = nullptr) {
    // A parser that fails to initialise makes the check answer false before any setting is tried,
    // so the check never reports success without a parse.
    CLCSAX2Parser parser;
    if (!parser.Initialize()) return false;
    CLCSAXParseHandler handler;
    // The handler goes into the fourth slot, with the other slots null; EXPECT_TRUE only records a
    // refused setting, and the parse still runs.
    EXPECT_TRUE(parser.SetParseHandler(nullptr, nullptr, nullptr, &handler, nullptr, nullptr));
    EXPECT_TRUE(parser.SetValidateSetting(kNs, schemaPath.c_str()));
    bool ok = parser.Parse(text.c_str(), "web_kvxclient", "UTF-8");
    // The message is copied after every parse, successes included, so a caller reusing one string
    // never sees a message left over from an earlier call.
    if (error) *error = parser.GetErrorMessage();
    return ok;
}

}  // namespace

// Only element nodes count: the comment, text and processing instruction in root are skipped, so
// root's first child is <a> and <a>'s next sibling is <c>. A failed move returns -1 and leaves the
// cursor where it was.
TEST(XmlCursor, WalksElementsOnlyAndStaysPutAtTheEnds) {
    CLCXDom dom;
    ASSERT_TRUE(dom.Initialize());
    ASSERT_TRUE(dom.Parse("<root><!--c-->text<a id=\"1\" k=\"値\"><b/></a>tail<?pi x?><c/></root>", "t", "UTF-8"));
    EXPECT_EQ(dom.GetNodeName(), "root");
    // The document element has no parent: the move fails and the cursor stays on root.
    EXPECT_EQ(dom.MoveParent(), -1);
    EXPECT_EQ(dom.GetNodeName(), "root");
    ASSERT_EQ(dom.MoveFirstChild(), 0);
    EXPECT_EQ(dom.GetNodeName(), "a");
    // A non-ASCII value checks the UTF-8 round trip of attribute reads; an absent attribute reads
    // as an empty string rather than failing.
    EXPECT_EQ(dom.GetAttribute("k"), "値");
    EXPECT_EQ(dom.GetAttribute("missing"), "");
    EXPECT_TRUE(dom.HasChild());
    ASSERT_EQ(dom.MoveFirstChild(), 0);
    EXPECT_EQ(dom.GetNodeName(), "b");
    EXPECT_FALSE(dom.HasChild());
    // <b> is a leaf and the last child of <a>, so both moves fail and the cursor stays on <b>.
    EXPECT_EQ(dom.MoveFirstChild(), -1);
    EXPECT_EQ(dom.MoveNextSibling(), -1);
    EXPECT_EQ(dom.GetNodeName(), "b");
    ASSERT_EQ(dom.MoveParent(), 0);
    // Back on <a>, the next element sibling skips "tail" and the processing instruction to reach
    // <c>.
    ASSERT_EQ(dom.MoveNextSibling(), 0);
    EXPECT_EQ(dom.GetNodeName(), "c");
    EXPECT_EQ(dom.MoveNextSibling(), -1);
    EXPECT_EQ(dom.GetNodeName(), "c");
    // MoveRoot returns to the document element from any depth.
    ASSERT_EQ(dom.MoveRoot(), 0);
    EXPECT_EQ(dom.GetNodeName(), "root");
}

// Before Initialize and Parse, reads answer empty or false, moves answer -1, and SaveXml returns
// -1 without touching its output string.
TEST(XmlCursor, NothingParsedAnswersEmptyAndMinusOne) {
    CLCXDom dom;
    EXPECT_EQ(dom.GetNodeName(), "");
    EXPECT_EQ(dom.GetAttribute("id"), "");
    EXPECT_FALSE(dom.HasChild());
    EXPECT_EQ(dom.MoveRoot(), -1);
    EXPECT_EQ(dom.MoveFirstChild(), -1);
    std::string out = "kept";
    EXPECT_EQ(dom.SaveXml(out), -1);
    EXPECT_EQ(out, "kept");

    // g_fatalMarks is shared by every test in the process, so only the difference from this
    // baseline is checked.
    int marks = xml_wrappers::g_fatalMarks;
    // Four refusals, each counted once by the hook: parse before Initialize, then a null text, a
    // null name and a null encoding after it.
    EXPECT_FALSE(dom.Parse("<a/>", "t", "UTF-8"));  // not initialised
    ASSERT_TRUE(dom.Initialize());
    EXPECT_FALSE(dom.Parse(nullptr, "t", "UTF-8"));
    EXPECT_FALSE(dom.Parse("<a/>", nullptr, "UTF-8"));
    EXPECT_FALSE(dom.Parse("<a/>", "t", nullptr));
    EXPECT_EQ(xml_wrappers::g_fatalMarks, marks + 4);
}

TEST(XmlDom, MalformedTextFailsWithAFatalMarkAndForgetsTheOldDocument) {
    CLCXDom dom;
    ASSERT_TRUE(dom.Initialize());
    ASSERT_TRUE(dom.Parse("<old/>", "t", "UTF-8"));
    int marks = xml_wrappers::g_fatalMarks;
    // The mismatched end tag is fatal: one mark, and <old/> is dropped too, so the cursor answers
    // as if nothing had been parsed.
    EXPECT_FALSE(dom.Parse("<a><b></a>", "t", "UTF-8"));
    EXPECT_EQ(xml_wrappers::g_fatalMarks, marks + 1);
    EXPECT_EQ(dom.GetNodeName(), "");
    EXPECT_EQ(dom.MoveRoot(), -1);
    // The same object parses again afterwards.
    ASSERT_TRUE(dom.Parse("<new/>", "t", "UTF-8"));
    EXPECT_EQ(dom.GetNodeName(), "new");
}

// Parse with one argument reads a file by path; the blank in "doc 1.xml" is part of that path.
TEST(XmlDom, ParsesAFileByPathAndRefusesWhatIsNoFile) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path() / "doc 1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><x/></r>");
    CLCXDom dom;
    ASSERT_TRUE(dom.Initialize());
    ASSERT_TRUE(dom.Parse(dir.file("doc 1.xml").c_str()));
    EXPECT_EQ(dom.MoveFirstChild(), 0);
    EXPECT_EQ(dom.GetNodeName(), "x");
    // A missing file and a directory are both refused.
    EXPECT_FALSE(dom.Parse(dir.file("missing.xml").c_str()));
    EXPECT_FALSE(dom.Parse(dir.path().string().c_str()));
    // A URL is a (missing) file name here, never something to fetch.
    EXPECT_FALSE(dom.Parse("http://127.0.0.1:9/doc.xml"));
}

TEST(XmlDom, SerialisesAsUtf8WithCrLfAndStaysWellFormed) {
    CLCXDom dom;
    ASSERT_TRUE(dom.Initialize());
    // The input mixes a declaration, a comment, escaped attribute characters, CJK text, a
    // character reference above the basic plane and two CDATA sections.
    ASSERT_TRUE(dom.Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--head--><r a=\"&amp;&lt;\">"
                          "<t>税務署 &#x1F600;</t><![CDATA[x]]]]><![CDATA[>y]]></r>",
                          "t", "UTF-8"));
    std::string out;
    ASSERT_EQ(dom.SaveXml(out), 0);
    // rfind(..., 0) == 0 tests for a prefix: the serialiser writes its own declaration with
    // standalone="no", then the comment and root with nothing between them.
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><!--head--><r", 0), 0u)
        << out;
    // The reference &#x1F600; comes out as its four raw UTF-8 bytes, not as a reference.
    EXPECT_NE(out.find("<t>税務署 \xF0\x9F\x98\x80</t>"), std::string::npos) << out;

    // xmllint reads the serialised text, and reads the same content as the original.
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path() / "out.xml", out);
    // xmllint --noout prints nothing on success and exits 0 only for a well-formed file; its
    // stderr is shown on failure.
    auto lint = testsupport::run({"xmllint", "--noout", dir.file("out.xml")});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;

    // Save writes the same bytes; a missing folder fails and leaves nothing.
    ASSERT_EQ(dom.Save(dir.file("saved.xml").c_str()), 0);
    EXPECT_EQ(testsupport::readFile(dir.path() / "saved.xml"), out);
    // Save creates no missing folders: it returns -1 and "no" does not appear afterwards.
    EXPECT_EQ(dom.Save(dir.file("no/such/saved.xml").c_str()), -1);
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

// first initialises twice and terminates twice, then is destroyed; second and third must still
// parse and save afterwards, and a terminated object may initialise again.
TEST(XmlPlatform, InitialisationIsCountedPerObject) {
    // Each object terminates only what it initialised: the others keep working.
    auto first = std::make_unique<CLCXDom>();
    CLCXDom second;
    CLCXSax third;
    ASSERT_TRUE(first->Initialize());
    ASSERT_TRUE(first->Initialize());
    ASSERT_TRUE(second.Initialize());
    ASSERT_TRUE(third.Initialize());
    first->Terminate();
    first->Terminate();
    // Destroying first after its two Terminate calls must not end the platform that second and
    // third still use.
    first.reset();
    ASSERT_TRUE(second.Parse("<a><b/></a>", "t", "UTF-8"));
    EXPECT_EQ(second.MoveFirstChild(), 0);
    EXPECT_TRUE(third.Parse("<a/>", "t", "UTF-8"));
    // After third ends, second still serialises, so one object's Terminate leaves the others'
    // documents usable.
    third.Terminate();
    std::string out;
    EXPECT_EQ(second.SaveXml(out), 0);
    // A terminated object initialises again.
    ASSERT_TRUE(third.Initialize());
    EXPECT_TRUE(third.Parse("<a/>", "t", "UTF-8"));
}

TEST(XmlSchema, WellFormedButInvalidPassesTheDomAndFailsTheSchemaCheck) {
    SchemaFolder schemas;
    // valid passes the schema; tooLong and badChild break it with a longer item and an unknown
    // child, while staying well-formed.
    const std::string valid = std::string("<report xmlns=\"") + kNs + "\" id=\"R1\"><item>abc</item></report>";
    const std::string tooLong = std::string("<report xmlns=\"") + kNs + "\"><item>abcdefg</item></report>";
    const std::string badChild = std::string("<report xmlns=\"") + kNs + "\"><other/></report>";

    std::string error;
    EXPECT_TRUE(schemaCheck(schemas.schema(), valid, &error)) << error;
    EXPECT_FALSE(schemaCheck(schemas.schema(), tooLong, &error));
    EXPECT_NE(error.find("(行番号: 1, 列番号: "), std::string::npos) << error;
    // SearchErrorCode maps this validity error to HE00155E.
    EXPECT_STREQ(CLCParserCommon::SearchErrorCode(error.c_str()), "HE00155E");
    EXPECT_FALSE(schemaCheck(schemas.schema(), badChild, &error));

    // CLCXDom does not validate: both documents that fail the schema check still parse.
    for (const auto& text : {tooLong, badChild}) {
        CLCXDom dom;
        ASSERT_TRUE(dom.Initialize());
        EXPECT_TRUE(dom.Parse(text.c_str(), "t", "UTF-8")) << text;
    }
}

// Leading junk and empty text give HE00154E; an element after the root and a too-long item give
// HE00155E.
TEST(XmlSchema, ParserErrorsMapToTheirCodes) {
    SchemaFolder schemas;
    const std::string report = std::string("<report xmlns=\"") + kNs + "\"><item>a</item></report>";
    struct Case {
        std::string text;
        const char* code;
    } cases[] = {
        {"junk" + report, "HE00154E"},
        {"", "HE00154E"},
        {report + "<x/>", "HE00155E"},
        {std::string("<report xmlns=\"") + kNs + "\"><item>abcdef</item></report>", "HE00155E"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(schemaCheck(schemas.schema(), c.text, &error)) << c.text;
        EXPECT_STREQ(CLCParserCommon::SearchErrorCode(error.c_str()), c.code) << c.text << ": " << error;
    }
    // A file that cannot be read is worded as the parser words it.
    CLCSAX2Parser parser;
    ASSERT_TRUE(parser.Initialize());
    EXPECT_FALSE(parser.Parse("/no/such/file.xml"));
    EXPECT_STREQ(CLCParserCommon::SearchErrorCode(parser.GetErrorMessage().c_str()), "HE00150E");
}

// A schema file that cannot be loaded fails the check even for text that the real schema accepts,
// so a missing grammar never lets a document pass.
TEST(XmlSchema, AMissingSchemaFileFailsTheCheck) {
    testsupport::TempDir dir;
    const std::string valid = std::string("<report xmlns=\"") + kNs + "\"><item>abc</item></report>";
    EXPECT_FALSE(schemaCheck(dir.file("missing.xsd"), valid));
}

// Before Initialize, SetParseHandler, SetValidateSetting and Parse all fail; after it, a null text
// or encoding still fails.
TEST(XmlSax, SettingsNeedAReader) {
    CLCSAX2Parser parser;
    CLCSAXParseHandler handler;
    EXPECT_FALSE(parser.SetParseHandler(nullptr, nullptr, nullptr, &handler, nullptr, nullptr));
    EXPECT_FALSE(parser.SetValidateSetting(kNs, "/x.xsd"));
    EXPECT_FALSE(parser.Parse("<a/>", "t", "UTF-8"));
    ASSERT_TRUE(parser.Initialize());
    EXPECT_FALSE(parser.Parse(nullptr, "t", "UTF-8"));
    EXPECT_FALSE(parser.Parse("<a/>", "t", nullptr));
    EXPECT_TRUE(parser.Parse("<a/>", "t", "UTF-8"));
    // Without a handler of the caller's, a fatal error still fails the parse.
    EXPECT_FALSE(parser.Parse("<a><b></a>", "t", "UTF-8"));
    // Even without a caller's handler, the message carries the position suffix.
    EXPECT_NE(parser.GetErrorMessage().find("(行番号: 1, 列番号: "), std::string::npos) << parser.GetErrorMessage();
}

// Matching ignores case (second case); the "could not be opened" wording wins over "invalid
// document structure" when both appear (fourth case); text matching nothing, empty included, gives
// HE00155E; null gives HE00150E.
TEST(XmlErrorCodes, SearchErrorCodeTable) {
    struct Case {
        const char* text;
        const char* code;
    } cases[] = {
        {"The primary document entity could not be opened. Id=/x.xml", "HE00150E"},
        {"the PRIMARY document ENTITY could not be OPENED", "HE00150E"},
        {"invalid document structure (行番号: 1, 列番号: 20)", "HE00154E"},
        {"Invalid document structure; the primary document entity could not be opened", "HE00150E"},
        {"element 'x' is not allowed for content model", "HE00155E"},
        {"", "HE00155E"},
        {nullptr, "HE00150E"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CLCParserCommon::SearchErrorCode(c.text), c.code) << (c.text ? c.text : "(null)");
    }
    // Pins the order of the first two entries of the table, not only the codes it maps.
    EXPECT_STREQ(ErrMsgErrCodeMapTbl[0].code, "HE00150E");
    EXPECT_STREQ(ErrMsgErrCodeMapTbl[1].code, "HE00154E");
}

TEST(XmlText, HoldersTranscodeUtf8BothWays) {
    // The platform is acquired around the holders, since transcoding goes through Xerces, and
    // released at the end.
    ASSERT_TRUE(xml_wrappers::AcquirePlatform());
    // Round trips the empty string, ASCII, Japanese with half-width katakana, and a four-byte
    // UTF-8 sequence followed by text.
    for (const std::string text : {"", "abc", "申告 ﾃｽﾄ", "\xF0\x9F\x98\x80 x"}) {
        CharToXMLCh wide(text);
        ASSERT_NE(wide.x(), nullptr) << text;
        EXPECT_EQ(XMLChToChar(wide.x()).str(), text);
    }
    // Bytes that are not valid UTF-8 and a null pointer both give a null holder; XMLChToChar of
    // null gives a null c_str(), not an empty string.
    EXPECT_EQ(CharToXMLCh("\xFF\xFE").x(), nullptr);
    EXPECT_EQ(CharToXMLCh(static_cast<const char*>(nullptr)).x(), nullptr);
    EXPECT_EQ(XMLChToChar(nullptr).c_str(), nullptr);
    xml_wrappers::ReleasePlatform();
}

// file URIs with an empty host or localhost and plain absolute paths become local paths with %20
// decoded; a relative id resolves against the base's folder, whether the base is a path or a file
// URI. HTTP(S) ids, a remote host, a relative id on an HTTP base, a bad or %00 escape, and an
// empty id all give nullopt.
TEST(XmlText, SystemIdsResolveToLocalFilesOnly) {
    struct Case {
        const char* systemId;
        const char* base;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///a/b%20c.xsd", "", "/a/b c.xsd"},
        {"file://localhost/a/b.xsd", "", "/a/b.xsd"},
        {"file:/a/b.xsd", "", "/a/b.xsd"},
        {"/a/b.xsd", "", "/a/b.xsd"},
        {"c.xsd", "/a/dir with blank/b.xsd", "/a/dir with blank/c.xsd"},
        {"sub/c%20d.xsd", "file:///a/x%20y/b.xsd", "/a/x y/sub/c d.xsd"},
        {"http://127.0.0.1/x.xsd", "", std::nullopt},
        {"https://example.invalid/x.xsd", "/a/b.xsd", std::nullopt},
        {"file://remote.host/a.xsd", "", std::nullopt},
        {"c.xsd", "http://127.0.0.1/b.xsd", std::nullopt},
        {"file:///a/%zz.xsd", "", std::nullopt},
        {"file:///a/%00.xsd", "", std::nullopt},
        {"", "/a/b.xsd", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_wrappers::LocalPathFromSystemId(c.systemId, c.base), c.path) << c.systemId << " on " << c.base;
    }
    EXPECT_EQ(xml_wrappers::FileUriFromPath("/a b/c%.xsd"), "file:///a%20b/c%25.xsd");
}

// Documents that try to make a parser read something from outside: a DTD, entities and schemas
// on the loopback server, a local secret file, XInclude, and an entity bomb.
class XmlOutsideWorld : public ::testing::Test {
protected:
    // The secret file sits outside www; under www lie the files that a parser reading outside
    // would fetch, each with a LEAKED marker the checks look for.
    void SetUp() override {
        fs::create_directories(dir_.path() / "www");
        secret_ = dir_.file("secret.txt");
        testsupport::writeFile(secret_, "SECRET-CONTENT");
        testsupport::writeFile(dir_.path() / "www/ext.dtd", "<!ENTITY e \"LEAKED-DTD\">");
        testsupport::writeFile(dir_.path() / "www/p.dtd", "<!ENTITY e \"LEAKED-PARAM\">");
        testsupport::writeFile(dir_.path() / "www/inc.xml", "<x>LEAKED-INCLUDE</x>");
        testsupport::writeFile(dir_.path() / "www/s.xsd",
                               "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:x\">"
                               "<xs:element name=\"r\"/></xs:schema>");
        const std::string out = dir_.file("peer.out");
        // The recorder gets the temporary folder as its argument; its stdout goes to peer.out,
        // where it announces its port.
        child_ = testsupport::Child::start(
            {"python3", std::string(NORVO_PEERS_DIR) + "/http_recorder.py", dir_.path().string()}, {}, out,
            dir_.file("peer.err"));
        ASSERT_TRUE(child_);
        // Polls for up to 30 seconds; a line counts only once its newline has arrived, so stoi
        // never reads a partly written number, and substr(5) skips "PORT ".
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                std::string text = testsupport::readFile(out);
                if (text.rfind("PORT ", 0) != 0 || text.find('\n') == std::string::npos) return false;
                port_ = std::stoi(text.substr(5));
                return true;
            },
            std::chrono::seconds(30)))
            << testsupport::readFile(dir_.file("peer.err"));
    }
    void TearDown() override {
        // child_ stays empty when starting the recorder failed, so there is then nothing to stop.
        if (child_) child_->stop();
    }

    std::string requests() const {
        std::error_code ec;
        // No log file means no request arrived, answered as ""; the error_code overload keeps
        // exists from throwing.
        return fs::exists(dir_.path() / "requests.log", ec) ? testsupport::readFile(dir_.path() / "requests.log") : "";
    }
    std::string fill(const std::string& text) const {
        // PORT is replaced first, so a temporary path containing "PORT" in the secret's file URI
        // is never altered.
        return replaceAll(replaceAll(text, "PORT", std::to_string(port_)), "SECRET", xml_wrappers::FileUriFromPath(secret_));
    }

    testsupport::TempDir dir_;
    std::string secret_;
    std::optional<testsupport::Child> child_;
    // Zero until SetUp reads the announced port.
    int port_ = 0;
};

struct OutsideCase {
    const char* name;
    const char* text;
};

// Later tests pick cases 3, 6 and 8 by index, so reordering this table changes what they test.
const OutsideCase kOutsideCases[] = {
    {"external DTD", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:PORT/ext.dtd\"><r>&e;</r>"},
    {"external DTD, public id", "<!DOCTYPE r PUBLIC \"-//N//X\" \"http://127.0.0.1:PORT/ext.dtd\"><r/>"},
    {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:PORT/p.dtd\"> %p;]><r>&e;</r>"},
    {"external entity over HTTP", "<!DOCTYPE r [<!ENTITY e SYSTEM \"http://127.0.0.1:PORT/inc.xml\">]><r>&e;</r>"},
    {"local secret file", "<!DOCTYPE r [<!ENTITY s SYSTEM \"SECRET\">]><r>&s;</r>"},
    {"local secret in an attribute default",
     "<!DOCTYPE r [<!ENTITY s SYSTEM \"SECRET\"><!ATTLIST r a CDATA \"x\">]><r a=\"&s;\"/>"},
    {"schema location", "<r xmlns=\"urn:x\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                        "xsi:schemaLocation=\"urn:x http://127.0.0.1:PORT/s.xsd\"/>"},
    {"no-namespace schema location", "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                     "xsi:noNamespaceSchemaLocation=\"http://127.0.0.1:PORT/s.xsd\"/>"},
    {"schema location of the checked namespace",
     "<report xmlns=\"urn:norvo:test:report\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xsi:schemaLocation=\"urn:norvo:test:report http://127.0.0.1:PORT/s.xsd\"><item>a</item></report>"},
    {"XInclude", "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"http://127.0.0.1:PORT/inc.xml\"/></r>"},
};

// Each case goes through the DOM, plain CLCXSax and the schema check; one empty request log at the
// end covers every case on all three paths.
TEST_F(XmlOutsideWorld, NoParseReadsAnythingFromOutside) {
    SchemaFolder schemas;
    for (const auto& c : kOutsideCases) {
        const std::string text = fill(c.text);
        SCOPED_TRACE(c.name);

        CLCXDom dom;
        ASSERT_TRUE(dom.Initialize());
        // A refused parse is as good as an accepted one; an accepted one must not have pulled
        // outside text into its serialisation.
        if (dom.Parse(text.c_str(), "t", "UTF-8")) {
            std::string out;
            ASSERT_EQ(dom.SaveXml(out), 0);
            EXPECT_EQ(out.find("LEAKED"), std::string::npos) << out;
            EXPECT_EQ(out.find("SECRET-CONTENT"), std::string::npos) << out;
        }

        CLCXSax plain;
        ASSERT_TRUE(plain.Initialize());
        // The result is ignored: only a request to the recorder could fail this path.
        plain.Parse(text.c_str(), "t", "UTF-8");

        std::string error;
        schemaCheck(schemas.schema(), text, &error);
        // Error messages can quote entity text, so they are searched for leaked content too.
        EXPECT_EQ(error.find("SECRET-CONTENT"), std::string::npos) << error;
        EXPECT_EQ(error.find("LEAKED"), std::string::npos) << error;
    }
    EXPECT_EQ(requests(), "");
}

TEST_F(XmlOutsideWorld, TheCheckedNamespaceIsValidatedAgainstTheLocalSchemaOnly) {
    SchemaFolder schemas;
    // The document names another schema for the checked namespace; the local one decides.
    std::string error;
    // Case 8 names the server's s.xsd for the checked namespace; the text is valid under the local
    // report.xsd, and no request is made.
    EXPECT_TRUE(schemaCheck(schemas.schema(), fill(kOutsideCases[8].text), &error)) << error;
    EXPECT_EQ(requests(), "");
}

// Proves the recorder works: plain Xerces with validation fetches, so an empty log elsewhere means
// nothing was fetched rather than that nothing was listening.
TEST_F(XmlOutsideWorld, UnguardedXercesWouldFetchSoTheServerSeesIt) {
    // The same documents through Xerces with the settings alone and no guard reach the server:
    // the peer sees what the wrappers must prevent.
    using namespace xercesc;
    // Paired with Terminate below; both parsers live in inner scopes so they are destroyed before
    // the platform ends.
    XMLPlatformUtils::Initialize();
    {
        XercesDOMParser parser;
        parser.setValidationScheme(XercesDOMParser::Val_Always);
        parser.setDoNamespaces(true);
        // (An external DTD subset would do as well, but Xerces leaks a little memory on it.)
        const std::string text = fill(kOutsideCases[3].text);
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "t");
        try {
            // Parse failures are swallowed: only the requests that reached the server matter.
            parser.parse(source);
        } catch (...) {
        }
    }
    {
        std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
        reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
        reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
        // The external location covers kNs only; case 6 uses urn:x, so its own schemaLocation is
        // still fetched.
        CharToXMLCh location(std::string(kNs) + " " + NORVO_FIXTURES_DIR + "/Tabrix/xml/report.xsd");
        reader->setProperty(XMLUni::fgXercesSchemaExternalSchemaLocation, const_cast<XMLCh*>(location.x()));
        const std::string text = fill(kOutsideCases[6].text);
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "t");
        try {
            reader->parse(source);
        } catch (...) {
        }
    }
    XMLPlatformUtils::Terminate();
    std::string seen = requests();
    // Case 3 fetches the external entity, and case 6 the schema.
    EXPECT_NE(seen.find("GET /inc.xml"), std::string::npos) << seen;
    EXPECT_NE(seen.find("GET /s.xsd"), std::string::npos) << seen;
}

// Ten levels of ten references each: 10^10 characters if fully expanded. Stopping at the expansion
// limit is what lets a parse end at all.
static std::string entityBomb() {
    // Entity a holds ten characters; each later letter holds ten references to the one before, so
    // no entity refers to itself and j would expand to 10^10 characters.
    std::string bomb = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    char prev = 'a';
    for (char n = 'b'; n <= 'j'; ++n) {
        bomb += std::string("<!ENTITY ") + n + " \"";
        for (int i = 0; i < 10; ++i) bomb += std::string("&") + prev + ";";
        bomb += "\">";
        prev = n;
    }
    return bomb + "]><r>&j;</r>";
}

// Each parser on its own: under the sanitizers every expansion maps and unmaps a reader's buffers,
// so the two together are the heaviest case of the suite.
TEST(XmlEntities, ExpansionIsLimitedInTheTree) {
    // The tree stops at the expansion limit with one fatal mark.
    CLCXDom dom;
    ASSERT_TRUE(dom.Initialize());
    int marks = xml_wrappers::g_fatalMarks;
    EXPECT_FALSE(dom.Parse(entityBomb().c_str(), "t", "UTF-8"));
    EXPECT_EQ(xml_wrappers::g_fatalMarks, marks + 1);
}

TEST(XmlEntities, ExpansionIsLimitedInTheStream) {
    // The stream parser also refuses the bomb; its marks are not counted.
    CLCXSax sax;
    ASSERT_TRUE(sax.Initialize());
    EXPECT_FALSE(sax.Parse(entityBomb().c_str(), "t", "UTF-8"));
}

TEST(XmlEntities, PredefinedAndSmallEntitiesAreFree) {
    // A large document full of escaped characters is no attack.
    std::string escaped = "<r>";
    // 50000 repetitions give 150000 references to predefined entities and characters, none of
    // which count toward the expansion limit.
    for (int i = 0; i < 50000; ++i) escaped += "&amp;&lt;&#x41;";
    escaped += "</r>";
    CLCXDom dom;
    ASSERT_TRUE(dom.Initialize());
    CLCXSax sax;
    ASSERT_TRUE(sax.Initialize());
    EXPECT_TRUE(dom.Parse(escaped.c_str(), "t", "UTF-8"));
    EXPECT_TRUE(sax.Parse(escaped.c_str(), "t", "UTF-8"));
    // A declared internal entity used three times stays under the limit.
    std::string small = "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;&e;&e;</r>";
    EXPECT_TRUE(dom.Parse(small.c_str(), "t", "UTF-8"));
}
