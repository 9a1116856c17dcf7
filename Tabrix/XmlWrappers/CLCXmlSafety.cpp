/*
 * Implements the parse-safety rules. Platform initialisation never throws; local paths are
 * converted to and from file URIs; and an entity resolver opens schema documents only from below
 * one canonical folder. ParserGuard owns one SecurityManager and one SafeEntityResolver and wires
 * both into a DOM parser or a SAX2 reader. It turns off default entity resolution and external DTD
 * loading, so anything the resolver declines fails to open. For resolveEntity, a system id is
 * mapped to a local path against its base URI, passed through realpath, and checked against the
 * folder prefix.
 */
#include "CLCXmlSafety.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "CLCXMLCh.h"

namespace NORVO_LIB_NS::xml_wrappers {

using namespace xercesc;

bool AcquirePlatform() {
    // An exception becomes false, and the caller then holds nothing to release.
    try {
        XMLPlatformUtils::Initialize();
        return true;
    } catch (...) {
        return false;
    }
}

void ReleasePlatform() {
    // Exceptions are swallowed so Terminate and destructors that call this never throw.
    try {
        XMLPlatformUtils::Terminate();
    } catch (...) {
    }
}

namespace {

// Bytes copied into a file URI unescaped; '/' is kept so path separators survive, while a blank
// becomes "%20".
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

// Decodes each %XX. Example: "a%2Fb" gives "a/b". A '%' without two hex digits after it ("%2" or a
// trailing "%") gives nullopt; '+' stays as it is.
std::optional<std::string> percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    // A decoded NUL would cut the path short when it is handed to C calls such as realpath, so it
    // is refused.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.' up to a colon that comes
// before any '/'. So "C:/x" counts as scheme "C" and is later refused as not "file:", while
// "a/b:c" has none.
bool hasScheme(const std::string& text) {
    std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return colon < text.find('/');
}

std::string folderOf(const std::string& path) {
    // Keeps the trailing slash: "/x/doc.xml" gives "/x/", and "doc.xml" gives "", which callers
    // treat as no folder.
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::optional<std::string> canonical(const std::string& path) {
    // realpath resolves symbolic links, "." and "..", and fails (nullopt) for a path that does not
    // exist; its malloc'd buffer is freed after the copy.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

}  // namespace

std::string FileUriFromPath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + absolute;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute) {
        if (unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::optional<std::string> LocalPathFromSystemId(const std::string& systemId, const std::string& baseUri) {
    if (systemId.empty()) return std::nullopt;
    if (hasScheme(systemId)) {
        if (systemId.compare(0, 5, "file:") != 0) return std::nullopt;
        std::string rest = systemId.substr(5);
        if (rest.compare(0, 2, "//") == 0) {
            rest = rest.substr(2);
            std::size_t slash = rest.find('/');
            if (slash == std::string::npos) return std::nullopt;
            std::string host = rest.substr(0, slash);
            if (!host.empty() && host != "localhost") return std::nullopt;
            rest = rest.substr(slash);
        }
        if (rest.empty() || rest[0] != '/') return std::nullopt;
        std::size_t cut = rest.find_first_of("?#");
        return percentDecode(rest.substr(0, cut));
    }
    // An absolute path without a scheme is percent-decoded as well.
    if (systemId[0] == '/') return percentDecode(systemId);
    // A relative reference: beside the document that names it.
    std::string baseFolder;
    if (hasScheme(baseUri)) {
        auto base = LocalPathFromSystemId(baseUri, {});
        if (!base) return std::nullopt;
        baseFolder = folderOf(*base);
    } else {
        baseFolder = folderOf(baseUri);
    }
    // A base with no folder (empty, or a bare file name) gives nullopt.
    if (baseFolder.empty()) return std::nullopt;
    auto relative = percentDecode(systemId.substr(0, systemId.find_first_of("?#")));
    if (!relative) return std::nullopt;
    return baseFolder + *relative;
}

void SafeEntityResolver::SetGrammarFolder(const std::string& folder) {
    m_sGrammarFolder.clear();
    if (folder.empty()) return;
    // A folder that does not exist leaves the setting empty, which allows no grammar. The trailing
    // "/" stops "/s" from admitting "/s2/x.xsd"; root stays "/".
    if (auto real = canonical(folder)) m_sGrammarFolder = *real == "/" ? "/" : *real + "/";
}

InputSource* SafeEntityResolver::resolveEntity(XMLResourceIdentifier* resource) {
    if (!resource) return nullptr;
    const XMLCh* systemId = resource->getSystemId();
    // Only the four schema kinds can be opened; every other kind falls through to nullptr.
    switch (resource->getResourceIdentifierType()) {
    case XMLResourceIdentifier::SchemaGrammar:
    case XMLResourceIdentifier::SchemaImport:
    case XMLResourceIdentifier::SchemaInclude:
    case XMLResourceIdentifier::SchemaRedefine: {
        if (m_sGrammarFolder.empty()) break;
        auto path = LocalPathFromSystemId(XMLChToChar(systemId).str(), XMLChToChar(resource->getBaseURI()).str());
        if (!path) break;
        // Canonicalising after the mapping means a symbolic link or ".." that leads outside the
        // folder fails the prefix test.
        auto real = canonical(*path);
        if (!real || real->compare(0, m_sGrammarFolder.size(), m_sGrammarFolder) != 0) break;
        CharToXMLCh local(*real);
        if (!local.x()) break;
        // Xerces adopts an InputSource returned by a resolver and deletes it after use.
        return new LocalFileInputSource(local.x());
    }
    default:
        break;
    }
    // Anything else (an external DTD or entity, a schema named by the document) is not opened:
    // with default resolution off, the parser reports it cannot open it.
    return nullptr;
}

// The limit is set once here and shared by the parser this guard is applied to.
ParserGuard::ParserGuard() { m_security.setEntityExpansionLimit(kEntityExpansionLimit); }

// The parser keeps pointers to m_security and m_resolver, so the guard must outlive it.
void ParserGuard::ApplyTo(XercesDOMParser& parser) {
    parser.setSecurityManager(&m_security);
    parser.setXMLEntityResolver(&m_resolver);
    parser.setDisableDefaultEntityResolution(true);
    parser.setLoadExternalDTD(false);
    parser.setDoXInclude(false);
}

void ParserGuard::ApplyTo(SAX2XMLReader& reader) {
    reader.setProperty(XMLUni::fgXercesSecurityManager, &m_security);
    // The reader interface has no setter for this resolver; the factory's readers all have one.
    auto* impl = dynamic_cast<SAX2XMLReaderImpl*>(&reader);
    // CLCXSax::Initialize catches this and fails with the generic message.
    if (!impl) throw std::runtime_error("SAX2 reader without an entity resolver");
    impl->setXMLEntityResolver(&m_resolver);
    // With default resolution disabled, a null from the resolver leaves the entity unopened
    // instead of fetched.
    reader.setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader.setFeature(XMLUni::fgXercesLoadExternalDTD, false);
}

}  // namespace NORVO_LIB_NS::xml_wrappers
