// The XTX document written without the tree: for every text that way accepts, the same bytes as
// the tree's parse and serialisation; every text the tree refuses is refused too.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CLCHSCsvXtxForm.h"
#include "CLCValidResult.h"
#include "CLCXDom.h"

using namespace tabrix;

namespace {

// The declaration ends with a newline.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Declares the default, gen and xsi namespaces that the contents below rely on; InRoot closes it
// with </DATA>.
const std::string kRoot =
    "<DATA xmlns=\"urn:r\" xmlns:gen=\"urn:g\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" id=\"DATA\">";

// The tree's bytes; nullopt when it does not parse.
std::optional<std::string> TreeForm(const std::string& text) {
    CLCXDom dom;
    if (!dom.Initialize()) return std::nullopt;
    if (!dom.Parse(text.c_str(), "test", "UTF-8")) return std::nullopt;
    std::string out;
    if (dom.SaveXml(out) != 0) return std::nullopt;
    return out;
}

// Runs both ways on the text, given to the direct way whole or cut into pieces at `cuts`; true
// when the direct way took it.
bool ComparePieces(const std::string& text, const std::vector<std::size_t>& cuts) {
    std::string direct;
    bool taken;
    if (cuts.empty()) {
        taken = SerialisedXtxForm(text, direct);
    } else {
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            pieces.push_back(std::string_view(text).substr(from, cut - from));
            from = cut;
        }
        pieces.push_back(std::string_view(text).substr(from));
        taken = SerialisedXtxForm(pieces, direct);
    }
    const auto tree = TreeForm(text);
    if (!tree) {
        EXPECT_FALSE(taken) << text;
    } else if (taken) {
        EXPECT_EQ(direct, *tree) << text;
    }
    return taken;
}

// The whole text as one piece.
bool Compare(const std::string& text) { return ComparePieces(text, {}); }

std::string InRoot(const std::string& content) { return kDeclaration + kRoot + content + "</DATA>"; }

class XtxForm : public ::testing::Test {
protected:
    // Each test starts from a cleared CLCValidResult and destroys the instance afterwards, so
    // nothing recorded carries over to the next test.
    void SetUp() override { CLCValidResult::instance()->ClearResult(); }
    void TearDown() override { CLCValidResult::destroy(); }
};

}  // namespace

