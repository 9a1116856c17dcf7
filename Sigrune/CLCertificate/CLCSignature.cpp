#include "CLCSignature.h"

#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "CLCDebugDump.h"
#include "CLCertificateICCard.h"
#include "CLCertificateP12.h"
#include "CheckedOutput.h"
#include "Iso2022JpReading.h"
#include "JavaEncodings.h"
#include "LibraryMessages.h"
#include "ShiftJisEncoding.h"

namespace NORVO_LIB_NS {

namespace {

constexpr const char* kSignToXml = "CLCSignature::signToXml";

#define SIGN_FAIL(message, errCode, result) CLC_SIGNER_THROW(kSignToXml, (message), (errCode), (result))

// Loads `source` with the password or PIN: only a certificate that loaded becomes the engine's
// and fills `info`.
RESULT adoptCertificate(std::unique_ptr<CLCertificateBase>& engine, std::unique_ptr<CLCertificateBase> source,
                        const char* secret, CLCertificateInfo& info) {
    CLCertificateInfo filled;
    RESULT result = source->SetCertificate(secret, filled);
    if (result == RESULT_S_OK) {
        engine = std::move(source);
        info = filled;
    }
    return result;
}

// Registers the attribute "id" of `element` as an XML ID, unless an element already holds that ID.
void registerId(xmlDocPtr doc, xmlNodePtr element) {
    if (xmlAttrPtr attr = xmlHasNsProp(element, BAD_CAST "id", nullptr)) {
        xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
        if (value && *value && !xmlGetID(doc, value)) xmlAddID(nullptr, doc, value, attr);
        xmlFree(value);
    }
}

// Collects libxml2's output and writes it to the file in large pieces.
struct FileSink {
    static constexpr std::size_t kChunk = 256 * 1024;
    explicit FileSink(int file) : fd(file) { pending.reserve(kChunk + 64 * 1024); }
    int fd;
    std::string pending;
    bool failed = false;

    bool flush() {
        std::size_t done = 0;
        while (!failed && done < pending.size()) {
            ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failed = true;
            else done += static_cast<std::size_t>(n);
        }
        pending.clear();
        return !failed;
    }
    static int write(void* context, const char* data, int size) {
        auto* sink = static_cast<FileSink*>(context);
        if (sink->failed || size < 0) return -1;
        sink->pending.append(data, static_cast<std::size_t>(size));
        if (sink->pending.size() >= kChunk && !sink->flush()) return -1;
        return size;
    }
    static int close(void* context) { return static_cast<FileSink*>(context)->flush() ? 0 : -1; }
};

int appendTo(void* context, const char* data, int size) {
    if (size < 0) return -1;
    static_cast<std::string*>(context)->append(data, static_cast<std::size_t>(size));
    return size;
}

// An output buffer that hands `write` what is written, in the document's own encoding through
// `checked` (made for that encoding); nullptr when that encoding is unknown.
xmlOutputBufferPtr documentOutput(CheckedOutput& checked, xmlOutputWriteCallback write, xmlOutputCloseCallback close,
                                  void* context) {
    if (!checked.found()) return nullptr;
    return xmlOutputBufferCreateIO(write, close, context, checked.handler());
}

}  // namespace

// The bytes xmlSaveFile writes (the document's own encoding, no formatting), into `fd`. The output
// reads back what it writes as it goes (CheckedOutput.h): false, with `readBack` saying why, when
// it does not read back.
bool CLCSignature::writeDocument(xmlDocPtr doc, int fd, std::string* readBack) {
    FileSink sink(fd);
    CheckedOutput checked(reinterpret_cast<const char*>(doc->encoding));
    xmlOutputBufferPtr out = documentOutput(checked, FileSink::write, FileSink::close, &sink);
    if (!out) return false;
    const bool written =
        xmlSaveFormatFileTo(out, doc, reinterpret_cast<const char*>(doc->encoding), 0) >= 0 && !sink.failed;
    std::string fault = checked.readBackFault(doc);
    if (fault.empty()) return written;
    if (readBack) *readBack = std::move(fault);
    return false;
}

// Writes the document beside `output` and renames it into place, so that a failed save leaves
// no partial file under the output's name.
bool CLCSignature::saveDocument(xmlDocPtr doc, const std::string& output, std::string* readBack) {
    std::string temp = output + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeDocument(doc, fd, readBack) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), output.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

namespace {

// The prefix of every element of the signature.
constexpr const char* kSignaturePrefix = "dsig";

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
};

Reading& readingOf(void* context) {
    return *static_cast<Reading*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// A parameter entity as the reading parser looks it up: an external one is never read, the
// reading stops and is marked refused.
xmlEntityPtr internalParameterEntity(void* context, const xmlChar* name) {
    xmlEntityPtr entity = xmlSAX2GetParameterEntity(context, name);
    if (entity && entity->etype == XML_EXTERNAL_PARAMETER_ENTITY) {
        readingOf(context).externalParameterEntity = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return nullptr;
    }
    return entity;
}

void startElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                  const xmlChar** attributes) {
    xmlSAX2StartElementNs(context, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                          attributes);
    Reading& reading = readingOf(context);
    if (++reading.depth > reading.maxDepth) {
        reading.tooDeep = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    }
}

void endElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    xmlSAX2EndElementNs(context, localname, prefix, uri);
    --readingOf(context).depth;
}

