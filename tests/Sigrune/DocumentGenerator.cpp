/*
 * Builds random XML documents for signing tests and records, as a set of production names, which
 * grammar forms each one exercises. A Generator seeded once chooses a document shape, draws the
 * names it will reuse, writes an XML declaration, an optional DOCTYPE whose declarations register
 * entities and notations, the signed element with or without an enclosing root, and trailing misc.
 * Content drawn after the DOCTYPE picks from the entity lists it filled, so the prolog is built
 * before the body. The finished text is then encoded as UTF-8, as UTF-16 in either byte order, or
 * through libxml2's handler for the declared name, with or without a byte-order mark. The exported
 * functions derive per-document seeds, list the accepted encoding names libxml2 can handle, and
 * run one Generator.
 */
#include "DocumentGenerator.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <strings.h>

#include <string_view>

#include "EncodingTestSupport.h"

namespace sigrune_test {

namespace {

// No-op handlers that take the place of libxml2's error callbacks, so each message passed to them
// is dropped.
void quietGeneric(void*, const char*, ...) {}
void quietStructured(void*, xmlErrorPtr) {}

// libxml2's messages about a character the output encoding lacks are dropped while a document is
// written in its encoding: the character stays as UTF-8 on purpose.
class QuietConversion {
public:
    // Saves libxml2's current generic and structured handlers and their contexts before installing
    // the no-op ones, so the destructor can put the exact previous pair back.
    QuietConversion()
        : generic_(xmlGenericError), genericContext_(xmlGenericErrorContext), structured_(xmlStructuredError),
          structuredContext_(xmlStructuredErrorContext) {
        // The context passed is null because the no-op handlers never read it.
        xmlSetGenericErrorFunc(nullptr, quietGeneric);
        xmlSetStructuredErrorFunc(nullptr, quietStructured);
    }
    // Restores in the reverse order of installation, structured handler first, then generic.
    ~QuietConversion() {
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
        xmlSetGenericErrorFunc(genericContext_, generic_);
    }
    // Copying is deleted: two copies would each restore the saved handlers, and the second restore
    // could reinstate the no-op ones.
    QuietConversion(const QuietConversion&) = delete;
    QuietConversion& operator=(const QuietConversion&) = delete;

private:
    // Saved handler and context pairs, read only by the destructor.
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};

// Characters where the tables of names differ, or that stand at a table's edge.
const std::vector<char32_t> kEdgeCharacters = {
    0x00B7, 0x00C0, 0x00D7, 0x00F7, 0x0132, 0x0149, 0x01F0, 0x02BB, 0x02C1, 0x02D0, 0x0300, 0x0345, 0x0346,
    0x0360, 0x037E, 0x0387, 0x0559, 0x05B0, 0x06DD, 0x06DE, 0x0E2F, 0x0E31, 0x0E46, 0x1100, 0x1E9B, 0x200C,
    0x200D, 0x203F, 0x2040, 0x2070, 0x20DD, 0x20E1, 0x212E, 0x2160, 0x2180, 0x2183, 0x2C00, 0x2FEF, 0x3001,
    0x3005, 0x3006, 0x3007, 0x3021, 0x3031, 0x309B, 0x309C, 0x30FB, 0x30FC, 0x30FE, 0x3400, 0x4E00, 0x9FA5,
    0x9FA6, 0x9FFF, 0xAC00, 0xD7A3, 0xD7A4, 0xD7FF, 0xF8FF, 0xF900, 0xFA30, 0xFDCF, 0xFDF0, 0xFF10, 0xFF21,
    0xFF66, 0xFFFD, 0xFFFE, 0x10000, 0x1F600, 0x2000B, 0x20BB7, 0xEFFFF, 0xF0000,
};

// Japanese of everyday documents: kana, kanji, the middle dot, the prolonged sound mark.
const std::u32string kJapanese = U"あいうえおかがきしじすせそたちっつてとなにのはばぱひふへほまみむめもゃやゅゆょよらりるれろわをんアイウエオカガキクケコサシスセソタチツテトナニヌネノハバパヒフヘホマミムメモャヤュユョヨラリルレロワヲンヴ・ー々〆日本語申告書類電子署名証明登録所得税源泉徴収票給与支払報告者氏住令和年月一二三四五六七八九十〇０１２Ａｂｶﾞ㈱髙﨑";

// The four XML white-space characters plus the two-character CRLF line end; every user indexes it
// with below(5), so each of the five entries can be drawn.
const char* const kSpaces[] = {" ", "\t", "\n", "\r", "\r\n"};

// Characters beyond U+FFFF written as themselves where no reference stands (system literals).
const std::vector<char32_t> kBeyondBmp = {0x10000, 0x1F600, 0x2000B, 0x20BB7, 0xEFFFF, 0x10FFFD};

// The names a byte-order mark is followed by, beside none: agreeing with it or not.
const std::vector<std::string> kAfterUtf16Mark = {"UTF-16",    "UTF-16LE",   "UTF-16BE",     "UTF-8",
                                                  "Shift_JIS", "ISO-8859-1", "windows-1252", "US-ASCII",
                                                  "EUC-JP",    "CP932"};
// The same names as the UTF-16 list except UTF-16LE and UTF-16BE, with UTF-8 first; used both to
// pick a declared name in make and to check the name in markProductions.
const std::vector<std::string> kAfterUtf8Mark = {"UTF-8",        "UTF-16",   "Shift_JIS", "ISO-8859-1",
                                                 "windows-1252", "US-ASCII", "EUC-JP",    "CP932"};

// A name as a production's name writes it: lower case, "-" for "_".
std::string productionName(std::string name) {
    // Example: "Shift_JIS" becomes "shift-jis", while "windows-1252" stays the same. Casting to
    // unsigned char before tolower keeps bytes above 0x7F from being passed as negative values.
    for (char& c : name) c = c == '_' ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
}

// `text` (UTF-8, surrogates as themselves) in UTF-16 of the given byte order.
std::string utf16(const std::string& text, bool bigEndian) {
    // Each UTF-8 sequence is decoded to a code point and written as one or two 16-bit units; no
    // byte-order mark is added here, since make prepends it.
    std::string out;
    auto unit = [&](char32_t u) {
        // Every unit passed in is at most 0xFFFF, so hi and lo hold the whole unit.
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        // Big-endian writes the high byte first. For '<' (0x3C), big-endian gives "\0<" and
        // little-endian gives "<\0", the two-byte prefixes markProductions tests for.
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte alone: below 0x80 one byte, below 0xE0 two,
        // below 0xF0 three, otherwise four.
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        // Continuation bytes add six bits each. The bound on i + k stops the loop at the end of
        // text when a sequence is cut short.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) c = c << 6 | (text[i + k] & 0x3F);
        i += length;
        // Above U+FFFF a surrogate pair is written. Example: U+1F600 minus 0x10000 is 0xF600;
        // 0xF600 >> 10 is 0x3D, giving 0xD83D; 0xF600 & 0x3FF is 0x200, giving 0xDE00.
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// `text` written through libxml2's handler of `encoding`; a character it lacks stays as UTF-8.
std::string throughHandler(const std::string& text, const std::string& encoding) {
    // With no handler for the name, nothing is converted: out stays empty and the whole text is
    // returned as it came in.
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    xmlBufferPtr in = xmlBufferCreate();
    xmlBufferPtr out = xmlBufferCreate();
    xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    if (handler) {
        // Only libxml2's messages produced during the conversion calls are silenced; the previous
        // handlers return when this block ends.
        const QuietConversion quiet;
        // The first call passes no input, so the handler can start its output state before any
        // text is converted.
        xmlCharEncOutFunc(handler, out, nullptr);
        while (xmlBufferLength(in) > 0) {
            const int before = xmlBufferLength(in);
            // The loop ends when the input is used up, or when a call fails without consuming
            // anything. A character the encoding lacks can stall conversion this way, and
            // everything from it onward stays in `in`.
            if (xmlCharEncOutFunc(handler, out, in) < 0 && xmlBufferLength(in) == before) break;
        }
        // The handler is closed before the buffers are read; only the buffers are used after this
        // point.
        xmlCharEncCloseFunc(handler);
    }
    std::string bytes(reinterpret_cast<const char*>(xmlBufferContent(out)), static_cast<std::size_t>(xmlBufferLength(out)));
    // Whatever conversion left unread is appended unchanged, so the result is the encoded prefix
    // followed by the remaining UTF-8 text.
    bytes.append(reinterpret_cast<const char*>(xmlBufferContent(in)), static_cast<std::size_t>(xmlBufferLength(in)));
    xmlBufferFree(in);
    xmlBufferFree(out);
    return bytes;
}

// Holds all the state of one document: the drawn names, the declared entity lists and the set of
// used productions. make clears none of the entity lists, so each Generator is run once, as
// generateDocument does.
class Generator {
public:
    // encodings_ keeps a reference to the caller's vector, so that vector must outlive the
    // Generator.
    Generator(std::uint64_t seed, const std::vector<std::string>& encodings, unsigned limitPercent)
        : r_(seed), encodings_(encodings), limitPercent_(limitPercent) {}

    GeneratedDocument make();

private:
    // used_ is a set, so recording a production twice has no further effect.
    void use(const std::string& production) { used_.insert(production); }
    // `text`, which holds `production`.
    std::string used(const std::string& production, std::string text) {
        use(production);
        return text;
    }

    // White space: one or more of space, tab and the line ends.
    std::string S() {
        // 60% of the time a single space; otherwise one to three entries of kSpaces, for example
        // "\t" followed by "\r\n".
        if (r_.chance(60)) return " ";
        std::string s;
        for (std::size_t n = 1 + r_.below(3); n > 0; --n) s += kSpaces[r_.below(5)];
        return s;
    }
    // Empty 60% of the time, otherwise at least one white-space character from S.
    std::string optS() { return r_.chance(60) ? "" : S(); }
    std::string eq() { return optS() + "=" + optS(); }
    // A double quote 75% of the time, a single quote otherwise.
    std::string quote() { return r_.chance(75) ? "\"" : "'"; }
    // A quote opening the literal `literal` (AttValue, EntityValue, SystemLiteral, PubidLiteral).
    std::string quote(const std::string& literal) {
        const std::string q = quote();
        // Example: an attribute value opened with ' records "literal-attvalue-single".
        use("literal-" + literal + (q == "\"" ? "-double" : "-single"));
        return q;
    }

    // Out of 24 equal kinds: one is any code point below 0x110000, two are an edge character,
    // three are a kana or kanji character, and eighteen are ASCII. The first two groups ignore
    // `first`, so a name may start or go on with a character no name allows.
    char32_t nameChar(bool first) {
        const std::size_t kind = r_.below(24);
        if (kind == 0) return static_cast<char32_t>(r_.below(0x110000));
        if (kind <= 2) return r_.pick(kEdgeCharacters);
        if (kind <= 5) return kJapanese[r_.below(kJapanese.size())];
        // Letters and underscore can start a name; digits, '-' and '.' can only follow.
        static const std::string firsts = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
        static const std::string laters = firsts + "0123456789-.";
        const std::string& set = first ? firsts : laters;
        return static_cast<unsigned char>(set[r_.below(set.size())]);
    }
    // A name without a colon.
    std::string ncName() {
        std::string s = utf8(nameChar(true));
        // 80% of names get zero to four more characters and the rest zero to nineteen, so a name
        // is 1 to 20 characters long.
        for (std::size_t n = r_.chance(80) ? r_.below(5) : r_.below(20); n > 0; --n) s += utf8(nameChar(false));
        return s;
    }
    // A name with a colon: between two parts mostly, else leading, trailing or twice.
    std::string colonName() {
        // Seven of ten are "a:b". The remaining three in turn give a leading colon, a trailing
        // colon, or two colons.
        const std::size_t kind = r_.below(10);
        if (kind < 7) return ncName() + ":" + ncName();
        if (kind == 7) return ":" + ncName();
        if (kind == 8) return ncName() + ":";
        return ncName() + ":" + ncName() + ":" + ncName();
    }
    // Records the name `n` standing at `place`, with a colon or without.
    const std::string& named(const std::string& place, const std::string& n) {
        // Example: place "element" with "p:x" records "name-element-colon"; with "x" it records
        // "name-element".
        use("name-" + place + (n.find(':') == std::string::npos ? "" : "-colon"));
        return n;
    }
    // A name at `place`, with a colon `colonPercent` of the time.
    std::string freshName(const std::string& place, unsigned colonPercent) {
        std::string n = r_.chance(colonPercent) ? colonName() : ncName();
        named(place, n);
        return n;
    }
    // An element's or attribute's name: sometimes prefixed, by a declared prefix or not.
    std::string qName(const std::string& place) {
        std::string n = ncName();
        // 6% of names carry a colon. Of those, 70% use prefix_ ("p"), which the generated
        // attributes may or may not declare in scope; the rest get a colonName shape.
        if (r_.chance(6)) n = r_.chance(70) ? prefix_ + ":" + ncName() : colonName();
        named(place, n);
        return n;
    }

    // Out of 100: 55 printable ASCII, 15 kana or kanji, 10 white space, 4 any code point, 4 from
    // the odd list and 12 edge characters.
    char32_t textChar() {
        const std::size_t kind = r_.below(100);
        // 0x20 + below(0x5F) spans 0x20 to 0x7E, so '<', '&' and quotes can come out; chars()
        // replaces the ones its caller avoids.
        if (kind < 55) return static_cast<char32_t>(0x20 + r_.below(0x5F));  // may be < & ; fixed below
        if (kind < 70) return kJapanese[r_.below(kJapanese.size())];
        // Indices 0 to 4 of this literal give tab, LF, CR, space and CR, so CR is drawn twice as
        // often as the others and the final LF is never picked.
        if (kind < 80) return static_cast<unsigned char>("\t\n\r \r\n"[r_.below(5)]);
        if (kind < 84) return static_cast<char32_t>(r_.below(0x110000));
        if (kind < 88) {
            static const std::vector<char32_t> odd = {0x01, 0x08, 0x0B, 0x0C, 0x1F, 0x7F, 0x80, 0x85,
                                                      0x9F, 0xA0, 0xA5, 0x203E, 0x2014, 0x2015, 0x2028,
                                                      0xFEFF, 0xFFFE, 0xFFFF, 0xFF5E, 0x301C, 0xD800};
            return r_.pick(odd);
        }
        return r_.pick(kEdgeCharacters);
    }
    // Character data without markup; `avoid` are the characters that would end it.
    std::string chars(const std::string& avoid, std::size_t most = 8) {
        std::string s;
        for (std::size_t n = r_.below(most + 1); n > 0; --n) {
            char32_t c = textChar();
            // An avoided character survives 3% of the time; otherwise it becomes 'x'. With avoid
            // "<&", content therefore usually has no markup but occasionally a bare '<' or '&'.
            if (c < 0x80 && avoid.find(static_cast<char>(c)) != std::string::npos && !r_.chance(3)) c = 'x';
            // Half the CRs become CRLF; the pair still counts as one of the drawn characters.
            if (c == '\r' && r_.chance(50)) {
                s += "\r\n";
                continue;
            }
            s += utf8(c);
        }
        return s;
    }
    // A character reference, decimal or hexadecimal, standing in `context`.
    std::string charRef(const std::string& context) {
        static const std::vector<std::uint32_t> values = {9,    10,     13,     32,     38,     60,     0x85,
                                                          0xA0, 0x2028, 0x30FB, 0xFFFD, 0x10000, 0x2000B};
        // 85% of the time a value from the list, which includes '&' (38) and '<' (60); otherwise
        // any value below 0x110000.
        std::uint32_t v = r_.chance(85) ? r_.pick(values) : static_cast<std::uint32_t>(r_.below(0x110000));
        // 2% of references are forced to 0 or to a lone surrogate, values outside the characters
        // XML allows.
        if (r_.chance(2)) v = r_.chance(50) ? 0 : 0xD800;
        const bool hex = r_.chance(50);
        use("ref-" + context + (hex ? "-hex" : "-dec"));
        char b[32];
        // Example: 0x30FB is written "&#x30FB;" in hex or "&#12539;" in decimal. 32 bytes is more
        // than the longest value, "&#1114111;", needs.
        std::snprintf(b, sizeof b, hex ? "&#x%X;" : "&#%u;", v);
        return b;
    }

    // A reference to a general entity standing in `context`: declared (of any kind), predefined,
    // or undeclared.
    std::string entityRef(const std::string& context) {
        static const std::vector<std::string> predefined = {"amp", "lt", "gt", "quot", "apos"};
        // With declared entities: 60% one of them, 20% a predefined one, 20% an undeclared name.
        // With none declared, kinds 0 to 5 fall to predefined, making that 80%.
        const std::size_t kind = r_.below(10);
        if (kind < 6 && !generalEntities_.empty()) {
            use("ref-" + context + "-entity");
            return "&" + r_.pick(generalEntities_) + ";";
        }
        if (kind < 8) {
            use("ref-" + context + "-predefined");
            return "&" + r_.pick(predefined) + ";";
        }
        // An undeclared name records no production.
        return "&" + ncName() + ";";
    }

    // An attribute's value in a start tag (`context` "att") or a default ("default").
    std::string attributeValue(const std::string& q, const std::string& context) {
        // Writes zero to three pieces. q is passed into chars so the closing quote is avoided
        // along with '<' and '&'; for a single-quoted value that is "<&'".
        std::string v;
        for (std::size_t n = r_.below(4); n > 0; --n) {
            const std::size_t kind = r_.below(10);
            if (kind < 5) v += chars("<&" + q);
            else if (kind < 7) v += charRef(context);
            else if (kind < 9) v += entityRef(context);
            else v += kSpaces[r_.below(5)];
        }
        return v;
    }
    std::string attribute(const std::string& name) {
        const std::string q = quote("attvalue");
        // The leading S keeps the attribute apart from what precedes it in the tag.
        return S() + name + eq() + q + attributeValue(q, "att") + q;
    }

    // A namespace name in `context` ("ns" or "nsdefault" in a start tag, "attlist-ns" in a
    // default): a URI, or, `referencePercent` of the time, one holding references (`urn:a&amp;b`,
    // `urn:a&e;`, `&u;` with u an entity holding a URI), or, `oddPercent` of the time, none
    // (`a b`, empty).
    std::string namespaceName(const std::string& context, unsigned referencePercent,
                              unsigned oddPercent, bool& holdsReference) {
        static const std::vector<std::string> plain = {"urn:x", "urn:d", "http://example.invalid/ns",
                                                       "http://example.invalid/ns?a=1;b=2"};
        if (r_.chance(oddPercent)) return r_.chance(60) ? "a b" : "";
        if (!r_.chance(referencePercent)) return r_.pick(plain);
        // Set only on the paths that put a reference into the value; callers start it at false and
        // never reset it.
        holdsReference = true;
        std::string v = r_.chance(50) ? "urn:a" : "http://example.invalid/?a=1";
        // 0 predefined, 1 decimal, 2 hexadecimal, 3-4 an entity's reference in it, 5-6 the whole
        // name an entity's: the next kind where no entity is declared.
        std::size_t kind = r_.below(7);
        // Fallback chain: a whole-entity kind needs a URI entity, else it becomes an embedded
        // entity reference; that needs any general entity, else it becomes a predefined reference.
        // Every URI entity is also a general entity, so the second check covers the first case
        // too.
        if (kind >= 5 && uriEntities_.empty()) kind = 3;
        if (kind >= 3 && generalEntities_.empty()) kind = 0;
        if (kind >= 5) {
            use("ref-" + context + "-whole-entity");
            return "&" + r_.pick(uriEntities_) + ";";
        }
        if (kind >= 3) {
            use("ref-" + context + "-entity");
            return v + "&" + r_.pick(generalEntities_) + ";";
        }
        if (kind == 1 || kind == 2) {
            // 38 is listed three times, so 3 of 7 draws give '&'. Example: kind 1 with 38 writes
            // "urn:a&#38;b".
            static const std::vector<std::uint32_t> values = {38, 38, 38, 65, 0x30FB, 0x10000, 32};
            const bool hex = kind == 2;
            use("ref-" + context + (hex ? "-hex" : "-dec"));
            char b[32];
            std::snprintf(b, sizeof b, hex ? "&#x%X;" : "&#%u;", r_.pick(values));
            return v + b + "b";
        }
        use("ref-" + context + "-predefined");
        // "&amp;" is three of the seven entries, so an escaped ampersand is the most common
        // result.
        static const std::vector<std::string> predefined = {"&amp;", "&amp;", "&amp;", "&apos;", "&lt;", "&gt;",
                                                            "&quot;"};
        return v + r_.pick(predefined) + "b";
    }
    // A namespace declaration in a start tag, by prefix or of the default namespace.
    std::string namespaceDeclaration() {
        // 45% declare the default namespace. Otherwise the prefix is prefix_ 85% of the time, or a
        // fresh name with a colon 30% of the time.
        const bool isDefault = r_.chance(45);
        std::string attributeName = "xmlns";
        if (!isDefault) attributeName += ":" + (r_.chance(85) ? named("prefix", prefix_) : freshName("prefix", 30));
        const std::string q = quote("attvalue");
        bool holdsReference = false;
        // References appear in 40% of values. Values with no namespace name ("a b" or empty)
        // appear in 20% of default declarations and 15% of prefixed ones.
        const std::string value = namespaceName(isDefault ? "nsdefault" : "ns", 40, isDefault ? 20 : 15, holdsReference);
        // place_ is set by make before each call, giving for example "ns-ref-signed" or
        // "ns-ref-ancestor".
        if (holdsReference) use("ns-ref-" + place_);
        return S() + attributeName + eq() + q + value + q;
    }
    // Attributes of a start tag beside its id: declared ones, undeclared ones, namespaces.
    std::string attributes() {
        std::string s;
        // Zero to two attributes drawn independently, so the same name can appear twice in one
        // tag.
        for (std::size_t n = r_.below(3); n > 0; --n) {
            // Out of 12: four a declared name (or a qName when none exist), four a fresh qName,
            // two a namespace declaration, one xml:space or xml:lang, and one an explicit
            // declaration of the xml prefix.
            const std::size_t kind = r_.below(12);
            if (kind < 4 && !attributeNames_.empty()) s += attribute(named("attribute", r_.pick(attributeNames_)));
            else if (kind < 8) s += attribute(qName("attribute"));
            else if (kind < 10) s += namespaceDeclaration();
            else if (kind == 10) s += S() + (r_.chance(50) ? "xml:space=\"preserve\"" : "xml:lang=\"ja\"");
            else s += S() + "xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"";
        }
        return s;
    }

    std::string comment() {
        std::string t = chars("-", 6);
        // 4% of comments end with "--" just before "-->".
        if (r_.chance(4)) t += "--";
        return "<!--" + t + "-->";
    }
    std::string pi() {
        // 5% of targets are the reserved "xml" or "XML". Otherwise the target is fresh, with a
        // colon 8% of the time; the text after it avoids '?'.
        const std::string target = r_.chance(5) ? (r_.chance(50) ? "xml" : "XML") : freshName("pi-target", 8);
        return "<?" + target + (r_.chance(60) ? S() + chars("?", 6) : "") + "?>";
    }
    // Misc of the prolog or after the root (`where`).
    std::string misc(const std::string& where) {
        const std::size_t kind = r_.below(3);
        // Records "prolog-" or "epilog-" followed by "comment", "pi" or "space", matching the kind
        // written.
        use(where + (kind == 0 ? "-comment" : kind == 1 ? "-pi" : "-space"));
        return kind == 0 ? comment() : kind == 1 ? pi() : S();
    }

    // Content of an element `depth` levels below the signed one.
    std::string content(int depth) {
        std::string s;
        // Elements below depth 2 hold zero to one item, the others zero to four, which keeps
        // documents small as they nest.
        for (std::size_t n = r_.below(depth > 2 ? 2 : 5); n > 0; --n) {
            // Out of 20: six text, two character references, two entity references, one CDATA, one
            // comment, one PI, one white-space entry, and six a child element.
            const std::size_t kind = r_.below(20);
            if (kind < 6) s += chars("<&");
            else if (kind < 8) s += charRef("content");
            else if (kind < 10) s += entityRef("content");
            else if (kind < 11) {
                use("cdata-section");
                // 5% of sections let ']' through into the body.
                s += "<![CDATA[" + chars(r_.chance(95) ? "]" : "", 6) + "]]>";
            } else if (kind < 12) s += comment();
            else if (kind < 13) s += pi();
            else if (kind < 14) s += kSpaces[r_.below(5)];
            else if (depth < 4)
                s += element(r_.chance(30) ? named("element", r_.pick(elementNames_)) : qName("element"), "", depth + 1);
        }
        return s;
    }
    // An element; `idAttribute` is written among its attributes.
    std::string element(const std::string& name, const std::string& idAttribute, int depth) {
        // idAttribute is written before the drawn attributes, so the id always comes first in the
        // tag.
        std::string start = "<" + name + idAttribute + attributes() + optS();
        if (r_.chance(20)) {
            use("empty-element-tag");
            return start + "/>";
        }
        // The end tag repeats the name, optionally followed by white space before '>'.
        return start + ">" + content(depth) + "</" + name + optS() + ">";
    }

    // A system literal; `beyondBmp` is set when it holds a character beyond U+FFFF written as itself.
    std::string systemLiteral(bool& beyondBmp) {
        static const std::vector<std::string> literals = {"x", "x.dtd", "http://example.invalid/x.dtd", "", "a b",
                                                          "#f", "日本.dtd"};
        const std::string q = quote("system");
        std::string v = r_.pick(literals);
        // Out of 100: six ampersand text, four percent text, sixteen a character beyond U+FFFF,
        // and the rest a plain literal from the list, which includes empty, spaced and non-ASCII
        // ones.
        const std::size_t kind = r_.below(100);
        if (kind < 6) {
            // A reference cannot stand here: "&" and "%" are text.
            static const std::vector<std::string> text = {"a&amp;b", "a&b", "&#38;", "x?a=1&b=2", "&e;"};
            use("system-amp");
            v = r_.pick(text);
        } else if (kind < 10) {
            static const std::vector<std::string> text = {"a%20b.dtd", "%e;", "100%"};
            use("system-percent");
            v = r_.pick(text);
        } else if (kind < 26) {
            beyondBmp = true;
            v = r_.chance(50) ? utf8(r_.pick(kBeyondBmp)) : "x" + utf8(r_.pick(kBeyondBmp)) + ".dtd";
        }
        return q + v + q;
    }
    std::string pubidLiteral() {
        const std::string q = quote("pubid");
        // 8% percent signs, 2% an ampersand, 5% a tab, 5% embedded single quotes, the rest plain.
        const std::size_t kind = r_.below(100);
        if (kind < 8) {
            use("pubid-percent");
            return q + (r_.chance(50) ? "-//Norvo//X 100%//EN" : "%e;") + q;
        }
        if (kind < 10) return q + "a&amp;b" + q;  // no PubidChar
        if (kind < 15) return q + "a\tb" + q;
        // Embedded single quotes are only written inside double quotes; a single-quoted literal in
        // this band falls to the plain one.
        if (kind < 20 && q == "\"") return q + "-//Norvo//'X'//EN" + q;
        return q + "-//Norvo//X" + q;
    }
    // An external id of a declaration `production` ("doctype", "entity", "pe"); `beyondBmp` is set
    // where its system literal holds a character beyond U+FFFF.
    std::string externalId(const std::string& production, bool& beyondBmp) {
        // 70% SYSTEM with one literal; otherwise PUBLIC, a public id and a system literal, with
        // beyondBmp set only from the system literal.
        if (r_.chance(70)) {
            use(production + "-system");
            return "SYSTEM" + S() + systemLiteral(beyondBmp);
        }
        use(production + "-public");
        const std::string pubid = pubidLiteral();
        return "PUBLIC" + S() + pubid + S() + systemLiteral(beyondBmp);
    }

    std::string entityValue(const std::string& q, bool parameter) {
        std::string v;
        // 70% of parameter entities hold one markup declaration or comment instead of text.
        if (parameter && r_.chance(70)) {
            // Markup declarations, read where the entity is referenced.
            const std::string inner = q == "\"" ? "'" : "\"";
            const std::size_t kind = r_.below(4);
            if (kind == 0) return "<!ENTITY" + S() + ncName() + S() + inner + chars("&%<'\"") + inner + ">";
            if (kind == 1) return "<!ATTLIST" + S() + targetName_ + S() + ncName() + S() + "CDATA" + S() + inner + "d" +
                                  inner + ">";
            if (kind == 2) return "<!ELEMENT" + S() + ncName() + S() + "ANY>";
            return "<!--" + chars("-%&\"'", 4) + "-->";
        }
        for (std::size_t n = r_.below(4); n > 0; --n) {
            const std::size_t kind = r_.below(12);
            // '<' is added to the avoided set 90% of the time, so a bare '<' shows up in about 10%
            // of text pieces.
            if (kind < 5) v += chars("&%" + q + (r_.chance(90) ? "<" : ""));
            else if (kind < 7) v += charRef("entityvalue");
            else if (kind < 8) {
                use("ref-entityvalue-dec");
                // "&#38;#60;" is stored as "&#60;" when declared, and that becomes '<' when the
                // entity is referenced.
                v += r_.chance(50) ? "&#38;#60;" : "&#38;#38;";
            } else if (kind < 10) v += entityRef("entityvalue");
            else if (kind < 11) v += "<e" + std::string(r_.chance(50) ? "/>" : ">t</e>");
            else {
                use("ref-entityvalue-pe");
                // Uses a declared parameter entity when one exists, otherwise a fresh name.
                v += "%" + (parameterEntities_.empty() ? ncName() : r_.pick(parameterEntities_)) + ";";
            }
        }
        return v;
    }

    // A name token of an enumeration: a name, or one beginning with a digit.
    std::string nmtoken() {
        // 30% a colonName; of the rest, 20% begin with the digit "1".
        std::string t = r_.chance(30) ? colonName() : r_.chance(20) ? "1" + ncName() : ncName();
        return named("enumeration", t);
    }
    std::string attributeType() {
        static const std::vector<std::string> types = {"CDATA", "ID",       "IDREF",   "IDREFS",  "ENTITY",
                                                       "ENTITIES", "NMTOKEN", "NMTOKENS"};
        const std::size_t kind = r_.below(10);
        // kind indexes the types directly. Example: kind 3 returns "IDREFS" and records
        // "attlist-idrefs".
        if (kind < 8) return used("attlist-" + productionName(types[kind]), types[kind]);
        if (kind == 8) {
            use("attlist-notation");
            // NOTATION lists take one to three names from notations_, so a name may repeat.
            std::string s = "NOTATION" + S() + "(" + optS() + named("notation-type", r_.pick(notations_));
            for (std::size_t n = r_.below(3); n > 0; --n) s += optS() + "|" + optS() + named("notation-type", r_.pick(notations_));
            return s + optS() + ")";
        }
        use("attlist-enumeration");
        // 60% of first tokens are "a" and half of later ones "b", so the same token can appear
        // twice in one enumeration.
        std::string s = "(" + optS() + (r_.chance(60) ? named("enumeration", "a") : nmtoken());
        for (std::size_t n = r_.below(3); n > 0; --n) s += optS() + "|" + optS() + (r_.chance(50) ? named("enumeration", "b") : nmtoken());
        return s + optS() + ")";
    }
    std::string attributeDefault() {
        // Four equal kinds: #REQUIRED, #IMPLIED, #FIXED with a value, or a plain default value.
        const std::size_t kind = r_.below(4);
        if (kind == 0) return used("attlist-required", "#REQUIRED");
        if (kind == 1) return used("attlist-implied", "#IMPLIED");
        use(kind == 2 ? "attlist-fixed" : "attlist-default");
        const std::string q = quote("attvalue");
        return (kind == 2 ? "#FIXED" + S() : "") + q + attributeValue(q, "default") + q;
    }
    // The element an ATTLIST declares attributes of, and where it stands to the signed element.
    std::string attlistElement(std::string& where) {
        // 45% the signed element, then 45% of the rest the root, then any element name, which may
        // again be either of those.
        const std::string element = r_.chance(45) ? targetName_ : r_.chance(45) ? rootName_ : r_.pick(elementNames_);
        where = element == targetName_ ? "signed" : element == rootName_ ? "ancestor" : "inside";
        return named("attlist-element", element);
    }
    std::string attlist() {
        std::string where;
        // When no URI entity exists yet, 25% of ATTLISTs are preceded by one, so a namespace
        // default can name it as a whole.
        const std::string before = uriEntities_.empty() && r_.chance(25) ? uriEntity() : "";
        std::string s = before + "<!ATTLIST" + S() + attlistElement(where);
        // 6% of ATTLISTs declare no attributes; the rest declare one or two.
        const std::size_t definitions = r_.chance(6) ? 0 : 1 + r_.below(2);
        if (definitions == 0) use("attlist-empty");
        for (std::size_t n = definitions; n > 0; --n) {
            const std::size_t kind = r_.below(100);
            if (kind < 25) {
                // A namespace declaration by default, of a prefix or of the default namespace.
                const bool isDefault = r_.chance(40);
                use(isDefault ? "attlist-xmlns" : "attlist-xmlns-prefix");
                const std::string attributeName =
                    isDefault ? "xmlns" : "xmlns:" + (r_.chance(85) ? named("prefix", prefix_) : freshName("prefix", 30));
                const bool fixed = r_.chance(30);
                use(fixed ? "attlist-fixed" : "attlist-default");
                const std::string q = quote("attvalue");
                bool holdsReference = false;
                // Namespace defaults hold references 65% of the time, more often than start tags
                // (40%); 8% have no namespace name.
                const std::string value = namespaceName("attlist-ns", 65, 8, holdsReference);
                if (holdsReference) use("ns-ref-" + where);
                use("attlist-cdata");
                s += S() + attributeName + S() + "CDATA" + S() + (fixed ? "#FIXED" + S() : "") + q + value + q;
                continue;
            }
            std::string name;
            // Kinds 25 to 32 declare "xmlns:p" or "xml:id" with an ordinary attribute type.
            if (kind < 33) name = named("attlist-attribute", r_.chance(50) ? "xmlns:" + prefix_ : "xml:id");
            else name = r_.chance(70) ? named("attlist-attribute", r_.pick(attributeNames_)) : qName("attlist-attribute");
            s += S() + name + S() + attributeType() + S() + attributeDefault();
        }
        return s + optS() + ">";
    }

    // A name in a content model.
    std::string modelName() { return named("content-model", r_.pick(elementNames_)); }
    // A content particle: a name, or a choice or a sequence of them, with its occurrence.
    std::string particle(int depth) {
        std::string s;
        // Depth 0 is always a group. Depths 1 and 2 give a name 60% of the time, and deeper levels
        // always give a name, so groups nest at most three deep.
        if (depth > 0 && (depth > 2 || r_.chance(60))) {
            s = modelName();
        } else {
            if (depth > 0) use("elementdecl-nested");
            const bool choice = r_.chance(50);
            use(choice ? "elementdecl-choice" : "elementdecl-sequence");
            s = "(" + optS() + particle(depth + 1);
            // A choice has two to four members and a sequence one to three, counting the first
            // particle above.
            for (std::size_t n = (choice ? 1 : 0) + r_.below(3); n > 0; --n)
                s += optS() + (choice ? "|" : ",") + optS() + particle(depth + 1);
            s += optS() + ")";
        }
        // Out of five draws, 1, 2 and 3 add '?', '*' and '+'; 0 and 4 add nothing.
        const std::size_t occurrence = r_.below(5);
        if (occurrence == 1) use("elementdecl-optional");
        if (occurrence == 2) use("elementdecl-star");
        if (occurrence == 3) use("elementdecl-plus");
        return s + (occurrence == 1 ? "?" : occurrence == 2 ? "*" : occurrence == 3 ? "+" : "");
    }
    std::string contentSpec() {
        // Out of six: EMPTY, ANY, mixed content, and three that become a particle group.
        const std::size_t kind = r_.below(6);
        if (kind == 0) return used("elementdecl-empty", "EMPTY");
        if (kind == 1) return used("elementdecl-any", "ANY");
        if (kind == 2) {
            // 40% of mixed models are "(#PCDATA)", half of them followed by '*'. With names added,
            // ")*" is always written.
            if (r_.chance(40)) return used("elementdecl-mixed", "(" + optS() + "#PCDATA" + optS() + ")" + (r_.chance(50) ? "*" : ""));
            use("elementdecl-mixed-names");
            std::string s = "(" + optS() + "#PCDATA";
            for (std::size_t n = 1 + r_.below(2); n > 0; --n) s += optS() + "|" + optS() + modelName();
            return s + optS() + ")*";
        }
        return particle(0);
    }

    std::string uriEntity();
    std::string generalEntity();
    std::string parameterEntity();
    std::string notation();
    std::string subsetItem();
    std::string doctype();

    // An id: mostly plain, sometimes no URI fragment as written, with space, or by reference.
    std::string idValue(const std::string& plain) {
        static const std::vector<std::string> odd = {"a|b", "a&quot;b", "a&lt;b", "a#b", "a{b", "a\\b", "a&#9;b",
                                                     "a b", " P ", "P&#10;", "日本", "a%20b", "1abc", "a:b",
                                                     "",    "x'y", "P&#xD;", "ｐ・ー"};
        if (r_.chance(80)) return plain;
        if (r_.chance(30) && !generalEntities_.empty()) return "&" + r_.pick(generalEntities_) + ";";
        return r_.pick(odd);
    }

    std::string declaration(const std::string& encoding);
    void limit(std::string& subset, std::string& targetAttributes, std::string& targetContent,
               std::string& afterTarget, std::string& what);
    void markProductions(const std::string& bytes, const std::string& encoding);

    Rng r_;
    const std::vector<std::string>& encodings_;
    unsigned limitPercent_;
    std::set<std::string> used_;
    std::string place_;  // where the element being written stands: "signed", "ancestor", "inside", "outside"
    std::string rootName_, targetName_, prefix_ = "p";
    std::vector<std::string> elementNames_, attributeNames_, notations_, generalEntities_, uriEntities_,
        parameterEntities_;
};

// An entity holding a URI, for namespace names that refer to it.
std::string Generator::uriEntity() {
    // Each URI is paired with the production its references exercise. "urn:a&#38;#38;b" is stored
    // as "urn:a&#38;b" and becomes "urn:a&b" when referenced.
    static const std::vector<std::pair<std::string, std::string>> uris = {
        {"urn:e", ""},
        {"http://example.invalid/ns", ""},
        {"urn:a&#38;#38;b", "ref-entityvalue-dec"},
        {"http://example.invalid/?a=1&amp;b=2", "ref-entityvalue-predefined"},
        {"urn:a&#x26;b", "ref-entityvalue-hex"},
        {"x", ""},
    };
    const auto& [uri, production] = r_.pick(uris);
    const std::string name = freshName("entity", 10);
    const std::string q = quote("entityvalue");
    if (!production.empty()) use(production);
    use("entity-internal");
    // Registered in both lists, so each URI entity is also a general entity.
    uriEntities_.push_back(name);
    generalEntities_.push_back(name);
    return "<!ENTITY" + S() + name + S() + q + uri + q + optS() + ">";
}

std::string Generator::generalEntity() {
    // Out of 100: 20 URI entities, 5 a predefined entity declared again, 32 internal, and 43
    // external, of which 40% are unparsed.
    const std::size_t kind = r_.below(100);
    if (kind < 20) return uriEntity();
    if (kind >= 57) {
        const std::string name = freshName("entity", 10);
        const bool unparsed = r_.chance(40);
        bool beyondBmp = false;
        std::string s = "<!ENTITY" + S() + name + S() + externalId("entity", beyondBmp);
        if (unparsed) {
            use("entity-ndata");
            // NDATA names a declared notation 90% of the time, otherwise a fresh name.
            s += S() + "NDATA" + S() + named("ndata", r_.chance(90) ? r_.pick(notations_) : ncName());
        }
        if (beyondBmp) use(unparsed ? "system-beyond-bmp-unparsed" : "system-beyond-bmp-entity");
        generalEntities_.push_back(name);
        return s + optS() + ">";
    }
    const std::string q = quote("entityvalue");
    std::string name, value;
    if (kind < 25) {
        // A predefined entity declared again.
        name = named("entity", r_.chance(50) ? "lt" : "amp");
        // Half the time the value is a doubly escaped reference, "&#38;#60;" or "&#38;#38;", which
        // is stored as "&#60;" or "&#38;"; otherwise a literal '<'.
        value = r_.chance(50) ? "&#38;#" + std::string(name == "lt" ? "60" : "38") + ";" : "<";
        if (value != "<") use("ref-entityvalue-dec");
    } else {
        name = freshName("entity", 10);
        value = entityValue(q, false);
    }
    use("entity-internal");
    generalEntities_.push_back(name);
    return "<!ENTITY" + S() + name + S() + q + value + q + optS() + ">";
}

std::string Generator::parameterEntity() {
    const std::string name = freshName("pe", 10);
    // 45% external; the rest internal, with a value built for a parameter entity.
    const bool external = r_.chance(45);
    bool beyondBmp = false;
    std::string s = "<!ENTITY" + S() + "%" + S() + name + S();
    if (external) {
        s += externalId("pe", beyondBmp);
    } else {
        use("pe-internal");
        const std::string q = quote("entityvalue");
        s += q + entityValue(q, true) + q;
    }
    s += optS() + ">";
    // Right after its declaration the entity is referenced one or two times: 45% of the time for
    // external ones, 60% for internal ones.
    const std::size_t references = r_.chance(external ? 45 : 60) ? 1 + r_.below(2) : 0;
    for (std::size_t n = references; n > 0; --n) {
        use("subset-pe-reference");
        s += optS() + "%" + name + ";";
    }
    // One beyond U+FFFF stays unused: no later reference names it.
    if (beyondBmp && references == 0) use("system-beyond-bmp-pe");
    else parameterEntities_.push_back(name);
    return s;
}

std::string Generator::notation() {
    // Names come from notations_, so a notation can be declared more than once.
    const std::string name = named("notation", r_.pick(notations_));
    const std::size_t kind = r_.below(3);
    bool beyondBmp = false;
    std::string id;
    if (kind == 0) {
        use("notation-system");
        id = "SYSTEM" + S() + systemLiteral(beyondBmp);
    } else if (kind == 1) {
        use("notation-public");
        id = "PUBLIC" + S() + pubidLiteral();
    } else {
        use("notation-public-system");
        id = "PUBLIC" + S() + pubidLiteral();
        id += S() + systemLiteral(beyondBmp);
    }
    if (beyondBmp) use("system-beyond-bmp-notation");
    return "<!NOTATION" + S() + name + S() + id + optS() + ">";
}

// One markup declaration or separator of the internal subset.
std::string Generator::subsetItem() {
    // Out of 30: 3 ELEMENT, 5 ATTLIST, 7 general entities, 4 parameter entities, 2 notations, one
    // each of comment, PI and parameter entity reference. Kind 24 gives a conditional section 40%
    // of the time, and the rest white space.
    const std::size_t kind = r_.below(30);
    if (kind < 3) return "<!ELEMENT" + S() + named("elementdecl", r_.pick(elementNames_)) + S() + contentSpec() + optS() + ">";
    if (kind < 8) return attlist();
    if (kind < 15) return generalEntity();
    if (kind < 19) return parameterEntity();
    if (kind < 21) return notation();
    if (kind < 22) return used("subset-comment", comment());
    if (kind < 23) return used("subset-pi", pi());
    if (kind < 24)
        return used("subset-pe-reference",
                    "%" + (parameterEntities_.empty() || r_.chance(30) ? ncName() : r_.pick(parameterEntities_)) + ";");
    // A conditional section: only an external subset may hold one.
    if (kind < 25 && r_.chance(40)) {
        const bool include = r_.chance(50);
        use(include ? "conditional-include" : "conditional-ignore");
        return "<![" + optS() + (include ? "INCLUDE" : "IGNORE") + optS() + "[<!ELEMENT " + ncName() + " ANY>]]>";
    }
    return S();
}

std::string Generator::doctype() {
    // 88% name the root element; otherwise a fresh name that may differ from it.
    std::string s = "<!DOCTYPE" + S() + (r_.chance(88) ? named("doctype", rootName_) : freshName("doctype", 25));
    if (r_.chance(25)) {
        bool beyondBmp = false;
        s += S() + externalId("doctype", beyondBmp);
        if (beyondBmp) use("system-beyond-bmp-doctype");
    }
    s += optS();
    if (r_.chance(85)) {
        use("doctype-subset");
        s += "[";
        // 35% of subsets start with a URI entity, so later namespace values can refer to it.
        if (r_.chance(35)) s += uriEntity();
        // Zero to six items; each can add to the entity lists used by the body.
        for (std::size_t n = r_.below(7); n > 0; --n) s += subsetItem();
        s += "]" + optS();
    }
    return s + ">";
}

std::string Generator::declaration(const std::string& encoding) {
    const std::string q = quote();
    std::string version = "1.0";
    // 97% version 1.0; the other 3% give "1.1" 70% of the time and "1.5" otherwise.
    if (r_.chance(3)) version = r_.chance(70) ? "1.1" : "1.5";
    std::string s = "<?xml" + (r_.chance(80) ? " " : S()) + "version" + eq() + q + version + q;
    if (!encoding.empty()) {
        use("xml-decl-encoding");
        s += S() + "encoding" + eq() + q + encoding + q;
    }
    if (r_.chance(15)) {
        const bool yes = r_.chance(50);
        use(yes ? "xml-decl-standalone-yes" : "xml-decl-standalone-no");
        s += S() + "standalone" + eq() + q + (yes ? "yes" : "no") + q;
    }
    s += optS() + "?>";
    use("xml-decl");
    use(q == "\"" ? "xml-decl-double-quotes" : "xml-decl-single-quotes");
    // The white space it holds (no other character of it is one).
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Scans the finished declaration to record which white-space forms it holds. '=' never stands
    // first or last, so s[i - 1] and s[i + 1] are in range.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\t') use("xml-decl-tab");
        // An LF counts alone only when no CR comes before it, so CRLF is recorded once, as
        // "xml-decl-crlf".
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) use("xml-decl-lf");
        if (s[i] == '\r') use(i + 1 < s.size() && s[i + 1] == '\n' ? "xml-decl-crlf" : "xml-decl-cr");
        if (s[i] == '=' && (space(s[i - 1]) || space(s[i + 1]))) use("xml-decl-space-around-eq");
    }
    // s.size() - 3 is the character just before "?>". Example: `<?xml version="1.0" ?>` has a
    // space there.
    if (space(s[s.size() - 3])) use("xml-decl-space-before-end");
    return s;
}

// Java's limits (JDK 17's jdk.xml.* defaults), each at the threshold or one past it.
void Generator::limit(std::string& subset, std::string& targetAttributes, std::string& targetContent,
                      std::string& afterTarget, std::string& what) {
    // Half the cases sit at the limit and half one past it. Out of 20: six name length, four
    // attribute count, five expansion count, four parameter entity size, and one total expansion
    // size.
    const bool past = r_.chance(50);
    const std::size_t kind = r_.below(20);
    what = past ? "one past the limit of " : "at the limit of ";
    if (kind < 6) {
        // A name part of 1,000 characters.
        const std::size_t length = past ? 1001 : 1000;
        const bool japanese = r_.chance(30);
        std::string name = japanese ? "名" : "n";
        for (std::size_t i = 1; i < length; ++i) name += japanese ? "前" : "a";
        const std::size_t place = r_.below(6);
        static const char* places[] = {"an element's name", "an attribute's name", "a processing instruction's target",
                                       "an entity's name", "a prefix", "a local part"};
        what += std::string("1,000 characters in ") + places[place];
        if (place == 0) targetContent += "<" + name + "/>";
        else if (place == 1) targetAttributes += " " + name + "=\"v\"";
        else if (place == 2) targetContent += "<?" + name + " d?>";
        else if (place == 3) {
            subset += "<!ENTITY " + name + " \"v\">";
            // The entity is referenced in an attribute of a Q element after the signed one, so its
            // name is parsed twice.
            afterTarget += "<Q a=\"&" + name + ";\"/>";
        } else if (place == 4) targetContent += "<" + name + ":q xmlns:" + name + "=\"urn:q\"/>";
        else targetContent += "<p:" + name + " xmlns:p=\"urn:q\"/>";
    } else if (kind < 10) {
        // Attributes on one element, the id among them.
        what += "10,000 attributes on one element";
        // 9,999 or 10,000 attributes a1 upward, plus the id that make usually puts in front, give
        // 10,000 or 10,001.
        for (std::size_t i = 1; i < (past ? 10001u : 10000u); ++i) targetAttributes += " a" + std::to_string(i) + "=\"v\"";
    } else if (kind < 15) {
        // Expansions: each reference in an attribute value counts, nested ones too.
        const bool nested = r_.chance(50);
        what += std::string("64,000 entity expansions") + (nested ? ", nested" : "");
        std::string value;
        if (nested) {
            subset += "<!ENTITY e \"x\"><!ENTITY f \"&e;&e;&e;\">";
            // 16,000 references to f count 16,000, plus three e each, 48,000, for 64,000 in all;
            // past adds one more &e; for 64,001.
            for (std::size_t i = 0; i < 16000; ++i) value += "&f;";
        } else {
            subset += "<!ENTITY e \"x\">";
            for (std::size_t i = 0; i < 64000; ++i) value += "&e;";
        }
        if (past) value += "&e;";
        afterTarget += "<Q a=\"" + value + "\"/>";
    } else if (kind < 19) {
        // A parameter entity of 1,000,000 characters, referenced in the subset.
        what += "1,000,000 characters in a parameter entity";
        const std::size_t length = past ? 1000001 : 1000000;
        // "<!--" and "-->" take 7 characters, so the value is exactly `length` characters long.
        // The reference right after declares it in the subset.
        subset += "<!ENTITY % big \"<!--" + std::string(length - 7, 'x') + "-->\">%big;";
    } else {
        // 50,000,000 characters of entities expanded in all (counted in attribute values).
        what += "50,000,000 characters of entities expanded";
        subset += "<!ENTITY big \"" + std::string(10000, 'x') + "\"><!ENTITY one \"y\">";
        afterTarget += "<Q a=\"";
        // 5,000 references to a 10,000-character entity expand to 50,000,000 characters; past adds
        // the one-character entity.
        for (std::size_t i = 0; i < 5000; ++i) afterTarget += "&big;";
        if (past) afterTarget += "&one;";
        afterTarget += "\"/>";
    }
}

// The byte-order mark the file begins with and the name declared after it, or UTF-16 without one.
void Generator::markProductions(const std::string& bytes, const std::string& encoding) {
    // Example: "Shift_JIS" gives "-decl-shift-jis"; with no declared name the suffix is empty.
    const std::string declared = encoding.empty() ? "" : "-decl-" + productionName(encoding);
    auto begins = [&](std::string_view b) { return bytes.compare(0, b.size(), b) == 0; };
    // True when the declared name is in the list, compared without case, or when no name is
    // declared.
    auto after = [&](const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            if (strcasecmp(n.c_str(), encoding.c_str()) == 0) return true;
        }
        return encoding.empty();
    };
    // The UTF-8 mark is checked first. A mark followed by a name outside its list records nothing.
    if (begins("\xEF\xBB\xBF") && after(kAfterUtf8Mark)) use("mark-utf8" + declared);
    else if (begins("\xFF\xFE") && after(kAfterUtf16Mark)) use("mark-utf16le" + declared);
    else if (begins("\xFE\xFF") && after(kAfterUtf16Mark)) use("mark-utf16be" + declared);
    else if (begins(std::string_view("<\0", 2)) && !encoding.empty() && after(kAfterUtf16Mark)) use("unmarked-utf16le");
    else if (begins(std::string_view("\0<", 2)) && !encoding.empty() && after(kAfterUtf16Mark)) use("unmarked-utf16be");
}

GeneratedDocument Generator::make() {
    GeneratedDocument doc;
    // The shape: the service's two documents, or a root holding the element to sign, or a root
    // signed itself.
    const std::size_t shape = r_.below(10);
    std::string rootId, targetId;
    if (shape < 3) {
        rootName_ = "DATA";
        targetName_ = "PTE0010";
        doc.what = "XTX report";
    } else if (shape < 5) {
        rootName_ = targetName_ = "CERT_REGISTRATION";
        doc.what = "certificate registration";
    } else if (shape < 9) {
        rootName_ = "DATA";
        targetName_ = r_.chance(70) ? "P" : qName("element");
        doc.what = "root DATA";
    } else {
        rootName_ = targetName_ = qName("element");
        doc.what = "root signed";
    }
    named("element", rootName_);
    named("element", targetName_);
    // "Q" is included because limit and the trailing elements after the target write Q elements.
    elementNames_ = {rootName_, targetName_, ncName(), r_.chance(35) ? colonName() : ncName(), "Q"};
    attributeNames_ = {"id", "t", "VR", ncName(), r_.chance(20) ? colonName() : ncName()};
    notations_ = {"n1", "n2", r_.chance(40) ? colonName() : ncName()};

    // The encoding and the declaration that names it, and the form the text is written in:
    // through the declared name's handler, or as UTF-8 or UTF-16 whatever the declaration says,
    // after a byte-order mark or without one. Mostly no name, UTF-8 or a name the signer takes;
    // sometimes UTF-16 under any declaration, or a UTF-8 mark before one.
    std::string encoding, written;
    bool mark = false;
    // Out of 100: 0–11 UTF-16 in either order, 12–15 a UTF-8 mark, 16–39 no declared name, 40–59
    // UTF-8 spelled "UTF-8" or "utf-8", and 60–99 a name from encodings_. With encodings_ empty,
    // 60–99 also falls to the UTF-8 band.
    const std::size_t e = r_.below(100);
    if (e < 12) {
        written = r_.chance(50) ? "UTF-16LE" : "UTF-16BE";
        mark = !r_.chance(12);
        // Without a mark a name is always declared (chance(0)), so markProductions can see the
        // unmarked UTF-16 case; with a mark, 9% have none.
        encoding = r_.chance(mark ? 9 : 0) ? "" : r_.pick(kAfterUtf16Mark);
        doc.what += std::string(", written as ") + written + (mark ? " after its mark" : " without a mark");
    } else if (e < 16) {
        mark = true;
        encoding = r_.chance(12) ? "" : r_.pick(kAfterUtf8Mark);
        // UTF-8 text is written when no name is declared, when the name starts with "UTF-16", or
        // half the time otherwise. An empty result means the text goes through the declared name's
        // handler after the mark.
        written = encoding.empty() || r_.chance(50) || strncasecmp(encoding.c_str(), "UTF-16", 6) == 0 ? "UTF-8" : "";
        doc.what += std::string(", written as ") + (written.empty() ? encoding : written) + " after a UTF-8 mark";
    } else if (e >= 60 && !encodings_.empty()) {
        encoding = r_.pick(encodings_);
    } else if (e >= 40) {
        encoding = r_.chance(80) ? "UTF-8" : "utf-8";
    }
    // No name, or the name UTF-8 in any case, is written as UTF-8, with a mark 5% of the time if
    // none was chosen. Other names from encodings_ leave `written` empty and go through a handler.
    if (written.empty() && (encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0)) {
        written = "UTF-8";
        if (!mark) mark = r_.chance(5);
    }

    std::string prolog;
    // A declared encoding always gets a declaration; otherwise 60% of documents have one.
    if (!encoding.empty() || r_.chance(60)) prolog += declaration(encoding);
    else if (r_.chance(3)) prolog += S() + "<?xml version=\"1.0\"?>";  // white space before it: not a declaration
    else use("no-xml-decl");
    for (std::size_t n = r_.below(3); n > 0; --n) prolog += misc("prolog");

    std::string subset;
    // Example: limitPercent_ 5 makes 5% of documents limit cases. These get a fixed DOCTYPE built
    // only from limit's subset, and skip random attributes and content.
    const bool isLimit = r_.below(100) < limitPercent_;
    std::string targetAttributes, targetContent, afterTarget;
    if (isLimit) {
        std::string what;
        limit(subset, targetAttributes, targetContent, afterTarget, what);
        doc.what += ", " + what;
        prolog += "\n<!DOCTYPE " + rootName_ + " [" + subset + "]>\n";
    } else if (r_.chance(55)) {
        prolog += doctype();
        for (std::size_t n = r_.below(3); n > 0; --n) prolog += misc("prolog");
    }

    // The ids: as the service writes them, or drawn.
    if (doc.what.rfind("XTX report", 0) == 0) {
        targetId = idValue("PTE0010");
        targetAttributes = " VR=\"1.0\" id=\"" + targetId + "\"" + targetAttributes;
    } else if (doc.what.rfind("certificate registration", 0) == 0) {
        targetId = idValue("CR001");
        targetAttributes = " id=\"" + targetId + "\"" + targetAttributes;
    } else {
        targetId = idValue(rootName_ == targetName_ ? "R" : "P");
        // In the generic shapes 3% of signed elements have no id attribute at all.
        if (r_.chance(97)) targetAttributes = " id=\"" + targetId + "\"" + targetAttributes;
    }
    // place_ is set before each attributes or content call, because namespaceDeclaration records
    // the current place.
    place_ = "signed";
    if (!isLimit) targetAttributes += attributes();
    if (rootName_ != targetName_) {
        // 85% of roots in the generic shapes get an id, and 10% of those repeat the signed
        // element's id.
        if (shape >= 5 && r_.chance(85)) rootId = " id=\"" + (r_.chance(10) ? targetId : idValue("D")) + "\"";
        if (r_.chance(5)) rootId += " xml:id=\"" + (r_.chance(50) ? targetId : std::string("X")) + "\"";
        // 5% add a Q element after the target carrying the same id.
        if (!isLimit && r_.chance(5)) afterTarget += "<Q id=\"" + targetId + "\"/>";
    }

    std::string body;
    place_ = "inside";
    // The signed element's children start at depth 1, so nesting below it is bounded by content's
    // depth 4.
    if (!isLimit) targetContent = content(1);
    const std::string target = "<" + targetName_ + targetAttributes + optS() + ">" + targetContent + "</" +
                               targetName_ + optS() + ">";
    if (rootName_ == targetName_) {
        body = target;
    } else {
        std::string before, after = afterTarget, rootAttributes;
        if (!isLimit) {
            for (std::size_t n = r_.below(2); n > 0; --n) before += r_.chance(50) ? comment() : std::string(kSpaces[r_.below(5)]);
            place_ = "outside";
            // Content after the target starts at depth 2 and is recorded as "outside".
            after += content(2);
            place_ = "ancestor";
            rootAttributes = attributes();
        }
        body = "<" + rootName_ + rootId + rootAttributes + optS() + ">" + before + target + after + "</" + rootName_ + ">";
    }
    // A white-space entry separates the prolog from the root only when a prolog exists.
    std::string text = prolog + (prolog.empty() ? "" : std::string(kSpaces[r_.below(5)])) + body;
    for (std::size_t n = r_.below(3); n > 0; --n) text += misc("epilog");
    if (r_.chance(70)) text += "\n";

    doc.encoding = encoding;
    if (!encoding.empty()) doc.what += ", " + encoding;
    // The mark is prepended after encoding: three UTF-8 bytes for UTF-8 or handler output, and FF
    // FE or FE FF for UTF-16.
    if (written == "UTF-8") doc.bytes = (mark ? "\xEF\xBB\xBF" : "") + text;
    else if (written == "UTF-16LE") doc.bytes = (mark ? "\xFF\xFE" : "") + utf16(text, false);
    else if (written == "UTF-16BE") doc.bytes = (mark ? "\xFE\xFF" : "") + utf16(text, true);
    else doc.bytes = (mark ? "\xEF\xBB\xBF" : "") + throughHandler(text, encoding);
    // Runs on the final bytes so the checks see the mark and the first encoded character.
    markProductions(doc.bytes, encoding);
    // used_ is moved out, leaving the Generator with no record; make is not meant to run again on
    // it.
    doc.productions = std::move(used_);
    return doc;
}

}  // namespace

// The document number times a fixed 64-bit constant is XORed into the run seed, and the first
// next() value of an Rng seeded with that becomes the document's seed.
std::uint64_t documentSeed(std::uint64_t seed, std::uint64_t number) {
    return Rng(seed ^ (number * 0xD1B54A32D192ED03ull)).next();
}

// Keeps, in their order, only the accepted names for which libxml2 finds a handler; each handler
// found is closed at once, since only its existence matters.
std::vector<std::string> signedEncodings() {
    std::vector<std::string> taken;
    for (const std::string& name : acceptedEncodingNames()) {
        if (xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(name.c_str())) {
            xmlCharEncCloseFunc(h);
            taken.push_back(name);
        }
    }
    return taken;
}

// A temporary Generator is built and run once; `encodings` is only referenced for the duration of
// the call.
GeneratedDocument generateDocument(std::uint64_t seed, const std::vector<std::string>& encodings,
                                   unsigned limitPercent) {
    return Generator(seed, encodings, limitPercent).make();
}

}  // namespace sigrune_test
