#pragma once
// Entities where libxml2 reads them otherwise than Java's parser: the parser hooks' part
// (SecureReading.cpp calls these while reading) and what follows from them.
//
//   undeclared entity     Java reads a reference to it only when the document names an external
//                         subset and is not standalone; in an attribute's default only after the
//                         declaration of an external parameter entity (refused: libxml2 stops);
//                         libxml2 also when the subset refers to a parameter entity
//   ... in a start tag    Java reads it as nothing; libxml2 adds the reference to the content of
//                         the element around the tag: dropped
//   entity in content     Java's parser never reads its text; libxml2 reads it at the first
//                         reference and stops where it is no content (`<!ENTITY e "&#38;">`,
//                         an undeclared entity in it): libxml2 is given an empty copy to read
//   character > U+FFFF    written as itself in an entity's value, Java's parser drops it from
//                         the value (a character reference keeps it): refused where the value is
//                         read, a parameter entity in the subset, a general one in an attribute
//   character > U+FFFF    written in a system literal (of the document type, an entity, a
//                         notation): Java's parser does not read the document: refused
//   predefined entity     redeclared (`<!ENTITY lt "<">`): libxml2 keeps only some forms, Java
//                         keeps every declaration and reads the reference as predefined: kept;
//                         first redeclared unparsed, Java refuses a reference to it in content
//   parameter entity      libxml2 2.9.14 stops at a second reference in a row to one entity
//                         holding markup: every other reference reads a copy. It also stops,
//                         now and then, where one holding only white space is referenced again
//                         ("error detected in Markup declaration"): that reason is given

#include <libxml/parser.h>

#include <map>
#include <set>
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
    // The general entity to read for a reference to `entity` (as libxml2 found it).
    xmlEntityPtr generalEntity(xmlParserCtxtPtr ctxt, const xmlChar* name, xmlEntityPtr entity);
    // False for a reference that libxml2 would add where the document holds none.
    static bool keepsReference(xmlParserCtxtPtr ctxt);
    // After libxml2's own declaration: keeps a redeclared predefined entity that it dropped.
    void declared(xmlParserCtxtPtr ctxt, const xmlChar* name, int type, const xmlChar* publicId,
                  const xmlChar* systemId, const xmlChar* content);

    // Each system literal the parser reads (`systemId` of a declaration, nullptr for none).
    void systemLiteral(const xmlChar* systemId);
    // A system literal that is no URI, which libxml2 reports as an error: it then declares no
    // parameter entity, where Java's parser declares it.
    void systemLiteralNoUri(xmlParserCtxtPtr ctxt, const xmlChar* systemId);

    // Why the document cannot be signed as Java's parser reads it, or "". `read`: libxml2 read it.
    std::string fault(bool read) const;
    // A parameter entity of white space alone referenced more than once, or "".
    const std::string& blankReferencedAgain() const { return blankAgain_; }

    // True when Java's parser reads a reference to an undeclared entity in the content or the
    // start tags of `doc`: it names an external subset and is not standalone.
    static bool readsUndeclared(xmlDocPtr doc);

private:
    struct Copy {
        xmlEntityPtr entity = nullptr;
        bool next = false;  // the copy is read for the next reference
    };
    // Notes an entity whose value holds a character that Java's parser drops from it.
    void valueRead(xmlEntityPtr entity);

    std::map<xmlEntityPtr, Copy> copies_;
    std::map<xmlEntityPtr, xmlEntityPtr> unread_;  // the empty copies read for references in content
    std::string undeclared_;           // a reference Java's parser does not read
    std::string undeclaredDefault_;    // in a default, which Java's parser reads as nothing
    bool externalParameterDeclared_ = false;
    std::string undeclaredParameter_;  // a parameter entity
    std::string unparsedPredefined_;   // libxml2 reads a reference to it in content as the character
    std::string droppedCharacter_;     // the refusal for a value Java's parser reads without one
    std::string systemLiteral_;        // the refusal for a system literal Java's parser does not read
    std::set<xmlEntityPtr> valuesLookedAt_;
    std::map<xmlEntityPtr, int> blankReferences_;
    std::string blankAgain_;
};

}  // namespace NORVO_LIB_NS
