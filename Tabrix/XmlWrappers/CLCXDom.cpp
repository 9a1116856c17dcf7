/*
 * Wraps a validating Xerces DOM parser. Initialize acquires the Xerces platform and builds the
 * parser, Parse reads a text or a file into a document, a cursor walks its elements, and SaveXml
 * or Save serialise it. The document and the cursor point into memory owned by the parser, so each
 * new parse and Terminate clear them first. Every parse failure logs the reason and marks the
 * shared result list fatal. Terminate undoes Initialize, releases the platform only if this object
 * acquired it, and runs again from the destructor.
 */
#include "CLCXDom.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "CLCDebugDump.h"
#include "CLCXMLCh.h"
#include "CLCXmlSafety.h"
#include "CLCXmlWrapperHooks.h"
#include "platform/Files.h"

#define XDOM_LOG(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

namespace NORVO_LIB_NS {

using namespace xercesc;

namespace {

const char kUnexpected[] = "想定しないエラーが発生しました。";

// Appends the line and column of a parse error; both are cut to int for the format.
std::string positionText(XMLFileLoc line, XMLFileLoc column) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " (行番号: %d, 列番号: %d)", static_cast<int>(line), static_cast<int>(column));
    return buf;
}

// Returns node itself when it is an element, else its next element sibling, or null when none
// follows.
DOMNode* firstElement(DOMNode* node) {
    while (node && node->getNodeType() != DOMNode::ELEMENT_NODE) node = node->getNextSibling();
    return node;
}

}  // namespace

CLCXDom::CLCXDom() = default;

CLCXDom::~CLCXDom() { Terminate(); }

bool CLCXDom::Initialize() {
    if (m_pParser) return true;
    try {
        // The flag makes the platform acquired once per object, matching the single release in
        // Terminate.
        if (!m_bPlatform) {
            if (!xml_wrappers::AcquirePlatform()) throw std::runtime_error("platform");
            m_bPlatform = true;
        }
        m_pGuard = std::make_unique<xml_wrappers::ParserGuard>();
        auto parser = std::make_unique<XercesDOMParser>();
        parser->setValidationScheme(XercesDOMParser::Val_Always);
        parser->setDoNamespaces(true);
        parser->setCreateEntityReferenceNodes(false);
        // The guard's settings go on before the parser is stored, so no parse can run without
        // them.
        m_pGuard->ApplyTo(*parser);
        m_pParser = std::move(parser);
        return true;
    } catch (const std::bad_alloc&) {
        XDOM_LOG("CLCXDom::Initialize", "クラスの生成(new)に失敗しました。");
    } catch (const OutOfMemoryException&) {
        XDOM_LOG("CLCXDom::Initialize", "クラスの生成(new)に失敗しました。");
    } catch (...) {
        XDOM_LOG("CLCXDom::Initialize", kUnexpected);
    }
    // Undoes whatever was built and releases the platform if it was acquired, so a later
    // Initialize starts over.
    Terminate();
    xml_wrappers::MarkResultFatal();
    return false;
}

void CLCXDom::Terminate() {
    // The cursor and the document are cleared first because they point into documents the parser
    // owns.
    m_pCursor = nullptr;
    m_pDocument = nullptr;
    m_pParser.reset();  // releases every document it made
    // The parser goes before the error handler it points to. The platform is released last, after
    // every Xerces object of this instance is gone.
    m_pErrorHandler.reset();
    m_pGuard.reset();
    if (m_bPlatform) {
        m_bPlatform = false;
        xml_wrappers::ReleasePlatform();
    }
}

bool CLCXDom::Parse(const char* text, const char* id, const char* encoding) {
    // Initialize must have succeeded. The text must end with a NUL, since its length is taken with
    // strlen.
    if (!text || !id || !encoding || !m_pParser) {
        xml_wrappers::MarkResultFatal();
        XDOM_LOG("CLCXDom::Parse", kUnexpected);
        return false;
    }
    CharToXMLCh xid(id);
    CharToXMLCh xencoding(encoding);
    if (!xid.x() || !xencoding.x()) {
        xml_wrappers::MarkResultFatal();
        XDOM_LOG("CLCXDom::Parse", kUnexpected);
        return false;
    }
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), xid.x(), false);
    source.setCopyBufToStream(false);  // read in place: the text outlives the parse
    // The given encoding overrides what the parser would otherwise detect or read from the
    // declaration.
    source.setEncoding(xencoding.x());
    return ParseSource(&source);
}

