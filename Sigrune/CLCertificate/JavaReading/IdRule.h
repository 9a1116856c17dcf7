#pragma once
// The id of the element to sign as Java's XML-DSig dereferences the reference "#id": the id must
// be a URI fragment as written, and name that element alone.

#include <libxml/tree.h>

#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Whether `id` stands in a URI fragment as Java's URI parser reads it: the characters of
// kFragmentAscii, '%' before two hexadecimal digits, and every character beyond ASCII but the
// controls U+0080 to U+009F and the space separators.
bool isUriFragment(const std::string& id);

// Takes out of libxml2's ID table every xml:id that the internal subset does not declare an ID:
// Java's XML-DSig finds such an element by its "id" alone, and so must the reference.
void forgetUndeclaredXmlIds(xmlDocPtr doc);

// Why the reference "#`id`" would not name `target` alone, as the signer and Java read it, or ""
// when it would. The ids Java counts are every attribute "id" and every attribute the internal
// subset declares an ID; libxml2's are its ID table's (forgetUndeclaredXmlIds has run).
std::string idFault(xmlDocPtr doc, xmlNodePtr target, const std::string& id);

}  // namespace NORVO_LIB_NS
