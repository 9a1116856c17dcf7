#pragma once
// Attribute declarations that libxml2 reads otherwise than Java's parser:
//
//   an attribute declared more than once   libxml2 keeps the first declaration only, reads no
//                                          later default and writes only the first into the
//                                          signed subset. Java's parser gives an element the
//                                          default of a later declaration where the first
//                                          declares none (#IMPLIED, #REQUIRED), and keeps the
//                                          first declaration's default and type otherwise.
//   a default of a tokenized type          both read the literal as CDATA (line ends, tabs and
//   (NMTOKEN, ID, enumerations, ...)       the white space of entities to spaces) and then drop
//                                          leading spaces and runs of spaces; Java's parser keeps
//                                          one trailing space where it dropped nothing else
//                                          (`"x "`, `"a b&#32;"`), libxml2 drops it. Refused
//                                          where an element takes such a default.

#include <libxml/parser.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class AttributeDeclarations {
public:
    // From the parser's attribute-declaration hook, before libxml2 takes the declaration: `type`
    // and `def` are libxml2's XML_ATTRIBUTE_* type and default kind, `defaultValue` the default
    // as libxml2 holds it.
    void declared(xmlParserCtxtPtr ctxt, const xmlChar* element, const xmlChar* name, int type, int def,
                  const xmlChar* defaultValue);

    // From the start-tag hook: the element's name and its attributes as libxml2's SAX2 gives
    // them, the last `nbDefaulted` of them taken from defaults.
    void defaulted(const xmlChar* prefix, const xmlChar* localname, int nbAttributes, int nbDefaulted,
                   const xmlChar** attributes);

    // Why the document cannot be signed as Java's parser reads it, or "".
    std::string fault() const;

private:
    using Key = std::pair<std::string, std::string>;  // element, attribute
    std::map<Key, bool> firstHasDefault_;
    std::string laterDefault_;  // the first attribute a later declaration gives a default
    std::set<Key> trailingSpace_;  // defaults Java's parser reads with a trailing space
    std::string trailingSpaceTaken_;  // the first such attribute an element takes
};

}  // namespace NORVO_LIB_NS
