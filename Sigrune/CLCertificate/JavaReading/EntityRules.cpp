#include "EntityRules.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <string_view>

namespace NORVO_LIB_NS {

namespace {

std::string text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

bool isBlank(const xmlChar* s) {
    for (; *s; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
    }
    return true;
}

// The first character beyond U+FFFF in `utf8`, or 0.
char32_t beyondBmp(const xmlChar* utf8) {
    for (const xmlChar* p = utf8; p && *p; ++p) {
        if (*p < 0xF0 || !p[1] || !p[2] || !p[3]) continue;
        return static_cast<char32_t>(p[0] & 0x07) << 18 | static_cast<char32_t>(p[1] & 0x3F) << 12 |
               static_cast<char32_t>(p[2] & 0x3F) << 6 | static_cast<char32_t>(p[3] & 0x3F);
    }
    return 0;
}

}  // namespace

EntityRules::~EntityRules() {
    for (auto& [original, copy] : copies_) xmlFreeNode(reinterpret_cast<xmlNodePtr>(copy.entity));
    for (auto& [original, copy] : unread_) xmlFreeNode(reinterpret_cast<xmlNodePtr>(copy));
}

void EntityRules::valueRead(xmlEntityPtr entity) {
    // Each entity's literal is looked at once, however often it is read.
    if (!droppedCharacter_.empty() || !valuesLookedAt_.insert(entity).second) return;
    // The literal as written: a character reference in it keeps its character in Java's reading.
    const char32_t c = beyondBmp(entity->orig);
    if (!c) return;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    const bool parameter = entity->etype == XML_INTERNAL_PARAMETER_ENTITY;
    droppedCharacter_ = std::string("the value of the ") + (parameter ? "parameter " : "") + "entity \"" +
                        text(entity->name) + "\" holds " + code +
                        " written as itself, which Java's parser drops from an entity's value";
}

void EntityRules::systemLiteral(const xmlChar* systemId) {
    const char32_t c = systemLiteral_.empty() ? beyondBmp(systemId) : 0;
    if (!c) return;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    systemLiteral_ = std::string("a system literal holds ") + code + ", which Java's parser does not read there";
}

void EntityRules::systemLiteralNoUri(xmlParserCtxtPtr ctxt, const xmlChar* systemId) {
    systemLiteral(systemId);
    // The parser stands after the literal, in the declaration's own text.
    xmlParserInputPtr input = ctxt->input;
    if (!input || !input->base || !input->cur) return;
    const std::string_view before(reinterpret_cast<const char*>(input->base),
                                  static_cast<std::size_t>(input->cur - input->base));
    const std::size_t start = before.rfind("<!ENTITY");
    if (start == std::string_view::npos) return;
    const std::size_t percent = before.find_first_not_of(" \t\r\n", start + 8);
    if (percent != std::string_view::npos && before[percent] == '%') externalParameterDeclared_ = true;
}

bool EntityRules::readsUndeclared(xmlDocPtr doc) {
    return doc && doc->intSubset && doc->intSubset->SystemID && doc->standalone != 1;
}

xmlEntityPtr EntityRules::parameterEntity(xmlParserCtxtPtr ctxt, const xmlChar* name, xmlEntityPtr entity) {
    // Only a reference between the subset's declarations reads the entity as markup.
    if (ctxt->instate != XML_PARSER_DTD) return entity;
    if (!entity) {
        if (undeclaredParameter_.empty()) undeclaredParameter_ = text(name);
        return entity;
    }
    if (entity->etype != XML_INTERNAL_PARAMETER_ENTITY || !entity->content) return entity;
    valueRead(entity);
    if (!droppedCharacter_.empty()) {
        xmlStopParser(ctxt);
        return nullptr;
    }
    if (isBlank(entity->content) && ++blankReferences_[entity] == 2 && blankAgain_.empty())
        blankAgain_ = text(entity->name);

    // libxml2 takes the end of one reading of the entity, met again at the end of the next, for
    // a declaration that made no progress: two readings in a row never share their text.
    Copy& copy = copies_[entity];
    if (!copy.next) {
        copy.next = true;
        return entity;
    }
    if (!copy.entity) {
        copy.entity = xmlNewEntity(nullptr, entity->name, entity->etype, entity->ExternalID, entity->SystemID,
                                   entity->content);
        if (!copy.entity) return entity;
    }
    copy.next = false;
    return copy.entity;
}

xmlEntityPtr EntityRules::generalEntity(xmlParserCtxtPtr ctxt, const xmlChar* name, xmlEntityPtr entity) {
    const bool inContent = !ctxt->inSubset && ctxt->instate == XML_PARSER_CONTENT;
    if (entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
        if (ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE) valueRead(entity);
        if (!inContent) return entity;
        // Java's parser never reads the text of an entity referenced in content: libxml2 reads an
        // empty copy, and the reference it adds names the entity itself.
        xmlEntityPtr& copy = unread_[entity];
        if (!copy) copy = xmlNewEntity(nullptr, entity->name, entity->etype, nullptr, nullptr, BAD_CAST "");
        return copy ? copy : entity;
    }
    // A declaration looks its name up; predefined names are read as such by both parsers.
    if (entity || !name || xmlGetPredefinedEntity(name) || ctxt->instate == XML_PARSER_ENTITY_DECL ||
        ctxt->instate == XML_PARSER_ENTITY_VALUE)
        return entity;
    // In an attribute's default Java's parser reads one, as nothing, only after the declaration
    // of an external parameter entity, where libxml2 stops.
    if (ctxt->inSubset && externalParameterDeclared_ && ctxt->depth == 0 && ctxt->standalone != 1 &&
        ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE) {
        if (undeclaredDefault_.empty()) undeclaredDefault_ = text(name);
        return entity;
    }
    if (ctxt->inSubset || !readsUndeclared(ctxt->myDoc)) {
        if (undeclared_.empty()) undeclared_ = text(name);
    }
    return entity;
}

bool EntityRules::keepsReference(xmlParserCtxtPtr ctxt) { return ctxt->instate != XML_PARSER_ATTRIBUTE_VALUE; }

void EntityRules::declared(xmlParserCtxtPtr ctxt, const xmlChar* name, int type, const xmlChar* publicId,
                           const xmlChar* systemId, const xmlChar* content) {
    if (type == XML_EXTERNAL_PARAMETER_ENTITY) externalParameterDeclared_ = true;
    xmlDocPtr doc = ctxt->myDoc;
    if (ctxt->inSubset != 1 || !doc || !doc->intSubset || !xmlGetPredefinedEntity(name)) return;
    // Kept, or declared before: the first declaration binds.
    xmlEntityPtr held = xmlGetDocEntity(doc, name);
    if (held && held->etype != XML_INTERNAL_PREDEFINED_ENTITY) return;
    if (type == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY && unparsedPredefined_.empty()) unparsedPredefined_ = text(name);
    xmlDtdPtr subset = doc->intSubset;
    if (!subset->entities) subset->entities = xmlHashCreateDict(0, doc->dict);
    xmlEntityPtr entity = xmlNewEntity(nullptr, name, type, publicId, systemId, content);
    if (!entity) return;
    // The subset's table owns it from here, as it owns the entities libxml2 declares.
    if (!subset->entities || xmlHashAddEntry(static_cast<xmlHashTablePtr>(subset->entities), name, entity) != 0) {
        xmlFreeNode(reinterpret_cast<xmlNodePtr>(entity));
        return;
    }
    xmlAddChild(reinterpret_cast<xmlNodePtr>(subset), reinterpret_cast<xmlNodePtr>(entity));
}

std::string EntityRules::fault(bool read) const {
    if (!systemLiteral_.empty()) return systemLiteral_;
    if (!droppedCharacter_.empty()) return droppedCharacter_;
    // Where libxml2 stops at it, what follows from it (a reference to an entity declared after
    // it) is its fault.
    if (!read && !undeclaredParameter_.empty())
        return "the internal subset refers to the undeclared parameter entity \"" + undeclaredParameter_ + "\"";
    if (!undeclaredDefault_.empty())
        return "a default refers to the undeclared entity \"" + undeclaredDefault_ +
               "\" after an external parameter entity's declaration, which Java's parser reads as nothing and "
               "the XML library does not read";
    if (!undeclared_.empty()) return "the entity \"" + undeclared_ + "\" is referenced but not declared";
    if (!unparsedPredefined_.empty())
        return "the internal subset declares the predefined entity \"" + unparsedPredefined_ + "\" unparsed";
    return "";
}

}  // namespace NORVO_LIB_NS
