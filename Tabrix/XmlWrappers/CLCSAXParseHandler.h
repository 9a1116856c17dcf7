#pragma once
// The error handler of a SAX2 parse.

#include <xercesc/sax2/DefaultHandler.hpp>

#include <map>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCSAXParseHandler : public xercesc::DefaultHandler {
public:
    CLCSAXParseHandler() = default;
    ~CLCSAXParseHandler() override;

#if defined(NORVO_XML_WRAPPERS_TABRIX)
    // The first warning, error or fatal error stops the parse.
    void warning(const xercesc::SAXParseException& exc) override;
    void error(const xercesc::SAXParseException& exc) override;
    void fatalError(const xercesc::SAXParseException& exc) override;
#else
    // Collects the value of every attribute named exactly "ID"; errors keep the default handling
    // (only a fatal error ends the parse).
    void startElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname,
                      const xercesc::Attributes& attrs) override;
    // Copies the collected values into `ids` as keys with empty values.
    void GetIDMap(std::map<std::string, std::string>& ids) const;

private:
    std::map<std::string, std::string> m_mapID;
#endif
};

}  // namespace NORVO_LIB_NS
