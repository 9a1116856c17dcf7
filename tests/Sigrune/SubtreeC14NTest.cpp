// The subtree canonicaliser against libxml2's own canonical form of the same node set, on
// documents read as the signer reads them.
#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "CLCSignature.h"
#include "xmlSecSubtreeC14N.h"

namespace {

// Owns one parsed document. It is parsed with the signer's own parse options, so both
// canonicalisers see the same tree. Copying is deleted so the document is freed exactly once.
struct Doc {
    xmlDocPtr doc = nullptr;
    explicit Doc(const std::string& text) {
        doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                            sigrune::CLCSignature::kParseOptions);
    }
    ~Doc() { xmlFreeDoc(doc); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;

    // Returns the first element whose id attribute equals the argument, or nullptr if there is
    // none. The node belongs to the document, so it stays valid after the XPath object and context
    // are freed. The id is pasted into the expression as it is.
    xmlNodePtr byId(const char* id) const {
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        const std::string expr = std::string("//*[@id='") + id + "']";
        xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx);
        xmlNodePtr n = r && r->nodesetval && r->nodesetval->nodeNr > 0 ? r->nodesetval->nodeTab[0] : nullptr;
        xmlXPathFreeObject(r);
        xmlXPathFreeContext(ctx);
        return n;
    }
};

// Visibility callback for xmlC14NExecute: it returns 1 when the node is the apex or lies below it.
// A namespace node is judged by the element it is given with, because its own parent link does not
// lead to that element.
int inSubtree(void* apex, xmlNodePtr node, xmlNodePtr parent) {
    xmlNodePtr n = node->type == XML_NAMESPACE_DECL ? parent : node;
    for (; n; n = n->parent) {
        if (n == apex) return 1;
    }
    return 0;
}