// Contents that the direct way writes itself: escapes, references, attribute order, namespace
// declarations, empty elements, whitespace and characters of every plane.
TEST_F(XtxForm, PlainContentsMatchTheTree) {
    const char* const contents[] = {
        "",
        "<A/>",
        "<A></A>",
        "<A />",
        "<A  b = 'x'  c=\"y\" />",
        "<A>text</A>",
        "<A>&amp;&lt;&gt;&quot;&apos;</A>",
        "<A>raw > \" ' quotes</A>",
        "<A>]]</A><B>]]&gt;</B><C>] ]></C>",
        "<A b=\"&quot;'&lt;&gt;&amp;\" c='\"' d='&apos;'/>",
        "<A z=\"1\" b=\"2\" a:x=\"3\" xmlns:a=\"urn:x\"/>",
        "<A b-c=\"1\" b.c=\"2\" b_c=\"3\" B=\"4\" b1=\"5\" bc=\"6\" Z=\"7\" _a=\"8\"/>",
        "<gen:B gen:c=\"1\" d=\"2\">x</gen:B>",
        "<CATALOG id=\"C\"><rdf:RDF xmlns:rdf=\"urn:rdf\"><rdf:li about=\"#x\"/><rdf:li/></rdf:RDF></CATALOG>",
        "<X xmlns=\"urn:r\"><Y/></X>",
        "<X xmlns=\"urn:b\"><Y xmlns=\"urn:r\"><Z/></Y><W/></X>",
        "<X xmlns:gen=\"urn:g\"><gen:Y/></X>",
        "<X xmlns:gen=\"urn:h\"><gen:Y gen:a=\"1\"/></X><gen:Z gen:a=\"2\"/>",
        "<p:A xmlns:p=\"urn:p\" xmlns=\"urn:d\" id=\"1\"><B/><p:C/></p:A>",
        "<X xmlns:q=\"urn:q\"/><X q:a=\"1\" xmlns:q=\"urn:q\"><q:Y xmlns:q=\"urn:q\"/></X>",
        "<A x:b=\"1\" xmlns:x=\"urn:x\" y:b=\"2\" xmlns:y=\"urn:y\"/>",
        "<A>&#65;&#x3042;&#x1F600;&#60;&#x26;&#62;&#34;&#39;&#x20;</A>",
        "<A b=\"x&#x41;y&#x22;&#60;&#x3042;\"/>",
        "<A>😀𠮷 東京都 ｶﾞ ① ～ \u2028 \uFFFD</A>",
        "\n  <A>\n\t</A>\n\t<B> a  b </B>",
        "<IT VR=\"1.0\" id=\"IT\"><ZEIMUSHO ID=\"ZEIMUSHO\" gen:zeimusho_CD=\"01101\">麹町</ZEIMUSHO>"
        "<NOZEISHA_NM ID=\"NOZEISHA_NM\">株式会社ノルボ&amp;商会</NOZEISHA_NM></IT>",
        "<HSZ600 VR=\"2.0\" id=\"HSZ600-1\" page=\"1\" sakuseiDay=\"2026-12-31\" sakuseiNM=\"A&amp;B&quot;&apos;&lt;&gt;\""
        " softNM=\"web\"><AAA00010>1</AAA00010></HSZ600>",
        "<A><B><C><D><E>deep</E></D></C></B></A>",
        "<A b=\"\" c=''></A>",
        "<A xmlns:n=\"urn:東京\" n:b=\"1\"/><n:A xmlns:n='urn:\"q\"'/>",
    };
    // Each content must be taken, and ComparePieces checks its bytes against the tree.
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        EXPECT_TRUE(Compare(InRoot(content)));
    }
    // References far beyond the parser's limit on entity expansions, which they do not count for.
    std::string many;
    // 30000 elements with five references each: 150000 references in one document.
    for (int i = 0; i < 30000; ++i) many += "<A b=\"&amp;&#x41;\">&lt;&#66;&apos;</A>";
    EXPECT_TRUE(Compare(InRoot(many)));
    // A root without content, then one followed by newlines after its end tag.
    EXPECT_TRUE(Compare(kDeclaration + "<DATA xmlns=\"urn:r\"/>"));
    EXPECT_TRUE(Compare(kDeclaration + "<DATA xmlns=\"urn:r\"></DATA>\n\n"));
}

