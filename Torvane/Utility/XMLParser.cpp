#include "XMLParser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <mutex>

#include "platform/Text.h"

namespace torvane {

namespace {

using platform::Value;

// Length in bytes of the newline character (LF, VT, FF, CR, NEL, LS, PS) at the start or end.
std::size_t newlineAt(std::string_view s, bool atEnd) {
    static constexpr std::string_view newlines[] = {"\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (auto n : newlines) {
        if (atEnd ? s.ends_with(n) : s.starts_with(n)) return n.size();
    }
    return 0;
}

std::string_view stripNewlines(std::string_view s) {
    while (std::size_t n = newlineAt(s, false)) s.remove_prefix(n);
    while (std::size_t n = newlineAt(s, true)) s.remove_suffix(n);
    return s;
}

XMLParser* self(void* ctx) { return static_cast<XMLParser*>(ctx); }
std::string_view view(const xmlChar* s, int len) { return {reinterpret_cast<const char*>(s), static_cast<std::size_t>(len)}; }

void onStartDocument(void* ctx) { self(ctx)->parserDidStartDocument(); }
// Names as written: the prefix, if any, and the local name. Namespaces are not resolved.
void onStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                    int, int, const xmlChar**) {
    std::string name;
    if (prefix) name.append(reinterpret_cast<const char*>(prefix)).push_back(':');
    name.append(reinterpret_cast<const char*>(localname));
    self(ctx)->didStartElement(name);
}
void onEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { self(ctx)->didEndElement(); }
void onCharacters(void* ctx, const xmlChar* s, int len) { self(ctx)->foundCharacters(view(s, len)); }
// CDATA sections are not element text.
void onCdata(void*, const xmlChar*, int) {}

struct CtxtFree {
    void operator()(xmlParserCtxt* c) const {
        if (c->myDoc) xmlFreeDoc(c->myDoc);
        c->myDoc = nullptr;
        xmlFreeParserCtxt(c);
    }
};

}  // namespace

std::string XMLParser::replacingTagString(std::string_view text) {
    // Each pass copies once into a new string, so a text full of tokens costs linear time.
    using platform::text::replacingOccurrences;
    if (text.find("MAC_APP_PARSE_") == std::string_view::npos) return std::string(text);
    std::string s = replacingOccurrences(text, MAC_APP_PARSE_BR, "<BR>");
    s = replacingOccurrences(s, MAC_APP_PARSE_LT, "<");
    return replacingOccurrences(s, MAC_APP_PARSE_GT, ">");
}

bool XMLParser::parseXmlDataWithData(std::span<const std::uint8_t> data) {
    return parseXmlDataWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool XMLParser::parseXmlDataWithData(std::string_view data) {
    if (!platform::text::isValidUtf8(data)) return false;
    // Replies are parsed on worker threads; the library's global set-up must happen once first.
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
    using platform::text::replacingOccurrences;
    std::string text = replacingOccurrences(data, "<BR/>", MAC_APP_PARSE_BR);
    text = replacingOccurrences(text, "<br/>", MAC_APP_PARSE_BR);
    text = replacingOccurrences(text, "&lt;", MAC_APP_PARSE_LT);
    text = replacingOccurrences(text, "&gt;", MAC_APP_PARSE_GT);
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;

    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size())));
    if (!ctxt) return false;
    // No DTD loading, no entity substitution, no network; the body is UTF-8 whatever it declares.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    // Document, element and text events only; every other event is dropped, entity declarations
    // included, so a reference to any entity but the predefined five is an error.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startDocument = onStartDocument;
    handler.startElementNs = onStartElement;
    handler.endElementNs = onEndElement;
    handler.characters = onCharacters;
    handler.ignorableWhitespace = onCharacters;
    handler.cdataBlock = onCdata;
    std::memcpy(ctxt->sax, &handler, sizeof handler);
    ctxt->userData = this;
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;

    xmlParseDocument(ctxt.get());
    bool ok = ctxt->wellFormed && !xmlTagsArray_.empty();
    if (ok) parserDidEndDocument();
    return ok;
}

void XMLParser::parserDidStartDocument() {
    xmlTagsArray_.clear();
    temporaryDicArray_.clear();
    xmlParseDictionary_.clear();
    xmlParseArray_.clear();
    parserTmp_.clear();
    textPending_ = false;
}

// The open element's entry takes the text met since the last tag. It is set once, before that
// text is cleared, rather than at every piece, which would copy a long text over and over.
void XMLParser::storeText() {
    if (textPending_ && !xmlTagsArray_.empty()) {
        temporaryDicArray_.back()[xmlTagsArray_.back()] = Value(replacingTagString(parserTmp_));
    }
    textPending_ = false;
}

void XMLParser::didStartElement(std::string_view name) {
    storeText();
    parserTmp_.clear();
    xmlTagsArray_.emplace_back(name);
    temporaryDicArray_.emplace_back();
}

void XMLParser::foundCharacters(std::string_view piece) {
    if (piece.find('\n') != std::string_view::npos) piece = stripNewlines(piece);
    parserTmp_.append(piece);
    textPending_ = true;
}

void XMLParser::didEndElement() {
    if (xmlTagsArray_.empty()) return;
    storeText();
    xmlParseArray_.push_back({xmlTagsArray_.back(), replacingTagString(parserTmp_)});
    parserTmp_.clear();
    std::size_t open = xmlTagsArray_.size();
    if (open < 2) return;
    auto& target = open == 2 ? xmlParseDictionary_ : temporaryDicArray_[open - 2];
    auto& ending = temporaryDicArray_.back();
    Value entry = ending.size() == 1 ? std::move(ending.begin()->second) : Value(std::move(ending));
    target[xmlTagsArray_.back()] = std::move(entry);
    xmlTagsArray_.pop_back();
    temporaryDicArray_.pop_back();
}

void XMLParser::parserDidEndDocument() {
    storeText();
    auto delegate = delegate_.lock();
    if (!delegate) return;
    delegate->complateXMLParse(Value::Dictionary{{xmlTagsArray_.front(), Value(xmlParseDictionary_)}});
    ReplyPairList pairs;
    pairs.reserve(xmlParseArray_.size());
    for (const auto& [tag, text] : xmlParseArray_) pairs.push_back({replacingTagString(tag), replacingTagString(text)});
    delegate->completeXMLParseArray(pairs);
}

}  // namespace torvane
