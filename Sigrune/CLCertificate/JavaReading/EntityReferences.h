#pragma once

#include <libxml/tree.h>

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

// Entity references are kept as written (never expanded), but canonicalisation cannot read
// them: those outside the signed element are set aside while signing and put back before saving.
// So are the declarations of the prefix xml kept as attributes (XmlNamespace.h), which
// canonical XML leaves out.
class EntityReferences {
public:
    EntityReferences() = default;
    EntityReferences(const EntityReferences&) = delete;
    EntityReferences& operator=(const EntityReferences&) = delete;
    ~EntityReferences() {
        for (const Place& p : set_) xmlFreeNode(p.node);
    }

    // False when the signed element holds one.
    bool setAside(xmlNodePtr root, xmlNodePtr signedElement) {
        std::vector<xmlNodePtr> found, declarations;
        std::vector<xmlNodePtr> pending{root};
        while (!pending.empty()) {
            xmlNodePtr n = pending.back();
            pending.pop_back();
            if (n->type == XML_ENTITY_REF_NODE) {
                found.push_back(n);
                continue;
            }
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (isXmlNamespaceDeclaration(a)) declarations.push_back(reinterpret_cast<xmlNodePtr>(a));
            }
            for (xmlNodePtr c = n->children; c; c = c->next) {
                if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE) pending.push_back(c);
            }
        }
        for (xmlNodePtr n : found) {
            if (isWithin(n, signedElement)) return false;
        }
        found.insert(found.end(), declarations.begin(), declarations.end());
        for (xmlNodePtr n : found) {
            set_.push_back({n, n->parent, n->next});
            xmlUnlinkNode(n);
        }
        return true;
    }

    void putBack() {
        for (auto it = set_.rbegin(); it != set_.rend(); ++it) {
            if (it->next) xmlAddPrevSibling(it->next, it->node);
            else xmlAddChild(it->parent, it->node);
        }
        set_.clear();
    }

private:
    struct Place {
        xmlNodePtr node;
        xmlNodePtr parent;
        xmlNodePtr next;
    };
    std::vector<Place> set_;
};

}  // namespace NORVO_LIB_NS