void entityDeclaration(void* context, const xmlChar* name, int type, const xmlChar* publicId,
                       const xmlChar* systemId, xmlChar* content) {
    Reading& reading = readingOf(context);
    if (reading.refuseEntities) {
        reading.entityDeclared = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return;
    }
    xmlSAX2EntityDecl(context, name, type, publicId, systemId, content);
}

// Called where the external subset would be read; it never is.
void subsetEnd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    Reading& reading = readingOf(context);
    reading.subsetRead = ctxt->wellFormed != 0;
    if (reading.stopAfterSubset) xmlStopParser(ctxt);
}

// Reads through `read(ctxt)` and nothing from outside the input. nullptr when not well-formed,
// not namespace-well-formed (libxml2 reads on after a namespace error, where a namespace-aware
// reader stops), when it refers to an external parameter entity or when the hooks stopped it.
template <typename Read>
xmlDocPtr readSecurely(Reading& reading, Read&& read) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    ctxt->_private = &reading;
    ctxt->sax->externalSubset = subsetEnd;
    ctxt->sax->getParameterEntity = internalParameterEntity;
    ctxt->sax->startElementNs = startElement;
    ctxt->sax->endElementNs = endElement;
    ctxt->sax->entityDecl = entityDeclaration;
    xmlDocPtr doc = read(ctxt);
    if (ctxt->version) reading.version = reinterpret_cast<const char*>(ctxt->version);
    const bool refused = reading.externalParameterEntity || reading.tooDeep || reading.entityDeclared ||
                         !ctxt->nsWellFormed;
    xmlFreeParserCtxt(ctxt);
    if (refused && doc) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}

// The internal subset as the signed file gets it (the same writer, the document's encoding), read
// back alone: false when it does not read. libxml2 writes an attribute default back as it holds
// it, a "<" from "&lt;" or "&#60;" bare.
bool internalSubsetReadsBack(xmlDocPtr doc, xmlDtdPtr subset) {
    std::string written;
    const char* encoding = reinterpret_cast<const char*>(doc->encoding);
    CheckedOutput checked(encoding);
    xmlOutputBufferPtr out = documentOutput(checked, appendTo, nullptr, &written);
    if (!out) return false;
    // The declaration as the save writes it.
    std::string declaration = "<?xml version=\"";
    declaration += doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0";
    declaration += "\"";
    if (encoding) declaration += std::string(" encoding=\"") + encoding + "\"";
    if (doc->standalone == 1) declaration += " standalone=\"yes\"";
    if (doc->standalone == 0) declaration += " standalone=\"no\"";
    xmlOutputBufferWriteString(out, (declaration + "?>\n").c_str());
    xmlNodeDumpOutput(out, doc, reinterpret_cast<xmlNodePtr>(subset), 0, 0, encoding);
    if (xmlOutputBufferClose(out) < 0 || written.size() > static_cast<std::size_t>(INT_MAX)) return false;

    Reading reading;
    reading.stopAfterSubset = true;
    xmlDocPtr back = readSecurely(reading, [&](xmlParserCtxtPtr ctxt) {
        return xmlCtxtReadMemory(ctxt, written.data(), static_cast<int>(written.size()),
                                 reinterpret_cast<const char*>(doc->URL), nullptr, CLCSignature::kParseOptions);
    });
    if (back) xmlFreeDoc(back);
    return reading.subsetRead;
}

