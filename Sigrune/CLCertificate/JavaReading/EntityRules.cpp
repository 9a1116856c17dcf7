#include "EntityRules.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parserInternals.h>

namespace NORVO_LIB_NS {

namespace {

std::string text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

}  // namespace

EntityRules::~EntityRules() {
    for (auto& [original, copy] : copies_) xmlFreeNode(reinterpret_cast<xmlNodePtr>(copy.entity));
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

void EntityRules::generalEntity(xmlParserCtxtPtr ctxt, const xmlChar* name, xmlEntityPtr entity) {
    // A reference in the document itself (not in an entity's text) says whether the text read
    // next, and the references in it, are read in content.
    if (ctxt->depth == 0) inContentEntity_ = entity && !ctxt->inSubset && ctxt->instate == XML_PARSER_CONTENT;
    // A declaration looks its name up; predefined names are read as such by both parsers.
    if (entity || !name || xmlGetPredefinedEntity(name) || ctxt->instate == XML_PARSER_ENTITY_DECL ||
        ctxt->instate == XML_PARSER_ENTITY_VALUE)
        return;
    // Read inside an entity's text, libxml2 forgets the external subset and stops; Java's parser
    // reads an entity in content whatever its text refers to.
    const bool libxmlReads = ctxt->standalone != 1 && (ctxt->hasExternalSubset || ctxt->hasPErefs);
    if (inContentEntity_) {
        if (!libxmlReads && undeclaredNested_.empty()) undeclaredNested_ = text(name);
        return;
    }
    // In an attribute's default Java's parser reads none.
    if (ctxt->inSubset || !readsUndeclared(ctxt->myDoc)) {
        if (undeclared_.empty()) undeclared_ = text(name);
        return;
    }
    if (!libxmlReads && undeclaredNested_.empty()) undeclaredNested_ = text(name);
}

bool EntityRules::keepsReference(xmlParserCtxtPtr ctxt) { return ctxt->instate != XML_PARSER_ATTRIBUTE_VALUE; }

void EntityRules::declared(xmlParserCtxtPtr ctxt, const xmlChar* name, int type, const xmlChar* publicId,
                           const xmlChar* systemId, const xmlChar* content) {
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
    if (!undeclared_.empty()) return "the entity \"" + undeclared_ + "\" is referenced but not declared";
    if (!unparsedPredefined_.empty())
        return "the internal subset declares the predefined entity \"" + unparsedPredefined_ + "\" unparsed";
    if (read) return "";
    if (!undeclaredNested_.empty())
        return "an entity in content refers to the undeclared entity \"" + undeclaredNested_ + "\"";
    if (!undeclaredParameter_.empty())
        return "the internal subset refers to the undeclared parameter entity \"" + undeclaredParameter_ + "\"";
    return "";
}

}  // namespace NORVO_LIB_NS
