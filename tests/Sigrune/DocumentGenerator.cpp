#include "DocumentGenerator.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <strings.h>

#include <string_view>

#include "EncodingTestSupport.h"

namespace sigrune_test {

namespace {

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

const char* const kSpaces[] = {" ", "\t", "\n", "\r", "\r\n"};

class Generator {
public:
    Generator(std::uint64_t seed, const std::vector<std::string>& encodings, unsigned limitPercent)
        : r_(seed), encodings_(encodings), limitPercent_(limitPercent) {}

    GeneratedDocument make();

private:
    // White space: one or more of space, tab and the line ends.
    std::string S() {
        if (r_.chance(60)) return " ";
        std::string s;
        for (std::size_t n = 1 + r_.below(3); n > 0; --n) s += kSpaces[r_.below(5)];
        return s;
    }
    std::string optS() { return r_.chance(60) ? "" : S(); }
    std::string eq() { return optS() + "=" + optS(); }
    std::string quote() { return r_.chance(75) ? "\"" : "'"; }

    char32_t nameChar(bool first) {
        const std::size_t kind = r_.below(24);
        if (kind == 0) return static_cast<char32_t>(r_.below(0x110000));
        if (kind <= 2) return r_.pick(kEdgeCharacters);
        if (kind <= 5) return kJapanese[r_.below(kJapanese.size())];
        static const std::string firsts = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
        static const std::string laters = firsts + "0123456789-.";
        const std::string& set = first ? firsts : laters;
        return static_cast<unsigned char>(set[r_.below(set.size())]);
    }
    // A name without a colon.
    std::string ncName() {
        std::string s = utf8(nameChar(true));
        for (std::size_t n = r_.chance(80) ? r_.below(5) : r_.below(20); n > 0; --n) s += utf8(nameChar(false));
        return s;
    }
    // An element's or attribute's name: sometimes prefixed, by a declared prefix or not.
    std::string qName() {
        if (r_.chance(6)) return (r_.chance(70) ? prefix_ : ncName()) + ":" + ncName();
        return ncName();
    }

    char32_t textChar() {
        const std::size_t kind = r_.below(100);
        if (kind < 55) return static_cast<char32_t>(0x20 + r_.below(0x5F));  // may be < & ; fixed below
        if (kind < 70) return kJapanese[r_.below(kJapanese.size())];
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
            if (c < 0x80 && avoid.find(static_cast<char>(c)) != std::string::npos && !r_.chance(3)) c = 'x';
            if (c == '\r' && r_.chance(50)) {
                s += "\r\n";
                continue;
            }
            s += utf8(c);
        }
        return s;
    }
    std::string charRef() {
        static const std::vector<std::uint32_t> values = {9,    10,     13,     32,     38,     60,     0x85,
                                                          0xA0, 0x2028, 0x30FB, 0xFFFD, 0x10000, 0x2000B};
        std::uint32_t v = r_.chance(85) ? r_.pick(values) : static_cast<std::uint32_t>(r_.below(0x110000));
        if (r_.chance(2)) v = r_.chance(50) ? 0 : 0xD800;
        char b[32];
        std::snprintf(b, sizeof b, r_.chance(50) ? "&#%u;" : "&#x%X;", v);
        return b;
    }

    // A reference to a general entity: declared (of any kind), predefined, or undeclared.
    std::string entityRef() {
        static const std::vector<std::string> predefined = {"amp", "lt", "gt", "quot", "apos"};
        const std::size_t kind = r_.below(10);
        if (kind < 6 && !generalEntities_.empty()) return "&" + r_.pick(generalEntities_) + ";";
        if (kind < 8) return "&" + r_.pick(predefined) + ";";
        return "&" + ncName() + ";";
    }