// libxml2's inclusive canonical form (without comments) of `apex` and its subtree.
std::string reference(xmlDocPtr doc, xmlNodePtr apex) {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlOutputBufferPtr out = xmlOutputBufferCreateBuffer(buffer, nullptr);
    // Mode 1.0 without exclusive prefixes, and 0 for with_comments, gives the inclusive form
    // without comments, the form ours must match.
    const int r = xmlC14NExecute(doc, inSubtree, apex, XML_C14N_1_0, nullptr, 0, out);
    // Closing the output buffer flushes it into the memory buffer, so its content is read only
    // after this step.
    xmlOutputBufferClose(out);
    // A failed run gives a marker that the test rejects, rather than an empty string that could
    // match empty output.
    std::string text = r < 0 ? "<failed>" : std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                                         static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

// Appends each chunk the writer hands over; returning true lets writing go on. On failure it gives
// the same marker as reference, so the comparison fails.
std::string ours(xmlNodePtr apex) {
    std::string text;
    const bool ok = sigrune::subtreeC14NWrite(apex, [&](const unsigned char* data, std::size_t size) {
        text.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    return ok ? text : "<failed>";
}

TEST(SubtreeC14N, WritesWhatLibxml2Writes) {
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"report shape",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATA xmlns=\"http://norvo.example/XSD/kyotsu\" id=\"DATA\">"
         "<RSH0010 VR=\"1.0\" id=\"A\"><CONTENTS id=\"CONTENTS\">\n<IT><NM>申告 太郎</NM><AMOUNT unit=\"JPY\">1</AMOUNT>"
         "</IT>\n</CONTENTS></RSH0010></DATA>"},
        {"namespaces declared, redeclared and undeclared",
         "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:unused=\"urn:u\" xmlns:z=\"urn:z\">"
         "<a:x id=\"A\" xmlns:a=\"urn:a\" z:k=\"1\" a:k=\"2\" k=\"3\" b:j=\"4\">"
         "<b:y xmlns:b=\"urn:b2\"><e xmlns=\"\"><f xmlns=\"urn:d2\"><g xmlns=\"urn:d2\"/></f><h xmlns=\"\"/></e>"
         "<b:w xmlns:b=\"urn:b\"/></b:y><d xmlns:c=\"urn:c\" c:q=\"\"/></a:x></r>"},
        {"empty default namespace in scope at the apex",
         "<r xmlns=\"urn:d\"><m xmlns=\"\"><x id=\"A\"><y xmlns=\"urn:d\"/></x></m></r>"},
        {"xml attributes of the ancestors",
         "<r xml:lang=\"ja\" xml:space=\"preserve\" xml:base=\"http://x.example/\"><m xml:lang=\"en\" other=\"o\">"
         "<x id=\"A\" xml:space=\"default\"><y xml:lang=\"fr\"/></x></m></r>"},
        {"own xml attribute beside inherited ones",
         "<r xml:lang=\"ja\"><x id=\"A\" xml:lang=\"en\" a=\"1\"/></r>"},
        {"escaped characters in text and attributes",
         "<r><x id=\"A\" v=\"&amp;&lt;&gt;&quot;'&#9;&#10;&#13; tab\there\" w='\"q\"'>&amp; &lt; &gt; &#13; \" '"
         "<![CDATA[<tag> & \"cdata\" ]]]]><![CDATA[> \r\n]]>line1\r\nline2&#x20AC;&#160;</x></r>"},
        {"comments and processing instructions",
         "<?xml version=\"1.0\"?>\n<!-- before --><?before data?>\n<r><!-- c0 --><x id=\"A\"><!-- c1 --><?pi?>"
         "<?pi2 some  data\t?><y><!--c2--></y>t<?pi3   spaced?></x><!-- c3 --></r>\n<!-- after --><?after?>"},
        {"characters beyond ASCII",
         "<r><x id=\"A\" 属性=\"値 😀\"><名前>日本語テキスト 😀 é</名前><e a=\"ü\"/></x></r>"},
        {"whitespace and empty elements",
         "<r>\n  <x id=\"A\"  a = \" lead and trail \" >\n\t<e/>\n\t<f></f>\n  <g>  </g></x>\n</r>"},
        {"internal subset and predefined entities",
         "<!DOCTYPE r [<!ATTLIST x d CDATA \"default\"><!ELEMENT r ANY>]>\n<r><x id=\"A\" a=\"&lt;&amp;\">&lt;&gt;&amp;"
         "&apos;&quot;</x></r>"},
        {"apex is the root", "<?pi before?><x id=\"A\" xmlns:p=\"urn:p\"><p:y/>text</x><!-- after -->"},
        {"deep nesting",
         "<r xmlns:p=\"urn:p\"><x id=\"A\">" + [] {
             std::string s;
             // Opens 200 nested elements that cycle through seven names, p:n0 to p:n6 (i=8 gives
             // <p:n1 i="8">). The p prefix is declared on r, outside the apex, so it must be
             // rendered from an ancestor.
             for (int i = 0; i < 200; ++i) s += "<p:n" + std::to_string(i % 7) + " i=\"" + std::to_string(i) + "\">";
             // Closes the elements in reverse order, so each end tag reuses the name its start tag
             // had (i%7).
             for (int i = 199; i >= 0; --i) s += "</p:n" + std::to_string(i % 7) + ">";
             return s;
         }() + "</x></r>"},
        {"long text over several output chunks", "<r><x id=\"A\">" + std::string(200000, 'a') + "&amp;" +
                                                    std::string(70000, 'b') + "</x></r>"},
    };
    // For each case the apex is the element with id A. The canonicaliser must claim support for
    // it, and its output must equal libxml2's byte for byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d(c.xml);
        ASSERT_NE(d.doc, nullptr);
        xmlNodePtr apex = d.byId("A");
        ASSERT_NE(apex, nullptr);
        EXPECT_TRUE(sigrune::subtreeC14NSupports(d.doc, apex));
        const std::string expected = reference(d.doc, apex);
        ASSERT_NE(expected, "<failed>");
        EXPECT_EQ(ours(apex), expected);
    }
}

// What libxml2 refuses or renders through entities is left to libxml2, wherever it lies.
TEST(SubtreeC14N, LeavesOtherDocumentsToLibxml2) {
    // Relative namespace URIs, and entity references inside or outside the apex, must each make
    // subtreeC14NSupports answer false.
    const char* cases[] = {
        "<r xmlns:rel=\"relative/name\"><x id=\"A\"/></r>",
        "<r><x id=\"A\"/><y xmlns=\"also-relative\"/></r>",
        "<!DOCTYPE r [<!ENTITY e \"text\">]><r><x id=\"A\" a=\"&e;\"/></r>",
        "<!DOCTYPE r [<!ENTITY e \"text\">]><r><x id=\"A\">&e;</x></r>",
        "<!DOCTYPE r [<!ENTITY e \"text\">]><r><x id=\"A\"/><y>&e;</y></r>",
    };
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        Doc d(xml);
        ASSERT_NE(d.doc, nullptr);
        xmlNodePtr apex = d.byId("A");
        ASSERT_NE(apex, nullptr);
        EXPECT_FALSE(sigrune::subtreeC14NSupports(d.doc, apex));
    }
}

}  // namespace
