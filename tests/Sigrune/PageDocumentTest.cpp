// A page's document (UTF-8 text) declared in another encoding: signed as written in that
// encoding, handed back as text; checked by Java's XML-DSig on the text written in the encoding.
#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "CLCDebugDump.h"
#include "CLCSignature.h"
#include "EncodingTestSupport.h"
#include "JavaEncodings.h"
#include "PageDocument.h"
#include "TempDir.h"
#include "TestPki.h"
#include "Verifiers.h"
#include "XmlDeclaration.h"

namespace {

using sigrune::CLCSignature;
using sigrune_test::iconvTo;
using sigrune_test::TestPki;
namespace fs = std::filesystem;

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a fresh handler of `name` writes on a call without input: first, and again after text.
struct Unprompted {
    bool found = false;  // libxml2 has a handler of that spelling
    std::string first;
    std::string afterText;
};
Unprompted unprompted(const std::string& name) {
    Unprompted u;
    xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(name.c_str());
    if (!h) return u;
    u.found = true;
    xmlBufferPtr in = xmlBufferCreate(), out = xmlBufferCreate();
    auto take = [&] {
        std::string bytes(reinterpret_cast<const char*>(xmlBufferContent(out)), xmlBufferLength(out));
        xmlBufferEmpty(out);
        return bytes;
    };
    xmlCharEncOutFunc(h, out, nullptr);
    u.first = take();
    xmlBufferCat(in, BAD_CAST "a\xE7\x94\xB3\xE5\x91\x8A\xEF\xBD\xB1\xC3\xA9");  // a申告ｱé
    xmlCharEncOutFunc(h, out, in);
    take();
    xmlCharEncOutFunc(h, out, nullptr);
    u.afterText = take();
    xmlBufferFree(in);
    xmlBufferFree(out);
    xmlCharEncCloseFunc(h);
    return u;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string debugLog() {
    const std::string path = sigrune::CLCDebugDump::GetOutputPath();
    return fs::exists(path) ? testsupport::readFile(path) : "";
}

// The debug log on, in a home of its own, while it lives.
struct DebugLogOn {
    DebugLogOn() {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv((std::string(HARLUNE_BUNDLE_ID) + ".DebugOutput").c_str(), "1", 1);
        sigrune::CLCDebugDump::InitDebugDump();
    }
    DebugLogOn(const DebugLogOn&) = delete;
    DebugLogOn& operator=(const DebugLogOn&) = delete;
    ~DebugLogOn() { ::unsetenv((std::string(HARLUNE_BUNDLE_ID) + ".DebugOutput").c_str()); }
    testsupport::TempDir home;
};

class PageDocument : public ::testing::Test {
protected:
    void SetUp() override {
        sigrune::CLCertificateInfo info;
        ASSERT_STREQ(engine_.SetCertificateP12(TestPki::get().path("signer-sha256.p12").c_str(),
                                               sigrune_test::kPassword, info),
                     "S_OK");
    }

    // Signs `text` as the page's document in a folder of its own; what the signer was given is
    // kept in `given` ("" when it was not called with a converted file).
    // The signer's signed file is kept in `signedBytes` when given.
    std::string sign(const std::string& folder, const std::string& text, std::string& given, bool& original,
                     std::string* signedBytes = nullptr) {
        fs::create_directories(dir_.path() / folder);
        const std::string in = dir_.file(folder + "/SignToReport.xml");
        const std::string out = dir_.file(folder + "/RecvSignToReport.xml");
        testsupport::writeFile(in, text);
        given.clear();
        original = false;
        return sigrune::signPageDocument(in.c_str(), out.c_str(), [&](const char* input, const char* output) {
            original = input == in;
            if (!original) given = testsupport::readFile(input);
            const char* result = engine_.SignToReport(input, output, "REPORT");
            if (signedBytes && fs::exists(output)) *signedBytes = testsupport::readFile(output);
            return result;
        });
    }

    testsupport::TempDir dir_;
    CLCSignature engine_{""};
};

// Documents as a page sends them in another encoding than UTF-8.
struct PageRow {
    const char* name;
    std::string encoding;
    std::string body;      // the root's content as the page sends it; the signed element is P
    std::string given;     // what the signer reads, as UTF-8 with the page's declaration
    std::string returned;  // what the page gets back before the signature
};

const std::vector<PageRow>& pageRows() {
    static const std::string kanji = repeat("表", 2000);
    static const std::vector<PageRow> rows = {
        // ソ and 表 end in 0x5C in Shift_JIS.
        {"Shift_JIS raw", "Shift_JIS", "<P id=\"P\" a=\"ソ表\">ソ表</P>", "<P id=\"P\" a=\"ソ表\">ソ表</P>",
         "<P id=\"P\" a=\"ソ表\">ソ表</P>"},
        {"Shift_JIS reference", "Shift_JIS", "<P id=\"P\">&#x30BD;表</P>", "<P id=\"P\">&#x30BD;表</P>",
         "<P id=\"P\">ソ表</P>"},
        // No Shift_JIS bytes read back as a yen sign, an overline or an emoji: references, also
        // in an attribute value, and they stay references on the way back.
        {"Shift_JIS lacking characters", "Shift_JIS", "<P id=\"P\" a=\"¥\">¥‾😀~\\</P>",
         "<P id=\"P\" a=\"&#165;\">&#165;&#8254;&#128512;~\\</P>",
         "<P id=\"P\" a=\"&#165;\">&#165;&#8254;&#128512;~\\</P>"},
        {"lower-case name", "shift_jis", "<P id=\"P\">ソ</P>", "<P id=\"P\">ソ</P>", "<P id=\"P\">ソ</P>"},
        {"EUC-JP", "EUC-JP", "<P id=\"P\" 名=\"ｱ\">申告 かな カナ</P><!-- 注 --><?pi 表?>",
         "<P id=\"P\" 名=\"ｱ\">申告 かな カナ</P><!-- 注 --><?pi 表?>",
         "<P id=\"P\" 名=\"ｱ\">申告 かな カナ</P><!-- 注 --><?pi 表?>"},
        {"EUC-JP lacking", "EUC-JP", "<P id=\"P\">😀</P>", "<P id=\"P\">&#128512;</P>", "<P id=\"P\">&#128512;</P>"},
        // iconv writes the yen sign as 0x5C, which reads back as a backslash: a reference.
        {"EUC-JP written as another character", "EUC-JP", "<P id=\"P\">¥</P>", "<P id=\"P\">&#165;</P>",
         "<P id=\"P\">&#165;</P>"},
        // A stateful encoding: back to ASCII before the markup.
        {"ISO-2022-JP", "ISO-2022-JP", "<P id=\"P\">申告 かな</P>", "<P id=\"P\">申告 かな</P>",
         "<P id=\"P\">申告 かな</P>"},
        // The signed file shifts where a whole-text conversion would not: judged by its characters.
        // The em dash is JIS 0x213D as Java reads it, iconv's horizontal bar (U+2015).
        {"ISO-2022-JP overline and em dash", "ISO-2022-JP", "<P id=\"P\">‾—</P>", "<P id=\"P\">‾―</P>",
         "<P id=\"P\">‾—</P>"},
        {"ISO-2022-JP kana and kanji before a reference", "ISO-2022-JP", "<P id=\"P\">かな申告&#8212;</P>",
         "<P id=\"P\">かな申告&#8212;</P>", "<P id=\"P\">かな申告—</P>"},
        // Longer than one piece of libxml2's output (4,000 bytes).
        {"ISO-2022-JP long", "ISO-2022-JP", "<P id=\"P\">" + kanji + "</P>", "<P id=\"P\">" + kanji + "</P>",
         "<P id=\"P\">" + kanji + "</P>"},
        // UTF-16's writer writes a byte-order mark whenever it is called without input: the file
        // has one, at its start, and the page's text none.
        {"UTF-16", "UTF-16", "<P id=\"P\" 名=\"ｱ\">申告 かな 😀</P><!-- 注 --><?pi 表?>",
         "<P id=\"P\" 名=\"ｱ\">申告 かな 😀</P><!-- 注 --><?pi 表?>",
         "<P id=\"P\" 名=\"ｱ\">申告 かな 😀</P><!-- 注 --><?pi 表?>"},
        {"utf-16 long", "utf-16", "<P id=\"P\">" + kanji + "</P>", "<P id=\"P\">" + kanji + "</P>",
         "<P id=\"P\">" + kanji + "</P>"},
        // A namespace name holding a reference goes back as written.
        {"Shift_JIS namespace name with &amp;", "Shift_JIS", "<P id=\"P\" xmlns:u=\"http://x/?a=1&amp;b\"/>",
         "<P id=\"P\" xmlns:u=\"http://x/?a=1&amp;b\"/>", "<P xmlns:u=\"http://x/?a=1&#38;b\" id=\"P\"/>"},
    };
    return rows;
}

TEST_F(PageDocument, DocumentsInOtherEncodingsAreSignedAsTheirCharacters) {
    const std::vector<PageRow>& cases = pageRows();
    std::vector<std::string> signedFiles, names;
    for (std::size_t row = 0; row < cases.size(); ++row) {
        const PageRow& c = cases[row];
        SCOPED_TRACE(c.name);
        const std::string folder = "ok" + std::to_string(row);
        const std::string head = "<?xml version=\"1.0\" encoding=\"" + c.encoding + "\"?>\n<DATA id=\"D\">";
        std::string given;
        bool original = false;
        const std::string result = sign(folder, head + c.body + "</DATA>\n", given, original);
        EXPECT_EQ(result, "S_OK");
        if (result != "S_OK") continue;
        EXPECT_FALSE(original);
        EXPECT_EQ(given, iconvTo(c.encoding, head + c.given + "</DATA>\n"));
        const std::string text = testsupport::readFile(dir_.file(folder + "/RecvSignToReport.xml"));
        EXPECT_EQ(text.rfind(head + c.returned + "<dsig:Signature", 0), 0u) << text.substr(0, 400);
        EXPECT_EQ(filesIn(dir_.path() / folder), (std::vector<std::string>{"RecvSignToReport.xml", "SignToReport.xml"}));
        // The signed bytes: the text the page got, written in its encoding (an em dash in
        // ISO-2022-JP as iconv's horizontal bar, the same bytes).
        const std::string bytes = dir_.file(folder + "/signed.xml");
        std::string written = text;
        for (std::size_t at = 0; c.encoding == "ISO-2022-JP" && (at = written.find("—", at)) != std::string::npos;)
            written.replace(at, 3, "―");
        testsupport::writeFile(bytes, iconvTo(c.encoding, written));
        signedFiles.push_back(bytes);
        names.push_back(c.name);
    }
    const auto java = sigrune_test::javaVerifyEach(signedFiles, TestPki::get().path("ca.pem"));
    for (std::size_t i = 0; i < signedFiles.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(java[i], "VALID http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 #P\n");
    }
}

// Every name the signer takes signs a page's document and answers its text, whatever its writer
// writes when called without input; such a writer's names have rows above.
TEST_F(PageDocument, EveryAcceptedEncodingSignsAndAnswersItsText) {
    const std::string body = "<P id=\"P\" a=\"x&amp;y\">a&lt;b</P>";
    std::set<std::string> rowNames;
    for (const PageRow& row : pageRows()) rowNames.insert(upper(row.encoding));
    std::vector<std::string> names, signedFiles;
    std::size_t count = 0;
    for (const std::string& name : sigrune_test::acceptedEncodingNames()) {
        SCOPED_TRACE(name);
        const Unprompted u = unprompted(name);
        if (!u.first.empty() || !u.afterText.empty()) {
            EXPECT_TRUE(rowNames.count(name)) << "no page row for a writer that writes unprompted";
        }
        const std::string folder = "n" + std::to_string(count++);
        const std::string head = "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\n<DATA id=\"D\">";
        std::string given, signedBytes;
        bool original = false;
        const std::string result = sign(folder, head + body + "</DATA>\n", given, original, &signedBytes);
        if (!u.found) {
            // The signer's refusal (ICU opens some names in one spelling only: x-IBM1129).
            EXPECT_EQ(result, "E_INVALIDARG");
            EXPECT_EQ(filesIn(dir_.path() / folder), std::vector<std::string>{"SignToReport.xml"});
            continue;
        }
        EXPECT_EQ(result, "S_OK");
        if (result != "S_OK") continue;
        EXPECT_EQ(original, name == "UTF-8" || name == "UTF8");
        EXPECT_EQ(given.rfind(u.first, 0), 0u);
        const std::string text = testsupport::readFile(dir_.file(folder + "/RecvSignToReport.xml"));
        EXPECT_EQ(text.rfind(head + body + "<dsig:Signature", 0), 0u) << text.substr(0, 200);
        EXPECT_EQ(filesIn(dir_.path() / folder), (std::vector<std::string>{"RecvSignToReport.xml", "SignToReport.xml"}));
        names.push_back(name);
        signedFiles.push_back(dir_.file(folder + "/signed.xml"));
        testsupport::writeFile(signedFiles.back(), signedBytes);
    }
    const auto java = sigrune_test::javaVerifyEach(signedFiles, TestPki::get().path("ca.pem"));
    for (std::size_t i = 0; i < signedFiles.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(java[i], "VALID http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 #P\n");
    }
}

TEST_F(PageDocument, UnicodeDocumentsGoToTheSignerAsTheyAre) {
    for (const std::string head : {"", "<?xml version=\"1.0\"?>\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                                   "<?xml version='1.0' encoding='utf8'?>\n"}) {
        SCOPED_TRACE(head);
        std::string given;
        bool original = false;
        EXPECT_STREQ(sign("u", head + "<DATA id=\"D\"><P id=\"P\">ソ表</P></DATA>", given, original).c_str(), "S_OK");
        EXPECT_TRUE(original);
    }
}

TEST_F(PageDocument, RefusalsLeaveNothing) {
    const DebugLogOn debugLogOn;
    const std::string head = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n";
    struct Case {
        const char* name;
        std::string text;
        const char* result;
        std::string message;  // in the debug log
    } cases[] = {
        // é: a name character that Shift_JIS lacks.
        {"in an element name", head + "<DATA id=\"D\"><P id=\"P\"><é/></P></DATA>", "E_INVALIDARG",
         "the character U+00E9 cannot be written in Shift_JIS in a name (line 2)"},
        {"in an attribute name", head + "<DATA id=\"D\">\n<P id=\"P\" é=\"1\"/></DATA>", "E_INVALIDARG",
         "the character U+00E9 cannot be written in Shift_JIS in a name (line 3)"},
        {"in a comment", head + "<DATA id=\"D\"><P id=\"P\"/><!-- ¥ --></DATA>", "E_INVALIDARG",
         "the character U+00A5 cannot be written in Shift_JIS in a comment (line 2)"},
        {"in a processing instruction", head + "<DATA id=\"D\"><P id=\"P\"/><?pi 😀?></DATA>", "E_INVALIDARG",
         "the character U+1F600 cannot be written in Shift_JIS in a processing instruction (line 2)"},
        {"in a CDATA section", head + "<DATA id=\"D\"><P id=\"P\"><![CDATA[‾]]></P></DATA>", "E_INVALIDARG",
         "the character U+203E cannot be written in Shift_JIS in a CDATA section (line 2)"},
        {"in the document type declaration", head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!-- ¥ -->]>\n<DATA id=\"D\"><P id=\"P\"/></DATA>",
         "E_INVALIDARG", "the character U+00A5 cannot be written in Shift_JIS in the document type declaration"},
        {"not UTF-8", head + "<DATA id=\"D\"><P id=\"P\">\x83\x5c</P></DATA>", "E_INVALIDARG",
         "the document is not UTF-8 text"},
        {"not well-formed", head + "<DATA id=\"D\"><P id=\"P\">ソ</DATA>", "E_INVALIDARG",
         "the document is not well-formed"},
        // The signer's own refusal: nothing to reference.
        {"signer refuses", head + "<DATA><P>ソ</P></DATA>", "E_FAIL", "the element to sign has no id"},
        // Names the signer does not take whose writers begin with a byte-order mark or a shift:
        // refused with the signer's reason before anything is written.
        {"UTF-32", "<?xml version=\"1.0\" encoding=\"UTF-32\"?>\n<DATA id=\"D\"><P id=\"P\">ソ</P></DATA>",
         "E_INVALIDARG", "Java's XML parser reads the encoding UTF-32 otherwise than the signer"},
        {"ISO-2022-KR", "<?xml version=\"1.0\" encoding=\"ISO-2022-KR\"?>\n<DATA id=\"D\"><P id=\"P\">가</P></DATA>",
         "E_INVALIDARG", "Java's XML parser reads the encoding ISO-2022-KR otherwise than the signer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logged = debugLog().size();
        std::string given;
        bool original = false;
        EXPECT_EQ(sign("refused", c.text, given, original), c.result);
        EXPECT_FALSE(original);
        EXPECT_EQ(filesIn(dir_.path() / "refused"), std::vector<std::string>{"SignToReport.xml"}) << given;
        const std::string log = debugLog().substr(logged);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// A name Java's parser does not read is refused on the page road as by the signer, in UTF-8 and
// in every encoding a page declares, with nothing written.
TEST_F(PageDocument, NamesJavaDoesNotReadAreRefused) {
    const DebugLogOn debugLogOn;
    const std::string body = "<CERT_REGISTRATION id=\"CR001\"><𠀋/></CERT_REGISTRATION>";
    const std::string message = "the name \"𠀋\" holds U+2000B, which Java's parser does not read in a name";
    for (const std::string& head : {std::string(), std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"),
                                   std::string("<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n")}) {
        SCOPED_TRACE(head);
        const std::size_t logged = debugLog().size();
        fs::create_directories(dir_.path() / "names");
        const std::string in = dir_.file("names/SignToCertificateRegistration.xml");
        testsupport::writeFile(in, head + body);
        const std::string out = dir_.file("names/RecvSignToCertificateRegistration.xml");
        const std::string result = sigrune::signPageDocument(in.c_str(), out.c_str(), [&](const char* i, const char* o) {
            return engine_.SignToCertificateRegistration(i, o, "CR001");
        });
        EXPECT_EQ(result, "E_INVALIDARG");
        EXPECT_EQ(filesIn(dir_.path() / "names"), std::vector<std::string>{"SignToCertificateRegistration.xml"});
        const std::string log = debugLog().substr(logged);
        EXPECT_NE(log.find(message), std::string::npos) << log;
    }
}

TEST(PageDocumentDeclaration, EncodingIsReadFromTheDeclarationOnly) {
    const struct {
        std::string text;
        std::optional<std::string> encoding;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>", "Shift_JIS"},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='EUC-JP' standalone='yes'?><a/>", "EUC-JP"},
        {"<?xml\n version = \"1.0\"\tencoding =\n'sjis' ?><a/>", "sjis"},
        {"<?xml version=\"1.0\"?><a/>", std::nullopt},
        {"<?xml version=\"1.0\" standalone=\"yes\"?><a encoding=\"Shift_JIS\"/>", std::nullopt},
        {"<?xml-stylesheet encoding=\"Shift_JIS\"?><a/>", std::nullopt},
        {" <?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>", std::nullopt},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS", std::nullopt},
        {"<a/>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sigrune::declaredEncoding(c.text), c.encoding);
    }
}

}  // namespace
