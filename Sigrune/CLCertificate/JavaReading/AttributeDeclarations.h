#pragma once
// An attribute declared more than once: libxml2 keeps the first declaration only, reads no later
// default and writes only the first into the signed subset. Java's parser gives an element the
// default of a later declaration where the first declares none (#IMPLIED, #REQUIRED), and keeps
// the first declaration's default and type otherwise.

#include <libxml/tree.h>

#include <map>
#include <string>
#include <utility>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class AttributeDeclarations {
public:
    // From the parser's attribute-declaration hook: `def` is libxml2's XML_ATTRIBUTE_* default kind.
    void declared(const xmlChar* element, const xmlChar* name, int def);

    // Why the document cannot be signed as Java's parser reads it, or "".
    std::string fault() const;

private:
    std::map<std::pair<std::string, std::string>, bool> firstHasDefault_;
    std::string laterDefault_;  // the first attribute a later declaration gives a default
};

}  // namespace NORVO_LIB_NS
