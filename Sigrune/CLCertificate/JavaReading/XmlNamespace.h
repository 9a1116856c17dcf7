#pragma once
// A declaration of the prefix xml (`xmlns:xml="http://www.w3.org/XML/1998/namespace"`): Java's
// parser keeps it as an attribute, libxml2 drops it. The reading keeps it as a plain attribute of
// that name, which canonical XML leaves out (SetAside.h sets it aside while signing).

#include <libxml/parser.h>

#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// From the start-tag hook, after libxml2 made the element: adds the declaration the tag holds.
// False when the tag holds it more than once, which Java's parser refuses as a repeated
// attribute (libxml2 drops each before it looks for repeated attributes).
bool keepXmlNamespaceDeclaration(xmlParserCtxtPtr ctxt);

// True for the attribute keepXmlNamespaceDeclaration adds.
bool isXmlNamespaceDeclaration(xmlAttrPtr attribute);

// The element's name as written, with its prefix.
std::string qualifiedNameOf(xmlNodePtr element);

// Why Java's parser does not read the declaration `ns` of `element` when it reads its namespace
// name as `name`, or "": a name that is no URI reference (which the XML library's canonical XML
// stops at too), or a binding Java's parser refuses (a prefix bound to "", the prefix xmlns, the
// XML namespace and the prefix xml bound to another, the XMLNS namespace). `kind` names the
// declaration in the message ("default attribute").
std::string namespaceNameFault(xmlNsPtr ns, const std::string& name, xmlNodePtr element, const char* kind);

}  // namespace NORVO_LIB_NS
