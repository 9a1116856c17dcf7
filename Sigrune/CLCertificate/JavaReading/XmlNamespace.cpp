#include "XmlNamespace.h"

#include <libxml/tree.h>

#include <cstring>
#include <string_view>

namespace NORVO_LIB_NS {

namespace {

constexpr std::string_view kDeclaration = "xmlns:xml";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when the start tag `tag` (from its "<") has an attribute named `name`. libxml2 has
// read the tag as well-formed: no "<" in it but the first, every value quoted.
bool hasAttribute(std::string_view tag, std::string_view name) {
    std::size_t i = 1;
    while (i < tag.size() && !isBlank(tag[i])) ++i;
    while (true) {
        while (i < tag.size() && isBlank(tag[i])) ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') return false;
        const std::size_t start = i;
        while (i < tag.size() && tag[i] != '=' && !isBlank(tag[i])) ++i;
        const std::string_view attribute = tag.substr(start, i - start);
        while (i < tag.size() && tag[i] != '"' && tag[i] != '\'') ++i;
        if (i >= tag.size()) return false;
        const std::size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos) return false;
        if (attribute == name) return true;
        i = close + 1;
    }
}

}  // namespace

void keepXmlNamespaceDeclaration(xmlParserCtxtPtr ctxt) {
    // The parser stands at the end of the tag it has just read, in its UTF-8 text.
    xmlParserInputPtr input = ctxt->input;
    xmlNodePtr element = ctxt->node;
    if (!input || !input->base || !input->cur || !element || element->type != XML_ELEMENT_NODE) return;
    const std::size_t before = static_cast<std::size_t>(input->cur - input->base);
    const void* start = ::memrchr(input->base, '<', before);
    if (!start) return;
    const std::string_view tag(static_cast<const char*>(start),
                               static_cast<std::size_t>(reinterpret_cast<const char*>(input->cur) -
                                                        static_cast<const char*>(start)));
    if (tag.find(kDeclaration) == std::string_view::npos || !hasAttribute(tag, kDeclaration)) return;
    xmlNewProp(element, BAD_CAST "xmlns:xml", XML_XML_NAMESPACE);
}

bool isXmlNamespaceDeclaration(xmlAttrPtr attribute) {
    return !attribute->ns && xmlStrEqual(attribute->name, BAD_CAST "xmlns:xml");
}

}  // namespace NORVO_LIB_NS