// True when the subset declares an attribute of an element named as one of the signature's: the
// signature is added after reading, so a reader that applies the default sees another signature.
bool declaresSignatureAttributes(xmlDtdPtr subset) {
    const std::string prefix = std::string(kSignaturePrefix) + ":";
    for (xmlNodePtr n = subset->children; n; n = n->next) {
        if (n->type != XML_ATTRIBUTE_DECL) continue;
        const xmlChar* element = reinterpret_cast<xmlAttributePtr>(n)->elem;
        if (element && xmlStrncmp(element, BAD_CAST prefix.c_str(), static_cast<int>(prefix.size())) == 0) return true;
    }
    return false;
}

// True when the subset holds comments or processing instructions and nothing that libxml2's
// writer takes for a subset: it would write the document type alone, and they would be lost.
bool holdsOnlyWhatIsNotWritten(xmlDtdPtr subset) {
    if (subset->entities || subset->elements || subset->attributes || subset->notations || subset->pentities)
        return false;
    for (xmlNodePtr n = subset->children; n; n = n->next) {
        if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) return true;
    }
    return false;
}

bool isNamespaceDeclaration(const xmlAttribute* declaration) {
    return (!declaration->prefix && xmlStrEqual(declaration->name, BAD_CAST "xmlns")) ||
           xmlStrEqual(declaration->prefix, BAD_CAST "xmlns");
}

bool isUriReference(const xmlChar* name) {
    xmlURIPtr uri = xmlParseURI(reinterpret_cast<const char*>(name));
    if (!uri) return false;
    xmlFreeURI(uri);
    return true;
}

// A namespace name that is no URI reference, declared by an attribute's default: the parser
// refuses one written in a start tag, but takes a default as it is. "" when there is none.
std::string namespaceDefaultFault(xmlDocPtr doc, xmlDtdPtr subset) {
    bool declared = false;
    for (xmlNodePtr n = subset->children; n && !declared; n = n->next) {
        if (n->type != XML_ATTRIBUTE_DECL) continue;
        auto* declaration = reinterpret_cast<xmlAttributePtr>(n);
        declared = isNamespaceDeclaration(declaration) && declaration->defaultValue &&
                   !isUriReference(declaration->defaultValue);
    }
    if (!declared) return "";
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            if (ns->href && !isUriReference(ns->href))
                return "the namespace name \"" + std::string(reinterpret_cast<const char*>(ns->href)) +
                       "\" is not a URI reference";
        }
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
        }
    }
    return "";
}

// Why the internal subset of `doc` cannot be signed, or nullptr.
const char* internalSubsetFault(xmlDocPtr doc) {
    xmlDtdPtr subset = xmlGetIntSubset(doc);
    if (!subset) return nullptr;
    if (holdsOnlyWhatIsNotWritten(subset))
        return "the internal subset holds only comments and processing instructions, which the signed file "
               "would not keep";
    thread_local std::string namespaceFault;
    namespaceFault = namespaceDefaultFault(doc, subset);
    if (!namespaceFault.empty()) return namespaceFault.c_str();
    if (declaresSignatureAttributes(subset))
        return "the internal subset declares attributes of the signature's elements";
    if (!internalSubsetReadsBack(doc, subset)) return "the internal subset would be written unreadable";
    return nullptr;
}

}  // namespace

// libxml2, xmlsec and its OpenSSL back end, and libxml2's handlers that read as Java does, are
// set up once per process and stay up: other threads of the process read documents with libxml2
// while a signature runs.
namespace {

std::mutex& enginesMutex() {
    static std::mutex m;
    return m;
}
bool xmlEngineUp = false;
bool cryptoEngineUp = false;


// Why a document read with the handlers that read as Java does cannot be signed, or nullptr.
const char* javaReadingFaultOf(xmlDocPtr doc, bool registered) {
    // libxml2 stops at a byte sequence that Java reads as no character, unless the root element
    // closed before it; it takes a document that ends inside a character.
    thread_local std::string fault;
    std::string encoding = javaReadingFault();
    if (encoding.empty() && doc) encoding = javaReadingEndedInsideCharacter();
    if (!encoding.empty()) {
        fault = "the document holds a byte sequence that is not " + encoding;
        return fault.c_str();
    }
    const char* declared = doc ? reinterpret_cast<const char*>(doc->encoding) : nullptr;
    if (doc && !registered && hasJavaReading(declared)) {
        fault = std::string(isShiftJisName(declared) ? "Shift_JIS" : declared) +
                " cannot be read as the verifiers read it";
        return fault.c_str();
    }
    return nullptr;
}

}  // namespace

// libxml2 reads and writes the names that Java reads otherwise through the handlers that read as
// Java does (JavaEncodings.h); false when it does not take one of them.
bool CLCSignature::registerEncodings() {
    std::lock_guard<std::mutex> lock(enginesMutex());
    xmlInitParser();
    return registerJavaEncodings();
}