// Everything outside the plain form goes through the tree, including every text the tree refuses.
TEST_F(XtxForm, OtherTextsGoThroughTheTree) {
    const char* const contents[] = {
        "<!--c-->",
        "<?pi x?>",
        "<![CDATA[x]]>",
        "<A>a\rb</A>",
        "<A b=\"a\rb\"/>",
        "<A b=\"a\tb\"/>",
        "<A b=\"a\nb\"/>",
        "<A>\x01</A>",
        "<A>\x7F</A>",
        "<A>\u0085</A>",
        "<A>&#1;</A>",
        "<A>&#13;</A>",
        "<A>&#9;</A>",
        "<A>&#x85;</A>",
        "<A>&#xD800;</A>",
        "<A>&#X41;</A>",
        "<A>&foo;</A>",
        "<A>&amp</A>",
        "<A>]]></A>",
        "<A xml:lang=\"ja\"/>",
        "<名前/>",
        "<A 名=\"1\"/>",
        "<u:A/>",
        "<A u:b=\"1\"/>",
        "<A b=\"1\" b=\"2\"/>",
        "<A gen:b=\"1\" g2:b=\"2\" xmlns:g2=\"urn:g\"/>",
        "<A></B>",
        "<A>",
        "</A>",
        "<A b=\"<\"/>",
        "<A b=\"1\"c=\"2\"/>",
        "<A b=1/>",
        "<A xmlns:p=\"\"/>",
        "<A xmlns=\"\"/>",
        "<A xmlns:p=\"urn:&amp;\"/>",
        "<A>\xC3(</A>",
        "<A>\xC0\xAF</A>",
        "<A>\xED\xA0\x80</A>",
        "<A>\xEF\xBF\xBE</A>",
        "<A>\xF4\x90\x80\x80</A>",
        "<:A/>",
        "<A:/>",
        "<1A/>",
        "<A><B></A></B>",
    };
    // Each content must be declined; where the tree refuses it too, ComparePieces also checks that
    // the direct way did.
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        EXPECT_FALSE(Compare(InRoot(content)));
    }
    // Many attributes on one element, or many bindings in scope.
    std::string attributes = "<A", nested, closing;
    // 65 attributes on one element, and 65 nested elements each adding a prefix binding in scope;
    // both must be declined.
    for (int i = 0; i < 65; ++i) {
        attributes += " a" + std::to_string(i) + "=\"1\"";
        nested += "<B xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\">";
        closing += "</B>";
    }
    EXPECT_FALSE(Compare(InRoot(attributes + "/>")));
    EXPECT_FALSE(Compare(InRoot(nested + closing)));
    // Declaration variants, a byte order mark, leading blank, DOCTYPE, content after the root, a
    // root without the default namespace, a NUL kept by the length-taking string constructor, a
    // declaration alone, and empty text.
    const std::string documents[] = {
        "<?xml version=\"1.0\"?>\n" + kRoot + "</DATA>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + kRoot + "</DATA>",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + kRoot + "</DATA>",
        "\xEF\xBB\xBF" + kDeclaration + kRoot + "</DATA>",
        " " + kDeclaration + kRoot + "</DATA>",
        kDeclaration + "<!DOCTYPE DATA>" + kRoot + "</DATA>",
        kDeclaration + kRoot + "</DATA>x",
        kDeclaration + kRoot + "</DATA><DATA/>",
        kDeclaration + kRoot + "</DATA><!--c-->",
        kDeclaration + "x" + kRoot + "</DATA>",
        kDeclaration + "<DATA/>",
        kDeclaration + "<DATA xmlns=\"urn:r\">" + std::string("a\0b", 3) + "</DATA>",
        kDeclaration,
        "",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        EXPECT_FALSE(Compare(document));
    }
}

