#include "JavaLimits.h"

#include <libxml/entities.h>

#include <cstring>
#include <string>

#include "NameRule.h"

namespace NORVO_LIB_NS {

const JavaLimits::Limit JavaLimits::kLimits[kNone] = {
    {kNameLength, kMaxName, "a name is longer than 1000 characters, the limit of Java's parser"},
    {kAttributes, kMaxAttributes, "an element has more than 10000 attributes, the limit of Java's parser"},
    {kExpansions, 64000, "the document expands entities more than 64000 times, the limit of Java's parser"},
    {kEntitySize, 50000000,
     "the document's entities expand to more than 50000000 characters, the limit of Java's parser"},
    {kParameterEntitySize, 1000000, "a parameter entity is longer than 1000000 characters, the limit of Java's parser"},
};

namespace {

// Characters of UTF-8 text: code points, or with `bmpOnly` those below U+10000 (Java's count of
// entity sizes passes over a surrogate pair).
std::uint64_t characters(const xmlChar* text, const xmlChar* end, bool bmpOnly = false) {
    std::uint64_t n = 0;
    for (const xmlChar* p = text; p < end; ++p) {
        if ((*p & 0xC0) != 0x80 && !(bmpOnly && *p >= 0xF0)) ++n;
    }
    return n;
}

// A name part's length over the limit: only a name of more bytes than the limit can be.
bool tooLong(const xmlChar* name, std::size_t extra = 0) {
    const std::uint64_t max = JavaLimits::kMaxName;
    if (!name) return false;
    const std::size_t bytes = strnlen(reinterpret_cast<const char*>(name), max + 1);
    return bytes + extra > max && characters(name, name + std::strlen(reinterpret_cast<const char*>(name))) + extra > max;
}

bool isPredefined(const std::string& name) { return xmlGetPredefinedEntity(BAD_CAST name.c_str()) != nullptr; }

}  // namespace

bool JavaLimits::exceed(Kind kind) {
    if (exceeded_ == kNone) exceeded_ = kind;
    return false;
}

const char* JavaLimits::refusal() const { return exceeded_ == kNone ? nullptr : kLimits[exceeded_].refusal; }

bool JavaLimits::name(const xmlChar* n) { return !tooLong(n) || exceed(kNameLength); }

bool JavaLimits::counted(xmlParserCtxtPtr ctxt, const xmlChar* localname, const xmlChar* prefix,
                              int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                              const xmlChar** attributes) {
    // The signed file writes defaulted attributes out: they count as written ones.
    if (static_cast<std::uint64_t>(nbNamespaces) + static_cast<std::uint64_t>(nbAttributes) > kLimits[kAttributes].max)
        return exceed(kAttributes);
    if (!name(localname) || !name(prefix)) return false;
    for (int i = 0; i < nbNamespaces; ++i) {
        if (!name(namespaces[2 * i])) return false;
    }
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (!name(a[0]) || !name(a[1])) return false;
        // Java counts no reference inside an entity referred to in text.
        if (generalEntities_ && ctxt->depth == 0 && !attributeValue(ctxt->myDoc, a[3], a[4])) return false;
    }
    return true;
}

// libxml2 keeps a reference to a declared entity in an attribute's value as "&name;", and writes
// a literal "&" as "&#38;".
bool JavaLimits::attributeValue(xmlDocPtr doc, const xmlChar* value, const xmlChar* end) {
    for (const xmlChar* p = value; p < end;) {
        p = static_cast<const xmlChar*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
        if (!p) break;
        const xmlChar* close = static_cast<const xmlChar*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
        if (!close) break;
        if (p[1] != '#') {
            const std::string entityName(reinterpret_cast<const char*>(p + 1), static_cast<std::size_t>(close - p - 1));
            if (xmlEntityPtr entity = isPredefined(entityName) ? nullptr : xmlGetDocEntity(doc, BAD_CAST entityName.c_str())) {
                const Cost cost = costOf(doc, entity, 0);
                expansions_ += cost.expansions;
                characters_ += cost.characters;
                if (expansions_ > kLimits[kExpansions].max) return exceed(kExpansions);
                if (characters_ > kLimits[kEntitySize].max) return exceed(kEntitySize);
            }
        }
        p = close + 1;
    }
    return true;
}

// What one reference to `entity` costs Java: itself and every reference in its replacement text,
// each expanded; its characters, those of the entities it refers to, and one for each such
// reference.
JavaLimits::Cost JavaLimits::costOf(xmlDocPtr doc, xmlEntityPtr entity, int depth) {
    auto known = costs_.find(entity);
    if (known != costs_.end()) return known->second;
    Cost cost{1, 0};
    // A loop, which libxml2 refuses itself.
    if (depth > 64) return cost;
    const xmlChar* p = entity->content;
    const xmlChar* end = p ? p + xmlStrlen(p) : p;
    while (p && p < end) {
        const xmlChar* amp = static_cast<const xmlChar*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
        const xmlChar* close =
            amp ? static_cast<const xmlChar*>(std::memchr(amp, ';', static_cast<std::size_t>(end - amp))) : nullptr;
        if (!close) {
            cost.characters += characters(p, end, true);
            break;
        }
        cost.characters += characters(p, amp, true);
        const std::string inner(reinterpret_cast<const char*>(amp + 1), static_cast<std::size_t>(close - amp - 1));
        xmlEntityPtr nested = amp[1] == '#' || isPredefined(inner) ? nullptr : xmlGetDocEntity(doc, BAD_CAST inner.c_str());
        cost.characters += 1;
        if (nested && nested != entity) {
            const Cost c = costOf(doc, nested, depth + 1);
            cost.expansions += c.expansions;
            cost.characters += c.characters;
        }
        // Saturated past every limit.
        if (cost.expansions > kLimits[kExpansions].max || cost.characters > kLimits[kEntitySize].max) break;
        p = close + 1;
    }
    costs_[entity] = cost;
    return cost;
}

bool JavaLimits::entityDeclared(int type, const xmlChar* content) {
    if (type == XML_INTERNAL_GENERAL_ENTITY) generalEntities_ = true;
    if (type != XML_INTERNAL_PARAMETER_ENTITY) return true;
    declaredParameter_ = true;
    const xmlChar* end = content ? content + xmlStrlen(content) : content;
    return characters(content, end) <= kLimits[kParameterEntitySize].max || exceed(kParameterEntitySize);
}

bool JavaLimits::parameterEntityLookedUp() {
    if (declaredParameter_) {
        declaredParameter_ = false;
        return true;
    }
    return ++expansions_ <= kLimits[kExpansions].max || exceed(kExpansions);
}

bool JavaLimits::subset(xmlDocPtr doc, xmlDtdPtr dtd) {
    // References in an attribute's default count once, where it is declared.
    for (xmlNodePtr n = dtd->children; n && generalEntities_; n = n->next) {
        const xmlChar* value = n->type == XML_ATTRIBUTE_DECL ? reinterpret_cast<xmlAttributePtr>(n)->defaultValue : nullptr;
        if (value && !attributeValue(doc, value, value + xmlStrlen(value))) return false;
    }
    return forEachSubsetName(dtd, [&](const xmlChar* n, const xmlChar* prefix, xmlNodePtr) {
        const xmlChar* prefixEnd = prefix ? prefix + xmlStrlen(prefix) : prefix;
        const std::size_t extra = prefix ? static_cast<std::size_t>(characters(prefix, prefixEnd)) + 1 : 0;
        return !tooLong(n, extra) || exceed(kNameLength);
    });
}

}  // namespace NORVO_LIB_NS