xmlDocPtr CLCSignature::readDocument(const char* path, const char** refusal) {
    if (refusal) *refusal = nullptr;
    const bool registered = registerEncodings();
    // ISO-2022-JP is decoded here, with a state of its own, and parsed as UTF-8.
    const Iso2022JpFile iso = readIso2022JpFile(path);
    // The document, unless a handler that reads as Java does found fault with it.
    auto checked = [&](xmlDocPtr doc) -> xmlDocPtr {
        const char* fault = javaReadingFaultOf(doc, registered);
        if (!fault && doc && !iso.declared && isIso2022JpName(reinterpret_cast<const char*>(doc->encoding)))
            fault = "ISO-2022-JP cannot be read as the verifiers read it";
        if (!fault) return doc;
        if (doc) xmlFreeDoc(doc);
        if (refusal && !*refusal) *refusal = fault;
        return nullptr;
    };
    if (!iso.fault.empty()) {
        thread_local std::string isoFault;
        isoFault = iso.fault;
        if (refusal) *refusal = isoFault.c_str();
        return nullptr;
    }
    auto readFile = [&](xmlParserCtxtPtr ctxt, int options) {
        return iso.declared ? readIso2022Jp(ctxt, iso, path, options) : xmlCtxtReadFile(ctxt, path, nullptr, options);
    };
    // libxml2 reads every version by the rules of 1.0; XML 1.1 ends lines and takes control
    // characters otherwise.
    auto versionChecked = [&](xmlDocPtr doc, const Reading& r) -> xmlDocPtr {
        if (r.version.empty() || r.version == "1.0") return checked(doc);
        if (doc) xmlFreeDoc(doc);
        thread_local std::string versionFault;
        versionFault = "the document is XML version " + r.version.substr(0, 32) + "; only version 1.0 is signed";
        if (refusal) *refusal = versionFault.c_str();
        return nullptr;
    };
    Reading reading;
    resetJavaReadingFaults();
    xmlDocPtr doc = readSecurely(reading, [&](xmlParserCtxtPtr ctxt) { return readFile(ctxt, kParseOptions); });
    if (!reading.tooDeep) return versionChecked(doc, reading);
    // Deeper than the parser reads by default: read again with XML_PARSE_HUGE, which also turns
    // off the parser's guard against entity expansion, so only a document that declares no
    // entity, and no deeper than kMaxDepth.
    Reading deep;
    deep.maxDepth = kMaxDepth;
    deep.refuseEntities = true;
    resetJavaReadingFaults();
    doc = readSecurely(deep, [&](xmlParserCtxtPtr ctxt) { return readFile(ctxt, kParseOptions | XML_PARSE_HUGE); });
    static const std::string deepWithEntities =
        "the document is nested deeper than " + std::to_string(kPlainDepth) + " elements and declares entities";
    static const std::string tooDeep = "the document is nested deeper than " + std::to_string(kMaxDepth) + " elements";
    if (refusal && deep.entityDeclared) *refusal = deepWithEntities.c_str();
    if (refusal && deep.tooDeep) *refusal = tooDeep.c_str();
    return versionChecked(doc, deep);
}

namespace {

bool isWithin(xmlNodePtr node, xmlNodePtr ancestor) {
    for (xmlNodePtr n = node; n; n = n->parent) {
        if (n == ancestor) return true;
    }
    return false;
}

// Entity references are kept as written (never expanded), but canonicalisation cannot read
// them: those outside the signed element are set aside while signing and put back before saving.
class EntityReferences {
public:
    EntityReferences() = default;
    EntityReferences(const EntityReferences&) = delete;
    EntityReferences& operator=(const EntityReferences&) = delete;
    ~EntityReferences() {
        for (const Place& p : set_) xmlFreeNode(p.node);
    }

    // False when the signed element holds one.
    bool setAside(xmlNodePtr root, xmlNodePtr signedElement) {
        std::vector<xmlNodePtr> found;
        std::vector<xmlNodePtr> pending{root};
        while (!pending.empty()) {
            xmlNodePtr n = pending.back();
            pending.pop_back();
            if (n->type == XML_ENTITY_REF_NODE) {
                found.push_back(n);
                continue;
            }
            for (xmlNodePtr c = n->children; c; c = c->next) {
                if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE) pending.push_back(c);
            }
        }
        for (xmlNodePtr n : found) {
            if (isWithin(n, signedElement)) return false;
        }
        for (xmlNodePtr n : found) {
            set_.push_back({n, n->parent, n->next});
            xmlUnlinkNode(n);
        }
        return true;
    }

