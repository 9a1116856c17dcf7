#include "CLCSignature.h"

#include <fcntl.h>
#include <libxml/parser.h>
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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "AttributeValues.h"
#include "CLCDebugDump.h"
#include "CLCertificateICCard.h"
#include "CLCertificateP12.h"
#include "CheckedOutput.h"
#include "IdRule.h"
#include "SetAside.h"
#include "JavaEncodings.h"
#include "LibraryMessages.h"
#include "SubsetRules.h"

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

}  // namespace

// libxml2 reads and writes the names that Java reads otherwise through the handlers that read as
// Java does (JavaEncodings.h); false when it does not take one of them.
bool CLCSignature::registerEncodings() {
    std::lock_guard<std::mutex> lock(enginesMutex());
    xmlInitParser();
    return registerJavaEncodings();
}

namespace {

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
    SetAside setAside;
    std::optional<LibraryMessages> messages;
    auto cleanUp = [&] {
        if (dsigCtx) xmlSecDSigCtxDestroy(dsigCtx);
        dsigCtx = nullptr;
        // The card's hand-over values are valid only while this signature runs.
        xmlSecPKCS11SetFunctionList(nullptr);
        xmlSecPKCS11SetSessionHandle(CK_INVALID_HANDLE);
        xmlSecPKCS11SetSignKeyHandle(nullptr);
        setAside.putBack();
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
        forgetUndeclaredXmlIds(doc);
        const std::string idRefusal = idFault(doc, target, targetId);
        if (!idRefusal.empty()) SIGN_FAIL(idRefusal, "E_INVALIDARG", RESULT_E_INVALIDARG);
        // No other element holds the id (idFault): the reference finds the element to sign.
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
        // "#id" names the element through libxml2's ID table, as Java looks it up, not through an
        // XPointer that an id holding a quote or a parenthesis would break.
        dsigCtx->flags |= XMLSEC_DSIG_FLAGS_USE_VISA3D_HACK;
        xmlSecSignCtx ctx;
        ctx.dsigCtx = dsigCtx;
        m_certificate->xmlSec_sign_preparation(ctx);
        if (!dsigCtx->signKey) SIGN_FAIL("signKey is empty", "E_FAIL", RESULT_E_FAIL);

        const std::string setAsideFault = setAside.setAside(root, target);
        if (!setAsideFault.empty()) SIGN_FAIL(setAsideFault, "E_INVALIDARG", RESULT_E_INVALIDARG);
        if (xmlSecDSigCtxSign(dsigCtx, signature) < 0 || dsigCtx->status != xmlSecDSigStatusSucceeded)
            SIGN_FAIL("xmlSecDSigCtxSign", "E_FAIL", RESULT_E_FAIL);
        setAside.putBack();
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
