#include "AttributeDeclarations.h"

#include <libxml/entities.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace NORVO_LIB_NS {

namespace {

constexpr int kMaxDepth = 40;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends `text` (a default's literal, or an entity's replacement text) as an attribute value of
// type CDATA reads it. Only where the spaces stand matters: any other character is kept as
// some character. False where a reference cannot be followed.
bool appendCdata(xmlDocPtr doc, std::string_view text, int depth, std::string& value) {
    if (depth > kMaxDepth) return false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            value += ' ';
            i += 2;
        } else if (isBlank(c)) {
            value += ' ';
            ++i;
        } else if (c == '&') {
            const std::size_t end = text.find(';', i);
            if (end == std::string_view::npos) return false;
            const std::string name(text.substr(i + 1, end - i - 1));
            i = end + 1;
            if (!name.empty() && name[0] == '#') {
                // A character reference stands for its character, a space read as one.
                const bool hex = name.size() > 1 && name[1] == 'x';
                const long code = std::strtol(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
                value += code == ' ' ? ' ' : 'c';
                continue;
            }
            const xmlEntityPtr predefined = xmlGetPredefinedEntity(BAD_CAST name.c_str());
            if (predefined) {
                value += 'c';
                continue;
            }
            const xmlEntityPtr entity = doc ? xmlGetDocEntity(doc, BAD_CAST name.c_str()) : nullptr;
            if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY || !entity->content) return false;
            if (!appendCdata(doc, reinterpret_cast<const char*>(entity->content), depth + 1, value)) return false;
        } else {
            value += c;
            ++i;
        }
    }
    return true;
}

// Whether Java's parser keeps a trailing space of the tokenized default `value` (read as
// CDATA) that libxml2 drops: no leading space, no run of spaces, one space at the end.
bool keepsTrailingSpace(const std::string& value) {
    return value.size() > 1 && value.back() == ' ' && value.front() != ' ' &&
           value.find("  ") == std::string::npos;
}

// The literal of the default the parser has just read, as written (between its quotes): the
// parser stands after it and the blanks that follow it. Empty when it is not found there.
std::string_view defaultLiteral(xmlParserCtxtPtr ctxt) {
    const xmlParserInputPtr input = ctxt ? ctxt->input : nullptr;
    if (!input || !input->base || !input->cur || input->cur <= input->base) return {};
    const char* base = reinterpret_cast<const char*>(input->base);
    const char* at = reinterpret_cast<const char*>(input->cur);
    while (at > base && isBlank(at[-1])) --at;
    if (at == base || (at[-1] != '"' && at[-1] != '\'')) return {};
    const char* close = at - 1;
    const void* open = ::memrchr(base, *close, static_cast<std::size_t>(close - base));
    if (!open) return {};
    const char* first = static_cast<const char*>(open) + 1;
    return std::string_view(first, static_cast<std::size_t>(close - first));
}

}  // namespace

void AttributeDeclarations::declared(xmlParserCtxtPtr ctxt, const xmlChar* element, const xmlChar* name, int type,
                                     int def, const xmlChar* defaultValue) {
    if (!element || !name) return;
    const bool hasDefault = def == XML_ATTRIBUTE_NONE || def == XML_ATTRIBUTE_FIXED;
    Key key(reinterpret_cast<const char*>(element), reinterpret_cast<const char*>(name));
    const auto [first, isFirst] = firstHasDefault_.emplace(key, hasDefault);
    if (!isFirst && !first->second && hasDefault && laterDefault_.empty())
        laterDefault_ = reinterpret_cast<const char*>(name);
    if (!isFirst || !hasDefault || !defaultValue || type == XML_ATTRIBUTE_CDATA) return;
    const std::string_view literal = defaultLiteral(ctxt);
    if (literal.find(' ') == std::string_view::npos && literal.find('&') == std::string_view::npos &&
        literal.find_first_of("\t\r\n") == std::string_view::npos)
        return;
    std::string value;
    if (!appendCdata(ctxt->myDoc, literal, 0, value) || !keepsTrailingSpace(value)) return;
    // The literal found is the one libxml2 read: it holds the value without the trailing space
    // (with entity references as written, where there are any).
    const std::string_view held(reinterpret_cast<const char*>(defaultValue));
    const bool references = literal.find('&') != std::string_view::npos;
    if (held.empty() || held.back() == ' ' || (!references && held != std::string_view(value).substr(0, value.size() - 1)))
        return;
    trailingSpace_.insert(std::move(key));
}

void AttributeDeclarations::defaulted(const xmlChar* prefix, const xmlChar* localname, int nbAttributes,
                                      int nbDefaulted, const xmlChar** attributes) {
    if (trailingSpace_.empty() || !trailingSpaceTaken_.empty() || !localname || !attributes) return;
    auto qualified = [](const xmlChar* p, const xmlChar* l) {
        std::string name = p ? std::string(reinterpret_cast<const char*>(p)) + ":" : std::string();
        return name + reinterpret_cast<const char*>(l);
    };
    const std::string element = qualified(prefix, localname);
    // Five pointers an attribute: local name, prefix, namespace, value and its end.
    for (int i = nbAttributes - nbDefaulted; i < nbAttributes; ++i) {
        const std::string name = qualified(attributes[5 * i + 1], attributes[5 * i]);
        if (trailingSpace_.count(Key(element, name))) {
            trailingSpaceTaken_ = name;
            return;
        }
    }
}

std::string AttributeDeclarations::fault() const {
    if (!laterDefault_.empty())
        return "a repeated declaration of the attribute \"" + laterDefault_ +
               "\" gives it a default, which Java's parser applies and the XML library does not";
    if (!trailingSpaceTaken_.empty())
        return "the default of the attribute \"" + trailingSpaceTaken_ +
               "\" ends in a space that Java's parser keeps and the XML library drops";
    return "";
}

}  // namespace NORVO_LIB_NS