    void putBack() {
        for (auto it = set_.rbegin(); it != set_.rend(); ++it) {
            if (it->next) xmlAddPrevSibling(it->next, it->node);
            else xmlAddChild(it->parent, it->node);
        }
        set_.clear();
    }

private:
    struct Place {
        xmlNodePtr node;
        xmlNodePtr parent;
        xmlNodePtr next;
    };
    std::vector<Place> set_;
};

// An attribute's value as XML 1.0 normalises it: character references replaced, an entity's
// replacement text read in turn (its white space becomes spaces), and for every declared type but
// CDATA spaces trimmed and collapsed. libxml2 normalises only what a start tag spells out, and
// canonicalises a value with its entity references as it holds them; Java reads it normalised.
class AttributeValues {
public:
    explicit AttributeValues(xmlDocPtr doc) : doc_(doc), subset_(xmlGetIntSubset(doc)) {}

    // Writes every attribute of `element` and the elements inside it with its normalised value,
    // where that differs from what libxml2 holds. False when an entity cannot be read here.
    bool normalise(xmlNodePtr element) {
        // Without a subset no attribute has a type or refers to an entity.
        if (!subset_ || (!subset_->attributes && !subset_->entities)) return true;
        std::vector<xmlNodePtr> pending{element};
        while (!pending.empty()) {
            xmlNodePtr n = pending.back();
            pending.pop_back();
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (!normalise(n, a)) return false;
            }
            for (xmlNodePtr c = n->children; c; c = c->next) {
                if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
            }
        }
        return true;
    }

private:
    static constexpr int kMaxDepth = 40;

    bool normalise(xmlNodePtr element, xmlAttrPtr attribute) {
        bool hasReference = false;
        for (xmlNodePtr c = attribute->children; c; c = c->next) hasReference |= c->type != XML_TEXT_NODE;
        const bool tokens = !isCdata(element, attribute);
        if (!hasReference && !tokens) return true;
        std::string value;
        for (xmlNodePtr c = attribute->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE) {
                // The parser has replaced its references and made its white space spaces.
                if (c->content) value += reinterpret_cast<const char*>(c->content);
            } else if (c->type == XML_ENTITY_REF_NODE) {
                if (!replacement(c->name, 0, value)) return false;
            } else {
                return false;
            }
        }
        if (tokens) value = collapsed(value);
        if (!hasReference) {
            xmlChar* held = xmlNodeListGetString(doc_, attribute->children, 0);
            const bool same = held && value == reinterpret_cast<const char*>(held);
            xmlFree(held);
            if (same) return true;
        }
        return xmlSetNsProp(element, attribute->ns, attribute->name, BAD_CAST value.c_str()) != nullptr;
    }

    bool isCdata(xmlNodePtr element, xmlAttrPtr attribute) const {
        if (!subset_ || !subset_->attributes) return true;
        std::string qname;
        if (element->ns && element->ns->prefix) qname = std::string(reinterpret_cast<const char*>(element->ns->prefix)) + ":";
        qname += reinterpret_cast<const char*>(element->name);
        const xmlChar* prefix = attribute->ns ? attribute->ns->prefix : nullptr;
        xmlAttributePtr declaration = xmlGetDtdQAttrDesc(subset_, BAD_CAST qname.c_str(), attribute->name, prefix);
        return !declaration || declaration->atype == XML_ATTRIBUTE_CDATA;
    }

    // Appends the normalised replacement text of the entity `name`.
    bool replacement(const xmlChar* name, int depth, std::string& value) const {
        xmlEntityPtr entity = xmlGetDocEntity(doc_, name);
        if (!entity || !entity->content || depth > kMaxDepth) return false;
        if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            value += reinterpret_cast<const char*>(entity->content);
            return true;
        }
        if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) return false;
        const char* p = reinterpret_cast<const char*>(entity->content);
        while (*p) {
            if (*p == '&') {
                const char* end = std::strchr(p, ';');
                if (!end) return false;
                const std::string reference(p + 1, end);
                if (reference.size() > 1 && reference[0] == '#') {
                    const bool hex = reference[1] == 'x';
                    const std::string digits = reference.substr(hex ? 2 : 1);
                    if (digits.empty() || digits.size() > 8 ||
                        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
                        return false;
                    const unsigned long c = std::stoul(digits, nullptr, hex ? 16 : 10);
                    xmlChar bytes[8];
                    const int n = c <= 0x10FFFF ? xmlCopyCharMultiByte(bytes, static_cast<int>(c)) : 0;
                    if (n <= 0) return false;
                    value.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
                } else if (!replacement(BAD_CAST reference.c_str(), depth + 1, value)) {
                    return false;
                }
                p = end + 1;
            } else {
                value += *p == '\t' || *p == '\n' || *p == '\r' ? ' ' : *p;
                ++p;
            }
        }
        return true;
    }

    static std::string collapsed(const std::string& value) {
        std::string out;
        for (char c : value) {
            if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += c;
        }
        if (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    xmlDocPtr doc_;
    xmlDtdPtr subset_;
};

struct Algorithm {
    int nid;
    xmlSecTransformId (*signature)();
    xmlSecTransformId (*digest)();
};

}  // namespace

