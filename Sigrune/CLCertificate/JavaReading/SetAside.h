#pragma once
// What canonical XML cannot read, or reads otherwise than Java's, set aside while signing and put
// back before saving:
//
//   entity references             kept as written (never expanded), but canonicalisation cannot
//                                 read them: those outside the signed element; one inside it is
//                                 refused
//   declarations of the prefix    kept as attributes (XmlNamespace.h), which canonical XML leaves
//   xml                           out
//   namespace names without a     libxml2's canonical XML stops at one declared on any element of
//   scheme (`xmlns:p="x"`)        the document; Java's refuses one declared in the signed element
//                                 and writes one declared around it unchecked: those elsewhere;
//                                 the others are refused
//   namespace names holding a     libxml2 keeps the reference's text (`urn:a&#38;b`, `urn:&e;`),
//   reference                     which its canonical XML writes as it stands; Java reads the
//                                 character and the entity's text: the name as Java reads it,
//                                 escaped as canonical XML escapes it, stands in while signing

#include <libxml/tree.h>
#include <libxml/uri.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AttributeValues.h"
#include "CLCLibrary.h"
#include "XmlNamespace.h"

namespace NORVO_LIB_NS {

inline bool isWithin(xmlNodePtr node, xmlNodePtr ancestor) {
    for (xmlNodePtr n = node; n; n = n->parent) {
        if (n == ancestor) return true;
    }
    return false;
}

class SetAside {
public:
    SetAside() = default;
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    // What was not put back (putBack() comes before the document is freed) is freed with it.
    ~SetAside() {
        restoreNames();
        for (const Place& p : set_) xmlFreeNode(p.node);
        for (const Unlinked& u : namespaces_) {
            for (xmlNsPtr ns : u.all) {
                if (std::find(u.kept.begin(), u.kept.end(), ns) == u.kept.end()) xmlFreeNs(ns);
            }
        }
    }

    // Why the document cannot be signed, or "" with all of the above set aside.
    std::string setAside(xmlNodePtr root, xmlNodePtr signedElement) {
        std::vector<xmlNodePtr> found, declarations;
        std::vector<Unlinked> namespaces;
        const AttributeValues values(root->doc);
        std::vector<xmlNodePtr> pending{root};
        while (!pending.empty()) {
            xmlNodePtr n = pending.back();
            pending.pop_back();
            if (n->type == XML_ENTITY_REF_NODE) {
                if (isWithin(n, signedElement)) return "the element to sign holds an entity reference";
                found.push_back(n);
                continue;
            }
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (isXmlNamespaceDeclaration(a)) declarations.push_back(reinterpret_cast<xmlNodePtr>(a));
            }
            if (n->nsDef) {
                if (std::string fault = namespaceNames(n, signedElement, values, namespaces); !fault.empty()) {
                    restoreNames();
                    return fault;
                }
            }
            for (xmlNodePtr c = n->children; c; c = c->next) {
                if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE) pending.push_back(c);
            }
        }
        found.insert(found.end(), declarations.begin(), declarations.end());
        for (xmlNodePtr n : found) {
            set_.push_back({n, n->parent, n->next});
            xmlUnlinkNode(n);
        }
        namespaces_ = std::move(namespaces);
        for (const Unlinked& u : namespaces_) relink(u.element, u.kept);
        return "";
    }

    void putBack() {
        for (auto it = set_.rbegin(); it != set_.rend(); ++it) {
            if (it->next) xmlAddPrevSibling(it->next, it->node);
            else xmlAddChild(it->parent, it->node);
        }
        set_.clear();
        for (const Unlinked& u : namespaces_) relink(u.element, u.all);
        namespaces_.clear();
        restoreNames();
    }

private:
    struct Place {
        xmlNodePtr node;
        xmlNodePtr parent;
        xmlNodePtr next;
    };
    // An element's declarations, and those left linked while signing.
    struct Unlinked {
        xmlNodePtr element;
        std::vector<xmlNsPtr> all, kept;
    };
    struct Renamed {
        xmlNsPtr ns;
        const xmlChar* held;  // libxml2's own text of the name
    };

    static std::string text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

    // A namespace name as canonical XML writes an attribute's value.
    static std::string escaped(const std::string& name) {
        std::string out;
        for (char c : name) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '"': out += "&quot;"; break;
                case '\t': out += "&#x9;"; break;
                case '\n': out += "&#xA;"; break;
                case '\r': out += "&#xD;"; break;
                default: out += c;
            }
        }
        return out;
    }

    // The element's namespace names as Java reads them, where a reference makes them differ from
    // what libxml2 holds, and its declarations to set aside (added to `namespaces`); why it cannot
    // be signed, or "".
    std::string namespaceNames(xmlNodePtr element, xmlNodePtr signedElement, const AttributeValues& values,
                               std::vector<Unlinked>& namespaces) {
        Unlinked unlinked{element, {}, {}};
        for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) {
            unlinked.all.push_back(ns);
            std::string name = text(ns->href);
            if (name.find('&') != std::string::npos) {
                // libxml2 checked the reference's text: the name is checked as Java reads it.
                if (!values.namespaceName(ns->href, name))
                    return "the namespace name \"" + text(ns->href) + "\" refers to an entity that cannot be read";
                if (std::string fault = namespaceNameFault(ns, name, element, "declaration"); !fault.empty()) return fault;
                renamed_.push_back({ns, ns->href});
                ns->href = xmlStrdup(BAD_CAST escaped(name).c_str());
            }
            if (!readAsRelative(ns->href)) {
                unlinked.kept.push_back(ns);
                continue;
            }
            const bool inside = isWithin(element, signedElement);
            if (!inside && !isWithin(signedElement, element)) continue;
            const std::string where = "\"" + name + "\" (" +
                                      (ns->prefix ? "xmlns:" + text(ns->prefix) : std::string("xmlns")) + " on " +
                                      text(element->name) + ")";
            if (inside && javaReadsAsRelative(name))
                return "a relative namespace name in the signed element: " + where + ", which Java's canonical XML refuses";
            return "a namespace name that the XML library's canonical XML refuses as relative, in or around the signed "
                   "element: " + where;
        }
        if (unlinked.kept.size() < unlinked.all.size()) namespaces.push_back(std::move(unlinked));
        return "";
    }

    // Gives the namespace names that stood in while signing their own text back.
    void restoreNames() {
        for (auto it = renamed_.rbegin(); it != renamed_.rend(); ++it) {
            xmlFree(const_cast<xmlChar*>(it->ns->href));
            it->ns->href = it->held;
        }
        renamed_.clear();
    }

    static void relink(xmlNodePtr element, const std::vector<xmlNsPtr>& list) {
        element->nsDef = list.empty() ? nullptr : list.front();
        for (std::size_t i = 0; i < list.size(); ++i) list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
    }

    // As libxml2's canonical XML reads it: a name that is not empty and has no scheme.
    static bool readAsRelative(const xmlChar* href) {
        if (!href || !*href) return false;
        xmlURIPtr uri = xmlParseURI(reinterpret_cast<const char*>(href));
        const bool relative = !uri || !uri->scheme || !*uri->scheme;
        if (uri) xmlFreeURI(uri);
        return relative;
    }

    // As Java's canonical XML reads it: a name that is not empty and has no ":" after its start.
    static bool javaReadsAsRelative(const std::string& name) {
        const std::size_t colon = name.find(':');
        return !name.empty() && (colon == std::string::npos || colon == 0);
    }

    std::vector<Place> set_;
    std::vector<Unlinked> namespaces_;
    std::vector<Renamed> renamed_;
};

}  // namespace NORVO_LIB_NS
