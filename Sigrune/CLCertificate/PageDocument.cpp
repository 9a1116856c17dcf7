#include "PageDocument.h"

#include <fcntl.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "CLCSignature.h"
#include "CLCSignerException.h"
#include "Iso2022JpReading.h"
#include "JavaEncodings.h"
#include "LibraryMessages.h"
#include "NameRule.h"
#include "XmlDeclaration.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

constexpr const char* kMethod = "signPageDocument";
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

#define PAGE_FAIL(message, errCode, result) CLC_SIGNER_THROW(kMethod, (message), (errCode), (result))

bool isUtf8Name(const std::string& name) {
    return ::strcasecmp(name.c_str(), "UTF-8") == 0 || ::strcasecmp(name.c_str(), "UTF8") == 0;
}

RESULT resultOf(const char* name) {
    for (const auto& [code, text] : signerResultMap()) {
        if (name && text == name) return code;
    }
    return RESULT_E_FAIL;
}

// A handler found by name, closed when done (libxml2 frees only the ones it made for the lookup).
struct Handler {
    explicit Handler(const std::string& name) : handler(xmlFindCharEncodingHandler(name.c_str())) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    ~Handler() {
        if (handler) xmlCharEncCloseFunc(handler);
    }
    xmlCharEncodingHandlerPtr handler;
};

struct Buffer {
    Buffer() : buffer(xmlBufferCreate()) {
        if (!buffer) throw std::bad_alloc();
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { xmlBufferFree(buffer); }
    std::size_t size() const { return static_cast<std::size_t>(xmlBufferLength(buffer)); }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(xmlBufferContent(buffer)), size()};
    }
    xmlBufferPtr buffer;
};

// Where the next UTF-8 character begins at or before `end`.
std::size_t characterBoundary(std::string_view text, std::size_t end) {
    if (end >= text.size()) return text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// `text` (UTF-8) written with `name`'s handler; a character the handler cannot write back as
// itself becomes a character reference, as libxml2's writer does. With `start`, the bytes begin
// with what the handler writes on its first call, without input, as at the start of a file
// (UTF-16's byte-order mark). nullopt when it fails.
std::optional<std::string> encode(const std::string& name, std::string_view original, bool start) {
    const std::string writable = isIso2022JpName(name.c_str()) ? iso2022JpWritable(original) : std::string();
    const std::string_view text = writable.empty() ? original : std::string_view(writable);
    Handler h(name);
    if (!h.handler) return std::nullopt;
    Buffer in;
    Buffer out;
    std::string bytes;
    if (xmlCharEncOutFunc(h.handler, out.buffer, nullptr) < 0) return std::nullopt;
    if (start) bytes.append(out.view());
    xmlBufferEmpty(out.buffer);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::max(characterBoundary(text, at + kChunk), at + 1);
        const std::string_view piece = text.substr(at, end - at);
        if (xmlBufferAdd(in.buffer, reinterpret_cast<const xmlChar*>(piece.data()), static_cast<int>(piece.size())) != 0)
            return std::nullopt;
        if (xmlCharEncOutFunc(h.handler, out.buffer, in.buffer) < 0 || in.size() != 0) return std::nullopt;
        bytes.append(out.view());
        xmlBufferEmpty(out.buffer);
        at = end;
    }
    // No call without input at the end: no writer returns to an initial state on it (iconv's
    // and ICU's ignore it), and UTF-16's writes its byte-order mark again.
    return bytes;
}

// `bytes` without what `name`'s handler writes at the start of a file, which its reading would
// take as a character (U+FEFF).
std::string_view withoutStart(const std::string& name, std::string_view bytes) {
    const std::optional<std::string> start = encode(name, "", true);
    if (start && !start->empty() && bytes.substr(0, start->size()) == *start) bytes.remove_prefix(start->size());
    return bytes;
}

