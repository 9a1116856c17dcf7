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

// The written forms that stand for markup in element text, in the order they are tried at one
// place, with the stand-in that replaces them and the text that stand-in finally becomes. No form
// holds a '<' or '&' past its first byte, so occurrences never overlap.
struct Escape {
    std::string_view written, standIn, text;
};
constexpr Escape kEscapes[] = {{"<BR/>", XMLParser::MAC_APP_PARSE_BR, "<BR>"},
                               {"<br/>", XMLParser::MAC_APP_PARSE_BR, "<BR>"},
                               {"&lt;", XMLParser::MAC_APP_PARSE_LT, "<"},
                               {"&gt;", XMLParser::MAC_APP_PARSE_GT, ">"}};
constexpr int kLastBreak = 1;  // kEscapes[0] and [1] are line-break elements

// Index in kEscapes of the form written at `at`, or -1.
inline int escapeAt(std::string_view t, std::size_t at) {
    const std::size_t left = t.size() - at;
    if (t[at] == '&') {
        if (left < 4 || t[at + 2] != 't' || t[at + 3] != ';') return -1;
        return t[at + 1] == 'l' ? 2 : t[at + 1] == 'g' ? 3 : -1;
    }
    if (t[at] != '<' || left < 5 || t[at + 3] != '/' || t[at + 4] != '>') return -1;
    if (t[at + 1] == 'B' && t[at + 2] == 'R') return 0;
    if (t[at + 1] == 'b' && t[at + 2] == 'r') return 1;
    return -1;
}

// The next place from `from` where an escape may begin.
std::size_t nextMark(std::string_view t, std::size_t from) {
    for (; from < t.size(); ++from) {
        if (t[from] == '<' || t[from] == '&') return from;
    }
    return std::string_view::npos;
}

// Decides, for every escape of a reply in order, whether the reader meets it as written, its
// meaning then supplied by the callbacks, or meets its stand-in, put in its place beforehand.
// Replacing is always faithful; an escape is left as written only where that is known to give
// the same pieces of text: inside the root element's text, in a run of ASCII text the reader
// hands over without converting it, joined on both sides to text or tags alone. Names, attribute
// values, comments, processing instructions, CDATA, the prolog and everything after a
// declaration or a fault keep their stand-ins.
class EscapePlan {
public:
    explicit EscapePlan(std::string_view t) : replacedSize(t.size()), t_(t) { run(); }

    std::vector<std::size_t> replaced;  // where the escapes to replace begin, in order
    std::size_t startTags = 0;  // of elements, in the prolog and the root
    std::size_t replacedSize;  // size of the reply with every escape replaced

private:
    // Below this element depth a "<br/>" may be read as an element: the reader's depth limit
    // stays as far away as it was when it met a stand-in.
    static constexpr std::size_t kElementDepth = 128;

    void note(std::size_t at, int e, bool keep) {
        if (!keep) replaced.push_back(at);
        replacedSize += kEscapes[e].standIn.size() - kEscapes[e].written.size();
    }
    bool starts(std::size_t at, std::string_view s) const { return t_.substr(at, s.size()) == s; }