CLCSignature::CLCSignature(std::string opensslConfPath) : m_opensslConfPath(std::move(opensslConfPath)) {}

CLCSignature::~CLCSignature() {
    clearData();
    termLibrary();
}

const char* CLCSignature::SetCertificateP12(const char* path, const char* password, CLCertificateInfo& info) {
    return CLCSignerEntryPoint(__FILE_NAME__, __LINE__, "CLCSignature::SetCertificateP12", [&]() -> RESULT {
        m_certificate.reset();
        auto source = std::make_unique<CLCertificateP12>();
        source->setP12FilePath(path ? path : "");
        return adoptCertificate(m_certificate, std::move(source), password, info);
    });
}

const char* CLCSignature::SetCertificateICCard(const char* cspName, const char* pin, CLCertificateInfo& info) {
    return CLCSignerEntryPoint(__FILE_NAME__, __LINE__, "CLCSignature::SetCertificateICCard", [&]() -> RESULT {
        // The object in use ends its session (and its use of the module) first.
        m_certificate.reset();
        auto source = std::make_unique<CLCertificateICCard>(cspName ? cspName : "");
        return adoptCertificate(m_certificate, std::move(source), pin, info);
    });
}

const char* CLCSignature::SignToReport(const char* input, const char* output, const char* id) {
    return sign("CLCSignature::SignToReport", __LINE__, input, output, id);
}

const char* CLCSignature::SignToCertificateRegistration(const char* input, const char* output, const char* id) {
    return sign("CLCSignature::SignToCertificateRegistration", __LINE__, input, output, id);
}

const char* CLCSignature::sign(const char* method, int line, const char* input, const char* output, const char* id) {
    if (!m_certificate) return signerResultName(RESULT_E_FAIL);
    return CLCSignerEntryPoint(__FILE_NAME__, line, method, [&] { return signToXml(input, output, id); });
}

const char* CLCSignature::clearData() {
    m_certificate.reset();
    m_opensslConfPath.clear();
    return signerResultName(RESULT_S_OK);
}

void CLCSignature::initLibrary() {
    // Changed only when it differs: other threads of the process may read the environment.
    if (!m_opensslConfPath.empty()) {
        const char* current = std::getenv("OPENSSL_CONF");
        if (!current || m_opensslConfPath != current) ::setenv("OPENSSL_CONF", m_opensslConfPath.c_str(), 1);
    }
}

// libxml2's messages go through LibraryMessages while a signature runs.
void CLCSignature::termLibrary() {}

void CLCSignature::xmlEngineInitialize() {
    std::lock_guard<std::mutex> lock(enginesMutex());
    if (xmlEngineUp) return;
    xmlInitParser();
    xmlCheckVersion(20908);
    // The parser's global defaults stay as they are: readDocument sets its own options.
    if (xmlSecInit() < 0) CLC_SIGNER_THROW("CLCSignature::xmlEngineInitialize", "xmlSecInit", "", RESULT_E_FAIL);
    if (xmlSecCheckVersionExt(1, 2, 25, xmlSecCheckVersionABICompatible) != 1) {
        xmlSecShutdown();
        CLC_SIGNER_THROW("CLCSignature::xmlEngineInitialize", "xmlSecCheckVersion", "", RESULT_E_FAIL);
    }
    xmlEngineUp = true;
}

void CLCSignature::xmlEngineTerminate() {
    std::lock_guard<std::mutex> lock(enginesMutex());
    if (cryptoEngineUp || !xmlEngineUp) return;
    xmlSecShutdown();
    xmlEngineUp = false;
}

