// Bytes that libxml2 and Java's XML parser could read as two documents: each document is signed
// and read by Java as the document that was signed, or refused with nothing written.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "CLCSignature.h"
#include "CaptureOutput.h"
#include "EncodingTestSupport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "Verifiers.h"

namespace {

using sigrune::CLCertificateInfo;
using sigrune::CLCSignature;
using sigrune_test::TestPki;
using sigrune_test::utf8;
namespace fs = std::filesystem;

struct Row {
    std::string name;
    std::string bytes;
    std::string result = "S_OK";
    std::string message = "";  // the start of the signer's message when refused
    std::string written = "";  // in the signed file
    std::string refusal = "";  // a refusal taken in place of S_OK
};

// A row signed, or refused with E_INVALIDARG and a message that starts with `message` where it is
// not empty.
Row signedUnless(std::string name, std::string bytes, std::string message) {
    Row row{std::move(name), std::move(bytes)};
    if (!message.empty()) {
        row.result = "E_INVALIDARG";
        row.message = std::move(message);
    }
    return row;
}

const std::string kBody = "<DATA id=\"D\"><P id=\"P\">";
const std::string kEnd = "</P></DATA>\n";

// XML 1.1 reads NEL and U+2028 as line ends and takes C1 controls only as references; libxml2
// reads every version by the rules of 1.0.
std::vector<Row> versionRows() {
    std::vector<Row> rows;
    const struct {
        const char* name;
        std::string text;
    } characters[] = {
        {"raw NEL", "\xc2\x85"},        {"raw U+2028", "\xe2\x80\xa8"},   {"raw C1 control", "\xc2\x80"},
        {"NEL reference", "&#x85;"},    {"U+2028 reference", "&#x2028;"}, {"C1 reference", "&#x80;"},
        {"plain text", "text"},
    };
    for (const char* version : {"1.0", "1.1", "1.2", "2.0", "1.0 no declaration"}) {
        for (const char* encoding : {"", "UTF-8"}) {
            for (const auto& c : characters) {
                const std::string v = version;
                const bool declared = v.find(' ') == std::string::npos;
                if (!declared && *encoding) continue;
                Row row;
                row.name = "version " + v + (*encoding ? std::string(" in ") + encoding : "") + ", " + c.name;
                if (declared) {
                    row.bytes = "<?xml version=\"" + v + "\"" + (*encoding ? std::string(" encoding=\"") + encoding + "\"" : "") +
                                "?>\n";
                }
                row.bytes += kBody + "a" + c.text + "b" + kEnd;
                if (v != "1.0" && declared) {
                    row.result = "E_INVALIDARG";
                    row.message = "the document is XML version " + v + "; only version 1.0 is signed";
                }
                rows.push_back(row);
            }
        }
    }
    return rows;
}

// XML 1.0 normalises an attribute's value after replacing its references: white space becomes a
// space, and for every declared type but CDATA spaces are trimmed and collapsed.
std::vector<Row> attributeRows() {
    std::vector<Row> rows;
    const char* types[] = {"CDATA",  "ID",       "IDREF",   "IDREFS",        "ENTITY",
                           "ENTITIES", "NMTOKEN", "NMTOKENS", "NOTATION (n1|n2)", "(a|b)"};
    const std::string entities =
        "<!ENTITY s \" &#9; \"><!ENTITY r \"&#38;#32;&#38;#9;\"><!ENTITY n \"&s;x&r;\">"
        "<!NOTATION n1 SYSTEM \"n1\"><!NOTATION n2 SYSTEM \"n2\">";
    const struct {
        const char* name;
        std::string defaultValue;  // "" for #IMPLIED
        std::string attribute;     // on the signed element
    } values[] = {
        {"literal", "", " t=\" a\t b  c \""},
        {"entity's replacement text", "", " t=\"&s;a&s;b&s;\""},
        {"entity holding references", "", " t=\"&r;a&r;b&r;\""},
        {"nested entities", "", " t=\"&n;a&n;\""},
        {"character references", "", " t=\"&#32;a&#9;&#32;&#32;b&#10;&#13;\""},
        {"default value of one token", "\" a\t \"", ""},
        {"default value of tokens", "\" a\t b  c \"", ""},
        {"default value with an entity", "\"&s;a&s;b\"", ""},
        {"default value with references", "\"&#32;a&#9;b&#32;\"", ""},
    };
    for (const char* type : types) {
        for (const auto& v : values) {
            Row row;
            row.name = std::string("attribute of type ") + type + ", " + v.name;
            row.bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE DATA [" + entities + "<!ATTLIST P t " +
                        type + " " + (v.defaultValue.empty() ? "#IMPLIED" : v.defaultValue) +
                        ">]>\n<DATA id=\"D\"><P id=\"P\"" + v.attribute + "><Q" + v.attribute + "/>x" + kEnd;
            // libxml2 drops a default that is not of its type, and the subset would not read.
            if (!v.defaultValue.empty()) row.refusal = "the internal subset would be written unreadable";
            rows.push_back(row);
        }
    }
    return rows;
}

// A character beyond ASCII in every place of the document type declaration, where a reference
// reads as the character only in an entity's value and an attribute's default: each is written
// back as bytes of the file's encoding.
std::vector<Row> doctypeRows() {
    std::vector<Row> rows;
    const struct {
        const char* name;
        std::string declaration;
        std::string character;  // in the file's encoding
    } encodings[] = {
        // ESC $ B ! = reads as U+2014, which the writer writes back as ESC $ B ! =.
        {"ISO-2022-JP", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n", "\x1b$B!=\x1b(B"},
        {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n", "\x90\x5c\x8d\x90"},
        // No declared encoding: references in text, the markup as UTF-8.
        {"UTF-8, not declared", "", "\xc3\xa9"},
    };
    const struct {
        const char* name;
        std::string before, after;  // around the character
    } places[] = {
        {"system identifier", "<!DOCTYPE DATA SYSTEM \"s", "\">"},
        {"system identifier beside a subset", "<!DOCTYPE DATA SYSTEM \"s", "\" [<!ENTITY v \"x\">]>"},
        {"external entity's system identifier", "<!DOCTYPE DATA [<!ENTITY x SYSTEM \"s", "\">]>"},
        {"unparsed entity's system identifier", "<!DOCTYPE DATA [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"s",
         "\" NDATA n>]>"},
        {"notation's system identifier", "<!DOCTYPE DATA [<!NOTATION n SYSTEM \"s", "\">]>"},
        {"notation's identifiers", "<!DOCTYPE DATA [<!NOTATION n PUBLIC \"p\" \"s", "\">]>"},
        {"comment in the subset", "<!DOCTYPE DATA [<!ENTITY v \"x\"><!-- ", " -->]>"},
        {"processing instruction in the subset", "<!DOCTYPE DATA [<!ENTITY v \"x\"><?pi ", "?>]>"},
        {"entity's value", "<!DOCTYPE DATA [<!ENTITY v \"", "\">]>"},
        {"parameter entity's value", "<!DOCTYPE DATA [<!ENTITY % v \"", "\">]>"},
        {"attribute's default", "<!DOCTYPE DATA [<!ATTLIST P d CDATA \"", "\">]>"},
    };
    for (const auto& e : encodings) {
        for (const auto& p : places) {
            rows.push_back({std::string(e.name) + ", " + p.name,
                            e.declaration + p.before + e.character + p.after + "\n" + kBody + "x" + kEnd});
        }
    }
    return rows;
}

// A subset that holds only comments and processing instructions is not written by libxml2.
std::vector<Row> subsetRows() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string lost = "the internal subset holds only comments and processing instructions";
    return {
        {"subset of a comment", head + "<!DOCTYPE DATA [<!-- c -->]>\n" + kBody + "x" + kEnd, "E_INVALIDARG", lost},
        {"subset of a processing instruction", head + "<!DOCTYPE DATA [<?pi x?>]>\n" + kBody + "x" + kEnd,
         "E_INVALIDARG", lost},
        {"subset of a comment and a processing instruction",
         head + "<!DOCTYPE DATA SYSTEM \"s\" [<!-- c --><?pi x?>]>\n" + kBody + "x" + kEnd, "E_INVALIDARG", lost},
        {"empty subset", head + "<!DOCTYPE DATA []>\n" + kBody + "x" + kEnd, "S_OK", "", "<!DOCTYPE DATA>"},
        {"comment beside a declaration", head + "<!DOCTYPE DATA [<!-- c --><!ENTITY v \"x\"><?pi y?>]>\n" + kBody + "x" +
                                             kEnd,
         "S_OK", "", "<!-- c -->"},
    };
}

// A namespace name must be a URI reference however it is declared.
std::vector<Row> namespaceRows() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::vector<Row> rows;
    for (const char* attribute : {"xmlns:p", "xmlns"}) {
        const std::string a = attribute;
        rows.push_back({a + " written", head + "<DATA id=\"D\"><P id=\"P\" " + a + "=\"a b\">x" + kEnd, "E_INVALIDARG",
                        "the namespace name \"a b\" is not a URI reference"});
        rows.push_back({a + " written on the root", head + "<DATA id=\"D\" " + a + "=\"a{b\"><P id=\"P\">x" + kEnd,
                        "E_INVALIDARG", "the namespace name \"a{b\" is not a URI reference"});
        rows.push_back({a + " defaulted on the signed element",
                        head + "<!DOCTYPE DATA [<!ATTLIST P " + a + " CDATA \"a b\">]>\n" + kBody + "x" + kEnd,
                        "E_INVALIDARG"});
        rows.push_back({a + " defaulted on the root",
                        head + "<!DOCTYPE DATA [<!ATTLIST DATA " + a + " CDATA \"a b\">]>\n" + kBody + "x" + kEnd,
                        "E_INVALIDARG"});
        rows.push_back({a + " defaulted, a URI",
                        head + "<!DOCTYPE DATA [<!ATTLIST P " + a + " CDATA \"urn:x\">]>\n" + kBody + "x" + kEnd});
    }
    return rows;
}

// A reference to an undeclared entity, in every place, under every kind of document type. Java's
// parser reads one only where the document names an external subset and is not standalone (as
// nothing in an attribute's value, as an empty reference in content), never in a default.
std::vector<Row> undeclaredEntityRows() {
    const std::string undeclared = "the entity \"u\" is referenced but not declared";
    const struct {
        const char* name;
        std::string prolog;  // up to the subset's declarations
        bool javaReads;
    } kinds[] = {
        {"external subset", "<!DOCTYPE DATA SYSTEM \"x\" [", true},
        {"public external subset", "<!DOCTYPE DATA PUBLIC \"p\" \"x\" [", true},
        {"external subset and a parameter entity reference", "<!DOCTYPE DATA SYSTEM \"x\" [<!ENTITY % p \"\"> %p;",
         true},
        {"external subset, standalone", "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE DATA SYSTEM \"x\" [",
         false},
        {"parameter entity reference", "<!DOCTYPE DATA [<!ENTITY % p \"<!ENTITY v 'x'>\"> %p;", false},
        {"external parameter entity declared", "<!DOCTYPE DATA [<!ENTITY % p SYSTEM \"p\">", false},
        {"internal subset", "<!DOCTYPE DATA [", false},
    };
    const struct {
        const char* name;
        std::string declarations, body;
        std::string whereJavaReads = "";  // the refusal where Java's parser reads the document
        bool javaReads = true;            // false: never, whatever the kind
        bool javaReadsAlways = false;     // under every kind
    } places[] = {
        {"a start tag after the signed element", "", "<DATA id=\"D\"><P id=\"P\">x</P><X a=\"x&u;y\"/></DATA>"},
        {"a start tag inside the signed element", "", "<DATA id=\"D\"><P id=\"P\"><X a=\"x&u;y&v;z\"/></P></DATA>"},
        {"the signed element's start tag", "", "<DATA id=\"D\"><P id=\"P\" a=\"&u;\"/></DATA>"},
        {"the root's start tag", "", "<DATA id=\"D\" a=\"&u;\"><P id=\"P\"/></DATA>"},
        {"an entity in a start tag", "<!ENTITY e \"[&u;]\">", "<DATA id=\"D\"><P id=\"P\"><X a=\"x&e;y\"/></P></DATA>"},
        {"content after the signed element", "", "<DATA id=\"D\"><P id=\"P\"/>&u;</DATA>"},
        {"content of the signed element", "", "<DATA id=\"D\"><P id=\"P\">&u;</P></DATA>",
         "the element to sign holds an entity reference"},
        // Java's parser never reads the text of an entity referenced in content.
        {"an entity in content", "<!ENTITY e \"[&u;]\">", "<DATA id=\"D\"><P id=\"P\"/>&e;</DATA>", "", true, true},
        {"a start tag in an entity in content", "<!ENTITY e \"<X a='[&u;]'/>\">",
         "<DATA id=\"D\"><P id=\"P\"/>&e;</DATA>", "", true, true},
        {"an entity in an entity in content", "<!ENTITY e \"&f;\"><!ENTITY f \"[&u;]\">",
         "<DATA id=\"D\"><P id=\"P\"/>&e;</DATA>", "", true, true},
        {"an attribute's default", "<!ATTLIST X d CDATA \"&u;\">", "<DATA id=\"D\"><P id=\"P\"><X/></P></DATA>", "",
         false},
    };
    std::vector<Row> rows;
    for (const auto& k : kinds) {
        for (const auto& p : places) {
            Row row;
            row.name = std::string("undeclared entity in ") + p.name + ", " + k.name;
            row.bytes = k.prolog + p.declarations + "]>\n" + p.body + "\n";
            if ((!k.javaReads && !p.javaReadsAlways) || !p.javaReads) row.message = undeclared;
            else row.message = p.whereJavaReads;
            // After an external parameter entity's declaration Java's parser reads one in a default
            // as nothing, where libxml2 stops.
            if (k.name == std::string("external parameter entity declared") && !p.javaReads)
                row.message = "a default refers to the undeclared entity \"u\" after an external parameter entity's";
            if (!row.message.empty()) row.result = "E_INVALIDARG";
            rows.push_back(row);
        }
    }
    // A parameter entity that libxml2 cannot read, though Java's parser reads it as nothing.
    rows.push_back({"undeclared parameter entity", "<!DOCTYPE DATA [%q;]>\n" + kBody + "x" + kEnd, "E_INVALIDARG",
                    "the internal subset refers to the undeclared parameter entity \"q\""});
    // libxml2 stops at it, and reads no declaration after it.
    rows.push_back({"undeclared parameter entity, an entity declared after it referenced",
                    "<!DOCTYPE DATA [%q;<!ENTITY l \"\">]>\n<DATA id=\"D\"><P id=\"P\">x</P>&l;</DATA>\n", "E_INVALIDARG",
                    "the internal subset refers to the undeclared parameter entity \"q\""});
    rows.push_back({"undeclared parameter entity beside an external subset",
                    "<!DOCTYPE DATA SYSTEM \"x\" [%q;]>\n" + kBody + "x" + kEnd});
    rows.push_back({"undeclared entity in a default before an external parameter entity's declaration",
                    "<!DOCTYPE DATA [<!ATTLIST X d CDATA \"&u;\"><!ENTITY % p SYSTEM \"p\">]>\n"
                    "<DATA id=\"D\"><P id=\"P\"/><X/></DATA>\n",
                    "E_INVALIDARG", undeclared});
    rows.push_back({"undeclared entity in a default after an external parameter entity's declaration, standalone",
                    "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE DATA [<!ENTITY % p SYSTEM \"p\">"
                    "<!ATTLIST X d CDATA \"&u;\">]>\n<DATA id=\"D\"><P id=\"P\"/><X/></DATA>\n",
                    "E_INVALIDARG", undeclared});
    // libxml2 declares no parameter entity whose system literal is no URI; Java's parser does.
    for (const std::string& literal : {utf8(0x672C), std::string("a b")}) {
        rows.push_back({"undeclared entity in a default after an external parameter entity's declaration, its literal " +
                            literal,
                        "<!DOCTYPE DATA [<!ENTITY % p PUBLIC \"-//N//X\" \"" + literal + "\"><!ATTLIST X d (a) \"&u;\">]>\n"
                        "<DATA id=\"D\"><P id=\"P\"/><X/></DATA>\n",
                        "E_INVALIDARG", "a default refers to the undeclared entity \"u\" after an external parameter entity's"});
    }
    rows.push_back({"external parameter entity",
                    "<!DOCTYPE DATA [<!ENTITY % p SYSTEM \"p\"> %p;]>\n" + kBody + "x" + kEnd,
                    "E_INVALIDARG", "the internal subset refers to an external parameter entity"});
    return rows;
}

// White space and line ends in an entity's replacement text, read in an attribute's value. Java's
// parser reads a carriage return and the line feed after it (both in the replacement text) as one
// line end, which becomes one space; every other tab, line feed and carriage return is a space of
// its own, and NEL and U+2028 are no white space in XML 1.0.
std::vector<Row> entityWhiteSpaceRows() {
    const struct {
        const char* name;
        std::string value;  // in the entity's declaration
    } characters[] = {
        {"CR LF", "&#13;&#10;"},
        {"CR CR LF", "&#13;&#13;&#10;"},
        {"LF CR", "&#10;&#13;"},
        {"CR, then a literal line end", "&#13;\n"},
        {"CR", "&#13;"},
        {"LF", "&#10;"},
        {"tab", "&#9;"},
        {"NEL", "&#x85;"},
        {"U+2028", "&#x2028;"},
        {"literal CR LF", "\r\n"},
        {"literal CR CR LF", "\r\r\n"},
        {"literal tab", "\t"},
        {"literal NEL", "\xc2\x85"},
        {"literal U+2028", "\xe2\x80\xa8"},
        {"CR LF as references in the replacement text", "&#38;#13;&#38;#10;"},
        {"CR as a reference, LF", "&#38;#13;&#10;"},
    };
    const struct {
        const char* name;
        std::string declarations;  // beside the entity e
        std::string value;         // of the attribute on the signed element and an element inside it
        bool defaulted = false;
    } places[] = {
        {"referenced", "", "x&e;y"},
        {"nested", "<!ENTITY n \"n&e;n\">", "x&n;y"},
        {"in a default", "", "x&e;y", true},
        {"beside another entity's", "<!ENTITY f \"&#10;\">", "x&e;&f;y"},
    };
    std::vector<Row> rows;
    for (const std::string type : {"CDATA", "NMTOKENS"}) {
        for (const auto& c : characters) {
            for (const auto& p : places) {
                Row row;
                row.name = std::string("entity holding ") + c.name + ", " + p.name + ", " + type;
                const std::string declared = p.defaulted ? "\"" + p.value + "\"" : "#IMPLIED";
                const std::string attribute = p.defaulted ? "" : " a=\"" + p.value + "\"";
                row.bytes = "<!DOCTYPE DATA [<!ENTITY e \"" + c.value + "\">" + p.declarations + "<!ATTLIST P a " +
                            type + " " + declared + "><!ATTLIST Q a " + type + " " + declared +
                            ">]>\n<DATA id=\"D\"><P id=\"P\"" + attribute + "><Q" + attribute + "/>x" + kEnd;
                // libxml2 drops a default that is not of its type, and the subset would not read.
                if (p.defaulted) row.refusal = "the internal subset would be written unreadable";
                rows.push_back(row);
            }
        }
    }
    // Canonical XML gives the signed element the xml: attributes of the elements around it.
    for (const auto& c : characters) {
        rows.push_back({std::string("entity holding ") + c.name + ", in xml:lang on the root",
                        "<!DOCTYPE DATA [<!ENTITY e \"" + c.value + "\">]>\n<DATA id=\"D\" xml:lang=\"x&e;y\">" +
                            "<P id=\"P\">x" + kEnd});
    }
    return rows;
}

// Each predefined entity redeclared, in the forms XML 1.0 allows and in others: Java's parser
// keeps every declaration and reads each reference as the predefined character, but refuses one
// in content to a name first declared unparsed.
std::vector<Row> predefinedEntityRows() {
    const struct {
        const char* name;
        std::vector<std::string> declarations;  // as written, and as the signed file keeps them
    } entities[] = {
        {"lt", {"\"&#38;#60;\"", "\"&#60;\"", "\"<\"", "\"x\"", "SYSTEM \"x\""}},
        {"gt", {"\">\"", "\"&#62;\"", "\"x\"", "SYSTEM \"x\""}},
        {"amp", {"\"&#38;#38;\"", "\"&#38;\"", "\"x\"", "SYSTEM \"x\""}},
        {"apos", {"\"'\"", "\"&#39;\"", "\"x\"", "SYSTEM \"x\""}},
        {"quot", {"'\"'", "\"&#34;\"", "\"x\"", "SYSTEM \"x\""}},
    };
    std::vector<Row> rows;
    for (const auto& e : entities) {
        for (const std::string& d : e.declarations) {
            const std::string declaration = "<!ENTITY " + std::string(e.name) + " " + d + ">";
            const std::string reference = std::string("&") + e.name + ";";
            Row row;
            row.name = "predefined entity redeclared: " + declaration;
            row.bytes = "<!DOCTYPE DATA [" + declaration + "<!ENTITY r \"[" + reference + "]\">]>\n" +
                        "<DATA id=\"D\"><P id=\"P\" a=\"" + reference + "&r;\">" + reference + "</P>&r;</DATA>\n";
            row.written = declaration;
            rows.push_back(row);
        }
        const std::string name = e.name;
        const std::string unparsed = "<!NOTATION n SYSTEM \"n\"><!ENTITY " + name + " SYSTEM \"x\" NDATA n>";
        rows.push_back({"predefined entity redeclared unparsed: " + name,
                        "<!DOCTYPE DATA [" + unparsed + "]>\n" + kBody + "&" + name + ";" + kEnd, "E_INVALIDARG",
                        "the internal subset declares the predefined entity \"" + name + "\" unparsed"});
        rows.push_back({"predefined entity redeclared unparsed after a first declaration: " + name,
                        "<!DOCTYPE DATA [<!ENTITY " + name + " \"x\">" + unparsed + "]>\n" + kBody + "&" + name + ";" + kEnd});
    }
    // Java's parser reads the reference in an attribute's value.
    rows.push_back({"predefined entity redeclared unparsed, referenced in an attribute",
                    "<!DOCTYPE DATA [<!NOTATION n SYSTEM \"n\"><!ENTITY lt SYSTEM \"x\" NDATA n>]>\n"
                    "<DATA id=\"D\"><P id=\"P\" a=\"&lt;\">x" + kEnd,
                    "E_INVALIDARG", "the internal subset declares the predefined entity \"lt\" unparsed"});
    return rows;
}

// The declaration of the prefix xml, which Java's parser keeps as an attribute.
std::vector<Row> xmlPrefixRows() {
    const std::string xml = "http://www.w3.org/XML/1998/namespace";
    const std::string declared = " xmlns:xml=\"" + xml + "\"";
    const std::string repeated = "a start tag repeats the attribute \"xmlns:xml\"";
    return {
        {"xmlns:xml on the root", "<DATA id=\"D\"" + declared + "><P id=\"P\">x" + kEnd, "S_OK", "",
         "<DATA id=\"D\"" + declared + ">"},
        {"xmlns:xml on the signed element", "<DATA id=\"D\"><P id=\"P\"" + declared + ">x" + kEnd, "S_OK", "",
         "<P id=\"P\"" + declared + ">"},
        {"xmlns:xml inside the signed element, beside xml:lang",
         "<DATA id=\"D\"><P id=\"P\"><Q xml:lang=\"ja\" xmlns:xml = '" + xml + "'/>" + kEnd},
        {"xmlns:xml with a character reference",
         "<DATA id=\"D\"><P id=\"P\" xmlns:xml=\"http&#58;//www.w3.org/XML/1998/namespace\">x" + kEnd},
        {"xmlns:xml on a signed root", "<P id=\"P\"" + declared + "><Q/></P>\n", "S_OK", "",
         "<P id=\"P\"" + declared + ">"},
        {"xmlns:xml only in attribute values",
         "<DATA id=\"D\" a=\"xmlns:xml\"><P id=\"P\" b=\"xmlns:xml='x'\">x" + kEnd},
        {"xmlns:xml on two elements", "<DATA id=\"D\"" + declared + "><P id=\"P\"" + declared + ">x" + kEnd},
        // Java's parser refuses a repeated attribute; libxml2 drops xmlns:xml before it looks.
        {"xmlns:xml twice on the root", "<DATA id=\"D\"" + declared + declared + "><P id=\"P\">x" + kEnd,
         "E_INVALIDARG", repeated},
        {"xmlns:xml twice on the signed element, other quotes, another between",
         "<DATA id=\"D\"><P id=\"P\"" + declared + " xml:lang=\"ja\"\n xmlns:xml='" + xml + "'>x" + kEnd,
         "E_INVALIDARG", repeated},
        {"xmlns:xml twice inside the signed element",
         "<DATA id=\"D\"><P id=\"P\"><Q" + declared + declared + "/>" + kEnd, "E_INVALIDARG", repeated},
        // Every other repeated attribute both refuse.
        {"xmlns twice", "<DATA id=\"D\" xmlns=\"u:a\" xmlns=\"u:a\"><P id=\"P\">x" + kEnd, "E_INVALIDARG"},
        {"xmlns:p twice", "<DATA id=\"D\" xmlns:p=\"u:a\" xmlns:p=\"u:a\"><P id=\"P\">x" + kEnd, "E_INVALIDARG"},
        {"xml:lang twice", "<DATA id=\"D\"><P id=\"P\" xml:lang=\"a\" xml:lang=\"a\">x" + kEnd, "E_INVALIDARG"},
    };
}

// Parameter entities holding markup, referenced in the internal subset in every pattern.
std::vector<Row> parameterEntityRows() {
    const struct {
        const char* name;
        std::string markup;
    } markups[] = {
        {"an entity", "<!ENTITY a 'x'>"},
        {"an attribute list", "<!ATTLIST Q b CDATA 'x'>"},
        {"an element", "<!ELEMENT Q ANY>"},
        {"a notation", "<!NOTATION n SYSTEM 'n'>"},
        {"a comment and a declaration", "<!-- c --><!ENTITY a 'x'>"},
    };
    const struct {
        const char* name;
        std::string references;
    } patterns[] = {
        {"once", "%m;"},
        {"twice", "%m; %m;"},
        {"twice, no blank", "%m;%m;"},
        {"three times", "%m;\n%m;\n%m;"},
        {"between another's", "%n; %m; %n; %n; %m; %m;"},
        {"around a comment", "%m;<!-- c -->%m;"},
    };
    std::vector<Row> rows;
    for (const auto& m : markups) {
        for (const auto& p : patterns) {
            Row row;
            row.name = std::string("parameter entity holding ") + m.name + ", referenced " + p.name;
            row.bytes = "<!DOCTYPE DATA [<!ENTITY % m \"" + m.markup + "\"><!ENTITY % n \"<!ENTITY c 'y'>\">" +
                        p.references + "]>\n<DATA id=\"D\"><P id=\"P\"><Q/>x" + kEnd;
            rows.push_back(row);
        }
    }
    return rows;
}

// A parameter entity of white space alone referenced again, around other markup: libxml2 may take
// the references for a declaration that made no progress, where Java's parser reads on. Signed,
// or refused with that reason.
std::vector<Row> blankParameterEntityRows() {
    std::vector<Row> rows;
    for (const char* value : {"", " ", "\n\t"}) {
        for (const char* references : {"%R;", "%R;%R;", "%R;%R;%R;", "%R;<?J?>%R;", "%R;%R;<?J?>%R;", "%R;%R;<!--c-->%R;",
                                       "%R;%R;<!ENTITY x 'y'>%R;", "%R; %R; <?J?> %R;", "<?J?>%R;%R;"}) {
            Row row{std::string("a parameter entity of \"") + value + "\" referenced " + references,
                    std::string("<!DOCTYPE DATA [<!ENTITY % R \"") + value + "\">" + references + "]>\n" + kBody + "x" +
                        kEnd};
            row.refusal = "the internal subset refers again to the parameter entity \"R\", which holds only white "
                          "space: the XML library may stop there, Java's parser reads on";
            rows.push_back(row);
        }
    }
    return rows;
}

// The signed subset spells out the parameter entities' text: a character that a reference spelled
// there, where no reference can stand and the document's encoding lacks, cannot be written.
std::vector<Row> parameterEntityCharacterRows() {
    const std::string unwritable =
        "the internal subset holds, in a comment, a processing instruction, a name or a system literal, a character "
        "that the document's encoding cannot write";
    const struct {
        const char* name;
        std::string encoding, markup;
        bool refused;
    } cases[] = {
        {"a comment, CP860 without the character", "CP860", "<!--&#216;-->", true},
        {"a processing instruction, ISO-8859-1", "ISO-8859-1", "<?p &#x3042;?>", true},
        {"a processing instruction's target, ISO-8859-1", "ISO-8859-1", "<?p&#x3042; x?>", true},
        {"an element's name", "CP860", "<!ELEMENT Q&#216; ANY>", true},
        {"an element in a content model", "CP860", "<!ELEMENT Q (R&#216;)*>", true},
        {"an attribute's name", "CP860", "<!ATTLIST Q a&#216; CDATA #IMPLIED>", true},
        {"an enumerated value", "CP860", "<!ATTLIST Q a (x|&#216;) #IMPLIED>", true},
        {"an entity's name", "CP860", "<!ENTITY e&#216; 'x'>", true},
        {"an entity's system literal", "CP860", "<!ENTITY e SYSTEM 'x&#216;'>", true},
        {"a notation's name", "CP860", "<!NOTATION n&#216; SYSTEM 'n'>", true},
        {"Shift_JIS without the character", "Shift_JIS", "<!--&#x00E9;-->", true},
        // Written as a reference, or a character the encoding has.
        {"an entity's value", "CP860", "<!ENTITY e '&#38;#216;'>", false},
        {"an attribute's default", "CP860", "<!ATTLIST Q a CDATA '&#38;#216;'>", false},
        {"a comment, CP860 with the character", "CP860", "<!--&#199;-->", false},
        {"a comment, UTF-8", "UTF-8", "<!--&#216;-->", false},
        {"a comment, Shift_JIS with the character", "Shift_JIS", "<!--&#x3042;-->", false},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        rows.push_back(signedUnless(std::string("parameter entity holding ") + c.name,
                                    "<?xml version=\"1.0\" encoding=\"" + c.encoding + "\"?>\n<!DOCTYPE DATA [<!ENTITY % m \"" +
                                        c.markup + "\">%m;<!NOTATION n SYSTEM 'n'>]>\n" + kBody + "x" + kEnd,
                                    c.refused ? unwritable : ""));
    }
    return rows;
}

// Java counts as an id every attribute "id" and every attribute the subset declares an ID, and
// refuses a reference to an id that two elements hold; libxml2 finds the element by its ID table,
// which holds xml:id too: the signer finds the element Java finds. The signed element's id held
// by another element in Java's reading is refused.
std::vector<Row> idRows() {
    const std::string twice = "the id \"P\" is held by more than one element";
    const struct {
        const char* name;
        std::string subset, document;
        bool refused;
    } cases[] = {
        {"id of the root", "", "<DATA id=\"P\"><P id=\"P\">x</P></DATA>", true},
        {"id of a sibling", "", "<DATA id=\"D\"><P id=\"P\">x</P><Q id=\"P\"/></DATA>", true},
        {"id inside the signed element", "", "<DATA id=\"D\"><P id=\"P\"><Q id=\"P\"/></P></DATA>", true},
        {"id inside a signed root", "", "<P id=\"P\"><Q id=\"P\"/></P>", true},
        {"ID declared on a sibling", "<!ATTLIST Q ref ID #IMPLIED>",
         "<DATA id=\"D\"><P id=\"P\">x</P><Q ref=\"P\"/></DATA>", true},
        {"ID declared on the root", "<!ATTLIST DATA key ID #IMPLIED>",
         "<DATA id=\"D\" key=\"P\"><P id=\"P\">x</P></DATA>", true},
        {"declared ID normalised to the id", "<!ATTLIST Q ref ID #IMPLIED>",
         "<DATA id=\"D\"><P id=\"P\">x</P><Q ref=\" P \"/></DATA>", true},
        {"declared ID from an entity", "<!ENTITY e \"P\"><!ATTLIST Q ref ID #IMPLIED>",
         "<DATA id=\"D\"><P id=\"P\">x</P><Q ref=\"&e;\"/></DATA>", true},
        {"declared ID defaulted", "<!ATTLIST Q ref ID \"P\">", "<DATA id=\"D\"><P id=\"P\">x</P><Q/></DATA>", true},
        {"id defaulted", "<!ATTLIST Q id CDATA \"P\">", "<DATA id=\"D\"><P id=\"P\">x</P><Q/></DATA>", true},
        {"xml:id declared an ID", "<!ATTLIST Q xml:id ID #IMPLIED>",
         "<DATA id=\"D\"><P id=\"P\">x</P><Q xml:id=\"P\"/></DATA>", true},
        {"prefixed attribute declared an ID", "<!ATTLIST Q p:ref ID #IMPLIED>",
         "<DATA id=\"D\" xmlns:p=\"urn:p\"><P id=\"P\">x</P><Q p:ref=\"P\"/></DATA>", true},
        {"ID declared on a prefixed element", "<!ATTLIST p:Q ref ID #IMPLIED>",
         "<DATA id=\"D\" xmlns:p=\"urn:p\"><P id=\"P\">x</P><p:Q ref=\"P\"/></DATA>", true},
        {"id declared an ID, normalised to the id", "<!ATTLIST Q id ID #IMPLIED>",
         "<DATA id=\"D\"><P id=\"P\">x</P><Q id=\" P \"/></DATA>", true},
        // Ids of the signed element itself, and attributes Java does not take for ids.
        {"xml:id of the root", "", "<DATA id=\"D\" xml:id=\"P\"><P id=\"P\">x</P></DATA>", false},
        {"xml:id of a root without an id", "", "<DATA xml:id=\"P\"><P id=\"P\">x</P></DATA>", false},
        {"xml:id of a sibling", "", "<DATA id=\"D\"><P id=\"P\">x</P><Q xml:id=\"P\"/></DATA>", false},
        {"xml:id inside the signed element", "", "<DATA id=\"D\"><P id=\"P\"><Q xml:id=\"P\"/></P></DATA>", false},
        {"xml:id defaulted", "<!ATTLIST Q xml:id CDATA \"P\">", "<DATA id=\"D\"><P id=\"P\">x</P><Q/></DATA>", false},
        {"xml:id declared an ID on another element", "<!ATTLIST R xml:id ID #IMPLIED>",
         "<DATA id=\"D\"><P id=\"P\">x</P><Q xml:id=\"P\"/></DATA>", false},
        {"xml:id of the signed element", "", "<DATA id=\"D\"><P id=\"P\" xml:id=\"P\">x</P></DATA>", false},
        {"ID declared on the signed element", "<!ATTLIST P ref ID #IMPLIED>",
         "<DATA id=\"D\"><P id=\"P\" ref=\"P\">x</P></DATA>", false},
        {"id of the signed element declared an ID", "<!ATTLIST P id ID #IMPLIED>",
         "<DATA id=\"D\"><P id=\" P \">x</P></DATA>", false},
        {"prefixed id", "", "<DATA id=\"D\" xmlns:p=\"urn:p\"><P id=\"P\">x</P><Q p:id=\"P\"/></DATA>", false},
        {"attribute Id", "", "<DATA id=\"D\"><P id=\"P\">x</P><Q Id=\"P\"/></DATA>", false},
        {"xml:id with spaces", "", "<DATA id=\"D\"><P id=\"P\">x</P><Q xml:id=\" P \"/></DATA>", false},
        {"id with spaces", "", "<DATA id=\"D\"><P id=\"P\">x</P><Q id=\" P \"/></DATA>", false},
        {"another id held twice", "", "<DATA id=\"D\"><P id=\"P\">x</P><Q id=\"X\"/><R xml:id=\"X\" id=\"X\"/></DATA>",
         false},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        rows.push_back(signedUnless(c.name, c.subset.empty() ? c.document : "<!DOCTYPE DATA [" + c.subset + "]>" + c.document,
                                    c.refused ? twice : ""));
    }
    // xmlsec reads a reference "#xpointer(...)" or "#xmlns(...)" as an XPointer.
    for (const char* id : {"xpointer(/)", "xpointer(id('D'))", "xmlns(a)"}) {
        rows.push_back({std::string("id ") + id, "<DATA id=\"D\"><P id=\"" + std::string(id) + "\">x</P></DATA>",
                        "E_INVALIDARG", "the id \"" + std::string(id) + "\" is read as an XPointer"});
    }
    return rows;
}

// An attribute declared more than once. Java's parser applies the default of a later declaration
// where the first gives none; the first declaration's type and default bind otherwise. libxml2
// keeps the first alone.
std::vector<Row> repeatedAttributeRows() {
    const std::string refused = "a repeated declaration of the attribute \"c\" gives it a default";
    const struct {
        const char* first;
        bool hasDefault;
    } firsts[] = {{"CDATA #IMPLIED", false}, {"NMTOKEN #REQUIRED", false}, {"(a) #REQUIRED", false},
                  {"CDATA 'a'", true},       {"CDATA #FIXED 'a'", true},     {"NMTOKEN 'a'", true}};
    const struct {
        const char* later;
        bool hasDefault;
    } laters[] = {{"CDATA #IMPLIED", false}, {"NMTOKEN #REQUIRED", false}, {"CDATA ' b '", true},
                  {"CDATA #FIXED 'b'", true}, {"(a|b) 'b'", true}, {"CDATA ''", true}};
    const struct {
        const char* name;
        std::string (*subset)(const std::string& first, const std::string& later);
    } forms[] = {
        {"two lists", [](const std::string& f, const std::string& l) {
             return "<!ATTLIST P c " + f + "><!ATTLIST P c " + l + ">";
         }},
        {"one list", [](const std::string& f, const std::string& l) { return "<!ATTLIST P c " + f + " c " + l + ">"; }},
        {"later from a parameter entity", [](const std::string& f, const std::string& l) {
             return "<!ENTITY % later \"<!ATTLIST P c " + l + ">\"><!ATTLIST P c " + f + ">%later;";
         }},
        {"a third list", [](const std::string& f, const std::string& l) {
             return "<!ATTLIST P c " + f + "><!ATTLIST P c CDATA #IMPLIED><!ATTLIST P c " + l + ">";
         }},
    };
    std::vector<Row> rows;
    for (const auto& form : forms) {
        for (const auto& f : firsts) {
            for (const auto& l : laters) {
                Row row{std::string(form.name) + ": " + f.first + ", then " + l.later,
                        "<!DOCTYPE DATA [" + form.subset(f.first, l.later) + "]>" + kBody + "x" + kEnd};
                if (!f.hasDefault && l.hasDefault) {
                    row.result = "E_INVALIDARG";
                    row.message = refused;
                }
                rows.push_back(row);
            }
        }
    }
    // Given in the start tag, the attribute reads by the first declaration's type in both readers;
    // the later default is still refused, though no element takes it.
    const std::string given = "<DATA id=\"D\"><P id=\"P\" c=\" a \">x" + kEnd;
    rows.push_back({"given, declared a token, then text",
                    "<!DOCTYPE DATA [<!ATTLIST P c NMTOKEN #IMPLIED c CDATA 'b'>]>" + given, "E_INVALIDARG", refused});
    rows.push_back(
        {"given, declared text, then a token", "<!DOCTYPE DATA [<!ATTLIST P c CDATA 'a' c NMTOKEN 'b'>]>" + given});
    rows.push_back({"another element's attribute",
                    "<!DOCTYPE DATA [<!ATTLIST Q c CDATA #IMPLIED><!ATTLIST P c CDATA 'b'>]>" + kBody + "x" + kEnd});
    return rows;
}

// A default of a tokenized type: both readers read it as CDATA, then trim and collapse its spaces,
// but Java's parser keeps one trailing space where it drops nothing else. Refused where an element
// takes such a default.
std::vector<Row> tokenizedDefaultRows() {
    const std::string refused = "the default of the attribute \"F\" ends in a space";
    const std::string entities = "<!ENTITY s \" \"><!ENTITY t \"&#38;#9;\"><!ENTITY u \"y&s;\">"
                                 "<!NOTATION x SYSTEM \"x\"><!NOTATION y SYSTEM \"y\">";
    const struct {
        const char* name;
        std::string literal;
        bool kept;  // Java's parser keeps a trailing space
    } literals[] = {
        {"a space at the end", "x ", true},
        {"a tab at the end", "x\t", true},
        {"a line feed at the end", "x\n", true},
        {"CR LF at the end", "x\r\n", true},
        {"a carriage return at the end", "x\r", true},
        {"a space reference at the end", "x&#32;", true},
        {"an entity's space at the end", "x&s;", true},
        // A tab, no token: libxml2 drops the default (refused as listed), Java reads "x\t".
        {"an entity's tab reference at the end", "x&t;", false},
        {"a nested entity's space at the end", "x&u;", true},
        {"tokens, a space at the end", "x y ", true},
        {"no white space", "x", false},
        {"a space at the start", " x", false},
        {"spaces at both ends", " x ", false},
        {"two spaces at the end", "x  ", false},
        {"two spaces inside, one at the end", "x  y ", false},
        {"a space at the start from a reference", "&#32;x ", false},
    };
    const char* types[] = {"NMTOKEN", "NMTOKENS", "IDREF", "IDREFS", "(x|xy|y)", "NOTATION (x|y)", "CDATA"};
    std::vector<Row> rows;
    for (const char* type : types) {
        const std::string t = type;
        for (const auto& l : literals) {
            const bool tokens = l.literal.find('y') != std::string::npos;
            if (tokens && t != "NMTOKENS" && t != "IDREFS" && t != "CDATA") continue;
            Row row{"default of type " + t + ", " + l.name,
                    "<!DOCTYPE DATA [" + entities + "<!ATTLIST P F " + t + " \"" + l.literal + "\">]>" + kBody + "x" +
                        kEnd};
            if (l.literal == "x&t;" && t != "CDATA") row.refusal = "the internal subset would be written unreadable";
            if (l.kept && t != "CDATA") {
                row.result = "E_INVALIDARG";
                row.message = refused;
            }
            rows.push_back(row);
        }
    }
    const struct {
        const char* name;
        std::string subset, document;
        bool refused;
    } places[] = {
        {"an ID taken by the signed element", "<!ATTLIST P F ID \"x \">", kBody + "x" + kEnd, true},
        {"#FIXED", "<!ATTLIST P F NMTOKEN #FIXED \"x \">", kBody + "x" + kEnd, true},
        {"taken by an element outside the signed one", "<!ATTLIST Q F NMTOKEN \"x \">",
         "<DATA id=\"D\"><P id=\"P\">x</P><Q/></DATA>", true},
        {"declared in a parameter entity", "<!ENTITY % d \"<!ATTLIST P F NMTOKEN 'x '>\">%d;", kBody + "x" + kEnd,
         true},
        {"single quotes, a blank before the end", "<!ATTLIST P F NMTOKEN 'x '\n>", kBody + "x" + kEnd, true},
        {"a prefixed attribute", "<!ATTLIST P p:F NMTOKEN \"x \">",
         "<DATA id=\"D\" xmlns:p=\"u:p\"><P id=\"P\">x" + kEnd, true},
        {"given on every element", "<!ATTLIST P F NMTOKEN \"x \">", "<DATA id=\"D\"><P id=\"P\" F=\" x \">x" + kEnd,
         false},
        {"no such element", "<!ATTLIST R F NMTOKEN \"x \">", kBody + "x" + kEnd, false},
        {"a later declaration", "<!ATTLIST P F NMTOKEN \"x\"><!ATTLIST P F NMTOKEN \"x \">", kBody + "x" + kEnd,
         false},
    };
    for (const auto& p : places) {
        Row row{std::string("default ") + p.name, "<!DOCTYPE DATA [" + p.subset + "]>" + p.document};
        if (p.refused) {
            row.result = "E_INVALIDARG";
            row.message = std::string(p.name) == "a prefixed attribute" ? "the default of the attribute \"p:F\""
                                                                         : refused;
        }
        rows.push_back(row);
    }
    return rows;
}

// CDATA sections side by side: libxml2 joins them into one node, Java's parser reads one each.
std::vector<Row> cdataRows() {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"an empty section, then a section", "<![CDATA[]]><![CDATA[x]]>"},
        {"a section, then an empty one", "<![CDATA[x]]><![CDATA[]]>"},
        {"two sections", "<![CDATA[x]]><![CDATA[y]]>"},
        {"two empty sections", "<![CDATA[]]><![CDATA[]]>"},
        {"three sections", "<![CDATA[x]]><![CDATA[]]><![CDATA[y]]>"},
        {"sections, text, sections", "<![CDATA[a]]><![CDATA[b]]>t<![CDATA[c]]><![CDATA[d]]>"},
        {"a long section, then a short one", "<![CDATA[" + std::string(70000, 'x') + "]]><![CDATA[y]]>"},
        // Controls: a section beside anything else is a node of its own in both readers.
        {"an empty section", "<![CDATA[]]>"},
        {"text, an empty section, text", "a<![CDATA[]]>b"},
        {"a section, a reference", "<![CDATA[x]]>&amp;"},
        {"a comment between sections", "<![CDATA[x]]><!--c--><![CDATA[]]>"},
        {"an element between sections", "<![CDATA[]]><b/><![CDATA[]]>"},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        rows.push_back({c.name, kBody + c.content + kEnd});
        rows.push_back({std::string(c.name) + ", outside the signed element",
                        "<DATA id=\"D\"><P id=\"P\">x</P>" + c.content + "</DATA>"});
    }
    return rows;
}

// `ascii` in UTF-16, after a byte-order mark when `bom`.
std::string utf16(const std::string& ascii, bool bigEndian, bool bom) {
    std::string out;
    if (bom) out = bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

// Documents Java's parser reads where libxml2 stops: refused with the reason.
std::vector<Row> parserStopRows() {
    std::vector<Row> rows;
    const std::string fragment = "an entity's system identifier holds a fragment, which the XML library does not read";
    const struct {
        const char* name;
        std::string subset;
        bool refused;
    } identifiers[] = {
        {"entity's system identifier of a fragment", "<!ENTITY e SYSTEM \"#f\">", true},
        {"entity's system identifier with a fragment", "<!ENTITY e SYSTEM \"x.ent#f\">", true},
        {"entity's public and system identifiers", "<!ENTITY e PUBLIC \"p\" \"x#\">", true},
        {"parameter entity's system identifier", "<!ENTITY % e SYSTEM \"x#f\">", true},
        {"unparsed entity's system identifier", "<!NOTATION n SYSTEM \"n\"><!ENTITY e SYSTEM \"x#f\" NDATA n>", true},
        {"notation's system identifier", "<!NOTATION n SYSTEM \"n#f\">", false},
        {"entity's system identifier without a fragment", "<!ENTITY e SYSTEM \"x.ent\">", false},
    };
    for (const auto& i : identifiers) {
        Row row{i.name, "<!DOCTYPE DATA [" + i.subset + "]>" + kBody + "x" + kEnd};
        if (i.refused) row.result = "E_INVALIDARG", row.message = fragment;
        rows.push_back(row);
    }
    rows.push_back({"document type's system identifier with a fragment",
                    "<!DOCTYPE DATA SYSTEM \"x.dtd#f\" [<!ENTITY v \"x\">]>" + kBody + "x" + kEnd});

    // libxml2 decodes the first 45 characters of UTF-16 before it reads the declaration; where the
    // declared encoding replaces the detected one, "?>" as the 45th and 46th characters after the
    // encoding's closing quote is misread. White space before "?>", or another length, reads.
    const std::string utf16Place = "the XML declaration of a UTF-16 document ends at its 46th character";
    const struct {
        const char* name;
        bool bigEndian, bom;
        const char* encoding;
        bool switches;  // libxml2 replaces its detected decoder
    } encodings[] = {
        {"UTF-16BE", true, false, "UTF-16BE", true},   {"UTF-16LE", false, false, "UTF-16LE", true},
        {"UTF-16BE with a byte-order mark", true, true, "UTF-16BE", true},
        {"UTF-16LE with a byte-order mark", false, true, "UTF-16LE", true},
        {"UTF-16 with a byte-order mark", true, true, "UTF-16", false},
        {"UTF-16, little-endian, with a byte-order mark", false, true, "UTF-16", false},
    };
    const struct {
        const char* name;
        std::size_t length;  // of the declaration
        const char* end;     // after the encoding's value
        const char* spaces;  // cut to fill the declaration to its length
    } declarations[] = {
        {"line ends in two places, 46 characters", 46, "?>", "\n\r\r\n\n\n\n\n\n\n\n\n\n"},
        {"spaces, 46 characters", 46, "?>", "               "},
        {"tabs and line ends, 46 characters", 46, "?>", "\t\r\n\t\n\t\r\t\n\n\n\n\n\n\n\n"},
        {"a space before ?>, 46 characters", 46, " ?>", "\n\r\n\r\n\r\n\r\n\r\n\r"},
        {"line ends, 45 characters", 45, "?>", "\n\r\r\n\n\n\n\n\n\n\n\n\n"},
        {"line ends, 47 characters", 47, "?>", "\n\r\r\n\n\n\n\n\n\n\n\n\n"},
    };
    for (const auto& e : encodings) {
        for (const auto& d : declarations) {
            // The spaces go after "<?xml" and after the version.
            const std::string value = std::string("\"") + e.encoding + "\"";
            const std::size_t fixed = std::string("<?xml version=\"1.0\" encoding=").size() + value.size() +
                                      std::strlen(d.end);
            const std::string spaces = std::string(d.spaces).substr(0, d.length - fixed);
            const std::size_t half = spaces.size() / 2;
            const std::string declaration = "<?xml " + spaces.substr(0, half) + "version=\"1.0\" " +
                                            spaces.substr(half) + "encoding=" + value + d.end;
            EXPECT_EQ(declaration.size(), d.length) << d.name;
            Row row{std::string(e.name) + ", " + d.name, utf16(declaration + kBody + "x" + kEnd, e.bigEndian, e.bom)};
            if (e.switches && d.length == 46 && std::string(d.end) == "?>") {
                row.result = "E_INVALIDARG";
                row.message = utf16Place;
            }
            rows.push_back(row);
        }
    }
    return rows;
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Java's parser reads names by XML 1.0's tables before its fifth edition, whatever the encoding.
std::vector<Row> nameRows() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    auto refused = [](const std::string& name, const char* code) {
        return "the name \"" + name + "\" holds " + code + ", which Java's parser does not read in a name";
    };
    std::vector<Row> rows = {
        {"U+30FB in an element's name", head + "<DATA id=\"D\"><a・ id=\"P\"/></DATA>\n", "E_INVALIDARG",
         refused("a・", "U+30FB")},
        {"U+2070 in an element's name", head + kBody + "<x⁰/>" + kEnd, "E_INVALIDARG", refused("x⁰", "U+2070")},
        {"U+2000B as an element's name", head + kBody + "<𠀋/>" + kEnd, "E_INVALIDARG", refused("𠀋", "U+2000B")},
        {"an extender first", head + kBody + "<々木/>" + kEnd, "E_INVALIDARG", refused("々木", "U+3005")},
        {"U+30FB in an attribute's name", head + "<DATA id=\"D\"><P id=\"P\" a・=\"1\"/></DATA>\n", "E_INVALIDARG",
         refused("a・", "U+30FB")},
        {"U+30FB in a prefix", head + kBody + "<a・:x xmlns:a・=\"urn:x\"/>" + kEnd, "E_INVALIDARG",
         refused("a・:x", "U+30FB")},
        {"U+30FB in a processing instruction's target", head + kBody + "<?a・ x?>" + kEnd, "E_INVALIDARG",
         refused("a・", "U+30FB")},
        {"U+30FB in an entity's name", head + "<!DOCTYPE DATA [<!ENTITY a・ \"x\">]>\n" + kBody + "x" + kEnd,
         "E_INVALIDARG", refused("a・", "U+30FB")},
        // Read by both tables: an extender after the first character, a combining mark.
        {"middle dot and a combining mark", head + kBody + "<a·b\xcc\x81 c·=\"1\"/>" + kEnd},
    };
    // Everyday names, in every encoding the signer takes them in.
    for (const char* encoding : {"UTF-8", "Shift_JIS", "EUC-JP", "ISO-2022-JP"}) {
        const std::string declared = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n";
        const std::string e = encoding;
        rows.push_back({e + ", katakana with a prolonged sound mark",
                        sigrune_test::iconvTo(e, declared + kBody + "<データ 名前=\"申告\">氏名</データ>" + kEnd)});
        rows.push_back({e + ", a full-width digit", sigrune_test::iconvTo(e, declared + kBody + "<住所１/>" + kEnd),
                        "E_INVALIDARG", refused("住所１", "U+FF11")});
        rows.push_back({e + ", a katakana middle dot",
                        sigrune_test::iconvTo(e, declared + kBody + "<氏名 カナ・ローマ字=\"x\"/>" + kEnd),
                        "E_INVALIDARG", refused("カナ・ローマ字", "U+30FB")});
    }
    return rows;
}

// Java's limits, at each and one past it.
std::vector<Row> limitRows() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string name = "a name is longer than 1000 characters, the limit of Java's parser";
    const std::string attributes = "an element has more than 10000 attributes, the limit of Java's parser";
    const std::string expansions = "the document expands entities more than 64000 times, the limit of Java's parser";
    const std::string size = "the document's entities expand to more than 50000000 characters, the limit of Java's parser";
    const std::string parameter = "a parameter entity is longer than 1000000 characters, the limit of Java's parser";
    std::vector<Row> rows;
    auto atAndPast = [&](const std::string& what, std::size_t at, const std::string& refusal, auto&& make) {
        rows.push_back({what + " at the limit", make(at)});
        rows.push_back({what + " past the limit", make(at + 1), "E_INVALIDARG", refusal});
    };
    // Names: each part of a qualified name in the document, the whole name in the subset;
    // characters, not bytes.
    atAndPast("element's name", 1000, name, [&](std::size_t n) { return head + kBody + "<" + repeat("a", n) + "/>" + kEnd; });
    atAndPast("element's name in kanji", 1000, name,
              [&](std::size_t n) { return head + kBody + "<" + repeat("表", n) + "/>" + kEnd; });
    atAndPast("attribute's name", 1000, name,
              [&](std::size_t n) { return head + kBody + "<x " + repeat("a", n) + "=\"1\"/>" + kEnd; });
    atAndPast("prefix", 1000, name, [&](std::size_t n) {
        const std::string p = repeat("p", n);
        return head + kBody + "<" + p + ":x xmlns:" + p + "=\"urn:x\"/>" + kEnd;
    });
    atAndPast("local part", 1000, name,
              [&](std::size_t n) { return head + kBody + "<p:" + repeat("a", n) + " xmlns:p=\"urn:x\"/>" + kEnd; });
    atAndPast("processing instruction's target", 1000, name,
              [&](std::size_t n) { return head + kBody + "<?" + repeat("a", n) + " x?>" + kEnd; });
    atAndPast("entity's name", 1000, name, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY " + repeat("e", n) + " \"x\">]>\n" + kBody + "x" + kEnd;
    });
    atAndPast("qualified name declared in the subset", 1000, name, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ATTLIST P " + repeat("p", 500) + ":" + repeat("a", n - 501) +
               " CDATA #IMPLIED>]>\n" + kBody + "x" + kEnd;
    });
    rows.push_back({"qualified name of parts at the limit",
                    head + kBody + "<" + repeat("p", 1000) + ":" + repeat("a", 1000) + " xmlns:" + repeat("p", 1000) +
                        "=\"urn:x\"/>" + kEnd});
    // Attributes: namespace declarations count.
    auto attrs = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"1\"";
        return s;
    };
    atAndPast("attributes", 10000, attributes, [&](std::size_t n) { return head + kBody + "<x" + attrs(n) + "/>" + kEnd; });
    rows.push_back({"attributes with namespace declarations past the limit",
                    head + kBody + "<x" + attrs(9999) + " xmlns=\"urn:x\" xmlns:p=\"urn:y\"/>" + kEnd, "E_INVALIDARG",
                    attributes});
    // The signed file writes a defaulted attribute out, and Java would not read it: refused.
    atAndPast("attributes with a defaulted one", 10000, attributes, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ATTLIST x d CDATA \"v\">]>\n" + kBody + "<x" + attrs(n - 1) + "/>" + kEnd;
    });
    // Entity expansions: references in attribute values, each nested one, and parameter-entity
    // references; not references in text.
    atAndPast("references in an attribute value", 64000, expansions, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY e \"x\">]>\n<DATA id=\"D\" a=\"" + repeat("&e;", n) +
               "\"><P id=\"P\">x" + kEnd;
    });
    atAndPast("nested references in attribute values", 64000, expansions, [&](std::size_t n) {
        // One reference to g is 1 + 9 * (1 + 9) = 91 expansions.
        return head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ENTITY f \"" + repeat("&e;", 9) + "\"><!ENTITY g \"" +
               repeat("&f;", 9) + "\">]>\n<DATA id=\"D\" a=\"" + repeat("&g;", 703) + "\"><P id=\"P\">x</P><Q b=\"" +
               repeat("&e;", n - 703 * 91) + "\"/></DATA>\n";
    });
    atAndPast("parameter-entity references", 64000, expansions, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY % p \"\">" + repeat("%p;", n) + "<!ENTITY v \"x\">]>\n" + kBody + "x" + kEnd;
    });
    // A default's references count once; the signed file writes a defaulted one out, where it
    // counts again: refused.
    atAndPast("references in a default", 64000, expansions, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ATTLIST Q d CDATA \"" + repeat("&e;", 32000) + "\">]>\n" +
               kBody + "x</P><X a=\"" + repeat("&e;", n - 32000) + "\"/></DATA>\n";
    });
    atAndPast("references in a default, written out", 64000, expansions, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ATTLIST Q d CDATA \"" + repeat("&e;", 20000) + "\">]>\n" +
               kBody + "x</P><Q/><X a=\"" + repeat("&e;", n - 40000) + "\"/></DATA>\n";
    });
    rows.push_back({"references in an attribute inside an entity referred to in text, past the limit",
                    head + "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ENTITY f \"<s a='" + repeat("&e;", 64001) +
                        "'/>\">]>\n" + kBody + "x</P>&f;</DATA>\n"});
    rows.push_back({"references in text past the limit", head + "<!DOCTYPE DATA [<!ENTITY e \"x\">]>\n" + kBody + "x</P>" +
                                                            repeat("&e;", 64001) + "</DATA>\n"});
    // Expanded characters: a nested reference counts one more.
    atAndPast("characters expanded", 50000000, size, [&](std::size_t n) {
        // 1,999 references to f (2 * 12,500 + 2 characters each) and e and g: 50,000,000 at the limit.
        return head + "<!DOCTYPE DATA [<!ENTITY e \"" + repeat("y", 12500) + "\"><!ENTITY g \"" +
               repeat("y", 12500 - 3998 + (n - 50000000)) + "\"><!ENTITY f \"&e;&e;\">]>\n<DATA id=\"D\" a=\"" +
               repeat("&f;", 1999) + "&e;&g;\"><P id=\"P\">x" + kEnd;
    });
    // A parameter entity's characters are code points.
    atAndPast("parameter entity", 1000000, parameter, [&](std::size_t n) {
        return head + "<!DOCTYPE DATA [<!ENTITY % p \"<!--" + repeat("a", n - 8) + "😀-->\"><!ENTITY v \"x\">]>\n" +
               kBody + "x" + kEnd;
    });
    return rows;
}