bool CLCXDom::Parse(const char* path) {
    if (!path || !m_pParser) {
        xml_wrappers::MarkResultFatal();
        XDOM_LOG("CLCXDom::Parse", kUnexpected);
        return false;
    }
    // Read here rather than by the parser, which would take a URL for a path.
    std::string reason;
    // The file is read whole, up to kMaxXmlFileSize, with a final symbolic link followed; on
    // failure, reason says why.
    auto data = platform::files::readRegularFile(path, xml_wrappers::kMaxXmlFileSize, &reason,
                                                 platform::files::FinalLink::Follow);
    CharToXMLCh xid(path);
    if (!data || !xid.x()) {
        xml_wrappers::MarkResultFatal();
        // The log says "path" when the file was read but converting its path to a system id
        // failed.
        std::string message = std::string(kUnexpected) + "\n" + (data ? "path" : reason);
        XDOM_LOG("CLCXDom::Parse", message.c_str());
        return false;
    }
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(data->data()), data->size(), xid.x(), false);
    source.setCopyBufToStream(false);  // read in place: the text outlives the parse
    return ParseSource(&source);
}

bool CLCXDom::ParseSource(const void* input) {
    // Only a MemBufInputSource may be passed; the void pointer is cast straight back to that type.
    const auto& source = *static_cast<const MemBufInputSource*>(input);
    std::string failure;
    try {
        m_pCursor = nullptr;
        m_pDocument = nullptr;
        // The old document pointers are dropped before reset and resetDocumentPool free the
        // documents of earlier parses.
        m_pParser->reset();
        m_pParser->resetDocumentPool();
        // A fresh HandlerBase is made for each parse. Errors it reports by throwing arrive below
        // as SAXParseException, with their position.
        m_pErrorHandler = std::make_unique<HandlerBase>();
        m_pParser->setErrorHandler(m_pErrorHandler.get());
        m_pParser->parse(source);
        m_pDocument = m_pParser->getDocument();
        m_pCursor = m_pDocument ? m_pDocument->getDocumentElement() : nullptr;
        // A parse that yields no document element counts as a failure.
        if (m_pCursor) return true;
        failure = kUnexpected;
    } catch (const SAXParseException& e) {
        failure = std::string(kUnexpected) + "\n" + XMLChToChar(e.getMessage()).str() +
                  positionText(e.getLineNumber(), e.getColumnNumber());
    } catch (const XMLException& e) {
        failure = std::string(kUnexpected) + "\n" + XMLChToChar(e.getMessage()).str();
    } catch (const DOMException& e) {
        failure = std::string(kUnexpected) + "\n" + XMLChToChar(e.getMessage()).str();
    } catch (...) {
        failure = kUnexpected;
    }
    // Whatever the failure, no document is left reachable and the shared result list is marked
    // fatal. Numbers in the logged text pass through MaskNumbers.
    m_pCursor = nullptr;
    m_pDocument = nullptr;
    xml_wrappers::MarkResultFatal();
    XDOM_LOG("CLCXDom::Parse", CLCDebugDump::MaskNumbers(failure).c_str());
    return false;
}

std::string CLCXDom::GetNodeName() const {
    if (!m_pCursor) return {};
    return XMLChToChar(m_pCursor->getNodeName()).str();
}

std::string CLCXDom::GetAttribute(const char* name) const {
    if (!name || !m_pCursor || m_pCursor->getNodeType() != DOMNode::ELEMENT_NODE) return {};
    CharToXMLCh xname(name);
    if (!xname.x()) return {};
    // A missing attribute and an empty one both come back as the empty string.
    const XMLCh* value = static_cast<DOMElement*>(m_pCursor)->getAttribute(xname.x());
    return XMLChToChar(value).str();
}

// Text and comment children count too, so this can be true while MoveFirstChild returns -1.
bool CLCXDom::HasChild() const { return m_pCursor && m_pCursor->hasChildNodes(); }

int CLCXDom::MoveFirstChild() {
    if (!m_pCursor) return -1;
    // Only element children are visited; text, comments and other nodes are skipped.
    DOMNode* child = firstElement(m_pCursor->getFirstChild());
    if (!child) return -1;
    m_pCursor = child;
    return 0;
}

int CLCXDom::MoveNextSibling() {
    if (!m_pCursor) return -1;
    DOMNode* next = firstElement(m_pCursor->getNextSibling());
    if (!next) return -1;
    m_pCursor = next;
    return 0;
}