    std::string attributeValue(const std::string& q) {
        std::string v;
        for (std::size_t n = r_.below(4); n > 0; --n) {
            const std::size_t kind = r_.below(10);
            if (kind < 5) v += chars("<&" + q);
            else if (kind < 7) v += charRef();
            else if (kind < 9) v += entityRef();
            else v += kSpaces[r_.below(5)];
        }
        return v;
    }
    std::string attribute(const std::string& name) {
        const std::string q = quote();
        return S() + name + eq() + q + attributeValue(q) + q;
    }
    // Attributes of a start tag beside its id: declared ones, undeclared ones, namespaces.
    std::string attributes() {
        std::string s;
        for (std::size_t n = r_.below(3); n > 0; --n) {
            const std::size_t kind = r_.below(12);
            if (kind < 4 && !attributeNames_.empty()) s += attribute(r_.pick(attributeNames_));
            else if (kind < 8) s += attribute(qName());
            else if (kind == 8) s += S() + "xmlns:" + prefix_ + eq() + "\"" + (r_.chance(80) ? "urn:x" : "a b") + "\"";
            else if (kind == 9) s += S() + "xmlns" + eq() + "\"" + (r_.chance(70) ? "urn:d" : "") + "\"";
            else if (kind == 10) s += S() + (r_.chance(50) ? "xml:space=\"preserve\"" : "xml:lang=\"ja\"");
            else s += S() + "xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"";
        }
        return s;
    }

    std::string comment() {
        std::string t = chars("-", 6);
        if (r_.chance(4)) t += "--";
        return "<!--" + t + "-->";
    }
    std::string pi() {
        std::string target = r_.chance(5) ? (r_.chance(50) ? "xml" : "XML") : ncName();
        return "<?" + target + (r_.chance(60) ? S() + chars("?", 6) : "") + "?>";
    }
    std::string misc() {
        const std::size_t kind = r_.below(3);
        return kind == 0 ? comment() : kind == 1 ? pi() : S();
    }

    // Content of an element `depth` levels below the signed one.
    std::string content(int depth) {
        std::string s;
        for (std::size_t n = r_.below(depth > 2 ? 2 : 5); n > 0; --n) {
            const std::size_t kind = r_.below(20);
            if (kind < 6) s += chars("<&");
            else if (kind < 8) s += charRef();
            else if (kind < 10) s += entityRef();
            else if (kind < 11) s += "<![CDATA[" + chars(r_.chance(95) ? "]" : "", 6) + "]]>";
            else if (kind < 12) s += comment();
            else if (kind < 13) s += pi();
            else if (kind < 14) s += kSpaces[r_.below(5)];
            else if (depth < 4) s += element(r_.chance(30) && !elementNames_.empty() ? r_.pick(elementNames_) : qName(), "",
                                             depth + 1);
        }
        return s;
    }
    // An element; `idAttribute` is written among its attributes.
    std::string element(const std::string& name, const std::string& idAttribute, int depth) {
        std::string start = "<" + name + idAttribute + attributes() + optS();
        if (r_.chance(20)) return start + "/>";
        return start + ">" + content(depth) + "</" + name + optS() + ">";
    }

    std::string systemLiteral() {
        static const std::vector<std::string> literals = {"x", "x.dtd", "http://example.invalid/x.dtd", "", "a b",
                                                          "#f"};
        const std::string q = quote();
        return q + r_.pick(literals) + q;
    }
    std::string externalId() {
        if (r_.chance(70)) return "SYSTEM" + S() + systemLiteral();
        const std::string q = quote();
        return "PUBLIC" + S() + q + (r_.chance(90) ? "-//Norvo//X" : "a\tb") + q + S() + systemLiteral();
    }

    std::string entityValue(const std::string& q, bool parameter) {
        std::string v;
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
            if (kind < 5) v += chars("&%" + q + (r_.chance(90) ? "<" : ""));
            else if (kind < 7) v += charRef();
            else if (kind < 8) v += r_.chance(50) ? "&#38;#60;" : "&#38;#38;";
            else if (kind < 10) v += entityRef();
            else if (kind < 11) v += "<e" + std::string(r_.chance(50) ? "/>" : ">t</e>");
            else v += "%" + (parameterEntities_.empty() ? ncName() : r_.pick(parameterEntities_)) + ";";
        }
        return v;
    }