void CLCSignature::cryptoEngineInitialize() {
    std::lock_guard<std::mutex> lock(enginesMutex());
    if (cryptoEngineUp) return;
    if (xmlSecCryptoAppInit(nullptr) < 0)
        CLC_SIGNER_THROW("CLCSignature::cryptoEngineInitialize", "xmlSecCryptoAppInit", "", RESULT_E_FAIL);
    if (xmlSecCryptoInit() < 0) {
        xmlSecCryptoAppShutdown();
        CLC_SIGNER_THROW("CLCSignature::cryptoEngineInitialize", "xmlSecCryptoInit", "", RESULT_E_FAIL);
    }
    cryptoEngineUp = true;
}

void CLCSignature::cryptEngineTerminate() {
    std::lock_guard<std::mutex> lock(enginesMutex());
    if (!cryptoEngineUp) return;
    xmlSecCryptoShutdown();
    xmlSecCryptoAppShutdown();
    cryptoEngineUp = false;
}

std::string CLCSignature::addTimeToSignatureId(const std::string& id) {
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u%03u", static_cast<unsigned>(t.tm_year + 1900),
                  static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                  static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
                  static_cast<unsigned>(t.tm_isdst > 0 ? 1 : 0));
    return "_" + id + stamp;
}

xmlNodePtr CLCSignature::cashDefaultTbsNodeId(xmlNodePtr root, std::string& targetId) {
    targetId.clear();
    xmlNodePtr target = root;
    if (root && xmlStrcmp(root->name, BAD_CAST "DATA") == 0) {
        target = nullptr;
        for (xmlNodePtr c = root->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                target = c;
                break;
            }
        }
    }
    if (target) {
        if (xmlChar* value = xmlGetNoNsProp(target, BAD_CAST "id")) {
            targetId = reinterpret_cast<const char*>(value);
            xmlFree(value);
        }
    }
    return target;
}