    // Replaces every escape in [from, to); returns `to`.
    std::size_t replaceIn(std::size_t from, std::size_t to) {
        for (std::size_t at = nextMark(t_, from); at < to && at != std::string_view::npos; at = nextMark(t_, at)) {
            int e = escapeAt(t_, at);
            if (e < 0) {
                ++at;
                continue;
            }
            note(at, e, false);
            at += kEscapes[e].written.size();
        }
        return to;
    }
    // Past `end` from `from` (no escape can straddle these ends), or the end of the reply.
    std::size_t skipPast(std::size_t from, std::string_view end) {
        std::size_t found = t_.find(end, from);
        return replaceIn(from, found == std::string_view::npos ? t_.size() : found + end.size());
    }
    // Past the '>' of the tag whose name starts at `from`, quotes respected; `closed` is false
    // when the tag is cut or holds a bare '<' (then the returned place is where reading stopped).
    std::size_t tagEnd(std::size_t from, bool& closed) {
        char quote = 0;
        for (std::size_t at = from; at < t_.size(); ++at) {
            char c = t_[at];
            if (c == '<' || c == '&') {
                if (int e = escapeAt(t_, at); e >= 0) {
                    note(at, e, false);
                    at += kEscapes[e].written.size() - 1;
                    continue;
                }
                if (c == '<') {
                    closed = false;
                    return at;
                }
            }
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                closed = true;
                return at + 1;
            }
        }
        closed = false;
        return t_.size();
    }
    // Whether the reader keeps in one piece of text the byte at `at`, following an escape.
    bool joinsText(std::size_t at) const {
        if (at >= t_.size()) return true;
        auto c = static_cast<unsigned char>(t_[at]);
        if (c == '<') return escapeAt(t_, at) >= 0 || !(starts(at, "<!") || starts(at, "<?"));
        if (c == '&') return escapeAt(t_, at) >= 0;
        return plainByte(c);
    }
    // ASCII the reader hands over as it stands (a carriage return it converts).
    static bool plainByte(unsigned char c) { return c < 0x7F && (c >= 0x20 || c == '\t' || c == '\n'); }

    void run() {
        enum class Where { Prolog, Root, Rest } where = Where::Prolog;
        std::size_t depth = 0;
        bool plain = true;  // the current run of text is plain ASCII so far
        bool joined = true;  // what precedes is text, an escape or a tag
        std::size_t at = 0;
        while (at < t_.size()) {
            if (where == Where::Rest) {
                at = replaceIn(at, t_.size());
                break;
            }
            const char c = t_[at];
            if (c != '<' && c != '&') {
                if (!plainByte(static_cast<unsigned char>(c))) plain = false;
                joined = true;
                ++at;
                continue;
            }
            if (int e = escapeAt(t_, at); e >= 0) {
                std::size_t next = at + kEscapes[e].written.size();
                note(at, e, where == Where::Root && plain && joined && joinsText(next) && (e > kLastBreak || depth < kElementDepth));
                joined = true;
                at = next;
                continue;
            }
            // Everything else ends the run of text.
            plain = true;
            joined = false;
            if (c == '&') {
                std::size_t semi = t_.find(';', at);
                at = where == Where::Root && semi != std::string_view::npos ? replaceIn(at + 1, semi + 1) : at + 1;
                continue;
            }
            if (starts(at, "<!--")) {
                at = skipPast(at + 4, "-->");
            } else if (starts(at, "<?")) {
                at = skipPast(at + 2, "?>");
            } else if (where == Where::Root && starts(at, "<![CDATA[")) {
                at = skipPast(at + 9, "]]>");
            } else if (starts(at, "<!") || (where == Where::Prolog && starts(at, "</"))) {
                where = Where::Rest;
            } else {
                const bool closing = starts(at, "</");
                bool closed = false;
                at = tagEnd(at + 1, closed);
                if (!closed) {
                    where = Where::Rest;
                } else if (closing) {
                    if (--depth == 0) where = Where::Rest;
                } else {
                    ++startTags;
                    if (t_[at - 2] != '/') {
                        ++depth;
                        where = Where::Root;
                    } else if (where == Where::Prolog) {
                        where = Where::Rest;  // an empty root
                    }
                }
                joined = true;
            }
        }
    }

    std::string_view t_;
};

// The reply with the escapes the plan does not leave as written replaced by their stand-ins.
std::string withStandIns(std::string_view t, const EscapePlan& plan) {
    std::string out;
    out.reserve(plan.replacedSize);
    std::size_t copied = 0;
    for (std::size_t at : plan.replaced) {
        const Escape& e = kEscapes[escapeAt(t, at)];
        out.append(t, copied, at - copied).append(e.standIn);
        copied = at + e.written.size();
    }
    out.append(t, copied);
    return out;
}

// What the callbacks need besides the parser.
struct Reading {
    XMLParser* parser;
    xmlParserCtxt* ctxt;
    const xmlChar* lt;  // the reader's own texts of "&lt;" and "&gt;"
    const xmlChar* gt;
    bool breakOpen = false;  // a "<br/>" read as an element, whose end is still to come
};

Reading& reading(void* ctx) { return *static_cast<Reading*>(ctx); }
std::string_view view(const xmlChar* s, int len) { return {reinterpret_cast<const char*>(s), static_cast<std::size_t>(len)}; }