    std::string attributeType() {
        static const std::vector<std::string> types = {"CDATA", "ID",       "IDREF",   "IDREFS",  "ENTITY",
                                                       "ENTITIES", "NMTOKEN", "NMTOKENS"};
        const std::size_t kind = r_.below(10);
        if (kind < 8) return types[kind];
        if (kind == 8) return "NOTATION" + S() + "(" + optS() + "n1" + optS() + "|" + optS() + "n2" + optS() + ")";
        return "(" + optS() + "a" + optS() + "|" + optS() + "b" + optS() + ")";
    }
    std::string attributeDefault() {
        const std::size_t kind = r_.below(4);
        if (kind == 0) return "#REQUIRED";
        if (kind == 1) return "#IMPLIED";
        const std::string q = quote();
        return (kind == 2 ? "#FIXED" + S() : "") + q + attributeValue(q) + q;
    }
    std::string attlist() {
        const std::string element = r_.chance(50) ? targetName_ : r_.chance(50) ? rootName_ : r_.pick(elementNames_);
        std::string s = "<!ATTLIST" + S() + element;
        for (std::size_t n = r_.below(3); n > 0; --n) {
            std::string name = r_.chance(70) ? r_.pick(attributeNames_) : qName();
            if (r_.chance(10)) name = r_.chance(50) ? "xmlns:" + prefix_ : "xml:id";
            s += S() + name + S() + attributeType() + S() + attributeDefault();
        }
        return s + optS() + ">";
    }
    std::string contentSpec() {
        const std::size_t kind = r_.below(4);
        if (kind == 0) return "EMPTY";
        if (kind == 1) return "ANY";
        if (kind == 2) return "(" + optS() + "#PCDATA" + optS() + "|" + optS() + r_.pick(elementNames_) + optS() + ")*";
        return "(" + r_.pick(elementNames_) + optS() + "," + optS() + "(" + r_.pick(elementNames_) + "|" +
               r_.pick(elementNames_) + ")?" + optS() + ")+";
    }

    // One markup declaration or separator of the internal subset.
    std::string subsetItem() {
        const std::size_t kind = r_.below(24);
        if (kind < 3) return "<!ELEMENT" + S() + r_.pick(elementNames_) + S() + contentSpec() + optS() + ">";
        if (kind < 7) return attlist();
        if (kind < 11) {
            const std::string name = r_.chance(5) ? std::string(r_.chance(50) ? "lt" : "amp") : ncName();
            const std::string q = quote();
            std::string value = entityValue(q, false);
            if (name == "lt" || name == "amp") value = r_.chance(50) ? "&#38;#" + std::string(name == "lt" ? "60" : "38") + ";" : "<";
            generalEntities_.push_back(name);
            return "<!ENTITY" + S() + name + S() + q + value + q + optS() + ">";
        }
        if (kind < 13) {
            const std::string name = ncName();
            generalEntities_.push_back(name);
            const bool unparsed = r_.chance(40);
            return "<!ENTITY" + S() + name + S() + externalId() + (unparsed ? S() + "NDATA" + S() + "n1" : "") + optS() +
                   ">";
        }
        if (kind < 16) {
            const std::string name = ncName();
            const std::string q = quote();
            const bool external = r_.chance(20);
            std::string s = "<!ENTITY" + S() + "%" + S() + name + S() +
                            (external ? externalId() : q + entityValue(q, true) + q) + optS() + ">";
            parameterEntities_.push_back(name);
            for (std::size_t n = r_.chance(60) ? 1 + r_.below(2) : 0; n > 0; --n) s += optS() + "%" + name + ";";
            return s;
        }
        if (kind < 17) return "<!NOTATION" + S() + (r_.chance(50) ? "n1" : "n2") + S() + externalId() + optS() + ">";
        if (kind < 18) return "<!NOTATION" + S() + "n2" + S() + "PUBLIC" + S() + "\"-//N//X\"" + optS() + ">";
        if (kind < 19) return comment();
        if (kind < 20) return pi();
        if (kind < 21) return "%" + (parameterEntities_.empty() || r_.chance(30) ? ncName() : r_.pick(parameterEntities_)) + ";";
        // A conditional section: only an external subset may hold one.
        if (kind < 22 && r_.chance(20))
            return "<![" + optS() + (r_.chance(50) ? "INCLUDE" : "IGNORE") + optS() + "[<!ELEMENT " + ncName() + " ANY>]]>";
        return S();
    }

