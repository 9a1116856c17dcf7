/*
 * Matches Java's parser on namespace declarations, working from libxml2's start-tag hook and its
 * tree. keepXmlNamespaceDeclaration looks back from the parser's cursor to the raw start tag and
 * counts its xmlns:xml attributes with countAttribute. With exactly one, it puts back the
 * declaration libxml2 dropped, as an attribute with no namespace, which isXmlNamespaceDeclaration
 * recognises. namespaceNameFault checks a namespace name for being a URI reference and for the
 * bindings Java's parser refuses.
 */
#include "XmlNamespace.h"

#include <libxml/tree.h>
#include <libxml/uri.h>

#include <cstring>
#include <string_view>

namespace NORVO_LIB_NS {

namespace {

constexpr std::string_view kDeclaration = "xmlns:xml";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How many attributes named `name` the start tag `tag` (from its "<") has, up to two. libxml2
// has read the tag as well-formed: no "<" in it but the first, every value quoted.
int countAttribute(std::string_view tag, std::string_view name) {
    int count = 0;
    // Starts past the "<" and skips the element's name, so only attribute names are compared; in
    // "<a xmlns:xml='u'>" the scan stops at index 2.
    std::size_t i = 1;
    while (i < tag.size() && !isBlank(tag[i])) ++i;
    while (true) {
        while (i < tag.size() && isBlank(tag[i])) ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') return count;
        const std::size_t start = i;
        while (i < tag.size() && tag[i] != '=' && !isBlank(tag[i])) ++i;
        const std::string_view attribute = tag.substr(start, i - start);
        while (i < tag.size() && tag[i] != '"' && tag[i] != '\'') ++i;
        if (i >= tag.size()) return count;
        const std::size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos) return count;
        // Counting stops at two, since the caller only tells one declaration from a repeated one.
        if (attribute == name && ++count == 2) return count;
        i = close + 1;
    }
}

}  // namespace

bool keepXmlNamespaceDeclaration(xmlParserCtxtPtr ctxt) {
    // The parser stands at the end of the tag it has just read, in its UTF-8 text.
    xmlParserInputPtr input = ctxt->input;
    xmlNodePtr element = ctxt->node;
    if (!input || !input->base || !input->cur || !element || element->type != XML_ELEMENT_NODE) return true;
    const std::size_t before = static_cast<std::size_t>(input->cur - input->base);
    // The last "<" before the cursor is the tag's start, because a well-formed start tag holds no
    // other "<".
    const void* start = ::memrchr(input->base, '<', before);
    if (!start) return true;
    const std::string_view tag(static_cast<const char*>(start),
                               static_cast<std::size_t>(reinterpret_cast<const char*>(input->cur) -
                                                        static_cast<const char*>(start)));
    // A plain substring test skips the scan for most tags; countAttribute then makes sure the text
    // is an attribute name, not part of a value.
    if (tag.find(kDeclaration) == std::string_view::npos) return true;
    const int declarations = countAttribute(tag, kDeclaration);
    // The declaration is added as a plain attribute with no namespace, so canonical XML can set it
    // aside later.
    if (declarations == 1) xmlNewProp(element, BAD_CAST "xmlns:xml", XML_XML_NAMESPACE);
    return declarations < 2;
}

bool isXmlNamespaceDeclaration(xmlAttrPtr attribute) {
    return !attribute->ns && xmlStrEqual(attribute->name, BAD_CAST "xmlns:xml");
}

std::string qualifiedNameOf(xmlNodePtr element) {
    std::string name;
    if (element->ns && element->ns->prefix) name = reinterpret_cast<const char*>(element->ns->prefix) + std::string(":");
    return name + reinterpret_cast<const char*>(element->name);
}

std::string namespaceNameFault(xmlNsPtr ns, const std::string& name, xmlNodePtr element, const char* kind) {
    if (xmlURIPtr uri = xmlParseURI(name.c_str())) {
        xmlFreeURI(uri);
    } else {
        return "the namespace name \"" + name + "\" is not a URI reference";
    }
    const std::string prefix = ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "";
    const bool xmlPrefix = ns->prefix && prefix == "xml";
    // A binding is refused when any of these holds. For example, the prefix "xml" bound to any
    // other name makes xmlPrefix differ from the name test, and so does the default namespace
    // bound to the XML namespace.
    const bool bound = (ns->prefix && name.empty()) || (ns->prefix && prefix == "xmlns") ||
                       xmlPrefix != (name == reinterpret_cast<const char*>(XML_XML_NAMESPACE)) ||
                       name == "http://www.w3.org/2000/xmlns/";
    if (!bound) return "";
    return std::string("the ") + kind + " \"" + (ns->prefix ? "xmlns:" + prefix : std::string("xmlns")) +
           "\" of the element \"" + qualifiedNameOf(element) + "\" binds " +
           (ns->prefix ? "\"" + prefix + "\"" : std::string("the default namespace")) + " to \"" + name +
           "\", which Java's parser does not read";
}

}  // namespace NORVO_LIB_NS
