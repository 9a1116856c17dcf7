#include "SubsetRules.h"

#include <libxml/hash.h>
#include <libxml/uri.h>
#include <libxml/valid.h>

#include <climits>
#include <string>
#include <vector>

#include "CLCSignature.h"
#include "CheckedOutput.h"
#include "SecureReading.h"
#include "XmlNamespace.h"

namespace NORVO_LIB_NS {

namespace {

// The internal subset as the signed file gets it (the same writer, the document's encoding), read
// back alone: false when it does not read. libxml2 writes an attribute default back as it holds
// it, a "<" from "&lt;" or "&#60;" bare.
bool internalSubsetReadsBack(xmlDocPtr doc, xmlDtdPtr subset) {
    std::string written;
    const char* encoding = reinterpret_cast<const char*>(doc->encoding);
    CheckedOutput checked(encoding);
    xmlOutputBufferPtr out = documentOutput(checked, appendTo, nullptr, &written);
    if (!out) return false;
    // The declaration as the save writes it.
    std::string declaration = "<?xml version=\"";
    declaration += doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0";
    declaration += "\"";
    if (encoding) declaration += std::string(" encoding=\"") + encoding + "\"";
    if (doc->standalone == 1) declaration += " standalone=\"yes\"";
    if (doc->standalone == 0) declaration += " standalone=\"no\"";
    xmlOutputBufferWriteString(out, (declaration + "?>\n").c_str());
    xmlNodeDumpOutput(out, doc, reinterpret_cast<xmlNodePtr>(subset), 0, 0, encoding);
    if (xmlOutputBufferClose(out) < 0 || written.size() > static_cast<std::size_t>(INT_MAX)) return false;

    Reading reading;
    reading.stopAfterSubset = true;
    xmlDocPtr back = readSecurely(reading, [&](xmlParserCtxtPtr ctxt) {
        return xmlCtxtReadMemory(ctxt, written.data(), static_cast<int>(written.size()),
                                 reinterpret_cast<const char*>(doc->URL), nullptr, CLCSignature::kParseOptions);
    });
    if (back) xmlFreeDoc(back);
    return reading.subsetRead;
}

// True when the subset declares an attribute of an element named as one of the signature's: the
// signature is added after reading, so a reader that applies the default sees another signature.
bool declaresSignatureAttributes(xmlDtdPtr subset) {
    const std::string prefix = std::string(CLCSignature::kSignaturePrefix) + ":";
    for (xmlNodePtr n = subset->children; n; n = n->next) {
        if (n->type != XML_ATTRIBUTE_DECL) continue;
        const xmlChar* element = reinterpret_cast<xmlAttributePtr>(n)->elem;
        if (element && xmlStrncmp(element, BAD_CAST prefix.c_str(), static_cast<int>(prefix.size())) == 0) return true;
    }
    return false;
}

// True when the subset holds comments or processing instructions and nothing that libxml2's
// writer takes for a subset: it would write the document type alone, and they would be lost.
bool holdsOnlyWhatIsNotWritten(xmlDtdPtr subset) {
    if (subset->entities || subset->elements || subset->attributes || subset->notations || subset->pentities)
        return false;
    for (xmlNodePtr n = subset->children; n; n = n->next) {
        if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) return true;
    }
    return false;
}

bool isNamespaceDeclaration(const xmlAttribute* declaration) {
    return (!declaration->prefix && xmlStrEqual(declaration->name, BAD_CAST "xmlns")) ||
           xmlStrEqual(declaration->prefix, BAD_CAST "xmlns");
}

std::string text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

bool isNcName(const std::string& name) { return !name.empty() && name.find(':') == std::string::npos; }

// An unprefixed attribute's name as libxml2 holds it that Java's parser reads in a start tag: a
// name without a colon, or one whose only colon is its first character (`:a`).
bool readsInStartTag(const std::string& name) { return isNcName(name[0] == ':' ? name.substr(1) : name) || name == ":"; }

std::string unqualified(const std::string& name, xmlNodePtr element) {
    return "a default attribute's name is no qualified name: \"" + name + "\" of the element \"" +
           qualifiedNameOf(element) + "\", which Java's parser reads only as a default";
}

// Why Java's parser does not read the namespace declaration `ns` of `element`, or "". A name
// holding a reference is checked as Java reads it while signing (SetAside.h).
std::string declarationFault(xmlNsPtr ns, xmlNodePtr element) {
    const std::string prefix = text(ns->prefix);
    const std::string name = ns->prefix ? "xmlns:" + prefix : "xmlns";
    if (ns->prefix && !isNcName(prefix)) return unqualified(name, element);
    if (ns->href && xmlStrchr(ns->href, '&')) return "";
    return namespaceNameFault(ns, text(ns->href), element, "default attribute");
}

// An attribute an element takes by default, which libxml2 does not check as one in a start tag:
// a namespace declaration that is no URI reference or binds what Java's parser refuses, or a name
// that is no qualified name (Java's parser reads it as a default only, and the signed file
// writes defaults out). A start tag's own are refused while reading, so any such in the tree is
// a default. "" when there is none.
std::string defaultedAttributeFault(xmlDocPtr doc, xmlDtdPtr subset) {
    bool declared = false;
    for (xmlNodePtr n = subset->children; n && !declared; n = n->next) {
        if (n->type != XML_ATTRIBUTE_DECL) continue;
        auto* declaration = reinterpret_cast<xmlAttributePtr>(n);
        // libxml2 holds a name it cannot split ("a:") whole, without a prefix.
        declared = declaration->defaultValue &&
                   (isNamespaceDeclaration(declaration) ||
                    !(declaration->prefix ? isNcName : readsInStartTag)(text(declaration->name)));
    }
    if (!declared) return "";
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            if (std::string fault = declarationFault(ns, n); !fault.empty()) return fault;
        }
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            if (!(a->ns ? isNcName : readsInStartTag)(text(a->name)))
                return unqualified(a->ns && a->ns->prefix ? text(a->ns->prefix) + ":" + text(a->name) : text(a->name), n);
        }
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
        }
    }
    return "";
}

