#include "XMLParser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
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

// Replaces every occurrence of each `from` by its `to`, left to right, in one copy; `next` finds
// the next place where one may begin. Each caller's patterns cannot overlap one another, and no
// replacement forms a new occurrence of any, so this gives what replacing them one pattern after
// another gives.
struct Replacement {
    std::string_view from, to;
};
// Whether `pattern` stands at `at`, whose first `known` bytes `next` has already matched. The
// rest is a few bytes: compared in line.
inline bool startsAt(std::string_view text, std::size_t at, std::string_view pattern, std::size_t known) {
    if (text.size() - at < pattern.size()) return false;
    for (std::size_t k = known; k < pattern.size(); ++k) {
        if (text[at + k] != pattern[k]) return false;
    }
    return true;
}

template <std::size_t N, typename Next>
std::string replacingAll(std::string_view text, const Replacement (&rules)[N], std::size_t known, Next next) {
    // Visits each occurrence in order; the first walk sizes the result, the second fills it.
    auto walk = [&](auto&& found) {
        for (std::size_t at = next(text, 0); at != std::string_view::npos; at = next(text, at)) {
            const Replacement* hit = nullptr;
            for (const auto& r : rules) {
                if (startsAt(text, at, r.from, known)) {
                    hit = &r;
                    break;
                }
            }
            if (!hit) {
                at += 1;
                continue;
            }
            found(at, *hit);
            at += hit->from.size();
        }
    };
    std::size_t size = text.size();
    walk([&](std::size_t, const Replacement& r) { size = size - r.from.size() + r.to.size(); });
    std::string out;
    out.reserve(size);
    std::size_t copied = 0;
    walk([&](std::size_t at, const Replacement& r) {
        out.append(text, copied, at - copied).append(r.to);
        copied = at + r.from.size();
    });
    out.append(text, copied);
    return out;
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
    static constexpr Replacement rules[] = {{MAC_APP_PARSE_BR, "<BR>"}, {MAC_APP_PARSE_LT, "<"}, {MAC_APP_PARSE_GT, ">"}};
    static constexpr std::string_view prefix = "MAC_APP_PARSE_";
    return replacingAll(text, rules, prefix.size(), [](std::string_view t, std::size_t from) { return t.find(prefix, from); });
}

bool XMLParser::parseXmlDataWithData(std::span<const std::uint8_t> data) {
    return parseXmlDataWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool XMLParser::parseXmlDataWithData(std::string_view data) {
    if (!platform::text::isValidUtf8(data)) return false;
    // Replies are parsed on worker threads; the library's global set-up must happen once first.
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
    static constexpr Replacement marks[] = {
        {"<BR/>", MAC_APP_PARSE_BR}, {"<br/>", MAC_APP_PARSE_BR}, {"&lt;", MAC_APP_PARSE_LT}, {"&gt;", MAC_APP_PARSE_GT}};
    const std::string text = replacingAll(data, marks, 1, [](std::string_view t, std::size_t from) {
        for (; from < t.size(); ++from) {
            if (t[from] == '<' || t[from] == '&') return from;
        }
        return std::string_view::npos;
    });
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
    // The entry and the pair take the same text, converted once.
    std::string text = replacingTagString(parserTmp_);
    if (textPending_) temporaryDicArray_.back()[xmlTagsArray_.back()] = Value(text);
    textPending_ = false;
    xmlParseArray_.push_back({xmlTagsArray_.back(), std::move(text)});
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
    {
        // The dictionary is lent to the delegate rather than copied, and taken back.
        Value::Dictionary whole{{xmlTagsArray_.front(), Value(std::move(xmlParseDictionary_))}};
        delegate->complateXMLParse(whole);
        xmlParseDictionary_ = std::move(whole.begin()->second.dictionary());
    }
    // Texts were converted when their elements ended (converting again changes nothing); names
    // were not. Most replies have no name to convert, and their list is handed over as it is.
    const auto converts = [](const ReplyPair& p) { return p[0].find("MAC_APP_PARSE_") != std::string::npos; };
    if (std::none_of(xmlParseArray_.begin(), xmlParseArray_.end(), converts)) {
        delegate->completeXMLParseArray(xmlParseArray_);
        return;
    }
    ReplyPairList pairs;
    pairs.reserve(xmlParseArray_.size());
    for (const auto& [tag, text] : xmlParseArray_) pairs.push_back({replacingTagString(tag), text});
    delegate->completeXMLParseArray(pairs);
}

}  // namespace torvane
