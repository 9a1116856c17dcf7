#include "XMLParser.h"

#include <libxml/parser.h>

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
// the next place where one may begin. Returns false, leaving `out` as it was, when there is none.
// Each caller's patterns cannot overlap one another, and no replacement forms a new occurrence
// of any, so this gives what replacing them one pattern after another gives.
struct Replacement {
    std::string_view from, to;
};
template <std::size_t N, typename Next>
bool replacingAll(std::string_view text, const Replacement (&rules)[N], Next next, std::string& out) {
    // Visits each occurrence in order; the first walk sizes the result, the second fills it.
    auto walk = [&](auto&& found) {
        for (std::size_t at = next(text, 0); at != std::string_view::npos; at = next(text, at)) {
            // Every byte of a pattern is compared, the one `next` stopped at included.
            const auto hit = std::find_if(std::begin(rules), std::end(rules), [&](const Replacement& r) {
                return text.compare(at, r.from.size(), r.from) == 0;
            });
            if (hit == std::end(rules)) {
                at += 1;
                continue;
            }
            found(at, *hit);
            at += hit->from.size();
        }
    };
    std::size_t size = text.size(), hits = 0;
    walk([&](std::size_t, const Replacement& r) {
        size = size - r.from.size() + r.to.size();
        ++hits;
    });
    if (hits == 0) return false;
    out.clear();
    out.reserve(size);
    std::size_t copied = 0;
    walk([&](std::size_t at, const Replacement& r) {
        out.append(text, copied, at - copied).append(r.to);
        copied = at + r.from.size();
    });
    out.append(text, copied);
    return true;
}

// The next '<' or '&' from `from`: where an escape may begin.
std::size_t nextMark(std::string_view t, std::size_t from) {
    for (; from < t.size(); ++from) {
        if (t[from] == '<' || t[from] == '&') return from;
    }
    return std::string_view::npos;
}

// How many start tags the reply may hold: each '<' before a name-start byte (comments, CDATA and
// processing instructions may add some), at most one per four bytes ("<a/>").
std::size_t startTagsAtMost(std::string_view t) {
    std::size_t n = 0;
    for (std::size_t at = t.find('<'); at != std::string_view::npos && at + 1 < t.size(); at = t.find('<', at + 1)) {
        const auto c = static_cast<unsigned char>(t[at + 1]);
        n += static_cast<unsigned>((c | 0x20) - 'a') < 26u || c == '_' || c == ':' || c >= 0x80;
    }
    return std::min(n, t.size() / 4);
}

// What the callbacks need besides the parser.
struct Reading {
    XMLParser* parser;
    xmlParserCtxt* ctxt = nullptr;
    std::size_t fatalErrors = 0;  // the reply is not well-formed when any
};

Reading& reading(void* ctx) { return *static_cast<Reading*>(ctx); }
std::string_view view(const xmlChar* s, int len) { return {reinterpret_cast<const char*>(s), static_cast<std::size_t>(len)}; }

void onStartDocument(void* ctx) { reading(ctx).parser->parserDidStartDocument(); }
// Names as written: the prefix, if any, and the local name. Namespaces are not resolved.
void onStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                    int, int, const xmlChar**) {
    std::string name;
    if (prefix) name.append(reinterpret_cast<const char*>(prefix)).push_back(':');
    name.append(reinterpret_cast<const char*>(localname));
    reading(ctx).parser->didStartElement(name);
}
void onEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { reading(ctx).parser->didEndElement(); }
void onCharacters(void* ctx, const xmlChar* s, int len) { reading(ctx).parser->foundCharacters(view(s, len)); }
// CDATA sections are not element text.
void onCdata(void*, const xmlChar*, int) {}

struct CtxtFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

std::string XMLParser::replacingTagString(std::string_view text) {
    static constexpr Replacement rules[] = {{MAC_APP_PARSE_BR, "<BR>"}, {MAC_APP_PARSE_LT, "<"}, {MAC_APP_PARSE_GT, ">"}};
    std::string out;
    if (!replacingAll(text, rules, [](std::string_view t, std::size_t from) { return t.find("MAC_APP_PARSE_", from); }, out)) {
        return std::string(text);
    }
    return out;
}

bool XMLParser::parseXmlDataWithData(std::span<const std::uint8_t> data) {
    return parseXmlDataWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool XMLParser::parseXmlDataWithData(std::string_view data) {
    if (data.empty() || !platform::text::isValidUtf8(data)) return false;
    // Replies are parsed on worker threads; the library's global set-up must happen once first.
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
    // "<BR/>", "<br/>", "&lt;" and "&gt;" stand for markup in the text: the reader meets their
    // stand-ins, which the texts turn back into markup. A reply without any is read as it is.
    static constexpr Replacement escapes[] = {
        {"<BR/>", MAC_APP_PARSE_BR}, {"<br/>", MAC_APP_PARSE_BR}, {"&lt;", MAC_APP_PARSE_LT}, {"&gt;", MAC_APP_PARSE_GT}};
    std::string replaced;
    if (replacingAll(data, escapes, nextMark, replaced)) data = replaced;
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) return false;

    // Document, element and text events only; every other event is dropped, entity declarations
    // included, so a reference to any entity but the predefined five is an error. Any fatal error
    // makes the reply unreadable: the reader stops there.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startDocument = onStartDocument;
    handler.startElementNs = onStartElement;
    handler.endElementNs = onEndElement;
    handler.characters = onCharacters;
    handler.ignorableWhitespace = onCharacters;
    handler.cdataBlock = onCdata;
    handler.serror = [](void* ctx, auto error) {
        if (error->level != XML_ERR_FATAL) return;
        auto& r = reading(ctx);
        ++r.fatalErrors;
        if (r.ctxt) xmlStopParser(r.ctxt);
    };
    // A context made with the handler and its data, then reused to read the whole reply from
    // memory: no DTD loading, no network, the body UTF-8 whatever it declares. The handler builds
    // no tree; were one returned, it is freed.
    Reading r{this};
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlCreatePushParserCtxt(&handler, &r, nullptr, 0, nullptr));
    if (!ctxt) return false;
    r.ctxt = ctxt.get();
    xmlTagsArray_.clear();
    // One pair per element: the list is sized once rather than grown.
    xmlParseArray_.clear();
    xmlParseArray_.reserve(startTagsAtMost(data));
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    if (doc) xmlFreeDoc(doc);
    fatalErrors_ = r.fatalErrors;
    bool ok = r.fatalErrors == 0 && !xmlTagsArray_.empty();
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
    // The entry and the pair take the same text, converted once; a text with no stand-in is
    // taken as it is.
    std::string text = parserTmp_.find("MAC_APP_PARSE_") == std::string::npos ? std::move(parserTmp_)
                                                                               : replacingTagString(parserTmp_);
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
        // (An initializer list would copy it.)
        Value::Dictionary whole;
        whole.emplace(xmlTagsArray_.front(), Value(std::move(xmlParseDictionary_)));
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