    std::string doctype() {
        std::string s = "<!DOCTYPE" + S() + (r_.chance(90) ? rootName_ : ncName());
        if (r_.chance(25)) s += S() + externalId();
        s += optS();
        if (r_.chance(85)) {
            s += "[";
            for (std::size_t n = r_.below(7); n > 0; --n) s += subsetItem();
            s += "]" + optS();
        }
        return s + ">";
    }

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

    Rng r_;
    const std::vector<std::string>& encodings_;
    unsigned limitPercent_;
    std::string rootName_, targetName_, prefix_ = "p";
    std::vector<std::string> elementNames_, attributeNames_, generalEntities_, parameterEntities_;
};

std::string Generator::declaration(const std::string& encoding) {
    const std::string q = quote();
    std::string version = "1.0";
    if (r_.chance(3)) version = r_.chance(70) ? "1.1" : "1.5";
    std::string s = "<?xml" + (r_.chance(80) ? " " : S()) + "version" + eq() + q + version + q;
    if (!encoding.empty()) s += S() + "encoding" + eq() + q + encoding + q;
    if (r_.chance(15)) s += S() + "standalone" + eq() + q + (r_.chance(50) ? "yes" : "no") + q;
    return s + optS() + "?>";
}

// Java's limits (JDK 17's jdk.xml.* defaults), each at the threshold or one past it.
void Generator::limit(std::string& subset, std::string& targetAttributes, std::string& targetContent,
                      std::string& afterTarget, std::string& what) {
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
            afterTarget += "<Q a=\"&" + name + ";\"/>";
        } else if (place == 4) targetContent += "<" + name + ":q xmlns:" + name + "=\"urn:q\"/>";
        else targetContent += "<p:" + name + " xmlns:p=\"urn:q\"/>";
    } else if (kind < 10) {
        // Attributes on one element, the id among them.
        what += "10,000 attributes on one element";
        for (std::size_t i = 1; i < (past ? 10001u : 10000u); ++i) targetAttributes += " a" + std::to_string(i) + "=\"v\"";
    } else if (kind < 15) {
        // Expansions: each reference in an attribute value counts, nested ones too.
        const bool nested = r_.chance(50);
        what += std::string("64,000 entity expansions") + (nested ? ", nested" : "");
        std::string value;
        if (nested) {
            subset += "<!ENTITY e \"x\"><!ENTITY f \"&e;&e;&e;\">";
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
        subset += "<!ENTITY % big \"<!--" + std::string(length - 7, 'x') + "-->\">%big;";
    } else {
        // 50,000,000 characters of entities expanded in all (counted in attribute values).
        what += "50,000,000 characters of entities expanded";
        subset += "<!ENTITY big \"" + std::string(10000, 'x') + "\"><!ENTITY one \"y\">";
        afterTarget += "<Q a=\"";
        for (std::size_t i = 0; i < 5000; ++i) afterTarget += "&big;";
        if (past) afterTarget += "&one;";
        afterTarget += "\"/>";
    }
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
        targetName_ = r_.chance(70) ? "P" : qName();
        doc.what = "root DATA";
    } else {
        rootName_ = targetName_ = qName();
        doc.what = "root signed";
    }
    elementNames_ = {rootName_, targetName_, ncName(), ncName(), "Q"};
    attributeNames_ = {"id", "t", "VR", ncName(), ncName()};

    // The encoding, and the declaration that names it.
    std::string encoding;
    const std::size_t e = r_.below(100);
    if (e >= 60 && !encodings_.empty()) encoding = r_.pick(encodings_);
    else if (e >= 40) encoding = r_.chance(80) ? "UTF-8" : "utf-8";
    const bool bom = encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0 ? r_.chance(5) : false;

    std::string prolog;
    if (!encoding.empty() || r_.chance(60)) prolog += declaration(encoding);
    else if (r_.chance(3)) prolog += S() + declaration(encoding);  // white space before it: not a declaration
    for (std::size_t n = r_.below(3); n > 0; --n) prolog += misc();

    std::string subset;
    const bool isLimit = r_.below(100) < limitPercent_;
    std::string targetAttributes, targetContent, afterTarget;
    if (isLimit) {
        std::string what;
        limit(subset, targetAttributes, targetContent, afterTarget, what);
        doc.what += ", " + what;
        prolog += "\n<!DOCTYPE " + rootName_ + " [" + subset + "]>\n";
    } else if (r_.chance(55)) {
        prolog += doctype();
        for (std::size_t n = r_.below(3); n > 0; --n) prolog += misc();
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
        if (r_.chance(97)) targetAttributes = " id=\"" + targetId + "\"" + targetAttributes;
    }
    if (!isLimit) targetAttributes += attributes();
    if (rootName_ != targetName_) {
        if (shape >= 5 && r_.chance(85)) rootId = " id=\"" + (r_.chance(10) ? targetId : idValue("D")) + "\"";
        if (r_.chance(5)) rootId += " xml:id=\"" + (r_.chance(50) ? targetId : std::string("X")) + "\"";
        if (!isLimit && r_.chance(5)) afterTarget += "<Q id=\"" + targetId + "\"/>";
    }

    std::string body;
    if (!isLimit) targetContent = content(1);
    const std::string target = "<" + targetName_ + targetAttributes + optS() + ">" + targetContent + "</" +
                               targetName_ + optS() + ">";
    if (rootName_ == targetName_) {
        body = target;
    } else {
        std::string before, after = afterTarget;
        if (!isLimit) {
            for (std::size_t n = r_.below(2); n > 0; --n) before += r_.chance(50) ? comment() : std::string(kSpaces[r_.below(5)]);
            after += content(2);
        }
        body = "<" + rootName_ + rootId + (isLimit ? "" : attributes()) + optS() + ">" + before + target + after +
               "</" + rootName_ + ">";
    }
    std::string text = prolog + (prolog.empty() ? "" : std::string(kSpaces[r_.below(5)])) + body;
    for (std::size_t n = r_.below(3); n > 0; --n) text += misc();
    if (r_.chance(70)) text += "\n";

    doc.encoding = encoding;
    if (!encoding.empty()) doc.what += ", " + encoding;
    if (encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0) {
        doc.bytes = (bom ? "\xEF\xBB\xBF" : "") + text;
        return doc;
    }
    // The handler libxml2 writes the name with; a character it lacks becomes a reference.
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    xmlBufferPtr in = xmlBufferCreate();
    xmlBufferPtr out = xmlBufferCreate();
    xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    if (handler) {
        xmlCharEncOutFunc(handler, out, nullptr);
        while (xmlBufferLength(in) > 0) {
            const int before = xmlBufferLength(in);
            if (xmlCharEncOutFunc(handler, out, in) < 0 && xmlBufferLength(in) == before) break;
        }
        xmlCharEncCloseFunc(handler);
    }
    doc.bytes.assign(reinterpret_cast<const char*>(xmlBufferContent(out)), static_cast<std::size_t>(xmlBufferLength(out)));
    // Bytes the handler could not write stay as UTF-8.
    doc.bytes.append(reinterpret_cast<const char*>(xmlBufferContent(in)), static_cast<std::size_t>(xmlBufferLength(in)));
    xmlBufferFree(in);
    xmlBufferFree(out);
    return doc;
}

}  // namespace

GeneratedDocument generateDocument(std::uint64_t seed, const std::vector<std::string>& encodings,
                                   unsigned limitPercent) {
    return Generator(seed, encodings, limitPercent).make();
}

}  // namespace sigrune_test