int CLCXDom::MoveParent() {
    if (!m_pCursor) return -1;
    DOMNode* parent = m_pCursor->getParentNode();
    // The document element is the top: the cursor stays on elements.
    if (!parent || parent->getNodeType() != DOMNode::ELEMENT_NODE) return -1;
    m_pCursor = parent;
    return 0;
}

int CLCXDom::MoveRoot() {
    if (!m_pDocument || !m_pDocument->getDocumentElement()) return -1;
    m_pCursor = m_pDocument->getDocumentElement();
    return 0;
}

namespace {

// Serialised text written straight into a string.
class StringTarget : public XMLFormatTarget {
public:
    explicit StringTarget(std::string& text) : m_text(text) {}
    // Appends the bytes as the serializer encodes them, here UTF-8. The referenced string must
    // outlive the target.
    void writeChars(const XMLByte* bytes, XMLSize_t count, XMLFormatter*) override {
        m_text.append(reinterpret_cast<const char*>(bytes), count);
    }

private:
    std::string& m_text;
};

}  // namespace

int CLCXDom::Serialize(std::string& out, std::size_t sizeHint) {
    static const XMLCh kLS[] = {chLatin_L, chLatin_S, chNull};
    static const XMLCh kNewLine[] = {chCR, chLF, chNull};
    static const XMLCh kUtf8[] = {chLatin_U, chLatin_T, chLatin_F, chDash, chDigit_8, chNull};
    DOMLSSerializer* serializer = nullptr;
    DOMLSOutput* output = nullptr;
    std::string failure;
    try {
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(kLS);
        if (!impl) throw std::runtime_error("no implementation");
        serializer = static_cast<DOMImplementationLS*>(impl)->createLSSerializer();
        DOMConfiguration* config = serializer->getDomConfig();
        if (config->canSetParameter(XMLUni::fgDOMWRTSplitCdataSections, false)) {
            config->setParameter(XMLUni::fgDOMWRTSplitCdataSections, false);
        }
        serializer->setNewLine(kNewLine);
        std::string text;
        text.reserve(sizeHint);
        StringTarget target(text);
        output = static_cast<DOMImplementationLS*>(impl)->createLSOutput();
        output->setEncoding(kUtf8);
        output->setByteStream(&target);
        bool written = serializer->write(m_pDocument, output);
        // Both objects are released at once and their pointers nulled, so the failure path below
        // releases nothing twice.
        output->release();
        output = nullptr;
        serializer->release();
        serializer = nullptr;
        if (!written) throw std::runtime_error("write");
        // out is replaced only on success; on failure it keeps its old contents.
        out = std::move(text);
        return 0;
    } catch (const XMLException& e) {
        failure = XMLChToChar(e.getMessage()).str();
    } catch (const DOMException& e) {
        failure = XMLChToChar(e.getMessage()).str();
    } catch (...) {
        failure = "Xercesのシリアライズ中にエラーが発生しました。";
    }
    if (output) output->release();
    if (serializer) serializer->release();
    // The log is labelled SaveXml even when Save made the call.
    XDOM_LOG("CLCXDom::SaveXml", CLCDebugDump::MaskNumbers(failure).c_str());
    return -1;
}

int CLCXDom::SaveXml(std::string& out, std::size_t sizeHint) {
    if (!m_pDocument) return -1;
    return Serialize(out, sizeHint);
}

int CLCXDom::Save(const char* path) {
    if (!m_pDocument || !path || !*path) return -1;
    std::string text;
    // The whole text is serialised before the file is touched.
    if (Serialize(text, 0) != 0) return -1;
    // Written whole or not at all; an existing file keeps its permission bits.
    struct stat st {};
    unsigned mode;
    if (::stat(path, &st) == 0) {
        // stat follows symbolic links, so a link to a regular file passes, while a directory or a
        // device does not.
        if (!S_ISREG(st.st_mode)) return -1;
        // Keeps every permission bit of the existing file, including the setuid, setgid and sticky
        // bits.
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and put straight back; with a
        // umask of 022, a new file gets 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string reason;
    // The helper's failure reason goes to the log.
    if (!platform::files::writeFileAtomically(path, text, mode, &reason)) {
        XDOM_LOG("CLCXDom::Save", reason.c_str());
        return -1;
    }
    return 0;
}

}  // namespace NORVO_LIB_NS
