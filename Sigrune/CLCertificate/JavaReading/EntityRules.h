#pragma once
// Entities where libxml2 reads them otherwise than Java's parser: the parser hooks' part
// (SecureReading.cpp calls these while reading) and what follows from them.
//
//   undeclared entity     Java reads a reference to it only when the document names an external
//                         subset and is not standalone, never in an attribute's default; libxml2
//                         also when the subset refers to a parameter entity
//   ... in a start tag    Java reads it as nothing; libxml2 adds the reference to the content of
//                         the element around the tag: dropped
//   ... in an entity      libxml2 cannot read an entity in content whose text refers to one
//                         (without an external subset); Java's parser reads it, whatever the
//                         document type, standalone too
//   predefined entity     redeclared (`<!ENTITY lt "<">`): libxml2 keeps only some forms, Java
//                         keeps every declaration and reads the reference as predefined: kept;
//                         first redeclared unparsed, Java refuses a reference to it in content
//   parameter entity      libxml2 2.9.14 stops at a second reference in a row to one entity
//                         holding markup: every other reference reads a copy

#include <libxml/parser.h>

#include <map>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class EntityRules {
public:
    EntityRules() = default;
    EntityRules(const EntityRules&) = delete;
    EntityRules& operator=(const EntityRules&) = delete;
    ~EntityRules();

    // The parameter entity to read for a reference to `entity` (as libxml2 found it).
    xmlEntityPtr parameterEntity(xmlParserCtxtPtr ctxt, const xmlChar* name, xmlEntityPtr entity);
    // Notes a general entity looked up for a reference.
    void generalEntity(xmlParserCtxtPtr ctxt, const xmlChar* name, xmlEntityPtr entity);
    // False for a reference that libxml2 would add where the document holds none.
    static bool keepsReference(xmlParserCtxtPtr ctxt);
    // After libxml2's own declaration: keeps a redeclared predefined entity that it dropped.
    void declared(xmlParserCtxtPtr ctxt, const xmlChar* name, int type, const xmlChar* publicId,
                  const xmlChar* systemId, const xmlChar* content);

    // Why the document cannot be signed as Java's parser reads it, or "". `read`: libxml2 read it.
    std::string fault(bool read) const;

    // True when Java's parser reads a reference to an undeclared entity in the content or the
    // start tags of `doc`: it names an external subset and is not standalone.
    static bool readsUndeclared(xmlDocPtr doc);

private:
    struct Copy {
        xmlEntityPtr entity = nullptr;
        bool next = false;  // the copy is read for the next reference
    };
    std::map<xmlEntityPtr, Copy> copies_;
    std::string undeclared_;           // a reference Java's parser does not read
    std::string undeclaredNested_;     // in an entity in content, which libxml2 does not read
    std::string undeclaredParameter_;  // a parameter entity
    bool inContentEntity_ = false;     // an entity's text read in content is being read
    std::string unparsedPredefined_;   // libxml2 reads a reference to it in content as the character
};

}  // namespace NORVO_LIB_NS