RESULT CLCSignature::signToXml(const char* input, const char* output, const char* id) {
    xmlDocPtr doc = nullptr;
    xmlSecDSigCtxPtr dsigCtx = nullptr;
    EntityReferences entities;
    std::optional<LibraryMessages> messages;
    auto cleanUp = [&] {
        if (dsigCtx) xmlSecDSigCtxDestroy(dsigCtx);
        dsigCtx = nullptr;
        // The card's hand-over values are valid only while this signature runs.
        xmlSecPKCS11SetFunctionList(nullptr);
        xmlSecPKCS11SetSessionHandle(CK_INVALID_HANDLE);
        xmlSecPKCS11SetSignKeyHandle(nullptr);
        entities.putBack();
        if (doc) xmlFreeDoc(doc);
        doc = nullptr;
        messages.reset();
        termLibrary();
    };

    try {
        initLibrary();
        messages.emplace();
        xmlEngineInitialize();
        cryptoEngineInitialize();

        if (!input || !output || !id) SIGN_FAIL("xmlParseFile", "E_INVALIDARG", RESULT_E_INVALIDARG);
        const char* refusal = nullptr;
        doc = readDocument(input, &refusal);
        if (refusal) SIGN_FAIL(refusal, "E_INVALIDARG", RESULT_E_INVALIDARG);
        xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
        if (!root) SIGN_FAIL("xmlParseFile", "E_INVALIDARG", RESULT_E_INVALIDARG);
        const std::string unreadable = javaEncodingRefusal(reinterpret_cast<const char*>(doc->encoding));
        if (!unreadable.empty()) SIGN_FAIL(unreadable, "E_INVALIDARG", RESULT_E_INVALIDARG);
        if (const char* fault = internalSubsetFault(doc)) SIGN_FAIL(fault, "E_INVALIDARG", RESULT_E_INVALIDARG);

        m_signatureId = addTimeToSignatureId(id);

        static const Algorithm algorithms[] = {
            {NID_sha256WithRSAEncryption, xmlSecOpenSSLTransformRsaSha256GetKlass, xmlSecOpenSSLTransformSha256GetKlass},
            {NID_sha384WithRSAEncryption, xmlSecOpenSSLTransformRsaSha384GetKlass, xmlSecOpenSSLTransformSha384GetKlass},
            {NID_sha512WithRSAEncryption, xmlSecOpenSSLTransformRsaSha512GetKlass, xmlSecOpenSSLTransformSha512GetKlass},
            {NID_sha1WithRSAEncryption, xmlSecOpenSSLTransformRsaSha1GetKlass, xmlSecOpenSSLTransformSha1GetKlass},
        };
        const Algorithm* algorithm = nullptr;
        for (const Algorithm& a : algorithms) {
            if (m_certificate && m_certificate->IsEqualSignatureAlgorithm(a.nid)) {
                algorithm = &a;
                break;
            }
        }
        if (!algorithm) SIGN_FAIL("Cert Algorithm is Not support.", "E_FAIL", RESULT_E_FAIL);

        std::string targetId;
        xmlNodePtr target = cashDefaultTbsNodeId(root, targetId);
        if (target && !AttributeValues(doc).normalise(target))
            SIGN_FAIL("an attribute of the element to sign refers to an entity that cannot be read", "E_INVALIDARG",
                      RESULT_E_INVALIDARG);
        // Its id as normalised.
        target = cashDefaultTbsNodeId(root, targetId);
        // A reference to "#" would sign the whole document, signature included: refused.
        if (targetId.empty()) SIGN_FAIL("the element to sign has no id", "E_FAIL", RESULT_E_FAIL);
        // The reference finds the first element in document order that has the id: the root
        // comes before the element to sign.
        registerId(doc, root);
        registerId(doc, target);

        xmlNodePtr signature =
            xmlSecTmplSignatureCreateNsPref(doc, xmlSecTransformInclC14NId, algorithm->signature(),
                                            BAD_CAST m_signatureId.c_str(), BAD_CAST kSignaturePrefix);
        if (!signature) SIGN_FAIL("xmlSecTmplSignatureCreateNsPref", "E_FAIL", RESULT_E_FAIL);
        if (!xmlAddChild(root, signature)) {
            xmlFreeNode(signature);
            SIGN_FAIL("xmlAddChild", "E_FAIL", RESULT_E_FAIL);
        }

        const std::string uri = "#" + targetId;
        xmlNodePtr reference =
            xmlSecTmplSignatureAddReference(signature, algorithm->digest(), nullptr, BAD_CAST uri.c_str(), nullptr);
        if (!reference) SIGN_FAIL("xmlSecTmplSignatureAddReference", "E_FAIL", RESULT_E_FAIL);
        // The root holds the signature: it is left out of its own digest.
        if (target == root && !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId))
            SIGN_FAIL("xmlSecTmplReferenceAddTransform", "E_FAIL", RESULT_E_FAIL);
        if (!xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId))
            SIGN_FAIL("xmlSecTmplReferenceAddTransform", "E_FAIL", RESULT_E_FAIL);

        xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
        if (!keyInfo) SIGN_FAIL("xmlSecTmplSignatureEnsureKeyInfo", "E_FAIL", RESULT_E_FAIL);
        if (xmlNsPtr ns = xmlSearchNsByHref(doc, keyInfo, xmlSecDSigNs)) xmlSetNs(keyInfo, ns);
        if (!xmlSecTmplKeyInfoAddX509Data(keyInfo)) SIGN_FAIL("xmlSecTmplKeyInfoAddX509Data", "E_FAIL", RESULT_E_FAIL);

        dsigCtx = xmlSecDSigCtxCreate(nullptr);
        if (!dsigCtx) SIGN_FAIL("xmlSecDSigCtxCreate", "E_FAIL", RESULT_E_FAIL);
        xmlSecSignCtx ctx;
        ctx.dsigCtx = dsigCtx;
        m_certificate->xmlSec_sign_preparation(ctx);
        if (!dsigCtx->signKey) SIGN_FAIL("signKey is empty", "E_FAIL", RESULT_E_FAIL);

        if (!entities.setAside(root, target))
            SIGN_FAIL("the element to sign holds an entity reference", "E_INVALIDARG", RESULT_E_INVALIDARG);
        if (xmlSecDSigCtxSign(dsigCtx, signature) < 0 || dsigCtx->status != xmlSecDSigStatusSucceeded)
            SIGN_FAIL("xmlSecDSigCtxSign", "E_FAIL", RESULT_E_FAIL);
        entities.putBack();
        std::string readBack;
        if (!saveDocument(doc, output, &readBack)) {
            if (!readBack.empty()) SIGN_FAIL(readBack, "E_INVALIDARG", RESULT_E_INVALIDARG);
            SIGN_FAIL("xmlSaveFile", "E_FAIL", RESULT_E_FAIL);
        }

        cleanUp();
        return RESULT_S_OK;
    } catch (const CLCSignerException&) {
        cleanUp();
        throw;
    } catch (...) {
        cleanUp();
        SIGN_FAIL("OtherException", "E_FAIL", RESULT_E_FAIL);
    }
}

}  // namespace NORVO_LIB_NS
