/*
 * Declares the SAX2 subclass of CLCXParser. A caller calls Initialize, then may use Reader() to
 * set handlers and features and Guard() to reach the resolver, and then parses from memory or a
 * path. GetErrorMessage returns a copy of the last failure's text.
 */
#pragma once
// A SAX2 reader that parses from memory (or a file) and keeps the error text of a failed parse.

#include <xercesc/util/XercesDefs.hpp>

#include <memory>
#include <string>

#include "CLCXParser.h"

XERCES_CPP_NAMESPACE_BEGIN
class HandlerBase;
class InputSource;
class SAX2XMLReader;
XERCES_CPP_NAMESPACE_END

namespace NORVO_LIB_NS {

namespace xml_wrappers {
class ParserGuard;
}

class CLCXSax : public CLCXParser {
public:
    CLCXSax();
    ~CLCXSax() override;

    bool Initialize() override;
    void Terminate() override;
    bool Parse(const char* text, const char* id, const char* encoding) override;
    bool Parse(const char* path);

    std::string GetErrorMessage() const { return m_sErrorMessage; }

    // Null before Initialize succeeds and after Terminate.
    xercesc::SAX2XMLReader* Reader() const { return m_pReader.get(); }
    // Lives as long as the reader and is destroyed after it.
    xml_wrappers::ParserGuard* Guard() const { return m_pGuard.get(); }

private:
    bool ParseSource(xercesc::InputSource& source);

    std::unique_ptr<xercesc::SAX2XMLReader> m_pReader;
    std::unique_ptr<xercesc::HandlerBase> m_pDefaultErrorHandler;
    std::unique_ptr<xml_wrappers::ParserGuard> m_pGuard;
    std::string m_sErrorMessage;
    bool m_bPlatform = false;
};

}  // namespace NORVO_LIB_NS