// `bytes` read with `name`'s handler as UTF-8 text; nullopt for bytes it does not read.
std::optional<std::string> decode(const std::string& name, std::string_view bytes) {
    Handler h(name);
    if (!h.handler) return std::nullopt;
    Buffer in;
    Buffer out;
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::string_view piece = bytes.substr(at, kChunk);
        if (xmlBufferAdd(in.buffer, reinterpret_cast<const xmlChar*>(piece.data()), static_cast<int>(piece.size())) != 0)
            return std::nullopt;
        // A character cut by the end of the piece waits for the next one.
        while (in.size() != 0) {
            const std::size_t before = in.size();
            const int r = xmlCharEncInFunc(h.handler, out.buffer, in.buffer);
            text.append(out.view());
            xmlBufferEmpty(out.buffer);
            if (r < 0 && r != -3) return std::nullopt;
            if (in.size() == before) break;
        }
    }
    if (in.size() != 0) return std::nullopt;
    return text;
}

// `bytes` read as the signer reads `name`: ISO-2022-JP by the signer's decoder (libxml2's handler
// reads some of it otherwise), every other name through its handler, the signer's registered.
std::optional<std::string> readAsSigner(const std::string& name, std::string_view bytes) {
    if (!isIso2022JpName(name.c_str())) return decode(name, withoutStart(name, bytes));
    std::string text;
    if (!decodeIso2022Jp(bytes, text, name).empty()) return std::nullopt;
    return text;
}

// Whether each character the encoding may lack reads back as itself once written.
class Repertoire {
public:
    explicit Repertoire(std::string name) : name_(std::move(name)) {}

    // The first character of `text` that the encoding lacks, or 0. ASCII is taken as written.
    char32_t firstLacking(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = sequenceLength(static_cast<unsigned char>(text[i]));
            const std::string_view one = text.substr(i, length);
            i += length;
            if (length == 1) continue;
            const char32_t c = codePoint(one);
            auto [it, added] = known_.try_emplace(c, true);
            if (added) {
                const auto bytes = encode(name_, one, false);
                const auto back = bytes ? decode(name_, *bytes) : std::nullopt;
                it->second = back && *back == one;
            }
            if (!it->second) return c;
        }
        return 0;
    }

    static char32_t codePoint(std::string_view c) {
        const auto* p = reinterpret_cast<const unsigned char*>(c.data());
        if (c.size() == 1) return p[0];
        char32_t v = p[0] & (0x3F >> (c.size() - 1));
        for (std::size_t k = 1; k < c.size(); ++k) v = (v << 6) | (p[k] & 0x3F);
        return v;
    }

private:
    static std::size_t sequenceLength(unsigned char lead) {
        if (lead < 0xC0) return 1;
        if (lead < 0xE0) return 2;
        if (lead < 0xF0) return 3;
        return 4;
    }

    std::string name_;
    std::map<char32_t, bool> known_;
};

std::string describe(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
}

// The first character the encoding lacks in a place of `doc` where a character reference does not
// stand for it: names, comments, processing instructions, CDATA sections and the document type
// declaration. "" when there is none.
std::string misplacedCharacter(xmlDocPtr doc, Repertoire& repertoire, const std::string& encoding) {
    std::string found;
    auto check = [&](const xmlChar* s, const char* place, xmlNodePtr node) {
        if (!s || !found.empty()) return;
        if (char32_t c = repertoire.firstLacking(reinterpret_cast<const char*>(s))) {
            found = "the character " + describe(c) + " cannot be written in " + encoding + " " + place + " (line " +
                    std::to_string(node ? xmlGetLineNo(node) : 0) + ")";
        }
    };
    if (xmlDtdPtr subset = xmlGetIntSubset(doc)) {
        Buffer dump;
        xmlNodeDump(dump.buffer, doc, reinterpret_cast<xmlNodePtr>(subset), 0, 0);
        const std::string text(dump.view());
        check(BAD_CAST text.c_str(), "in the document type declaration", reinterpret_cast<xmlNodePtr>(subset));
    }
    forEachName(doc, [&](const xmlChar* name, const xmlChar* prefix, xmlNodePtr node) {
        check(prefix, "in a name", node);
        check(name, "in a name", node);
        return found.empty();
    });
    std::vector<xmlNodePtr> pending;
    for (xmlNodePtr n = doc->children; n; n = n->next) pending.push_back(n);
    while (!pending.empty() && found.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        switch (n->type) {
            case XML_ELEMENT_NODE:
                for (xmlNodePtr c = n->children; c; c = c->next) pending.push_back(c);
                break;
            case XML_PI_NODE:
                check(n->content, "in a processing instruction", n);
                break;
            case XML_COMMENT_NODE:
                check(n->content, "in a comment", n);
                break;
            case XML_CDATA_SECTION_NODE:
                check(n->content, "in a CDATA section", n);
                break;
            default:
                break;
        }
    }
    return found;
}

