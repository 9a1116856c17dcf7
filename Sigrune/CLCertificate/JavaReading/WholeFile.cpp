/*
 * Reads a file whole into UTF-8 text, along with the encoding name its declaration gives, so the
 * parser always reads UTF-8 while the document keeps the file's encoding for saving. readWholeFile
 * picks the decoding from the first bytes: a UTF-16 byte-order mark, the bytes that begin a
 * declaration in EBCDIC, or else a declaration read as ASCII-compatible bytes. readWhole passes
 * the result to readDecoded, which parses with the declaration ignored and then sets the
 * document's encoding to the recorded name. utf16DeclarationFault separately refuses a declared
 * encoding that disagrees with a UTF-16 start.
 */
#include "WholeFile.h"

#include <libxml/encoding.h>

#include <climits>
#include <optional>
#include <strings.h>

#include "XmlDeclaration.h"
#include "platform/Files.h"

namespace NORVO_LIB_NS {

namespace {

// Text declared in either spelling needs no decoding.
bool isUtf8Name(const std::string& name) {
    return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

// `bytes` through `handler` into UTF-8 `text`, all of them.
bool decode(xmlCharEncodingHandlerPtr handler, const std::string& bytes, std::string& text) {
    xmlBufferPtr in = xmlBufferCreateSize(bytes.size() + 1);
    xmlBufferPtr out = xmlBufferCreate();
    bool whole = in && out && xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(bytes.data()),
                                           static_cast<int>(bytes.size())) == 0;
    // Each call must take some input; a call that fails or takes nothing ends the loop with false,
    // so undecodable bytes can neither loop forever nor leave an undecoded tail.
    while (whole && xmlBufferLength(in) > 0) {
        const int before = xmlBufferLength(in);
        whole = xmlCharEncInFunc(handler, out, in) >= 0 && xmlBufferLength(in) < before;
    }
    // `text` changes only when every byte was decoded.
    if (whole) text.assign(reinterpret_cast<const char*>(xmlBufferContent(out)), xmlBufferLength(out));
    if (in) xmlBufferFree(in);
    if (out) xmlBufferFree(out);
    return whole;
}

// `bytes` decoded as the declared `name` reads them, into `file`.
bool decodeAs(const std::string& name, const std::string& bytes, WholeFile& file) {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
    if (!handler) return false;
    const bool decoded = decode(handler, bytes, file.text);
    xmlCharEncCloseFunc(handler);
    // The name is recorded only on success, so `file` never names an encoding its text was not
    // decoded from.
    if (decoded) file.encoding = name;
    return decoded;
}

// Whether `name` writes "<日" as UTF-16 of that byte order, without a mark.
bool isUtf16Of(const std::string& name, bool bigEndian) {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
    if (!handler) return false;
    xmlBufferPtr in = xmlBufferCreate();
    xmlBufferPtr out = xmlBufferCreate();
    bool alike = false;
    // Writes "<" and U+65E5; UTF-16 big-endian gives 00 3C 65 E5, little-endian 3C 00 E5 65, and
    // any other output means the name is not UTF-16 of that order.
    if (in && out && xmlBufferAdd(in, BAD_CAST "<\xE6\x97\xA5", 4) == 0 && xmlCharEncOutFunc(handler, out, in) >= 0) {
        const std::string written(reinterpret_cast<const char*>(xmlBufferContent(out)), xmlBufferLength(out));
        alike = written == (bigEndian ? std::string("\0<\x65\xE5", 4) : std::string("<\0\xE5\x65", 4));
    }
    if (in) xmlBufferFree(in);
    if (out) xmlBufferFree(out);
    xmlCharEncCloseFunc(handler);
    return alike;
}

}  // namespace

bool readWholeFile(const char* path, WholeFile& file) {
    // As libxml2 opens it: a link is followed.
    std::optional<std::string> read =
        path ? platform::files::readRegularFile(path, INT_MAX, nullptr, platform::files::FinalLink::Follow)
             : std::nullopt;
    if (!read) return false;
    std::string& bytes = *read;
    // Each test is a prefix test: rfind at position 0 matches only at the start.
    const bool bigEndian = bytes.rfind("\xFE\xFF", 0) == 0, littleEndian = bytes.rfind("\xFF\xFE", 0) == 0;
    if (bigEndian || littleEndian) {
        // UTF-16 with its mark, and a declaration that names the encoding to write it in.
        xmlCharEncodingHandlerPtr handler =
            xmlGetCharEncodingHandler(bigEndian ? XML_CHAR_ENCODING_UTF16BE : XML_CHAR_ENCODING_UTF16LE);
        // The mark is skipped, and the encoding then comes only from the decoded declaration; text
        // without one fails the read even though it decoded.
        if (!handler || !decode(handler, bytes.substr(2), file.text)) return false;
        const std::optional<std::string> declared = declaredEncoding(file.text);
        if (!declared) return false;
        file.encoding = *declared;
        return true;
    }
    if (bytes.rfind("\x4C\x6F\xA7\x94", 0) == 0) {
        // EBCDIC: the declaration is read in the characters every EBCDIC page shares.
        xmlCharEncodingHandlerPtr invariant = xmlFindCharEncodingHandler("IBM037");
        std::string declaration;
        // With no 0x6E byte, npos + 1 wraps to 0 and nothing is decoded.
        const bool read = invariant && decode(invariant, bytes.substr(0, bytes.find('\x6E') + 1), declaration);
        if (invariant) xmlCharEncCloseFunc(invariant);
        const std::optional<std::string> declared = read ? declaredEncoding(declaration) : std::nullopt;
        // The whole file, declaration included, is decoded again with the declared name.
        return declared && decodeAs(*declared, bytes, file);
    }
    // Anything else the declaration can be read from is ASCII-compatible.
    const std::optional<std::string> declared = declaredEncoding(bytes);
    const bool utf8Mark = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
    if (!declared || isUtf8Name(*declared)) {
        // Without a declaration, a NUL byte is refused unless the file starts with a UTF-8 mark.
        if (!declared && bytes.find('\0') != std::string::npos && !utf8Mark) return false;
        // The bytes are kept as they stand, mark included, and file.encoding is left unset here.
        file.text = std::move(bytes);
        return true;
    }
    // A UTF-8 mark before a declaration of another encoding is refused.
    return !utf8Mark && decodeAs(*declared, bytes, file);
}

std::string utf16DeclarationFault(std::string_view start, const std::string& declared) {
    const char* by = nullptr;
    bool bigEndian = false;
    if (start.substr(0, 2) == "\xFE\xFF") by = "the byte-order mark of UTF-16BE", bigEndian = true;
    else if (start.substr(0, 2) == "\xFF\xFE") by = "the byte-order mark of UTF-16LE";
    else if (start.substr(0, 4) == std::string_view("\0<\0?", 4)) by = "\"<?\" in UTF-16BE", bigEndian = true;
    else if (start.substr(0, 4) == std::string_view("<\0?\0", 4)) by = "\"<?\" in UTF-16LE";
    // Empty when the start shows no UTF-16, when "UTF-16" is declared, or when the declared name
    // writes UTF-16 of the same byte order.
    if (!by || strcasecmp(declared.c_str(), "UTF-16") == 0 || isUtf16Of(declared, bigEndian)) return "";
    // The declared name is cut to 64 characters for the message.
    return std::string("the document begins with ") + by + " and declares the encoding \"" + declared.substr(0, 64) +
           "\", in which Java's parser reads it from there";
}

xmlDocPtr readDecoded(xmlParserCtxtPtr ctxt, std::string_view text, const std::string& encoding, const char* url,
                      int options) {
    // With no recorded encoding, the text is read by its own declaration.
    if (encoding.empty())
        return xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), url, nullptr, options);
    // The declaration still names the file's encoding: the parser is told to read UTF-8 all the same.
    xmlDocPtr doc =
        xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), url, nullptr, options | XML_PARSE_IGNORE_ENC);
    if (!doc) return nullptr;
    // The name the parser recorded is replaced by the file's, so a save writes the file's
    // encoding.
    if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = xmlStrdup(BAD_CAST encoding.c_str());
    return doc;
}

xmlDocPtr readWhole(xmlParserCtxtPtr ctxt, const WholeFile& file, const char* url, int options) {
    return readDecoded(ctxt, file.text, file.encoding, url, options);
}

}  // namespace NORVO_LIB_NS