// Random documents built from varied names, declarations, texts and references: whatever the
// direct way takes matches the tree byte for byte, and it takes most of them.
TEST_F(XtxForm, RandomDocumentsMatchTheTree) {
    // A fixed seed makes every run build the same 1000 documents, so a failure reproduces.
    std::mt19937 random(20261213);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const std::vector<std::string> names = {"A", "B", "rdf:li", "gen:era", "p:X", "HSZ062", "a-b.c_d", "Z9"};
    const std::vector<std::string> attributes = {"id", "VR", "page", "about", "gen:c", "p:a", "q:b", "a-b", "B"};
    const std::vector<std::string> declarations = {" xmlns:p=\"urn:p\"",   " xmlns:q=\"urn:q\"",
                                                   " xmlns:p=\"urn:p2\"",  " xmlns=\"urn:r\"",
                                                   " xmlns=\"urn:other\"", " xmlns:rdf=\"urn:rdf\"",
                                                   " xmlns:gen=\"urn:g\""};
    const std::vector<std::string> texts = {"abc", "東京都 千代田区", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;",
                                            ">", "\"", "'", "&#x1F600;", "😀", "&#38;", "&#x3C;", "\n", "\t",
                                            " ", "]]", "]", "ｱｲｳ", "&#12354;", "\u3000", ""};
    const std::vector<std::string> values = {"abc", "東京", "&amp;", "&lt;", "&gt;", ">", "&quot;", "&apos;",
                                             "&#x1F600;", "😀", "&#38;", " ", "", "ｱ", "]]>", "#HSZ062-1"};
    // Each makes the tree refuse the document or puts it outside the direct way's form.
    const std::vector<std::string> outside = {"\r", "\x01", "&bogus;", "<!--c-->", "<![CDATA[x]]>", "&#13;",
                                              "]]>", "<?p?>", "\xC3(", "<u:A/>", "<A b='1' b='2'/>"};
    int taken = 0;
    constexpr int kDocuments = 1000;
    for (int d = 0; d < kDocuments; ++d) {
        // One document in four gets one outside snippet, inserted at step spoilAt and only when an
        // element is open then.
        const bool spoil = random() % 4 == 0;
        const int spoilAt = static_cast<int>(random() % 40);
        std::string body;
        std::vector<std::string> open;
        for (int step = 0; step < 40; ++step) {
            if (spoil && step == spoilAt && !open.empty()) body += pick(outside);
            const unsigned action = random() % 4;
            if (action == 0 || open.empty()) {
                const std::string name = pick(names);
                body += "<" + name;
                if (random() % 3 == 0) body += pick(declarations);
                // A copy, from which each used name is erased, so no attribute name repeats on one
                // element.
                std::vector<std::string> left = attributes;
                for (unsigned count = random() % 4; count > 0; --count) {
                    const std::size_t i = random() % left.size();
                    const char quote = random() % 2 ? '"' : '\'';
                    // The value is two picked values joined by a blank or, one time in four, by
                    // the quote that does not delimit it: for quote '"', "\"'"[1] is the single
                    // quote.
                    body += " " + left[i] + "=" + quote + pick(values) + (random() % 4 == 0 ? "\"'"[quote == '"'] : ' ') +
                            pick(values) + quote;
                    left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
                }
                // One start tag in four is written as an empty-element tag and is not pushed.
                if (random() % 4 == 0) {
                    body += "/>";
                } else {
                    body += ">";
                    open.push_back(name);
                }
            } else if (action == 1) {
                // The first branch runs whenever open is empty, so back() here always has an
                // element to close.
                body += "</" + open.back() + ">";
                open.pop_back();
            } else {
                body += pick(texts) + pick(texts);
            }
        }
        while (!open.empty()) {
            body += "</" + open.back() + ">";
            open.pop_back();
        }
        // The root declares every prefix that the names and attributes use; a picked declaration
        // may still rebind p or the default namespace inside.
        const std::string document =
            kDeclaration + "<DATA xmlns=\"urn:r\" xmlns:p=\"urn:p\" xmlns:gen=\"urn:g\" xmlns:q=\"urn:q\" "
                           "xmlns:rdf=\"urn:rdf\" id=\"DATA\">" + body + "</DATA>";
        SCOPED_TRACE(document);
        const bool took = Compare(document);
        if (took) ++taken;
        if (took && spoil && !open.empty()) ADD_FAILURE() << "spoilt document taken";
        // Stops at the first failure so the trace names a single document.
        if (HasFailure()) break;
    }
    // Three in four documents keep to the form.
    EXPECT_GT(taken, kDocuments / 2) << taken;
}

// A document in pieces: cut anywhere, the direct way writes what the tree writes of the whole, or
// leaves it to the tree; cut between markup, it takes it, except where the cut falls between a
// start tag and its end tag.
TEST_F(XtxForm, PiecesMatchTheWholeText) {
    // Contents with text, references, an empty element, "]]" runs and a prefixed element with its
    // own binding.
    const std::string documents[] = {
        InRoot("<CONTENTS id=\"C\"><IT>麹町&amp;</IT><A b=\"1\">x &gt; y</A><B/></CONTENTS>"),
        InRoot("<X>a]]</X><Y></Y><Z>]]&gt;</Z><p:Q xmlns:p=\"urn:p\" p:a=\"2\"></p:Q>"),
        InRoot("<X><Y>t</Y></X>"),
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        // Every single cut position from 1 to size - 1 is tried.
        for (std::size_t cut = 1; cut < document.size(); ++cut) {
            const bool between = document[cut - 1] == '>' && document[cut] == '<';
            // True when the cut falls between a start tag and its end tag: "</" follows, the tag
            // before does not end in "/>", and it is not itself an end tag; in "<Y></Y>" the cut
            // before "</Y>" is one, while "<B/></CONTENTS>" cut before "</CONTENTS>" is not.
            const bool emptyElement = between && document.compare(cut, 2, "</") == 0 && document[cut - 2] != '/' &&
                                      document[document.rfind('<', cut - 1) + 1] != '/';
            EXPECT_EQ(ComparePieces(document, {cut}), between && !emptyElement) << cut;
        }
        // Two cuts stepping by 13 and 11, with b repeated to give an empty piece; nothing is
        // asserted on the result, only ComparePieces' own checks.
        for (std::size_t a = 1; a < document.size(); a += 13)
            for (std::size_t b = a; b < document.size(); b += 11) ComparePieces(document, {a, b, b});
    }
}