// The document as libxml2 writes it in UTF-8: the same text for the same document.
std::string asUtf8(xmlDocPtr doc) {
    xmlChar* memory = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &memory, &size, "UTF-8");
    if (!memory) PAGE_FAIL("xmlDocDumpMemoryEnc", "E_FAIL", RESULT_E_FAIL);
    std::string text(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(size));
    xmlFree(memory);
    return text;
}

// A temporary file beside a path, removed when it goes out of scope.
class TempFile {
public:
    explicit TempFile(const std::string& beside) : path_(beside + ".XXXXXX") {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) PAGE_FAIL("mkostemp", "E_FAIL", RESULT_E_FAIL);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        closeFile();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }
    // Writes `bytes`, flushed to disk, and closes the file.
    void write(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) PAGE_FAIL("write", "E_FAIL", RESULT_E_FAIL);
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd_) != 0) PAGE_FAIL("fsync", "E_FAIL", RESULT_E_FAIL);
        if (!closeFile()) PAGE_FAIL("close", "E_FAIL", RESULT_E_FAIL);
    }
    bool closeFile() {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
    // Renames the file to `target`; it is then no longer removed.
    void renameTo(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) PAGE_FAIL("rename", "E_FAIL", RESULT_E_FAIL);
        path_.clear();
    }

private:
    std::string path_;
    int fd_ = -1;
};

bool readFile(const char* path, std::string& bytes) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[kChunk];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

struct Document {
    explicit Document(xmlDocPtr d) : doc(d) {}
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document() {
        if (doc) xmlFreeDoc(doc);
    }
    xmlDocPtr doc;
};

// The signer's reading of `path`; refused with its reason, or `otherwise`.
std::unique_ptr<Document> readOrRefuse(const std::string& path, const std::string& otherwise) {
    const char* refusal = nullptr;
    auto document = std::make_unique<Document>(CLCSignature::readDocument(path.c_str(), &refusal));
    if (!document->doc || !xmlDocGetRootElement(document->doc))
        PAGE_FAIL(refusal ? std::string(refusal) : otherwise, "E_INVALIDARG", RESULT_E_INVALIDARG);
    return document;
}