void onStartDocument(void* ctx) { reading(ctx).parser->parserDidStartDocument(); }
// Names as written: the prefix, if any, and the local name. Namespaces are not resolved.
void onStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int namespaces,
                    const xmlChar**, int attributes, int, const xmlChar**) {
    Reading& r = reading(ctx);
    const auto name = view(localname, static_cast<int>(std::strlen(reinterpret_cast<const char*>(localname))));
    // "<br/>" or "<BR/>" exactly as written (the reader stands at its "/>"): a line break in the text.
    if (!prefix && namespaces == 0 && attributes == 0 && (name == "br" || name == "BR")) {
        const xmlChar* cur = r.ctxt->input->cur;
        if (cur - r.ctxt->input->base >= 3 && cur[0] == '/' && cur[1] == '>' && cur[-1] == name[1] && cur[-3] == '<') {
            r.breakOpen = true;
            r.parser->foundEscape(kEscapes[kLastBreak].text);
            return;
        }
    }
    std::string qname;
    if (prefix) qname.append(reinterpret_cast<const char*>(prefix)).push_back(':');
    qname.append(name);
    r.parser->didStartElement(qname);
}
void onEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Reading& r = reading(ctx);
    if (r.breakOpen) {
        r.breakOpen = false;
        return;
    }
    r.parser->didEndElement();
}
void onCharacters(void* ctx, const xmlChar* s, int len) {
    Reading& r = reading(ctx);
    if (s == r.lt) {
        r.parser->foundEscape(kEscapes[2].text);
    } else if (s == r.gt) {
        r.parser->foundEscape(kEscapes[3].text);
    } else {
        r.parser->foundCharacters(view(s, len));
    }
}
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
    // "<BR/>", "<br/>", "&lt;" and "&gt;" stand for markup in the text. Where the plan allows, the
    // reader meets them as written and the callbacks give their meaning; elsewhere they are
    // replaced by stand-ins first. The size limit is that of the reply with every one replaced.
    const EscapePlan plan(data);
    if (plan.replacedSize > static_cast<std::size_t>(INT32_MAX)) return false;
    std::string replaced;
    if (!plan.replaced.empty()) {
        replaced = withStandIns(data, plan);
        data = replaced;
    }

    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlCreateMemoryParserCtxt(data.data(), static_cast<int>(data.size())));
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
    // The predefined entities hand over their own texts: "&lt;" and "&gt;" are known by them.
    Reading r{this, ctxt.get(), xmlGetPredefinedEntity(BAD_CAST "lt")->content, xmlGetPredefinedEntity(BAD_CAST "gt")->content};
    ctxt->userData = &r;
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    // One pair per element: the list is sized once rather than grown.
    xmlParseArray_.clear();
    xmlParseArray_.reserve(plan.startTags);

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
    pieceOpen_ = false;
    joinNext_ = false;
}

// A piece is trimmed once it is complete: at the next event that does not continue it.
void XMLParser::closePiece() {
    if (!pieceOpen_) return;
    pieceOpen_ = false;
    joinNext_ = false;
    const std::string_view piece = std::string_view(parserTmp_).substr(pieceStart_);
    if (piece.find('\n') == std::string_view::npos) return;
    const std::string_view kept = stripNewlines(piece);
    parserTmp_.resize(pieceStart_ + static_cast<std::size_t>(kept.data() - piece.data()) + kept.size());
    parserTmp_.erase(pieceStart_, static_cast<std::size_t>(kept.data() - piece.data()));
}

// The open element's entry takes the text met since the last tag. It is set once, before that
// text is cleared, rather than at every piece, which would copy a long text over and over.
void XMLParser::storeText() {
    closePiece();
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
    if (!joinNext_) {
        closePiece();
        pieceStart_ = parserTmp_.size();
    }
    parserTmp_.append(piece);
    pieceOpen_ = true;
    joinNext_ = false;
    textPending_ = true;
}

void XMLParser::foundEscape(std::string_view text) {
    if (!pieceOpen_) pieceStart_ = parserTmp_.size();
    parserTmp_.append(text);
    pieceOpen_ = true;
    joinNext_ = true;
    textPending_ = true;
}

void XMLParser::didEndElement() {
    closePiece();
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