// Text of the subset where no character reference can stand: names, comments, processing
// instructions and system literals. A parameter entity's replacement text puts there what a
// character reference spelled (`<!ENTITY % c "<!--&#216;-->">%c;`), which the document's
// encoding may lack. Calls `look` with each until it answers true; true then.
template <typename Look>
bool unreferencedText(xmlDtdPtr subset, Look look) {
    auto content = [&](auto self, xmlElementContentPtr c) -> bool {
        return c && (look(c->name) || look(c->prefix) || self(self, c->c1) || self(self, c->c2));
    };
    for (xmlNodePtr n = subset->children; n; n = n->next) {
        bool found = false;
        switch (n->type) {
            case XML_COMMENT_NODE:
                found = look(n->content);
                break;
            case XML_PI_NODE:
                found = look(n->name) || look(n->content);
                break;
            case XML_ELEMENT_DECL: {
                auto* e = reinterpret_cast<xmlElementPtr>(n);
                found = look(e->name) || look(e->prefix) || content(content, e->content);
                break;
            }
            case XML_ATTRIBUTE_DECL: {
                auto* a = reinterpret_cast<xmlAttributePtr>(n);
                found = look(a->elem) || look(a->name) || look(a->prefix);
                for (xmlEnumerationPtr v = a->tree; v && !found; v = v->next) found = look(v->name);
                break;
            }
            case XML_ENTITY_DECL: {
                auto* e = reinterpret_cast<xmlEntityPtr>(n);
                found = look(e->name) || look(e->SystemID) || look(e->content && e->etype ==
                        XML_EXTERNAL_GENERAL_UNPARSED_ENTITY ? e->content : nullptr);
                break;
            }
            default:
                break;
        }
        if (found) return true;
    }
    bool found = false;
    if (subset->notations) {
        struct Scan {
            Look* look;
            bool* found;
        } scan{&look, &found};
        xmlHashScan(static_cast<xmlHashTablePtr>(subset->notations),
                    [](void* payload, void* data, const xmlChar*) {
                        auto* notation = static_cast<xmlNotationPtr>(payload);
                        auto* sc = static_cast<Scan*>(data);
                        if (!*sc->found) *sc->found = (*sc->look)(notation->name) || (*sc->look)(notation->SystemID);
                    },
                    &scan);
    }
    return found;
}

// Whether a subset that declares parameter entities holds, where no reference can stand, a
// character the document's encoding cannot write. (Without them, such a character was read from
// the file: CheckedOutput says where it does not read back.)
bool holdsUnwritable(xmlDocPtr doc, xmlDtdPtr subset) {
    const char* encoding = reinterpret_cast<const char*>(doc->encoding);
    if (!subset->pentities || !encoding || xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") == 0) return false;
    // Only a character beyond ASCII may be missing; most subsets hold none.
    bool beyondAscii = false;
    unreferencedText(subset, [&](const xmlChar* text) {
        for (const xmlChar* c = text; c && *c && !beyondAscii; ++c) beyondAscii = *c >= 0x80;
        return beyondAscii;
    });
    if (!beyondAscii) return false;
    CheckedOutput checked(encoding);
    if (!checked.found()) return false;
    return unreferencedText(subset, [&](const xmlChar* text) {
        return text && checked.firstUnwritable(reinterpret_cast<const char*>(text)) != std::string::npos;
    });
}

}  // namespace

const char* internalSubsetFault(xmlDocPtr doc) {
    xmlDtdPtr subset = xmlGetIntSubset(doc);
    if (!subset) return nullptr;
    if (holdsOnlyWhatIsNotWritten(subset))
        return "the internal subset holds only comments and processing instructions, which the signed file "
               "would not keep";
    thread_local std::string defaultFault;
    defaultFault = defaultedAttributeFault(doc, subset);
    if (!defaultFault.empty()) return defaultFault.c_str();
    if (declaresSignatureAttributes(subset))
        return "the internal subset declares attributes of the signature's elements";
    if (holdsUnwritable(doc, subset))
        return "the internal subset holds, in a comment, a processing instruction, a name or a system literal, a "
               "character that the document's encoding cannot write";
    if (!internalSubsetReadsBack(doc, subset)) return "the internal subset would be written unreadable";
    return nullptr;
}

}  // namespace NORVO_LIB_NS