RESULT signEncoded(const std::string& text, const EncodingSpan& span, const char* output, const SignFile& sign) {
    // Parser messages go where the signer sends them, never with the page's text to stderr.
    LibraryMessages messages;
    const std::string encoding = text.substr(span.offset, span.length);
    if (!platform::text::isValidUtf8(text)) PAGE_FAIL("the document is not UTF-8 text", "E_INVALIDARG", RESULT_E_INVALIDARG);
    // The signer's refusal of the name, before anything is written: a file in it (UTF-32's with
    // its mark, ISO-2022-KR's with its shift) may not even read.
    const std::string refusal = javaEncodingRefusal(encoding.c_str());
    if (!refusal.empty()) PAGE_FAIL(refusal, "E_INVALIDARG", RESULT_E_INVALIDARG);
    const std::string out = output;

    // The page's characters, read as the signer reads (the declaration saying what they are).
    std::string asText = text;
    asText.replace(span.offset, span.length, "UTF-8");
    TempFile textFile(out);
    textFile.write(asText);
    asText.clear();
    auto page = readOrRefuse(textFile.path(), "the document is not well-formed");

    Repertoire repertoire(encoding);
    const std::string misplaced = misplacedCharacter(page->doc, repertoire, encoding);
    if (!misplaced.empty()) PAGE_FAIL(misplaced, "E_INVALIDARG", RESULT_E_INVALIDARG);

    std::string_view body(text);
    if (body.substr(0, kByteOrderMark.size()) == kByteOrderMark) body.remove_prefix(kByteOrderMark.size());
    std::optional<std::string> bytes = encode(encoding, body, true);
    if (!bytes) PAGE_FAIL("the document cannot be written in " + encoding, "E_INVALIDARG", RESULT_E_INVALIDARG);
    TempFile encoded(out);
    encoded.write(*bytes);
    bytes.reset();
    {
        // What the signer will read must be the page's document.
        auto written = readOrRefuse(encoded.path(), "the document does not read once written in " + encoding);
        const std::string want = asUtf8(page->doc);
        const std::string got = asUtf8(written->doc);
        if (want != got) {
            std::size_t at = 0;
            while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
            if (at >= want.size())
                PAGE_FAIL("the document does not read back once written in " + encoding, "E_INVALIDARG",
                          RESULT_E_INVALIDARG);
            at = characterBoundary(want, at);
            std::size_t end = at + 1;
            while (end < want.size() && (static_cast<unsigned char>(want[end]) & 0xC0) == 0x80) ++end;
            PAGE_FAIL("the character " + describe(Repertoire::codePoint(std::string_view(want).substr(at, end - at))) +
                          " does not read back once written in " + encoding,
                      "E_INVALIDARG", RESULT_E_INVALIDARG);
        }
    }
    page.reset();

    TempFile signedFile(out);
    signedFile.closeFile();
    const RESULT result = resultOf(sign(encoded.path().c_str(), signedFile.path().c_str()));
    if (result != RESULT_S_OK) return result;

    std::string signedBytes;
    if (!readFile(signedFile.path().c_str(), signedBytes)) PAGE_FAIL("read", "E_FAIL", RESULT_E_FAIL);
    // The page gets the signed characters. Its text, written again in the encoding, must read as
    // them; the bytes may differ (a stateful encoding shifts where its writer chooses).
    std::optional<std::string> signedText = readAsSigner(encoding, signedBytes);
    const std::optional<std::string> again = signedText ? encode(encoding, *signedText, false) : std::nullopt;
    if (!signedText || !platform::text::isValidUtf8(*signedText) || !again ||
        readAsSigner(encoding, *again) != signedText)
        PAGE_FAIL("the signed document does not read back as text", "E_FAIL", RESULT_E_FAIL);
    TempFile answer(out);
    answer.write(*signedText);
    answer.renameTo(out);
    return RESULT_S_OK;
}

}  // namespace

bool registerPageEncodings() { return CLCSignature::registerEncodings(); }

const char* signPageDocument(const char* input, const char* output, const SignFile& sign) {
    std::string text;
    std::optional<EncodingSpan> span;
    if (input && output && readFile(input, text)) span = encodingSpan(text);
    if (!span || isUtf8Name(text.substr(span->offset, span->length))) return sign(input, output);
    // A name libxml2 does not know is the signer's to refuse.
    registerPageEncodings();
    if (!Handler(text.substr(span->offset, span->length)).handler) return sign(input, output);
    return CLCSignerEntryPoint(__FILE_NAME__, __LINE__, kMethod, [&] { return signEncoded(text, *span, output, sign); });
}

}  // namespace NORVO_LIB_NS
