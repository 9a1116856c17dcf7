#include "SecureReading.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <cstdio>

#include "CdataSections.h"
#include "Iso2022JpReading.h"
#include "JavaEncodings.h"
#include "NameRule.h"
#include "ShiftJisEncoding.h"
#include "WholeFile.h"
#include "XmlNamespace.h"

namespace NORVO_LIB_NS {

namespace {

Reading& readingOf(void* context) {
    return *static_cast<Reading*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// A parameter entity as the reading parser looks it up: an external one is never read, the
// reading stops and is marked refused.
xmlEntityPtr internalParameterEntity(void* context, const xmlChar* name) {
    if (!readingOf(context).limits.parameterEntityLookedUp()) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return nullptr;
    }
    xmlEntityPtr entity = xmlSAX2GetParameterEntity(context, name);
    if (entity && entity->etype == XML_EXTERNAL_PARAMETER_ENTITY) {
        readingOf(context).externalParameterEntity = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return nullptr;
    }
    return readingOf(context).entities.parameterEntity(static_cast<xmlParserCtxtPtr>(context), name, entity);
}

xmlEntityPtr generalEntity(void* context, const xmlChar* name) {
    xmlEntityPtr entity = xmlSAX2GetEntity(context, name);
    return readingOf(context).entities.generalEntity(static_cast<xmlParserCtxtPtr>(context), name, entity);
}

void reference(void* context, const xmlChar* name) {
    if (!readingOf(context).limits.name(name)) return xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    if (EntityRules::keepsReference(static_cast<xmlParserCtxtPtr>(context))) xmlSAX2Reference(context, name);
}

void startElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                  const xmlChar** attributes) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    Reading& reading = readingOf(context);
    if (!reading.limits.startElement(ctxt, localname, prefix, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                                     attributes)) {
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2StartElementNs(context, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                          attributes);
    if (nbDefaulted > 0) reading.attributes.defaulted(prefix, localname, nbAttributes, nbDefaulted, attributes);
    if (!keepXmlNamespaceDeclaration(ctxt)) {
        reading.repeatedXmlNamespace = true;
        xmlStopParser(ctxt);
    }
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
    if (!reading.limits.entityDeclared(type, content)) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return;
    }
    xmlSAX2EntityDecl(context, name, type, publicId, systemId, content);
    reading.entities.systemLiteral(systemId);
    reading.entities.declared(static_cast<xmlParserCtxtPtr>(context), name, type, publicId, systemId, content);
}

void unparsedEntityDeclaration(void* context, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId,
                               const xmlChar* notation) {
    xmlSAX2UnparsedEntityDecl(context, name, publicId, systemId, notation);
    readingOf(context).entities.systemLiteral(systemId);
    readingOf(context).entities.declared(static_cast<xmlParserCtxtPtr>(context), name,
                                         XML_EXTERNAL_GENERAL_UNPARSED_ENTITY, publicId, systemId, notation);
}

void notationDeclaration(void* context, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
    xmlSAX2NotationDecl(context, name, publicId, systemId);
    readingOf(context).entities.systemLiteral(systemId);
}

void documentType(void* context, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
    xmlSAX2InternalSubset(context, name, publicId, systemId);
    readingOf(context).entities.systemLiteral(systemId);
}

void processingInstruction(void* context, const xmlChar* target, const xmlChar* data) {
    if (!readingOf(context).limits.name(target)) return xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    xmlSAX2ProcessingInstruction(context, target, data);
}

void attributeDeclaration(void* context, const xmlChar* element, const xmlChar* name, int type, int def,
                          const xmlChar* defaultValue, xmlEnumerationPtr values) {
    readingOf(context).attributes.declared(static_cast<xmlParserCtxtPtr>(context), element, name, type, def,
                                            defaultValue);
    xmlSAX2AttributeDecl(context, element, name, type, def, defaultValue, values);
}

void cdataBlock(void* context, const xmlChar* value, int length) {
    if (cdataSection(static_cast<xmlParserCtxtPtr>(context), value, length)) return;
    readingOf(context).failed = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// The parser's errors are noted, then go where libxml2 would send them.
void parserError(void* context, xmlErrorPtr error) {
    if (!error) return;
    readingOf(context).stops.raised(*error);
    // libxml2 declares no external parameter entity whose system literal is no URI; the error
    // names the literal.
    if (error->code == XML_ERR_INVALID_URI && error->str1)
        readingOf(context).entities.systemLiteralNoUri(static_cast<xmlParserCtxtPtr>(context), BAD_CAST error->str1);
    if (xmlStructuredErrorFunc handler = xmlStructuredError) handler(xmlStructuredErrorContext, error);
    else if (error->message) xmlGenericError(xmlGenericErrorContext, "%s", error->message);
}

// Called where the external subset would be read; it never is.
void subsetEnd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    Reading& reading = readingOf(context);
    reading.subsetRead = ctxt->wellFormed != 0;
    if (reading.stopAfterSubset) xmlStopParser(ctxt);
}

}  // namespace

