#pragma once

#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <cstring>
#include <string>
#include <vector>

#include "CLCLibrary.h"
#include "EntityRules.h"

namespace NORVO_LIB_NS {

// An attribute's value as XML 1.0 normalises it: character references replaced, an entity's
// replacement text read in turn (its white space becomes spaces), and for every declared type but
// CDATA spaces trimmed and collapsed. libxml2 normalises only what a start tag spells out, and
// canonicalises a value with its entity references as it holds them; Java reads it normalised.
class AttributeValues {
public:
    explicit AttributeValues(xmlDocPtr doc) : doc_(doc), subset_(xmlGetIntSubset(doc)) {}

    // Writes every attribute of `element` and the elements inside it, and the xml: attributes of
    // the elements around it (canonical XML gives them to `element`), with its normalised value,
    // where that differs from what libxml2 holds. False when an entity cannot be read here.
    bool normalise(xmlNodePtr element) {
        // Without a subset no attribute has a type or refers to an entity.
        if (!subset_ || (!subset_->attributes && !subset_->entities)) return true;
        for (xmlNodePtr n = element->parent; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (a->ns && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) && !normalise(n, a)) return false;
            }
        }
        std::vector<xmlNodePtr> pending{element};
        while (!pending.empty()) {
            xmlNodePtr n = pending.back();
            pending.pop_back();
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (!normalise(n, a)) return false;
            }
            for (xmlNodePtr c = n->children; c; c = c->next) {
                if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
            }
        }
        return true;
    }

    // The value of `attribute` of `element` as Java reads it. False when an entity cannot be read here.
    bool read(xmlNodePtr element, xmlAttrPtr attribute, std::string& value) const {
        value.clear();
        for (xmlNodePtr c = attribute->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE) {
                // The parser has replaced its references and made its white space spaces.
                if (c->content) value += reinterpret_cast<const char*>(c->content);
            } else if (c->type == XML_ENTITY_REF_NODE) {
                if (!replacement(c->name, 0, value)) return false;
            } else {
                return false;
            }
        }
        if (!isCdata(element, attribute)) value = collapsed(value);
        return true;
    }

    // A namespace name as Java reads it, from the text libxml2 holds for it: "&#38;" for each "&",
    // and "&name;" for each reference to a declared entity, whose replacement text Java reads in
    // turn. False when an entity cannot be read here.
    bool namespaceName(const xmlChar* held, std::string& value) const {
        value.clear();
        for (const char* p = reinterpret_cast<const char*>(held); p && *p;) {
            if (*p != '&') {
                value += *p++;
                continue;
            }
            const char* end = std::strchr(p, ';');
            if (!end) return false;
            const std::string reference(p + 1, end);
            if (reference == "#38") value += '&';
            else if (!replacement(BAD_CAST reference.c_str(), 0, value)) return false;
            p = end + 1;
        }
        return true;
    }

    // Whether the internal subset declares `attribute` of `element` an ID.
    bool declaredId(xmlNodePtr element, xmlAttrPtr attribute) const {
        const xmlAttributePtr declaration = declarationOf(element, attribute);
        return declaration && declaration->atype == XML_ATTRIBUTE_ID;
    }

private:
    static constexpr int kMaxDepth = 40;

    bool normalise(xmlNodePtr element, xmlAttrPtr attribute) {
        bool hasReference = false;
        for (xmlNodePtr c = attribute->children; c; c = c->next) hasReference |= c->type != XML_TEXT_NODE;
        if (!hasReference && isCdata(element, attribute)) return true;
        std::string value;
        if (!read(element, attribute, value)) return false;
        if (!hasReference) {
            xmlChar* held = xmlNodeListGetString(doc_, attribute->children, 0);
            const bool same = held && value == reinterpret_cast<const char*>(held);
            xmlFree(held);
            if (same) return true;
        }
        return xmlSetNsProp(element, attribute->ns, attribute->name, BAD_CAST value.c_str()) != nullptr;
    }

    bool isCdata(xmlNodePtr element, xmlAttrPtr attribute) const {
        const xmlAttributePtr declaration = declarationOf(element, attribute);
        return !declaration || declaration->atype == XML_ATTRIBUTE_CDATA;
    }

    xmlAttributePtr declarationOf(xmlNodePtr element, xmlAttrPtr attribute) const {
        if (!subset_ || !subset_->attributes) return nullptr;
        std::string qname;
        if (element->ns && element->ns->prefix) qname = std::string(reinterpret_cast<const char*>(element->ns->prefix)) + ":";
        qname += reinterpret_cast<const char*>(element->name);
        const xmlChar* prefix = attribute->ns ? attribute->ns->prefix : nullptr;
        return xmlGetDtdQAttrDesc(subset_, BAD_CAST qname.c_str(), attribute->name, prefix);
    }

    // Appends the normalised replacement text of the entity `name`.
    bool replacement(const xmlChar* name, int depth, std::string& value) const {
        // A redeclaration never changes a predefined entity.
        xmlEntityPtr entity = xmlGetPredefinedEntity(name);
        if (!entity) entity = xmlGetDocEntity(doc_, name);
        // Java's parser reads an undeclared one as nothing where it reads it at all.
        if (!entity && depth > 0 && EntityRules::readsUndeclared(doc_)) return true;
        if (!entity || !entity->content || depth > kMaxDepth) return false;
        if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            value += reinterpret_cast<const char*>(entity->content);
            return true;
        }
        if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) return false;
        const char* p = reinterpret_cast<const char*>(entity->content);
        while (*p) {
            if (*p == '&') {
                const char* end = std::strchr(p, ';');
                if (!end) return false;
                const std::string reference(p + 1, end);
                if (reference.size() > 1 && reference[0] == '#') {
                    const bool hex = reference[1] == 'x';
                    const std::string digits = reference.substr(hex ? 2 : 1);
                    if (digits.empty() || digits.size() > 8 ||
                        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
                        return false;
                    const unsigned long c = std::stoul(digits, nullptr, hex ? 16 : 10);
                    xmlChar bytes[8];
                    const int n = c <= 0x10FFFF ? xmlCopyCharMultiByte(bytes, static_cast<int>(c)) : 0;
                    if (n <= 0) return false;
                    value.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
                } else if (!replacement(BAD_CAST reference.c_str(), depth + 1, value)) {
                    return false;
                }
                p = end + 1;
            } else {
                // Java's parser reads a carriage return and a line feed after it in the
                // replacement text as one line end.
                if (*p == '\r' && p[1] == '\n') ++p;
                value += *p == '\t' || *p == '\n' || *p == '\r' ? ' ' : *p;
                ++p;
            }
        }
        return true;
    }

    static std::string collapsed(const std::string& value) {
        std::string out;
        for (char c : value) {
            if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += c;
        }
        if (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    xmlDocPtr doc_;
    xmlDtdPtr subset_;
};

}  // namespace NORVO_LIB_NS