// Java's parser never reads the text of an entity referenced in content, which libxml2 reads at
// the first reference and stops at where it is no content. Read in an attribute, both read it.
std::vector<Row> entityInContentRows() {
    const struct {
        const char* name;
        std::string text;
        bool attributeReads;  // both parsers read it in an attribute's value
    } texts[] = {
        {"a lone ampersand", "&#38;", false},
        {"a lone less-than", "&#60;", false},
        {"an unclosed element", "<X>", false},
        {"an element with the signed id", "<X id='P'/>", false},
        {"a CDATA end", "]]>", true},
        {"an escaped ampersand", "&#38;#38;", true},
        {"itself", "&e;", false},
    };
    std::vector<Row> rows;
    for (const auto& t : texts) {
        const std::string subset = "<!DOCTYPE DATA [<!ENTITY e \"" + t.text + "\">]>\n";
        const std::string name = std::string("an entity holding ") + t.name;
        rows.push_back({name + ", in content", subset + "<DATA id=\"D\"><P id=\"P\">x</P>&e;<Q>&e;</Q></DATA>\n"});
        rows.push_back({name + ", in the signed element", subset + "<DATA id=\"D\"><P id=\"P\">x&e;</P></DATA>\n",
                        "E_INVALIDARG", "the element to sign holds an entity reference"});
        Row attribute{name + ", in an attribute", subset + "<DATA id=\"D\"><P id=\"P\">x</P><Q a=\"&e;\"/></DATA>\n"};
        if (!t.attributeReads) attribute.result = "E_INVALIDARG";
        rows.push_back(attribute);
    }
    return rows;
}

