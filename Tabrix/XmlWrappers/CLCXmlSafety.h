#pragma once
// The rules every parse of the XML wrappers follows: the Xerces platform is initialised and
// terminated in counted pairs; no external DTD, entity or schema is read and nothing is fetched
// from the network; entity expansion is limited. Only the grammars of one allowed folder (the
// folder of the schema a validating parse was given) are read, from local files.

#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

#include <memory>
#include <optional>
#include <string>

#include "CLCLibrary.h"

XERCES_CPP_NAMESPACE_BEGIN
class XercesDOMParser;
class SAX2XMLReader;
XERCES_CPP_NAMESPACE_END

namespace NORVO_LIB_NS::xml_wrappers {

// Entity references a document may expand in one parse.
constexpr std::size_t kEntityExpansionLimit = 10000;
// Largest XML file a wrapper reads from a path.
constexpr std::size_t kMaxXmlFileSize = 256u * 1024 * 1024;

// One counted initialisation of the Xerces platform; false (nothing to release) on failure.
bool AcquirePlatform();
void ReleasePlatform();

// "file://" URI of a local path (made absolute), every byte other than unreserved characters and
// "/" percent-encoded, so that a blank cannot split a list of locations.
std::string FileUriFromPath(const std::string& path);
// The local path that a system id names, resolved against its base; nullopt for anything that is
// not a local file (another scheme, a remote host, a bad escape).
std::optional<std::string> LocalPathFromSystemId(const std::string& systemId, const std::string& baseUri);

class SafeEntityResolver : public xercesc::XMLEntityResolver {
public:
    // Grammars (schema documents) are read only from inside this folder; "" allows none.
    void SetGrammarFolder(const std::string& folder);
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* resource) override;

private:
    std::string m_sGrammarFolder;  // canonical, ending in "/"
};

// The settings of one parser object: its security manager and resolver live as long as it.
class ParserGuard {
public:
    ParserGuard();
    void ApplyTo(xercesc::XercesDOMParser& parser);
    void ApplyTo(xercesc::SAX2XMLReader& reader);
    SafeEntityResolver& Resolver() { return m_resolver; }

private:
    xercesc::SecurityManager m_security;
    SafeEntityResolver m_resolver;
};

}  // namespace NORVO_LIB_NS::xml_wrappers
