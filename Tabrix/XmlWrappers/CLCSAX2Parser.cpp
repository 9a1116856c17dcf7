/*
 * Configures the SAX2 reader held by a CLCXSax: which handlers it calls and how it validates. Both
 * setters log and return false when m_sax has no reader. Parsing itself is left to CLCXSax.
 */
#include "CLCSAX2Parser.h"

#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "CLCDebugDump.h"
#include "CLCXMLCh.h"
#include "CLCXmlSafety.h"

#define XSAX2_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

using namespace xercesc;

namespace {
const char kUnexpected[] = "想定外エラーが発生しました。";
}

CLCSAX2Parser::~CLCSAX2Parser() = default;

bool CLCSAX2Parser::SetParseHandler(ContentHandler* content, DTDHandler* dtd, EntityResolver* entityResolver,
                                    ErrorHandler* error, DeclHandler* declaration, LexicalHandler* lexical) {
    SAX2XMLReader* reader = m_sax.Reader();
    if (!reader) {
        XSAX2_LOG("CLCSAX2Parser::SetParseHandler", kUnexpected);
        return false;
    }
    (void)entityResolver;
    if (content) reader->setContentHandler(content);
    if (error) reader->setErrorHandler(error);
#if defined(NORVO_XML_WRAPPERS_TABRIX)
    if (dtd) reader->setDTDHandler(dtd);
    if (declaration) reader->setDeclarationHandler(declaration);
    if (lexical) reader->setLexicalHandler(lexical);
#else
    (void)dtd;
    (void)declaration;
    (void)lexical;
#endif
    return true;
}

bool CLCSAX2Parser::SetValidateSetting(const char* nameSpace, const char* schemaPath) {
    SAX2XMLReader* reader = m_sax.Reader();
    // An empty namespace is accepted, but a null one, a null schema path or an empty schema path
    // is not.
    if (!reader || !nameSpace || !schemaPath || !*schemaPath) {
        XSAX2_LOG("CLCSAX2Parser::SetValidateSetting", kUnexpected);
        return false;
    }
    try {
        // The location list is split at blanks, so the path goes in as a file URI.
        std::string location = std::string(nameSpace) + " " + xml_wrappers::FileUriFromPath(schemaPath);
        CharToXMLCh xlocation(location);
        // A null conversion, from text that is not UTF-8 or from an uninitialised platform, ends
        // up in the catch-all below.
        if (!xlocation.x()) throw std::invalid_argument("location");
        std::string path(schemaPath);
        std::size_t slash = path.find_last_of('/');
        // The folder keeps its trailing slash: "/data/x.xsd" gives "/data/", and a bare "x.xsd"
        // gives ".".
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        m_sax.Guard()->Resolver().SetGrammarFolder(folder);

        // Validation needs namespace processing as well; the schema location is set last, while
        // xlocation still holds its converted text.
        reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
        reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
        reader->setProperty(XMLUni::fgXercesSchemaExternalSchemaLocation, const_cast<XMLCh*>(xlocation.x()));
        return true;
    } catch (const XMLException& e) {
        XSAX2_LOG("CLCSAX2Parser::SetValidateSetting", XMLChToChar(e.getMessage()).c_str());
    } catch (...) {
        XSAX2_LOG("CLCSAX2Parser::SetValidateSetting", kUnexpected);
    }
    return false;
}

}  // namespace NORVO_LIB_NS
