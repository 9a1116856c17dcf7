#pragma once
// Reading a document to sign: nothing from outside the input, and hooks that stop a reading the
// signer cannot sign as Java's parser reads it.

#include <libxml/parser.h>

#include <functional>
#include <string>

#include "AttributeDeclarations.h"
#include "CLCSignature.h"
#include "EntityRules.h"
#include "JavaLimits.h"
#include "ParserStops.h"

namespace NORVO_LIB_NS {

// What the parser's hooks below met while reading.
struct Reading {
    bool externalParameterEntity = false;
    bool subsetRead = false;  // the internal subset was read to its end without a fatal error
    bool stopAfterSubset = false;
    int maxDepth = CLCSignature::kPlainDepth;  // elements deeper stop the reading
    int depth = 0;
    bool tooDeep = false;
    bool refuseEntities = false;  // an entity declaration stops the reading
    bool entityDeclared = false;
    std::string version;  // as the XML declaration gives it
    JavaLimits limits;    // past one, the reading stops
    bool failed = false;  // a hook could not do its part
    bool repeatedXmlNamespace = false;  // a start tag declares the prefix xml twice
    std::string undecoded;  // the encoding whose decoder stopped at bytes that are none of its characters
    AttributeDeclarations attributes;
    ParserStops stops;
    EntityRules entities;
};

// Reads through `read(ctxt)` and nothing from outside the input. nullptr when not well-formed,
// not namespace-well-formed (libxml2 reads on after a namespace error, where a namespace-aware
// reader stops), when it refers to an external parameter entity, when it goes past one of Java's
// limits or when the hooks stopped it.
xmlDocPtr readSecurely(Reading& reading, const std::function<xmlDocPtr(xmlParserCtxtPtr)>& read);

}  // namespace NORVO_LIB_NS