xmlDocPtr readSecurely(Reading& reading, const std::function<xmlDocPtr(xmlParserCtxtPtr)>& read) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    ctxt->_private = &reading;
    ctxt->sax->externalSubset = subsetEnd;
    ctxt->sax->getParameterEntity = internalParameterEntity;
    ctxt->sax->getEntity = generalEntity;
    ctxt->sax->reference = reference;
    ctxt->sax->startElementNs = startElement;
    ctxt->sax->endElementNs = endElement;
    ctxt->sax->entityDecl = entityDeclaration;
    ctxt->sax->unparsedEntityDecl = unparsedEntityDeclaration;
    ctxt->sax->notationDecl = notationDeclaration;
    ctxt->sax->internalSubset = documentType;
    ctxt->sax->attributeDecl = attributeDeclaration;
    ctxt->sax->cdataBlock = cdataBlock;
    ctxt->sax->serror = parserError;
    ctxt->sax->processingInstruction = processingInstruction;
    xmlDocPtr doc = read(ctxt);
    if (doc && doc->intSubset) reading.limits.subset(doc, doc->intSubset);
    if (ctxt->version) reading.version = reinterpret_cast<const char*>(ctxt->version);
    if (ctxt->input && ctxt->input->buf && ctxt->input->buf->encoder && ctxt->input->buf->encoder->name &&
        (ctxt->input->buf->error == XML_IO_ENCODER || ctxt->errNo == XML_I18N_CONV_FAILED))
        reading.undecoded = ctxt->input->buf->encoder->name;
    const bool refused = reading.externalParameterEntity || reading.tooDeep || reading.entityDeclared ||
                         reading.limits.exceeded() || reading.failed || reading.repeatedXmlNamespace ||
                         (!ctxt->nsWellFormed && reading.stops.namespaceError());
    xmlFreeParserCtxt(ctxt);
    if (refused && doc) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}

namespace {

// The first `n` bytes of the file at `path`, fewer where it is shorter or does not open.
std::string firstBytes(const char* path, std::size_t n) {
    std::string bytes(n, '\0');
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    bytes.resize(file ? std::fread(bytes.data(), 1, n, file) : 0);
    if (file) std::fclose(file);
    return bytes;
}

// Why a document read with the handlers that read as Java does cannot be signed, or nullptr.
const char* javaReadingFaultOf(xmlDocPtr doc, bool registered, const char* path) {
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
    // libxml2 reads on in UTF-16 where the declaration names UTF-8; Java's parser does not.
    if (declared) {
        fault = utf16DeclarationFault(firstBytes(path, 4), declared);
        // A name the signer refuses in any case is refused for what it is.
        if (!fault.empty() && javaEncodingRefusal(declared).empty()) return fault.c_str();
    }
    if (doc && !registered && hasJavaReading(declared)) {
        fault = std::string(isShiftJisName(declared) ? "Shift_JIS" : declared) +
                " cannot be read as the verifiers read it";
        return fault.c_str();
    }
    return nullptr;
}

// What the reading's hooks found that Java's parser reads otherwise, or where libxml2 stopped
// reading what Java's parser reads: why the document is refused, or nullptr.
const char* readingFault(xmlDocPtr doc, const Reading& reading, const char* path) {
    thread_local std::string fault;
    if (reading.repeatedXmlNamespace) return "a start tag repeats the attribute \"xmlns:xml\"";
    fault = doc ? reading.attributes.fault() : reading.stops.fault(path);
    // Java's decoders read such bytes as U+FFFD, the character lost. The readings registered here
    // say so themselves, with Java's name (javaReadingFaultOf).
    if (!doc && fault.empty() && !reading.undecoded.empty() && javaReadingFault().empty())
        fault = "the document holds a byte sequence that is not " + reading.undecoded;
    if (!doc && fault.empty() && reading.stops.internalError() && !reading.entities.blankReferencedAgain().empty())
        fault = "the internal subset refers again to the parameter entity \"" + reading.entities.blankReferencedAgain() +
                "\", which holds only white space: the XML library may stop there, Java's parser reads on";
    return fault.empty() ? nullptr : fault.c_str();
}

}  // namespace

