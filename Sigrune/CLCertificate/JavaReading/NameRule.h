#pragma once
// Names as Java's parser reads them: by the character tables of XML 1.0 before its fifth edition
// (its Appendix B), which libxml2 reads with XML_PARSE_OLD10 (CLCSignature::kParseOptions).

#include <libxml/tree.h>

#include <functional>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Called with a name and the node it belongs to (for its line); answers false to stop. A qualified
// name comes as its prefix and its local part where libxml2 holds them apart (`prefix` then set).
using NameVisitor = std::function<bool(const xmlChar* name, const xmlChar* prefix, xmlNodePtr node)>;

// Visits every name of the document's tree (elements, attributes, namespace prefixes, processing
// instructions' targets, entity references) until `visit` answers false; false then.
bool forEachName(xmlDocPtr doc, const NameVisitor& visit);
// The same for the names of the internal subset: the document type's, the entities', the
// notations', and those of element and attribute declarations.
bool forEachSubsetName(xmlDtdPtr subset, const NameVisitor& visit);

// The first character of `name` (UTF-8) that Java's parser does not read where it stands, or 0.
// A name's first character is a letter, "_" or ":"; the others also digits, ".", "-", combining
// characters and extenders. `token`: every character as a later one (a name token).
char32_t unreadNameCharacter(const xmlChar* name, bool token = false);

// Why the document read by `readOtherwise` (with the fifth edition's tables) does not read with
// Java's: "the name "a・" holds U+30FB, which Java's parser does not read in a name"; "" when
// it does not read so either or holds no such name.
std::string nameRefusal(xmlDocPtr readOtherwise);

}  // namespace NORVO_LIB_NS
