#pragma once
// Namespace names without a scheme (`xmlns:p="x"`). libxml2's canonical XML stops at one declared
// on any element of the document; Java's refuses one declared on an element it writes (the signed
// element and those inside it) and writes one declared around it as it stands. Those declared
// elsewhere are set aside while signing and put back before saving; the others are refused.

#include <libxml/tree.h>
#include <libxml/uri.h>

#include <string>
#include <utility>
#include <vector>

#include "CLCLibrary.h"
#include "EntityReferences.h"

namespace NORVO_LIB_NS {

class RelativeNamespaces {
public:
    RelativeNamespaces() = default;
    RelativeNamespaces(const RelativeNamespaces&) = delete;
    RelativeNamespaces& operator=(const RelativeNamespaces&) = delete;
    ~RelativeNamespaces() { putBack(); }

    // Why the document cannot be signed, or "" with the declarations outside set aside.
    std::string setAside(xmlNodePtr root, xmlNodePtr signedElement) {
        std::vector<xmlNodePtr> pending{root};
        while (!pending.empty()) {
            xmlNodePtr element = pending.back();
            pending.pop_back();
            for (xmlNodePtr c = element->children; c; c = c->next) {
                if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
            }
            std::vector<xmlNsPtr> all, kept;
            for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) {
                all.push_back(ns);
                if (!readAsRelative(ns->href)) {
                    kept.push_back(ns);
                    continue;
                }
                const bool inside = isWithin(element, signedElement);
                if (inside || isWithin(signedElement, element)) {
                    const std::string where = "\"" + text(ns->href) + "\" (" +
                                              (ns->prefix ? "xmlns:" + text(ns->prefix) : std::string("xmlns")) +
                                              " on " + text(element->name) + ")";
                    if (inside && javaReadsAsRelative(ns->href))
                        return "a relative namespace name in the signed element: " + where +
                               ", which Java's canonical XML refuses";
                    return "a namespace name that the XML library's canonical XML refuses as relative, in or around "
                           "the signed element: " + where;
                }
            }
            if (kept.size() == all.size()) continue;
            relink(element, kept);
            set_.emplace_back(element, std::move(all));
        }
        return "";
    }

    void putBack() {
        for (auto& [element, all] : set_) relink(element, all);
        set_.clear();
    }

private:
    static std::string text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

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

    std::vector<std::pair<xmlNodePtr, std::vector<xmlNsPtr>>> set_;
};

}  // namespace NORVO_LIB_NS