// Java's parser drops a character beyond U+FFFF written as itself in an entity's value, in a
// general and a parameter entity alike; a character reference keeps it. Where such a value is read
// (an attribute's value or default, the subset), the document is refused.
std::vector<Row> droppedCharacterRows() {
    const std::string face = utf8(0x1F600);
    const std::string general = "the value of the entity \"e\" holds U+1F600 written as itself";
    const std::string parameter = "the value of the parameter entity \"m\" holds U+1F600 written as itself";
    const std::string entity = "<!ENTITY e \"a" + face + "b\">";
    const struct {
        const char* name;
        std::string subset, body;
        std::string message;  // empty: signed
    } cases[] = {
        {"in the signed element's attribute", entity, "<P id=\"P\" a=\"&e;\">x</P>", general},
        {"in another element's attribute", entity, "<P id=\"P\">x</P><Q a=\"x&e;\"/>", general},
        {"in a default", entity + "<!ATTLIST Q a CDATA \"&e;\">", "<P id=\"P\">x</P><Q/>", general},
        {"nested", entity + "<!ENTITY f \"[&e;]\">", "<P id=\"P\">x</P><Q a=\"&f;\"/>", general},
        {"referenced in content only", entity, "<P id=\"P\">x</P>&e;", ""},
        {"declared, never referenced", entity, "<P id=\"P\">x</P>", ""},
        {"as a reference", "<!ENTITY e \"a&#x1F600;b\">", "<P id=\"P\" a=\"&e;\">x</P>", ""},
        {"in a default's literal", "<!ATTLIST P a CDATA \"a" + face + "b\">", "<P id=\"P\">x</P>", ""},
        {"in a parameter entity's comment", "<!ENTITY % m \"<!--" + face + "-->\">%m;", "<P id=\"P\">x</P>",
         parameter},
        {"in a parameter entity's element name", "<!ENTITY % m \"<!ELEMENT " + face + "Q ANY>\">%m;",
         "<P id=\"P\">x</P>", parameter},
        {"in a parameter entity's default", "<!ENTITY % m '<!ATTLIST P a CDATA \"x" + face + "y\">'>%m;",
         "<P id=\"P\">x</P>", parameter},
        {"in a parameter entity never referenced", "<!ENTITY % m \"<!--" + face + "-->\">", "<P id=\"P\">x</P>", ""},
        {"by a reference in a parameter entity, in an entity", "<!ENTITY % m '<!ENTITY e \"a&#x1F600;b\">'>%m;",
         "<P id=\"P\" a=\"&e;\">x</P>", general},
        {"by a reference in a parameter entity, in a default", "<!ENTITY % m '<!ATTLIST P a CDATA \"a&#x1F600;b\">'>%m;",
         "<P id=\"P\">x</P>", ""},
        {"as a reference in a parameter entity's entity", "<!ENTITY % m '<!ENTITY e \"a&#38;#x1F600;b\">'>%m;",
         "<P id=\"P\" a=\"&e;\">x</P>", ""},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        rows.push_back(signedUnless(std::string("a character beyond U+FFFF ") + c.name,
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE DATA [" + c.subset +
                                        "]>\n<DATA id=\"D\">" + c.body + "</DATA>\n",
                                    c.message));
    }
    // The same in UTF-16.
    const std::string utf16Document = sigrune_test::iconvTo(
        "UTF-16LE", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE DATA [" + entity +
                        "]>\n<DATA id=\"D\"><P id=\"P\" a=\"&e;\">x</P></DATA>\n");
    rows.push_back({"a character beyond U+FFFF in an attribute, UTF-16", "\xff\xfe" + utf16Document, "E_INVALIDARG",
                    general});
    return rows;
}

// An attribute an element takes by default is not checked by libxml2 as one in a start tag: Java's
// parser refuses a namespace declaration that binds what cannot be bound, and reads an attribute
// whose name is no qualified name only as a default, where the signed file would write it out.
std::vector<Row> defaultedAttributeRows() {
    const std::string xml = "http://www.w3.org/XML/1998/namespace";
    const std::string xmlns = "http://www.w3.org/2000/xmlns/";
    const std::string unqualified = "a default attribute's name is no qualified name: ";
    const struct {
        std::string name, value;
        std::string message;  // empty: signed
    } cases[] = {
        {"xmlns:a", "", "the default attribute \"xmlns:a\" of the element \"P\" binds \"a\" to \"\""},
        {"xmlns:xml", "urn:x", "the default attribute \"xmlns:xml\" of the element \"P\" binds \"xml\""},
        {"xmlns:xmlns", "urn:x", "the default attribute \"xmlns:xmlns\" of the element \"P\" binds \"xmlns\""},
        {"xmlns:a", xml, "the default attribute \"xmlns:a\" of the element \"P\" binds \"a\" to \"" + xml},
        {"xmlns:a", xmlns, "the default attribute \"xmlns:a\" of the element \"P\" binds \"a\" to \"" + xmlns},
        {"xmlns", xml, "the default attribute \"xmlns\" of the element \"P\" binds the default namespace"},
        {"xmlns", xmlns, "the default attribute \"xmlns\" of the element \"P\" binds the default namespace"},
        {"xmlns:", "urn:x", unqualified + "\"xmlns:\""},
        {"xmlns::", "urn:x", unqualified + "\"xmlns::\""},
        {"xmlns:b:c", "urn:x", unqualified + "\"xmlns:b:c\""},
        {"a:", "x", unqualified + "\"a:\""},
        {"a::b", "x", unqualified + "\"a::b\""},
        {"a:b:c", "x", unqualified + "\"a:b:c\""},
        // Read alike.
        {"xmlns:xml", xml, ""},
        {"xmlns:b", "urn:x", ""},
        {"xmlns", "", ""},
        {"a:b", "x", ""},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        const std::string subset = "<!DOCTYPE DATA [<!ATTLIST P " + c.name + " CDATA \"" + c.value + "\">]>\n";
        rows.push_back(signedUnless("default " + c.name + "=\"" + c.value + "\"",
                                    subset + "<DATA id=\"D\" xmlns:a=\"urn:a\"><P id=\"P\">x</P></DATA>\n", c.message));
    }
    // Where the start tag gives the declaration itself, the default is not taken.
    rows.push_back({"default xmlns:b=\"\", given in the start tag",
                    "<!DOCTYPE DATA [<!ATTLIST P xmlns:b CDATA \"\">]>\n<DATA id=\"D\"><P id=\"P\" xmlns:b=\"urn:b\">x</P></DATA>\n"});
    rows.push_back({"default xmlns:b=\"\" of an element the document lacks",
                    "<!DOCTYPE DATA [<!ATTLIST Q xmlns:b CDATA \"\">]>\n<DATA id=\"D\"><P id=\"P\">x</P></DATA>\n"});
    return rows;
}

// libxml2 reads a name of multi-byte characters a hundred at a time; where one crosses the end of
// what it has decoded of the file, it loses its place. The paddings move each name across it, in
// UTF-8 and in encodings it decodes piece by piece.
std::vector<Row> longNameRows() {
    std::string name = utf8(0x540D);
    for (int i = 0; i < 299; ++i) name += utf8(0x524D);
    const std::string declared = "<!DOCTYPE DATA [<!ENTITY " + name + " \"v\">]>";
    const struct {
        const char* name;
        std::string before, after;
    } places[] = {
        {"an element", "", "<" + name + "/>"},
        {"an attribute", "", "<Q " + name + "=\"v\"/>"},
        {"a processing instruction", "", "<?" + name + " x?>"},
        {"an end tag", "", "<" + name + "></" + name + ">"},
        {"an entity reference in an attribute", declared, "<Q a=\"&" + name + ";\"/>"},
        {"an entity reference in content", declared, "&" + name + ";"},
    };
    // Per place, a padding where the place is lost with this libxml2 (0: none found), give or take
    // `spread` bytes; UTF-8 without a declaration, the others with one.
    const struct {
        const char* encoding;
        std::size_t paddings[6];
        std::size_t spread;
    } encodings[] = {
        {"UTF-8", {3071, 3069, 3070, 3071, 6133, 6139}, 4},
        {"EUC-JP", {1876, 1874, 1875, 973, 937, 943}, 1},
        {"CP932", {1876, 1874, 1875, 973, 937, 943}, 1},
        {"UTF-16", {0, 0, 0, 0, 3290, 3296}, 1},
    };
    std::vector<Row> rows;
    for (const auto& e : encodings) {
        const std::string encoding = e.encoding;
        for (std::size_t p = 0; p < std::size(places); ++p) {
            if (!e.paddings[p]) continue;
            for (std::size_t padding = e.paddings[p] - e.spread; padding <= e.paddings[p] + e.spread; ++padding) {
                const std::string text =
                    (encoding == "UTF-8" ? "" : "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n") +
                    places[p].before + "<DATA id=\"D\"><P id=\"P\"/><!--" +
                    std::string(padding, 'x') + "-->" + places[p].after +
                    "</DATA>";
                rows.push_back({"a long name in " + std::string(places[p].name) + ", " + encoding + ", padding " +
                                    std::to_string(padding),
                                encoding == "UTF-8"    ? text
                                : encoding == "UTF-16" ? "\xff\xfe" + sigrune_test::iconvTo("UTF-16LE", text)
                                                       : sigrune_test::iconvTo(encoding, text)});
            }
        }
    }
    // A byte that is no UTF-8 after such a name is still refused.
    rows.push_back({"a long name, then a byte that is no UTF-8",
                    "<DATA id=\"D\"><P id=\"P\"/><!--" + std::string(3071, 'x') + "--><" + name + "/>\xff</DATA>",
                    "E_INVALIDARG"});
    return rows;
}

// A namespace name without a scheme: libxml2's canonical XML stops at one declared on any element,
// Java's refuses one declared in the signed element and writes one declared around it unchecked.
std::vector<Row> relativeNamespaceRows() {
    const std::string inside = "a relative namespace name in the signed element: ";
    const std::string around = "a namespace name that the XML library's canonical XML refuses as relative, in or around";
    const struct {
        const char* name;
        std::string body;
        std::string message;  // empty: signed
    } cases[] = {
        {"on the signed element", "<DATA id=\"D\"><P id=\"P\" xmlns:p=\"x\">x</P></DATA>", inside + "\"x\" (xmlns:p on P)"},
        {"as the default namespace of the signed element", "<DATA id=\"D\"><P id=\"P\" xmlns=\"x\">x</P></DATA>",
         inside + "\"x\" (xmlns on P)"},
        {"inside the signed element", "<DATA id=\"D\"><P id=\"P\"><Q xmlns:q=\"#f\"/></P></DATA>", inside},
        {"on the root around it", "<DATA id=\"D\" xmlns:p=\"x\"><P id=\"P\">x</P></DATA>", around},
        {"on an element beside it", "<DATA id=\"D\"><P id=\"P\">x</P><Q xmlns:q=\"x\"><R xmlns=\"../r\"/></Q></DATA>", ""},
        {"after it, beside absolute ones",
         "<DATA id=\"D\"><P id=\"P\">x</P><Q xmlns:a=\"urn:a\" xmlns:q=\"x\" xmlns:b=\"urn:b\"><a:R/></Q></DATA>", ""},
        {"with a colon after a slash, inside", "<DATA id=\"D\"><P id=\"P\" xmlns:p=\"a/b:c\">x</P></DATA>", around},
        {"empty, inside", "<DATA id=\"D\"><P id=\"P\" xmlns=\"\">x</P></DATA>", ""},
        {"absolute, inside", "<DATA id=\"D\"><P id=\"P\" xmlns:p=\"urn:x\">x</P></DATA>", ""},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        rows.push_back(signedUnless(std::string("a relative namespace name ") + c.name, c.body + "\n", c.message));
    }
    // Declared by default beside the signed element.
    rows.push_back({"a relative namespace name by default beside the signed element",
                    "<!DOCTYPE DATA [<!ATTLIST Q xmlns:q CDATA \"x\">]>\n<DATA id=\"D\"><P id=\"P\">x</P><Q/></DATA>\n"});
    return rows;
}

// A qualified name whose part after the colon begins with no letter: libxml2 stops at its
// attribute declaration, Java's parser reads it.
std::vector<Row> unqualifiedDeclarationRows() {
    std::vector<Row> rows;
    for (const std::string& name : std::vector<std::string>{"p:-a", "p:.a", "p:1a", "p:" + utf8(0x0345) + "a", "p:" + utf8(0x3005) + "a"}) {
        rows.push_back({"an attribute declared as " + name,
                        "<!DOCTYPE DATA [<!ATTLIST E " + name + " CDATA #IMPLIED>]>\n" + kBody + "x" + kEnd,
                        "E_INVALIDARG", "the internal subset declares the attribute \"" + name + "\""});
    }
    for (const std::string& name : std::vector<std::string>{"p:a", "p:_a", "p:" + utf8(0x540D)}) {
        rows.push_back({"an attribute declared as " + name,
                        "<!DOCTYPE DATA [<!ATTLIST E " + name + " CDATA #IMPLIED>]>\n" + kBody + "x" + kEnd});
    }
    return rows;
}

// An EBCDIC declaration holding a line end: libxml2 reads on from the wrong place after it at
// some lengths; the file is read again whole.
std::vector<Row> ebcdicDeclarationRows() {
    // An EBCDIC page the signer takes, as Java's parser reads it.
    const std::string encoding = "CP1097";
    std::vector<Row> rows;
    for (std::size_t spaces = 0; spaces <= 8; ++spaces) {
        for (const std::string lineEnd : {"\r\n\n", "\r\n", "\n"}) {
            const std::string text = "<?xml version =\"1.0\" encoding" + std::string(spaces, ' ') + "=" + lineEnd + "\"" +
                                     encoding + "\"?>\n" + kBody + "x" + kEnd;
            rows.push_back({encoding + " declaration, " + std::to_string(spaces) + " spaces and " +
                                (lineEnd == "\n" ? "LF" : lineEnd == "\r\n" ? "CR LF" : "CR LF LF"),
                            sigrune_test::iconvTo(encoding, text)});
        }
    }
    return rows;
}

// JIS 0x213D in ISO-2022-JP: Java's parser reads U+2014 (iconv U+2015), and the signer writes
// U+2014 back as 0x213D, where no character reference can stand too.
std::vector<Row> iso2022JpDashRows() {
    const std::string dash = "\x1B$B!=\x1B(B";
    const struct {
        const char* name;
        std::string body;
    } places[] = {
        {"text", "<P id=\"P\">a" + dash + "b</P>"},
        {"a CDATA section", "<P id=\"P\"><![CDATA[" + dash + "]]></P>"},
        {"a comment", "<P id=\"P\">x<!--" + dash + "--></P>"},
        {"a processing instruction", "<P id=\"P\">x<?p " + dash + "?></P>"},
        {"an attribute", "<P id=\"P\" a=\"" + dash + "\">x</P>"},
        {"a CDATA section outside the signed element", "<P id=\"P\">x</P><![CDATA[" + dash + "]]>"},
        {"text, and U+2015 as a reference", "<P id=\"P\">" + dash + "&#x2015;</P>"},
    };
    std::vector<Row> rows;
    for (const auto& p : places) {
        rows.push_back({std::string("ISO-2022-JP 0x213D in ") + p.name,
                        "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<DATA id=\"D\">" + p.body + "</DATA>\n"});
    }
    return rows;
}

// A namespace name holding a reference: libxml2 keeps the reference's text in the name, Java
// reads the character or the entity's text. Signed with the name as Java reads it, wherever it is
// declared, in every form of reference, in each encoding's bytes.
std::vector<Row> namespaceReferenceRows() {
    const std::string notUri = "the namespace name \"";
    const std::string around = "a namespace name that the XML library's canonical XML refuses as relative";
    const std::string subset = "<!ENTITY e \"urn:e\"><!ENTITY f \"&#38;#38;\"><!ENTITY g \"x&e;\"><!ENTITY r \"rel\">"
                               "<!ENTITY z \"\"><!ENTITY s \"a b\">";
    const struct {
        const char* name;
        std::string value;    // of the declaration, as written
        std::string message;  // empty: signed
    } values[] = {
        {"&amp;", "urn:a&amp;b", ""},
        {"&#38;", "urn:a&#38;b", ""},
        {"&#x26;", "urn:a&#x26;b", ""},
        {"a query and a fragment", "http://example.invalid/x?a=1&amp;b=2#f", ""},
        {"an entity holding a name", "&e;", ""},
        {"an entity in a name", "urn:&e;/x", ""},
        {"an entity holding a reference", "urn:&f;", ""},
        {"an entity holding an entity", "&g;", ""},
        {"an entity holding a relative name", "&r;", "a relative namespace name in the signed element: \"rel\""},
        {"an entity holding no URI", "urn:&s;", notUri + "urn:a b\" is not a URI reference"},
        {"a reference beside no URI", "urn:a&amp;b c", notUri + "urn:a&b c\" is not a URI reference"},
    };
    const struct {
        const char* name;
        std::string body;  // "NS" stands for the declaration
    } places[] = {
        {"on the signed element", "<DATA id=\"D\"><P id=\"P\" NS p:a=\"1\">x</P></DATA>"},
        {"inside the signed element", "<DATA id=\"D\"><P id=\"P\"><p:Q NS p:a=\"1\"/></P></DATA>"},
        {"on the root", "<DATA id=\"D\" NS><P id=\"P\" p:a=\"1\">x</P></DATA>"},
    };
    std::vector<Row> rows;
    for (const auto& p : places) {
        for (const auto& v : values) {
            std::string body = p.body;
            body.replace(body.find("NS"), 2, "xmlns:p=\"" + v.value + "\"");
            std::string message = v.message;
            // Relative around the signed element: Java writes it unchecked, the XML library refuses.
            if (!message.empty() && message.rfind("a relative", 0) == 0 && std::string(p.name) == "on the root")
                message = around;
            rows.push_back(signedUnless(std::string(v.name) + " " + p.name,
                                        "<!DOCTYPE DATA [" + subset + "]>\n" + body + "\n", message));
        }
    }
    // The default namespace, and by default.
    rows.push_back({"the default namespace by an entity",
                    "<!DOCTYPE DATA [" + subset + "]>\n<DATA id=\"D\"><P id=\"P\" xmlns=\"&e;\"><Q/></P></DATA>\n"});
    rows.push_back({"the default namespace undeclared by an empty entity",
                    "<!DOCTYPE DATA [" + subset + "]>\n<DATA id=\"D\" xmlns=\"urn:d\"><P id=\"P\" xmlns=\"&z;\"><Q/></P></DATA>\n"});
    rows.push_back({"a default holding &amp;",
                    "<!DOCTYPE DATA [<!ATTLIST P xmlns:p CDATA \"urn:a&amp;b#c\">]>\n" + kBody + "x" + kEnd});
    rows.push_back({"a default holding an entity",
                    "<!DOCTYPE DATA [" + subset + "<!ATTLIST DATA xmlns:p CDATA \"&e;\">]>\n<DATA id=\"D\"><P id=\"P\" p:a=\"1\">x</P></DATA>\n"});
    // The same name twice, once by reference: canonical XML writes it once, on the root.
    rows.push_back({"the root's name again by an entity",
                    "<!DOCTYPE DATA [" + subset + "]>\n<DATA id=\"D\" xmlns:p=\"urn:e\"><P id=\"P\" xmlns:p=\"&e;\">x</P></DATA>\n"});
    // Bindings Java's parser does not read: refused, as Java cannot read the document.
    rows.push_back({"a prefix bound to an empty entity",
                    "<!DOCTYPE DATA [" + subset + "]>\n<DATA id=\"D\"><P id=\"P\" xmlns:p=\"&z;\">x</P></DATA>\n",
                    "E_INVALIDARG", "the declaration \"xmlns:p\" of the element \"P\" binds \"p\" to \"\""});
    // In the bytes of other encodings.
    const std::string document =
        "<!DOCTYPE DATA [" + subset + "]>\n<DATA id=\"D\"><P id=\"P\" xmlns:p=\"urn:a&amp;b\" xmlns:q=\"&e;\">x</P></DATA>\n";
    for (const char* encoding : {"Shift_JIS", "EUC-JP", "ISO-8859-1", "windows-1252"}) {
        rows.push_back({std::string("&amp; and an entity in ") + encoding,
                        std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n" + document});
    }
    rows.push_back({"&amp; and an entity in UTF-16",
                    utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + document, true, true)});
    return rows;
}

// A character beyond U+FFFF in a system literal: Java's parser does not read the document.
std::vector<Row> systemLiteralRows() {
    const std::string face = utf8(0x1F600);
    const std::string refused = "a system literal holds U+1F600, which Java's parser does not read there";
    const struct {
        const char* name;
        std::string doctype;
        bool refused;
    } cases[] = {
        {"the document type's", "<!DOCTYPE DATA SYSTEM \"" + face + "\">", true},
        {"the document type's, after its public literal", "<!DOCTYPE DATA PUBLIC \"-//N//X\" \"x" + face + "\" []>", true},
        {"an external entity's", "<!DOCTYPE DATA [<!ENTITY e SYSTEM \"" + face + ".ent\">]>", true},
        {"an unparsed entity's", "<!DOCTYPE DATA [<!NOTATION n SYSTEM \"n\"><!ENTITY e SYSTEM \"" + face + "\" NDATA n>]>", true},
        {"a notation's", "<!DOCTYPE DATA [<!NOTATION n SYSTEM \"" + face + "\">]>", true},
        {"an unused external parameter entity's", "<!DOCTYPE DATA [<!ENTITY % p SYSTEM \"" + face + "\">]>", true},
        {"a redeclared entity's", "<!DOCTYPE DATA [<!ENTITY e \"x\"><!ENTITY e SYSTEM \"" + face + "\">]>", true},
        {"a character of the first plane", "<!DOCTYPE DATA SYSTEM \"" + utf8(0x65E5) + utf8(0xFFFD) + "\">", false},
        {"a reference's text", "<!DOCTYPE DATA [<!ENTITY e SYSTEM \"a&amp;b\">]>", false},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        rows.push_back(signedUnless(std::string("in ") + c.name + " system literal", c.doctype + "\n" + kBody + "x" + kEnd,
                                    c.refused ? refused : ""));
    }
    return rows;
}

// A UTF-16 file (by its byte-order mark, or by "<?" in UTF-16) whose declaration names another
// encoding: Java's parser reads the file from there in that encoding. "UTF-16" keeps the reading.
std::vector<Row> byteOrderMarkRows() {
    const std::string body = kBody + "x" + kEnd;
    std::vector<Row> rows;
    for (const char* name : {"UTF-16", "utf-16", "UTF-16BE", "UTF-16LE", "UTF-8", "Shift_JIS", "ISO-8859-1",
                             "windows-1252", "US-ASCII", "EUC-JP", "CP932"}) {
        const std::string encoding = name;
        for (const bool bigEndian : {true, false}) {
            for (const bool mark : {true, false}) {
                const std::string order = bigEndian ? "UTF-16BE" : "UTF-16LE";
                Row row{std::string(mark ? "the mark of " : "no mark, ") + order + ", declared " + encoding,
                        utf16("<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + body, bigEndian, mark)};
                const bool sameOrder = strcasecmp(name, "UTF-16") == 0 || encoding == order;
                if (!sameOrder) {
                    row.result = "E_INVALIDARG";
                    // Without a mark libxml2 stops at most of them itself.
                    if (mark || encoding == "UTF-8")
                        row.message = std::string("the document begins with ") +
                                      (mark ? "the byte-order mark of " + order : "\"<?\" in " + order);
                }
                rows.push_back(row);
            }
        }
    }
    rows.push_back({"the mark of UTF-16LE, no declaration", utf16(body, false, true)});
    rows.push_back({"the mark of UTF-16BE, a declaration without an encoding", utf16(std::string("<?xml version=\"1.0\"?>") + body, true, true)});
    return rows;
}

// A colon where Java's namespace-aware parser takes it: in a processing instruction's target, an
// entity's, a parameter entity's or a notation's name, and as a name's only and first character.
std::vector<Row> colonRows() {
    const struct {
        const char* name;
        std::string document;
        bool read;  // by Java
    } cases[] = {
        {"a processing instruction's target after the root", "<DATA id=\"D\"><P id=\"P\">x</P><?a:b?></DATA>", true},
        {"a processing instruction's target in the signed element", "<DATA id=\"D\"><P id=\"P\"><?a:b c?></P></DATA>", true},
        {"a processing instruction's target in the prolog", "<?a:b?><DATA id=\"D\"><P id=\"P\">x</P></DATA>", true},
        {"a processing instruction's target beginning with it", "<DATA id=\"D\"><P id=\"P\"><?:b?></P></DATA>", true},
        {"a processing instruction's target in the subset", "<!DOCTYPE DATA [<?a:b?><!ENTITY e \"x\">]><DATA id=\"D\"><P id=\"P\">x</P></DATA>", true},
        {"an entity's name", "<!DOCTYPE DATA [<!ENTITY a:b \"x\">]><DATA id=\"D\"><P id=\"P\">x</P><Q a=\"&a:b;\">&a:b;</Q></DATA>", true},
        {"an entity's name beginning with it", "<!DOCTYPE DATA [<!ENTITY :b \"x\">]><DATA id=\"D\"><P id=\"P\">x</P><Q a=\"&:b;\"/></DATA>", true},
        {"a parameter entity's name", "<!DOCTYPE DATA [<!ENTITY % c:d \"<!ENTITY e 'x'>\">%c:d;]><DATA id=\"D\"><P id=\"P\">x</P><Q a=\"&e;\"/></DATA>", true},
        {"a notation's name", "<!DOCTYPE DATA [<!NOTATION n:1 SYSTEM \"x\"><!ENTITY u SYSTEM \"y\" NDATA n:1>]><DATA id=\"D\"><P id=\"P\">x</P></DATA>", true},
        {"an element's name beginning with it", "<DATA id=\"D\"><P id=\"P\"><:a><:/></:a></P></DATA>", true},
        {"an attribute's name beginning with it", "<DATA id=\"D\"><P id=\"P\" :b=\"1\" c=\"2\" :=\"3\">x</P></DATA>", true},
        {"the signed element's name beginning with it", "<DATA id=\"D\"><:P id=\"P\" xmlns=\"urn:d\"><:a/></:P></DATA>", true},
        {"a default's name beginning with it", "<!DOCTYPE DATA [<!ATTLIST P :a CDATA \"d\">]><DATA id=\"D\"><P id=\"P\">x</P></DATA>", true},
        // Java's parser does not read these.
        {"an element's name ending with it", "<DATA id=\"D\"><P id=\"P\"><a:/></P></DATA>", false},
        {"an element's name of two", "<DATA id=\"D\" xmlns:a=\"urn:a\"><P id=\"P\"><a:b:c/></P></DATA>", false},
        {"an element's name beginning with one of two", "<DATA id=\"D\"><P id=\"P\"><:a:b/></P></DATA>", false},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        Row row{std::string("a colon in ") + c.name, c.document + "\n"};
        if (!c.read) row.result = "E_INVALIDARG";
        rows.push_back(row);
    }
    return rows;
}

// Bytes that are no character of the declared encoding: Java's decoders read each as U+FFFD, the
// character lost. Refused with the encoding's name, whichever decoder reads it.
std::vector<Row> undecodableByteRows() {
    const std::string notOf = "the document holds a byte sequence that is not ";
    const struct {
        const char* encoding;
        std::string bytes;
    } cases[] = {
        {"windows-1252", "\x81"}, {"windows-1252", "\x9D"},   {"windows-1253", "\xAA"},
        {"ISO-8859-7", "\xFF"},   {"Shift_JIS", "\xEF\xB7\x8F"}, {"EUC-JP", "\xA1"},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        for (const char* mark : {"", "\xEF\xBB\xBF"}) {
            const std::string declaration = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>";
            rows.push_back({std::string(c.encoding) + (*mark ? " after a UTF-8 mark" : ""),
                            mark + declaration + "<DATA id=\"D\"><P id=\"P\" t=\"a" + c.bytes + "b\">x</P></DATA>\n",
                            "E_INVALIDARG", notOf + c.encoding});
        }
    }
    return rows;
}

class ReaderRules : public ::testing::Test {
protected:
    // Signs `bytes` from the input file `in` into `out`: the result's name and the signer's
    // message. Nothing reaches stdout or stderr.
    std::pair<std::string, std::string> sign(const std::string& bytes, const std::string& in, const std::string& out) {
        testsupport::writeFile(in, bytes);
        std::string result, message;
        const std::string printed = sigrune_test::captureOutput(dir_.file("captured.txt"), [&] {
            CLCSignature engine("");
            CLCertificateInfo info;
            ASSERT_STREQ(engine.SetCertificateP12(TestPki::get().path("signer-sha256.p12").c_str(),
                                                  sigrune_test::kPassword, info),
                         "S_OK");
            try {
                result = sigrune::signerResultName(engine.signToXml(in.c_str(), out.c_str(), "REPORT"));
            } catch (const sigrune::CLCSignerException& e) {
                result = sigrune::signerResultName(e.getLastErrorCode());
                message = e.what();
            }
        });
        EXPECT_EQ(printed, "");
        return {result, message};
    }

    // Signs every row; each signed row is then read by Java beside its input.
    void check(const std::vector<Row>& rows) {
        std::vector<std::string> ins, outs;
        std::vector<const Row*> signedRows;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.name);
            const std::string in = dir_.file("in-" + std::to_string(i) + ".xtx");
            const std::string out = dir_.file("out/" + std::to_string(i) + ".xtx");
            const auto [result, message] = sign(row.bytes, in, out);
            const bool refusedInstead = !row.refusal.empty() && result == "E_INVALIDARG" && message == row.refusal;
            if (!refusedInstead) {
                EXPECT_EQ(result, row.result) << message;
                EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
            }
            // Nothing written but the signed rows' files.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_.file("out")), fs::directory_iterator()),
                      static_cast<std::ptrdiff_t>(outs.size() + (result == "S_OK" ? 1 : 0)));
            if (result != "S_OK") continue;
            if (!row.written.empty()) {
                EXPECT_NE(testsupport::readFile(out).find(row.written), std::string::npos) << testsupport::readFile(out);
            }
            ins.push_back(in);
            outs.push_back(out);
            signedRows.push_back(&row);
        }
        std::vector<std::string> files = ins;
        files.insert(files.end(), outs.begin(), outs.end());
        const auto java = sigrune_test::javaVerifyEach(files, TestPki::get().path("ca.pem"), true);
        for (std::size_t i = 0; i < signedRows.size(); ++i) {
            SCOPED_TRACE(signedRows[i]->name);
            const std::string& input = java[i];
            const std::string& output = java[ins.size() + i];
            const std::size_t inputEnd = input.find('\n'), outputEnd = output.find('\n');
            ASSERT_EQ(input.rfind("READ ", 0), 0u) << input;
            ASSERT_EQ(output.rfind("READ ", 0), 0u) << output;
            // The document Java reads from the signed file is the one it reads from the input.
            EXPECT_EQ(output.substr(0, outputEnd), input.substr(0, inputEnd));
            EXPECT_EQ(output.substr(outputEnd + 1), "VALID http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 #P\n");
        }
    }

    void SetUp() override { fs::create_directories(dir_.file("out")); }
    testsupport::TempDir dir_;
};

TEST_F(ReaderRules, XmlVersions) { check(versionRows()); }
TEST_F(ReaderRules, AttributeValuesNormalised) { check(attributeRows()); }
TEST_F(ReaderRules, DocumentTypeLiterals) { check(doctypeRows()); }
TEST_F(ReaderRules, SubsetsOfCommentsAndProcessingInstructions) { check(subsetRows()); }
TEST_F(ReaderRules, NamespaceNames) { check(namespaceRows()); }
TEST_F(ReaderRules, NamesReadByTheTablesJavaReads) { check(nameRows()); }
TEST_F(ReaderRules, JavaLimits) { check(limitRows()); }
TEST_F(ReaderRules, UndeclaredEntities) { check(undeclaredEntityRows()); }
TEST_F(ReaderRules, EntityWhiteSpaceInAttributeValues) { check(entityWhiteSpaceRows()); }
TEST_F(ReaderRules, PredefinedEntitiesRedeclared) { check(predefinedEntityRows()); }
TEST_F(ReaderRules, XmlPrefixDeclared) { check(xmlPrefixRows()); }
TEST_F(ReaderRules, ParameterEntitiesHoldingMarkup) { check(parameterEntityRows()); }
TEST_F(ReaderRules, ParameterEntitiesOfWhiteSpaceReferencedAgain) { check(blankParameterEntityRows()); }
TEST_F(ReaderRules, ParameterEntityCharactersWhereNoReferenceStands) { check(parameterEntityCharacterRows()); }
TEST_F(ReaderRules, IdsHeldOnce) { check(idRows()); }
TEST_F(ReaderRules, RepeatedAttributeDeclarations) { check(repeatedAttributeRows()); }
TEST_F(ReaderRules, TokenizedDefaultsWithWhiteSpace) { check(tokenizedDefaultRows()); }
TEST_F(ReaderRules, CdataSectionsSideBySide) { check(cdataRows()); }
TEST_F(ReaderRules, WhereTheXmlLibraryStops) { check(parserStopRows()); }
TEST_F(ReaderRules, EntitiesInContentNeverRead) { check(entityInContentRows()); }
TEST_F(ReaderRules, CharactersBeyondTheBmpInEntityValues) { check(droppedCharacterRows()); }
TEST_F(ReaderRules, DefaultAttributesCheckedAsInStartTags) { check(defaultedAttributeRows()); }
TEST_F(ReaderRules, LongNamesAcrossWhatWasRead) { check(longNameRows()); }
TEST_F(ReaderRules, RelativeNamespaceNames) { check(relativeNamespaceRows()); }
TEST_F(ReaderRules, AttributeDeclarationsOfNoQualifiedName) { check(unqualifiedDeclarationRows()); }
TEST_F(ReaderRules, EbcdicDeclarationsWithLineEnds) { check(ebcdicDeclarationRows()); }
TEST_F(ReaderRules, Iso2022JpDashWrittenBack) { check(iso2022JpDashRows()); }
TEST_F(ReaderRules, NamespaceNamesHoldingReferences) { check(namespaceReferenceRows()); }
TEST_F(ReaderRules, CharactersBeyondTheBmpInSystemLiterals) { check(systemLiteralRows()); }
TEST_F(ReaderRules, ByteOrderMarksAndDeclarations) { check(byteOrderMarkRows()); }
TEST_F(ReaderRules, ColonsWhereJavaReadsThem) { check(colonRows()); }
TEST_F(ReaderRules, BytesThatAreNoCharacterOfTheEncoding) { check(undecodableByteRows()); }

// `value` as an attribute's value in a UTF-8 document: markup escaped, white space other than
// the space and characters XML does not allow as references.
std::string attributeText(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else if (c < 0x20) out += "&#" + std::to_string(c) + ";";
        else if (value.compare(i, 3, "\xef\xbf\xbe") == 0) out += "&#xFFFE;", i += 2;
        else out += static_cast<char>(c);
    }
    return out;
}

// Every ASCII character, and a sample beyond it, inside the signed element's id, and a sample of
// percent-escapes, each judged by Java in one run. A signed id verifies. An id refused as no URI
// fragment is one Java does not dereference: the signed file of another id, with this id put in
// place of it (attribute and reference), reads as the input and fails with an error, where a
// reference Java dereferences would fail its digest. A document the signer cannot read, Java
// cannot read either.
TEST_F(ReaderRules, IdCharactersAsJavaDereferencesThem) {
    std::vector<std::string> ids;
    for (char32_t c = 0; c < 0x80; ++c) ids.push_back("a" + utf8(c) + "b");
    // C1 controls, NEL, the space separators, U+180E (no longer one), format characters, a letter,
    // the ends of the planes, a private-use character, a noncharacter and supplementary characters.
    for (char32_t c : {0x80, 0x85, 0x9F, 0xA0, 0xAD, 0xE9, 0x1680, 0x180E, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
                       0x30FB, 0x65E5, 0xD7FF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFE, 0x10000, 0x1F600, 0x20000, 0x10FFFF}) {
        ids.push_back("a" + utf8(c) + "b");
    }
    for (const char* id : {"a%41b", "a%E6%97%A5b", "a%e6%97%a5b", "a%FFb", "a%00b", "a%20b", "a%4", "a%4gb", "a%zzb",
                           "a%", "a%%41b", "%41", "a)(b", "(", "xpointer", "#P"}) {
        ids.push_back(id);
    }
    // The signed file whose id the refused ids are put in place of.
    const std::string placeholder = "PLACE";
    const std::string base = dir_.file("out/base.xtx");
    ASSERT_EQ(sign(kBody + "x" + kEnd, dir_.file("base.xtx"), base).first, "S_OK");
    std::string baseText = testsupport::readFile(base);
    for (const std::string& from : {std::string("id=\"P\""), std::string("URI=\"#P\"")}) {
        const std::size_t at = baseText.find(from);
        ASSERT_NE(at, std::string::npos) << baseText;
        ASSERT_EQ(baseText.find(from, at + 1), std::string::npos) << baseText;
        baseText.replace(at, from.size(), from.substr(0, from.size() - 2) + placeholder + "\"");
    }
    auto withId = [&](const std::string& id) {
        std::string text = baseText;
        const std::string written = attributeText(id);
        for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), written);
        return text;
    };
    enum class Outcome { Signed, NotFragment, Unreadable };
    struct Judged {
        std::string id, in, second;  // `second`: the signed or the forged file
        Outcome outcome;
    };
    std::vector<Judged> judged;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        SCOPED_TRACE("id " + attributeText(id));
        const std::string in = dir_.file("id-" + std::to_string(i) + ".xtx");
        const std::string out = dir_.file("out/id-" + std::to_string(i) + ".xtx");
        const auto [result, message] = sign("<DATA id=\"D\"><P id=\"" + attributeText(id) + "\">x" + kEnd, in, out);
        Judged j{id, in, out, Outcome::Signed};
        if (result == "E_INVALIDARG" && message == "xmlParseFile") {
            j.outcome = Outcome::Unreadable;
        } else if (result == "E_INVALIDARG") {
            j.outcome = Outcome::NotFragment;
            EXPECT_EQ(message.rfind("the id \"", 0), 0u) << message;
            const std::string end = "\" is not a URI fragment";
            EXPECT_TRUE(message.size() > end.size() && message.compare(message.size() - end.size(), end.size(), end) == 0)
                << message;
            j.second = dir_.file("forged-" + std::to_string(i) + ".xtx");
            testsupport::writeFile(j.second, withId(id));
        } else if (result != "S_OK") {
            ADD_FAILURE() << result << ": " << message;
            continue;
        }
        EXPECT_EQ(fs::exists(out), j.outcome == Outcome::Signed);
        files.push_back(j.in);
        files.push_back(j.second);
        judged.push_back(j);
    }
    const auto java = sigrune_test::javaVerifyEach(files, TestPki::get().path("ca.pem"), true);
    for (std::size_t i = 0; i < judged.size(); ++i) {
        const Judged& j = judged[i];
        SCOPED_TRACE("id " + attributeText(j.id));
        const std::string& input = java[2 * i];
        const std::string& second = java[2 * i + 1];
        if (j.outcome == Outcome::Unreadable) {
            EXPECT_EQ(input.rfind("ERROR ", 0), 0u) << input;
            continue;
        }
        ASSERT_EQ(input.rfind("READ ", 0), 0u) << input;
        ASSERT_EQ(second.rfind("READ ", 0), 0u) << second;
        const std::size_t inputEnd = input.find('\n'), secondEnd = second.find('\n');
        EXPECT_EQ(second.substr(0, secondEnd), input.substr(0, inputEnd));
        const std::string verdict = second.substr(secondEnd + 1);
        if (j.outcome == Outcome::Signed) EXPECT_EQ(verdict.rfind("VALID ", 0), 0u) << verdict;
        else EXPECT_EQ(verdict.rfind("ERROR ", 0), 0u) << verdict;
    }
}

}  // namespace
