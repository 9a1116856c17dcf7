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

#include <libxml/tree.h>
#include <libxml/uri.h>

#include <string>
#include <utility>
#include <vector>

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
        for (const Place& p : set_) xmlFreeNode(p.node);
        for (auto& [element, all] : namespaces_) {
            for (xmlNsPtr ns : all) {
                if (readAsRelative(ns->href)) xmlFreeNs(ns);
            }
        }
    }

    // Why the document cannot be signed, or "" with all of the above set aside.
    std::string setAside(xmlNodePtr root, xmlNodePtr signedElement) {
        std::vector<xmlNodePtr> found, declarations;
        std::vector<std::pair<xmlNodePtr, std::vector<xmlNsPtr>>> namespaces;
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
                if (std::string fault = relativeNamespaces(n, signedElement, namespaces); !fault.empty()) return fault;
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
        for (auto& [element, all] : namespaces_) {
            std::vector<xmlNsPtr> kept;
            for (xmlNsPtr ns : all) {
                if (!readAsRelative(ns->href)) kept.push_back(ns);
            }
            relink(element, kept);
        }
        return "";
    }

    void putBack() {
        for (auto it = set_.rbegin(); it != set_.rend(); ++it) {
            if (it->next) xmlAddPrevSibling(it->next, it->node);
            else xmlAddChild(it->parent, it->node);
        }
        set_.clear();
        for (auto& [element, all] : namespaces_) relink(element, all);
        namespaces_.clear();
    }

private:
    struct Place {
        xmlNodePtr node;
        xmlNodePtr parent;
        xmlNodePtr next;
    };

    static std::string text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

    // Adds the element's declarations to `namespaces` where one is to be set aside; why it cannot
    // be, or "".
    static std::string relativeNamespaces(xmlNodePtr element, xmlNodePtr signedElement,
                                          std::vector<std::pair<xmlNodePtr, std::vector<xmlNsPtr>>>& namespaces) {
        std::vector<xmlNsPtr> all;
        bool relative = false;
        for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) {
            all.push_back(ns);
            if (!readAsRelative(ns->href)) continue;
            relative = true;
            const bool inside = isWithin(element, signedElement);
            if (!inside && !isWithin(signedElement, element)) continue;
            const std::string where = "\"" + text(ns->href) + "\" (" +
                                      (ns->prefix ? "xmlns:" + text(ns->prefix) : std::string("xmlns")) + " on " +
                                      text(element->name) + ")";
            if (inside && javaReadsAsRelative(ns->href))
                return "a relative namespace name in the signed element: " + where + ", which Java's canonical XML refuses";
            return "a namespace name that the XML library's canonical XML refuses as relative, in or around the signed "
                   "element: " + where;
        }
        if (relative) namespaces.emplace_back(element, std::move(all));
        return "";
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
    static bool javaReadsAsRelative(const xmlChar* href) {
        const std::string name = text(href);
        const std::size_t colon = name.find(':');
        return !name.empty() && (colon == std::string::npos || colon == 0);
    }

    std::vector<Place> set_;
    std::vector<std::pair<xmlNodePtr, std::vector<xmlNsPtr>>> namespaces_;
};

}  // namespace NORVO_LIB_NS
