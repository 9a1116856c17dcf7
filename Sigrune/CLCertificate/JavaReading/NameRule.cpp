/*
 * Checks the names of a document that libxml2 has parsed against XML 1.0's older name character
 * tables. It visits the names held in the tree, then those in the internal subset's declarations
 * and notations. Each name is decoded one character at a time and tested as a name start or a
 * later character. nameRefusal ties these together and stops at the first name holding a character
 * those tables leave out, describing it with its code point.
 */
#include "NameRule.h"

#include <libxml/chvalid.h>
#include <libxml/hash.h>
#include <libxml/xmlstring.h>

#include <cstdio>
#include <vector>

namespace NORVO_LIB_NS {

namespace {

// Uses the libxml2 tables that take a character by the older rules, not by the fifth edition's.
bool isLetter(char32_t c) { return xmlIsBaseCharQ(c) || xmlIsIdeographicQ(c); }

bool isNameStart(char32_t c) { return isLetter(c) || c == '_' || c == ':'; }

bool isNameCharacter(char32_t c) {
    return isNameStart(c) || xmlIsDigitQ(c) || c == '.' || c == '-' || xmlIsCombiningQ(c) || xmlIsExtenderQ(c);
}

// Walks an element declaration's content model: sequences and choices chain through c2, nested
// groups recurse through c1, and a single element particle ends its chain.
bool visitContent(xmlElementContentPtr content, xmlNodePtr node, const NameVisitor& visit) {
    for (; content; content = content->c2) {
        if (content->name && !visit(content->name, content->prefix, node)) return false;
        if (!visitContent(content->c1, node, visit)) return false;
        if (content->type == XML_ELEMENT_CONTENT_ELEMENT) break;
    }
    return true;
}

// Carries the visitor through xmlHashScan's untyped data. Once the visitor answers false, going
// stays false and every later notation is skipped.
struct NotationScan {
    const NameVisitor* visit;
    xmlNodePtr node;
    bool going = true;
};

void scanNotation(void* payload, void* data, const xmlChar*) {
    auto* scan = static_cast<NotationScan*>(data);
    const auto* notation = static_cast<xmlNotationPtr>(payload);
    if (scan->going && notation->name) scan->going = (*scan->visit)(notation->name, nullptr, scan->node);
}

}  // namespace

// A malformed UTF-8 sequence answers U+FFFD. For example, "1a" as a name answers U+0031, since a
// digit cannot start a name, while as a token it answers 0.
char32_t unreadNameCharacter(const xmlChar* name, bool token) {
    bool first = !token;
    for (const xmlChar* p = name; p && *p;) {
        int length = 4;
        const int c = xmlGetUTF8Char(p, &length);
        if (c < 0 || length <= 0) return 0xFFFD;
        const auto character = static_cast<char32_t>(c);
        if (first ? !isNameStart(character) : !isNameCharacter(character)) return character;
        first = false;
        p += length;
    }
    return 0;
}

// Walks depth-first with an explicit stack, so deep nesting cannot overflow the call stack.
bool forEachName(xmlDocPtr doc, const NameVisitor& visit) {
    std::vector<xmlNodePtr> pending;
    for (xmlNodePtr n = doc->children; n; n = n->next) pending.push_back(n);
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        switch (n->type) {
            case XML_ELEMENT_NODE:
                if (!visit(n->name, n->ns ? n->ns->prefix : nullptr, n)) return false;
                for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
                    if (ns->prefix && !visit(ns->prefix, nullptr, n)) return false;
                }
                for (xmlAttrPtr a = n->properties; a; a = a->next) {
                    if (!visit(a->name, a->ns ? a->ns->prefix : nullptr, n)) return false;
                }
                // Children are pushed last to first, so the first child is popped first and names
                // come in document order.
                for (xmlNodePtr c = n->last; c; c = c->prev) pending.push_back(c);
                break;
            case XML_PI_NODE:
            case XML_ENTITY_REF_NODE:
                if (!visit(n->name, nullptr, n)) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

bool forEachSubsetName(xmlDtdPtr subset, const NameVisitor& visit) {
    if (!subset) return true;
    // This node is handed to the visitor for the declaration's line.
    const auto node = reinterpret_cast<xmlNodePtr>(subset);
    if (subset->name && !visit(subset->name, nullptr, node)) return false;
    for (xmlNodePtr n = subset->children; n; n = n->next) {
        switch (n->type) {
            case XML_ENTITY_DECL:
                if (!visit(n->name, nullptr, n)) return false;
                break;
            case XML_ELEMENT_DECL: {
                const auto element = reinterpret_cast<xmlElementPtr>(n);
                if (!visit(element->name, element->prefix, n)) return false;
                if (!visitContent(element->content, n, visit)) return false;
                break;
            }
            case XML_ATTRIBUTE_DECL: {
                const auto attribute = reinterpret_cast<xmlAttributePtr>(n);
                // The declared element's name is visited without a prefix, and the attribute's
                // name with its prefix.
                if (!visit(attribute->elem, nullptr, n) || !visit(attribute->name, attribute->prefix, n)) return false;
                break;
            }
            default:
                break;
        }
    }
    NotationScan scan{&visit, node};
    // Notations are held in a hash table, not among the subset's children, so they come last and
    // in hash order.
    if (subset->notations) xmlHashScan(static_cast<xmlHashTablePtr>(subset->notations), scanNotation, &scan);
    return scan.going;
}

std::string nameRefusal(xmlDocPtr readOtherwise) {
    if (!readOtherwise) return "";
    std::string found;
    const NameVisitor check = [&](const xmlChar* name, const xmlChar* prefix, xmlNodePtr) {
        // The prefix is checked before the local part, and the message quotes both as
        // "prefix:name".
        for (const xmlChar* part : {prefix, name}) {
            const char32_t c = part ? unreadNameCharacter(part) : 0;
            if (!c) continue;
            std::string quoted = prefix ? std::string(reinterpret_cast<const char*>(prefix)) + ":" : "";
            quoted += reinterpret_cast<const char*>(name);
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            found = "the name \"" + quoted + "\" holds " + code + ", which Java's parser does not read in a name";
            return false;
        }
        return true;
    };
    // The subset is visited only when the tree walk was not stopped, so found describes the first
    // name that failed.
    if (forEachName(readOtherwise, check)) forEachSubsetName(readOtherwise->intSubset, check);
    return found;
}

}  // namespace NORVO_LIB_NS
