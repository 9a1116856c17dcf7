#include "IdRule.h"

#include <libxml/valid.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AttributeValues.h"

namespace NORVO_LIB_NS {

namespace {

// The ASCII characters a URI fragment holds as they are.
constexpr const char kFragmentAscii[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?[]";

// Characters beyond ASCII that Java's URI parser does not take: its controls and space separators.
constexpr struct {
    int first, last;
} kRefusedBeyondAscii[] = {
    {0x80, 0x9F}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

bool isHex(char c) { return c && std::strchr("0123456789abcdefABCDEF", c); }

// `id` as a message quotes it: controls as \uXXXX, cut after 64 characters.
std::string quoted(const std::string& id) {
    std::string out = "\"";
    std::size_t characters = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if ((c & 0xC0) != 0x80 && ++characters > 64) {
            out += "...";
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

enum class Held { Once, Elsewhere, Unreadable };

// Whether an element other than `target` holds `id` in an attribute that Java counts as an ID.
Held javaHolder(xmlDocPtr doc, xmlNodePtr target, const std::string& id) {
    const AttributeValues values(doc);
    // Without declared attributes every id's value is as the parser holds it.
    const xmlDtdPtr subset = xmlGetIntSubset(doc);
    const bool declarations = subset && subset->attributes;
    std::string value;
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
    while (!pending.empty()) {
        xmlNodePtr element = pending.back();
        pending.pop_back();
        for (xmlNodePtr c = element->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
        }
        if (element == target) continue;
        for (xmlAttrPtr a = element->properties; a; a = a->next) {
            const bool plainId = !a->ns && xmlStrEqual(a->name, BAD_CAST "id");
            if (!plainId && !(declarations && values.declaredId(element, a))) continue;
            if (!declarations && a->children && !a->children->next && a->children->type == XML_TEXT_NODE) {
                if (a->children->content && id == reinterpret_cast<const char*>(a->children->content))
                    return Held::Elsewhere;
                continue;
            }
            if (!values.read(element, a, value)) return Held::Unreadable;
            if (value == id) return Held::Elsewhere;
        }
    }
    return Held::Once;
}

}  // namespace

void forgetUndeclaredXmlIds(xmlDocPtr doc) {
    // libxml2 makes its ID table for the first id it meets.
    if (!doc || !doc->ids) return;
    const AttributeValues values(doc);
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
    while (!pending.empty()) {
        xmlNodePtr element = pending.back();
        pending.pop_back();
        if (!element) continue;
        for (xmlNodePtr c = element->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
        }
        for (xmlAttrPtr a = element->properties; a; a = a->next) {
            if (a->atype != XML_ATTRIBUTE_ID || !a->ns || !xmlStrEqual(a->name, BAD_CAST "id") ||
                !xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) || values.declaredId(element, a))
                continue;
            xmlRemoveID(doc, a);
        }
    }
}

bool isUriFragment(const std::string& id) {
    const auto* bytes = reinterpret_cast<const xmlChar*>(id.data());
    const std::size_t size = id.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c == '%') {
            if (i + 2 >= size || !isHex(id[i + 1]) || !isHex(id[i + 2])) return false;
            i += 3;
        } else if (c < 0x80) {
            if (c == 0 || !std::strchr(kFragmentAscii, c)) return false;
            ++i;
        } else {
            int length = static_cast<int>(std::min<std::size_t>(size - i, 4));
            const int code = xmlGetUTF8Char(bytes + i, &length);
            if (code < 0) return false;
            for (const auto& range : kRefusedBeyondAscii) {
                if (code >= range.first && code <= range.last) return false;
            }
            i += static_cast<std::size_t>(length);
        }
    }
    return true;
}

std::string idFault(xmlDocPtr doc, xmlNodePtr target, const std::string& id) {
    if (!isUriFragment(id)) return "the id " + quoted(id) + " is not a URI fragment";
    // xmlsec reads these as an XPointer, whatever the document's ids.
    if (id.rfind("xpointer(", 0) == 0 || id.rfind("xmlns(", 0) == 0)
        return "the id " + quoted(id) + " is read as an XPointer";
    // libxml2's ID table names the element xmlsec digests; Java refuses an id held twice.
    const xmlAttrPtr registered = xmlGetID(doc, BAD_CAST id.c_str());
    const Held held = registered && registered->parent != target ? Held::Elsewhere : javaHolder(doc, target, id);
    if (held == Held::Elsewhere) return "the id " + quoted(id) + " is held by more than one element";
    // Its value might be the id.
    if (held == Held::Unreadable) return "an attribute that holds an id refers to an entity that cannot be read";
    return "";
}

}  // namespace NORVO_LIB_NS
