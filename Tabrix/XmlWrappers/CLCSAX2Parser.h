#pragma once
// A SAX2 parser with its handlers and its schema-validation setting.

#include <xercesc/util/XercesDefs.hpp>

#include <string>

#include "CLCXSax.h"

XERCES_CPP_NAMESPACE_BEGIN
class ContentHandler;
class DTDHandler;
class EntityResolver;
class ErrorHandler;
class DeclHandler;
class LexicalHandler;
XERCES_CPP_NAMESPACE_END

namespace NORVO_LIB_NS {

class CLCSAX2Parser {
public:
    CLCSAX2Parser() = default;
    virtual ~CLCSAX2Parser();
    CLCSAX2Parser(const CLCSAX2Parser&) = delete;
    CLCSAX2Parser& operator=(const CLCSAX2Parser&) = delete;

    bool Initialize() { return m_sax.Initialize(); }
    void Terminate() { m_sax.Terminate(); }
    bool Parse(const char* text, const char* id, const char* encoding) { return m_sax.Parse(text, id, encoding); }
    bool Parse(const char* path) { return m_sax.Parse(path); }
    std::string GetErrorMessage() const { return m_sax.GetErrorMessage(); }

    // Installs the handlers given (null: left as they are). An entity resolver is never installed:
    // the parser resolves external entities itself and reads none of them.
    bool SetParseHandler(xercesc::ContentHandler* content, xercesc::DTDHandler* dtd,
                         xercesc::EntityResolver* entityResolver, xercesc::ErrorHandler* error,
                         xercesc::DeclHandler* declaration, xercesc::LexicalHandler* lexical);
    // Validates against the schema file at `schemaPath` for `nameSpace`. Grammars are read only
    // from that file's folder; a schema named by the document itself is never fetched.
    bool SetValidateSetting(const char* nameSpace, const char* schemaPath);

private:
    CLCXSax m_sax;
};

}  // namespace NORVO_LIB_NS