xmlDocPtr CLCSignature::readDocument(const char* path, const char** refusal) {
    if (refusal) *refusal = nullptr;
    const bool registered = registerEncodings();
    // ISO-2022-JP is decoded here, with a state of its own, and parsed as UTF-8.
    const Iso2022JpFile iso = readIso2022JpFile(path);
    // The document, unless a handler that reads as Java does found fault with it.
    auto checked = [&](xmlDocPtr doc) -> xmlDocPtr {
        const char* fault = javaReadingFaultOf(doc, registered, path);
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
    // Read again whole, where libxml2 stopped in the file: it may have lost its place there
    // (WholeFile.h).
    bool readingWhole = false;
    WholeFile whole;
    auto readFile = [&](xmlParserCtxtPtr ctxt, int options) {
        if (iso.declared) return readIso2022Jp(ctxt, iso, path, options);
        if (readingWhole) return readWhole(ctxt, whole, path, options);
        return xmlCtxtReadFile(ctxt, path, nullptr, options);
    };
    // libxml2 reads every version by the rules of 1.0; XML 1.1 ends lines and takes control
    // characters otherwise.
    auto versionChecked = [&](xmlDocPtr doc, const Reading& r) -> xmlDocPtr {
        if (refusal && !*refusal) *refusal = readingFault(doc, r, path);
        if (refusal && *refusal && doc) {
            xmlFreeDoc(doc);
            return nullptr;
        }
        if (r.version.empty() || r.version == "1.0") return checked(doc);
        if (doc) xmlFreeDoc(doc);
        thread_local std::string versionFault;
        versionFault = "the document is XML version " + r.version.substr(0, 32) + "; only version 1.0 is signed";
        if (refusal) *refusal = versionFault.c_str();
        return nullptr;
    };
    // Past one of Java's limits, or, where libxml2 reads it only by the fifth edition's tables
    // of names, the name that Java does not read.
    auto explained = [&](xmlDocPtr doc, const Reading& r, int options) -> xmlDocPtr {
        if (refusal && !*refusal && r.limits.exceeded()) *refusal = r.limits.refusal();
        if (doc || !refusal || *refusal) return doc;
        Reading otherwise;
        otherwise.maxDepth = r.maxDepth;
        otherwise.refuseEntities = r.refuseEntities;
        resetJavaReadingFaults();
        xmlDocPtr read = readSecurely(otherwise, [&](xmlParserCtxtPtr ctxt) {
            return readFile(ctxt, options & ~XML_PARSE_OLD10);
        });
        thread_local std::string nameFault;
        nameFault = nameRefusal(read);
        if (read) xmlFreeDoc(read);
        if (!nameFault.empty()) *refusal = nameFault.c_str();
        return nullptr;
    };
    // Entities that libxml2 reads otherwise than Java's parser (EntityRules.h).
    auto entitiesChecked = [&](xmlDocPtr doc, const Reading& r) -> xmlDocPtr {
        if (refusal && *refusal) return doc;
        thread_local std::string entityFault;
        entityFault = r.externalParameterEntity ? "the internal subset refers to an external parameter entity"
                                                : r.entities.fault(doc != nullptr);
        if (entityFault.empty()) return doc;
        if (doc) xmlFreeDoc(doc);
        if (refusal) *refusal = entityFault.c_str();
        return nullptr;
    };
    bool stoppedInFile = false;
    auto attempt = [&]() -> xmlDocPtr {
        Reading reading;
        resetJavaReadingFaults();
        xmlDocPtr doc = readSecurely(reading, [&](xmlParserCtxtPtr ctxt) { return readFile(ctxt, kParseOptions); });
        stoppedInFile = reading.stops.stopped();
        if (!reading.tooDeep) return entitiesChecked(versionChecked(explained(doc, reading, kParseOptions), reading), reading);
        // Deeper than the parser reads by default: read again with XML_PARSE_HUGE, which also turns
        // off the parser's guard against entity expansion, so only a document that declares no
        // entity, and no deeper than kMaxDepth.
        Reading deep;
        deep.maxDepth = kMaxDepth;
        deep.refuseEntities = true;
        resetJavaReadingFaults();
        doc = readSecurely(deep, [&](xmlParserCtxtPtr ctxt) { return readFile(ctxt, kParseOptions | XML_PARSE_HUGE); });
        stoppedInFile = deep.stops.stopped();
        static const std::string deepWithEntities =
            "the document is nested deeper than " + std::to_string(kPlainDepth) + " elements and declares entities";
        static const std::string tooDeep = "the document is nested deeper than " + std::to_string(kMaxDepth) + " elements";
        if (refusal && deep.entityDeclared) *refusal = deepWithEntities.c_str();
        if (refusal && deep.tooDeep) *refusal = tooDeep.c_str();
        return entitiesChecked(versionChecked(explained(doc, deep, kParseOptions | XML_PARSE_HUGE), deep), deep);
    };
    const char* ignored = nullptr;
    if (!refusal) refusal = &ignored;
    xmlDocPtr doc = attempt();
    // Only where libxml2 stopped, not where a rule of Java's reading refused the document.
    if (doc || *refusal || !stoppedInFile || iso.declared || !readWholeFile(path, whole)) return doc;
    readingWhole = true;
    return attempt();
}

}  // namespace NORVO_LIB_NS
