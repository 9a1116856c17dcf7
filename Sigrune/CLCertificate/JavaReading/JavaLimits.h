#pragma once
// The limits of Java's parser (JDK 17's jdk.xml.* defaults), counted as it counts them with the
// verifier's settings, so that a document it reads is never refused.

#include <libxml/parser.h>

#include <cstdint>
#include <cstring>
#include <map>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class JavaLimits {
public:
    enum Kind { kNameLength, kAttributes, kExpansions, kEntitySize, kParameterEntitySize, kNone };

    // The table: what each limit bounds, and its value.
    struct Limit {
        Kind kind;
        std::uint64_t max;
        const char* refusal;
    };
    static const Limit kLimits[kNone];
    static constexpr int kMaxName = 1000;
    static constexpr int kMaxAttributes = 10000;

    // An element's start as libxml2's SAX2 hook gets it: the names of its parts (prefix and local
    // part each), its attributes, the xmlns ones among them, and the entity references in their
    // values. Java does not count defaulted attributes, but the signed file writes them out, so
    // they count. References count only in the document's own elements, not in those of an
    // entity referred to in text.
    bool startElement(xmlParserCtxtPtr ctxt, const xmlChar* localname, const xmlChar* prefix, int nbNamespaces,
                      const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
        // A plain element costs a look at its names' lengths in bytes: a name of no more bytes
        // than the limit has no more characters.
        bool plain = !generalEntities_ && nbNamespaces + nbAttributes <= kMaxAttributes && !longer(localname) &&
                     !longer(prefix);
        for (int i = 0; plain && i < nbNamespaces; ++i) plain = !longer(namespaces[2 * i]);
        for (int i = 0; plain && i < nbAttributes; ++i) plain = !longer(attributes[5 * i]) && !longer(attributes[5 * i + 1]);
        return plain || counted(ctxt, localname, prefix, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
    }
    // A name part in the document: a processing instruction's target, an entity reference in text.
    bool name(const xmlChar* name);
    // An entity declared; a parameter entity's value is bounded. libxml2 looks a declared internal
    // parameter entity up once, which is no reference.
    bool entityDeclared(int type, const xmlChar* content);
    // A parameter entity looked up: a reference in the internal subset.
    bool parameterEntityLookedUp();
    // The names of the internal subset, each counted whole (a qualified name too), and the
    // references in attributes' defaults, counted once.
    bool subset(xmlDocPtr doc, xmlDtdPtr subset);

    bool exceeded() const { return exceeded_ != kNone; }
    // The refusal of the first limit exceeded, or nullptr.
    const char* refusal() const;

private:
    static bool longer(const xmlChar* name) {
        return name && strnlen(reinterpret_cast<const char*>(name), kMaxName + 1) > static_cast<std::size_t>(kMaxName);
    }
    bool counted(xmlParserCtxtPtr ctxt, const xmlChar* localname, const xmlChar* prefix, int nbNamespaces,
                 const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes);
    struct Cost {
        std::uint64_t expansions = 0;
        std::uint64_t characters = 0;
    };
    bool exceed(Kind kind);
    bool attributeValue(xmlDocPtr doc, const xmlChar* value, const xmlChar* end);
    Cost costOf(xmlDocPtr doc, xmlEntityPtr entity, int depth);

    Kind exceeded_ = kNone;
    bool generalEntities_ = false;  // the document declares one
    bool declaredParameter_ = false;
    std::uint64_t expansions_ = 0;
    std::uint64_t characters_ = 0;
    std::map<xmlEntityPtr, Cost> costs_;
};

}  // namespace NORVO_LIB_NS
