#pragma once
// The signing engine: holds the chosen certificate and adds an XML signature to an XTX file,
// as the last child of the root element, referencing the procedure element (or the root) by id.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <memory>
#include <string>

#include "CLCSignerException.h"
#include "CLCertificateBase.h"
#include "CLCertificateInfo.h"
#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCSignature {
public:
    // How documents are read: no network; attributes defaulted by the internal subset added, as
    // canonical XML includes them; small texts stored inside their nodes (no text node read from
    // the file is ever changed); names by XML 1.0's tables before its fifth edition, as Java's
    // parser reads them (NameRule.h). readDocument adds what these options cannot say.
    static constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_DTDATTR | XML_PARSE_COMPACT | XML_PARSE_OLD10;
    // Depths of elements, the root at depth 1: the parser's default limit, and the deepest signed.
    static constexpr int kPlainDepth = 256;
    static constexpr int kMaxDepth = 2048;
    // The prefix of every element of the signature.
    static constexpr const char* kSignaturePrefix = "dsig";

    // `opensslConfPath`: OpenSSL's configuration file, set as OPENSSL_CONF when signing ("" for none).
    explicit CLCSignature(std::string opensslConfPath);
    CLCSignature(const CLCSignature&) = delete;
    CLCSignature& operator=(const CLCSignature&) = delete;
    ~CLCSignature();

    // Replace the certificate; on success the record is filled, else left as it was and the
    // engine has no certificate. Answer a result name.
    const char* SetCertificateP12(const char* path, const char* password, CLCertificateInfo& info);
    const char* SetCertificateICCard(const char* cspName, const char* pin, CLCertificateInfo& info);
    // Sign `input` into `output`; "E_FAIL" at once without a certificate.
    const char* SignToReport(const char* input, const char* output, const char* id);
    const char* SignToCertificateRegistration(const char* input, const char* output, const char* id);
    const char* clearData();

    CLCertificateBase* certificate() const { return m_certificate.get(); }

    // The steps of a signature. signToXml throws CLCSignerException on every failure.
    void initLibrary();
    void termLibrary();
    void xmlEngineInitialize();
    void xmlEngineTerminate();
    void cryptoEngineInitialize();
    void cryptEngineTerminate();
    RESULT signToXml(const char* input, const char* output, const char* id);
    // "_" + id + local time "yyyyMMddHHmmss" + the daylight-saving flag in three digits.
    static std::string addTimeToSignatureId(const std::string& id);
    // The element to reference (the first element of a DATA root, else the root) and its id.
    static xmlNodePtr cashDefaultTbsNodeId(xmlNodePtr root, std::string& targetId);
    // Reads `path` with kParseOptions and nothing from outside the file: the external subset is
    // not read, and a document that refers to an external parameter entity is refused (the
    // defaults it may declare are unknown). A document deeper than kPlainDepth is read with
    // XML_PARSE_HUGE when it declares no entity and is no deeper than kMaxDepth; else `refusal`
    // says why. A document declared in an encoding that libxml2 reads otherwise than Java (Shift_JIS,
    // CP932, EUC-JP, ...) is read as Java reads it (JavaEncodings.h), and refused with `refusal`
    // when it holds bytes that Java reads as no character. Past one of Java's limits
    // (JavaLimits.h), or holding a name that reads only by the fifth edition's tables, it is
    // refused with `refusal` naming the limit or the name. nullptr when refused, not well-formed
    // or not namespace-well-formed.
    static xmlDocPtr readDocument(const char* path, const char** refusal = nullptr);
    // Registers with libxml2, for the process, the handlers that read encodings as Java does
    // (readDocument does so itself); false when libxml2 does not take one of them.
    static bool registerEncodings();
    // The bytes xmlSaveFile writes for `doc`, written to `fd`. In every encoding but UTF-8 they
    // are read back as they are written, as readDocument reads that encoding, and must be the
    // document: else false, with `*readBack` naming the first character that does not read back.
    static bool writeDocument(xmlDocPtr doc, int fd, std::string* readBack = nullptr);
    // Writes `doc` as writeDocument does to a temporary file beside `output`, flushed to disk, and
    // renames it to `output`; on failure nothing is left.
    static bool saveDocument(xmlDocPtr doc, const std::string& output, std::string* readBack = nullptr);

private:
    const char* sign(const char* method, int line, const char* input, const char* output, const char* id);

    std::unique_ptr<CLCertificateBase> m_certificate;
    std::string m_signatureId;
    std::string m_opensslConfPath;
};

}  // namespace NORVO_LIB_NS
