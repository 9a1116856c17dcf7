/*
 * Handler for SAX2 parses: in the Tabrix build it turns every report into an exception, otherwise
 * it gathers ID values.
 */
#include "CLCSAXParseHandler.h"

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include "CLCXMLCh.h"

namespace NORVO_LIB_NS {

using namespace xercesc;

CLCSAXParseHandler::~CLCSAXParseHandler() = default;

#if defined(NORVO_XML_WRAPPERS_TABRIX)

// Throwing a copy out of the callback unwinds the parse to the caller of Parse.
void CLCSAXParseHandler::warning(const SAXParseException& exc) { throw exc; }

void CLCSAXParseHandler::error(const SAXParseException& exc) { throw exc; }

void CLCSAXParseHandler::fatalError(const SAXParseException& exc) { throw exc; }

#else

void CLCSAXParseHandler::startElement(const XMLCh*, const XMLCh*, const XMLCh*, const Attributes& attrs) {
    static const XMLCh kID[] = {chLatin_I, chLatin_D, chNull};
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
        // Only the qualified name "ID" matches, so a prefixed "x:ID" does not. Repeats collapse,
        // and an untranscodable value is stored as the empty key.
        if (XMLString::equals(attrs.getQName(i), kID)) m_mapID[XMLChToChar(attrs.getValue(i)).str()] = "";
    }
}

void CLCSAXParseHandler::GetIDMap(std::map<std::string, std::string>& ids) const {
    // Entries already in ids stay, except those whose key was collected, whose value becomes
    // empty.
    for (const auto& entry : m_mapID) ids[entry.first] = entry.second;
}

#endif

}  // namespace NORVO_LIB_NS
