/*
 * Wraps one Xerces SAX2 reader behind Initialize, Parse and Terminate, and turns every Xerces or
 * allocation exception into a logged false. Initialize takes one counted platform reference,
 * builds the reader, applies the ParserGuard safety settings and installs a default error handler.
 * Terminate undoes these steps, and the destructor calls it. Both Parse overloads build a
 * MemBufInputSource over bytes that outlive the parse: the caller's text, or a file read through
 * platform::files. They hand it to ParseSource, which keeps the parser's message, with line and
 * column when known, in m_sErrorMessage.
 */
#include "CLCXSax.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "CLCDebugDump.h"
#include "CLCXMLCh.h"
#include "CLCXmlSafety.h"
#include "CLCXmlWrapperHooks.h"
#include "platform/Files.h"

#define XSAX_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

using namespace xercesc;

namespace {

// The message logged when a failure has no more specific text.
const char kUnexpected[] = "想定しないエラーが発生しました。";

std::string positionText(XMLFileLoc line, XMLFileLoc column) {
    char buf[96];
    // snprintf truncates to the 96-byte buffer, so the returned text is always terminated.
    std::snprintf(buf, sizeof buf, " (行番号: %d, 列番号: %d)", static_cast<int>(line), static_cast<int>(column));
    return buf;
}

}  // namespace

CLCXSax::CLCXSax() = default;

CLCXSax::~CLCXSax() { Terminate(); }

bool CLCXSax::Initialize() {
    // Calling this again after a success returns true and rebuilds nothing.
    if (m_pReader) return true;
    const char* failure = kUnexpected;
    try {
        // m_bPlatform pairs this acquire with the single ReleasePlatform in Terminate.
        if (!m_bPlatform) {
            if (!xml_wrappers::AcquirePlatform()) throw std::runtime_error("platform");
            m_bPlatform = true;
        }
        m_pGuard = std::make_unique<xml_wrappers::ParserGuard>();
        // Held in a unique_ptr so that a throw from ApplyTo (a reader that is not a
        // SAX2XMLReaderImpl) frees the reader before m_pReader is set.
        std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
        // A null reader is reported with the allocation-failure message.
        if (!reader) throw std::bad_alloc();
        m_pGuard->ApplyTo(*reader);
        // Until a caller installs its own: a fatal error ends the parse, others are ignored.
        m_pDefaultErrorHandler = std::make_unique<HandlerBase>();
        reader->setErrorHandler(m_pDefaultErrorHandler.get());
        // m_pReader is set last, so a non-null reader means every step succeeded; both Parse
        // overloads test it.
        m_pReader = std::move(reader);
        return true;
    } catch (const std::bad_alloc&) {
        failure = "クラスの生成(new)に失敗しました。";
    } catch (const OutOfMemoryException&) {
        failure = "クラスの生成(new)に失敗しました。";
    } catch (...) {
    }
    XSAX_LOG("CLCXSax::Initialize", failure);
    // Releases whatever part was built, including the platform reference.
    Terminate();
#if defined(NORVO_XML_WRAPPERS_TABRIX)
    // Only the Tabrix build also marks the result fatal.
    xml_wrappers::MarkResultFatal();
#endif
    return false;
}

void CLCXSax::Terminate() {
    // The reader goes first, before the error handler and the guard whose security manager and
    // resolver it points to.
    m_pReader.reset();
    m_pDefaultErrorHandler.reset();
    m_pGuard.reset();
    // Releases only if this object acquired, so an explicit Terminate followed by the destructor
    // releases once.
    if (m_bPlatform) {
        m_bPlatform = false;
        xml_wrappers::ReleasePlatform();
    }
}

bool CLCXSax::Parse(const char* text, const char* id, const char* encoding) {
    if (!m_pReader) {
        XSAX_LOG("CLCXSax::Parse", kUnexpected);
        return false;
    }
    CharToXMLCh xid(id);
    CharToXMLCh xencoding(encoding);
    // A null text, or an id or encoding that did not convert, is refused before the parser runs.
    if (!text || !xid.x() || !xencoding.x()) {
        XSAX_LOG("CLCXSax::Parse", kUnexpected);
        return false;
    }
    // The length comes from strlen, so the text must be NUL-terminated and ends at its first NUL;
    // the false argument leaves the buffer owned by the caller.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), xid.x(), false);
    source.setCopyBufToStream(false);  // read in place: the text outlives the parse
    // The given encoding is used instead of detecting one from the bytes.
    source.setEncoding(xencoding.x());
    return ParseSource(source);
}

bool CLCXSax::Parse(const char* path) {
    if (!m_pReader) {
        XSAX_LOG("CLCXSax::Parse", kUnexpected);
        return false;
    }
    // The path is also the source's id, so a relative schema location resolves beside this file
    // (its folder is taken from the base).
    CharToXMLCh xid(path);
    if (!path || !xid.x()) {
        XSAX_LOG("CLCXSax::Parse", kUnexpected);
        return false;
    }
    // Read here rather than by the parser, which would take a URL for a path.
    std::string reason;
    // The read is refused above kMaxXmlFileSize (256 MiB), follows a final symbolic link, and
    // fills `reason` on failure.
    auto data = platform::files::readRegularFile(path, xml_wrappers::kMaxXmlFileSize, &reason,
                                                 platform::files::FinalLink::Follow);
    if (!data) {
        // Worded as the parser words a document it cannot open.
        m_sErrorMessage = std::string("The primary document entity could not be opened. Id=") + path + " (" + reason + ")";
        XSAX_LOG("CLCXSax::Parse", (std::string(kUnexpected) + "\n" + reason).c_str());
        return false;
    }
    // `data` lives until ParseSource returns, which keeps the in-place read valid.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(data->data()), data->size(), xid.x(), false);
    source.setCopyBufToStream(false);  // read in place: the text outlives the parse
    return ParseSource(source);
}

bool CLCXSax::ParseSource(InputSource& source) {
    // Cleared first, so GetErrorMessage reflects only this parse and is empty after a success.
    m_sErrorMessage.clear();
    try {
        // With the default HandlerBase, only a fatal error throws; warnings and recoverable errors
        // let the parse return normally.
        m_pReader->parse(source);
        return true;
    } catch (const SAXParseException& e) {
        m_sErrorMessage = XMLChToChar(e.getMessage()).str() + positionText(e.getLineNumber(), e.getColumnNumber());
    } catch (const XMLException& e) {
        m_sErrorMessage = XMLChToChar(e.getMessage()).str();
    } catch (...) {
        XSAX_LOG("CLCXSax::Parse", kUnexpected);
        return false;
    }
#if defined(NORVO_XML_WRAPPERS_PICTREL)
    std::string logged = std::string(kUnexpected) + "\n" + m_sErrorMessage;
#else
    const std::string& logged = m_sErrorMessage;
#endif
    // Only the logged copy passes through MaskNumbers; m_sErrorMessage keeps the text unchanged.
    XSAX_LOG("CLCXSax::Parse", CLCDebugDump::MaskNumbers(logged).c_str());
    return false;
}

}  // namespace NORVO_LIB_NS
