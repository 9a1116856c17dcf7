#include <gtest/gtest.h>

#include <random>

#include "TempDir.h"
#include "XMLParser.h"

using platform::Value;
using torvane::ReplyPairList;
using torvane::XMLParser;

namespace {

struct Recorder : torvane::XMLParserDelegate {
    std::vector<Value::Dictionary> dictionaries;
    std::vector<ReplyPairList> lists;
    void complateXMLParse(const Value::Dictionary& d) override { dictionaries.push_back(d); }
    void completeXMLParseArray(const ReplyPairList& l) override { lists.push_back(l); }
};

struct ListOnly : torvane::XMLParserDelegate {
    std::vector<ReplyPairList> lists;
    void completeXMLParseArray(const ReplyPairList& l) override { lists.push_back(l); }
};

struct Parsed {
    bool ok = false;
    std::size_t fatalErrors = 0;
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
};

Parsed parse(std::string_view xml) {
    Parsed p;
    XMLParser parser;
    parser.setDelegate(p.delegate);
    p.ok = parser.parseXmlDataWithData(xml);
    p.fatalErrors = parser.fatalErrors();
    return p;
}

Value dict(Value::Dictionary d) { return Value(std::move(d)); }

// The reply with every "<BR/>", then "<br/>", "&lt;" and "&gt;" replaced by its stand-in.
std::string withStandIns(std::string text) {
    const std::pair<std::string_view, std::string_view> rules[] = {{"<BR/>", XMLParser::MAC_APP_PARSE_BR},
                                                                  {"<br/>", XMLParser::MAC_APP_PARSE_BR},
                                                                  {"&lt;", XMLParser::MAC_APP_PARSE_LT},
                                                                  {"&gt;", XMLParser::MAC_APP_PARSE_GT}};
    for (auto [from, to] : rules) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// Random replies: nested elements whose texts mix escapes with line breaks, carriage returns,
// non-ASCII, references, stand-ins written out and runs longer than the reader's pieces; escapes
// also in names, attributes, comments, processing instructions, CDATA and prologs; near-escapes;
// deep nesting; some cut or mutated.
class ReplyMaker {
public:
    explicit ReplyMaker(unsigned seed) : rng_(seed) {}

    std::string reply() {
        static const std::vector<std::string> prologs = {
            "", "", "", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "<!-- &lt; <br/> -->\n", "<?pi &gt;?>", "<!DOCTYPE R>",
            "<!DOCTYPE R [<!ENTITY x \"&lt;<br/>\">]>\n", "<br/>", "&lt;", " \n", "<?xml version=\"1.0\" encoding=\"x&lt;\"?>"};
        std::string d = prologs[pick(prologs.size())];
        if (chance(3)) {
            const std::size_t depth = 120 + pick(160);
            for (std::size_t i = 0; i < depth; ++i) d += "<a>";
            d += "x<br/>&lt;";
            for (std::size_t i = 0; i < depth; ++i) d += "</a>";
        } else {
            element(d, 0);
        }
        if (chance(10)) d += std::vector<std::string>{"\n", "<!--e-->", "<br/>", "&lt;", " <?p?>"}[pick(5)];
        if (chance(15)) {
            static constexpr std::string_view alphabet = "<>/&;!?[]=\"' \n\rabBR\xE3\x81\x82";
            for (std::size_t i = 0, n = 1 + pick(3); i < n && !d.empty(); ++i) {
                const std::size_t at = pick(d.size());
                switch (pick(3)) {
                case 0: d[at] = alphabet[pick(alphabet.size())]; break;
                case 1: d.erase(at, 1 + pick(3)); break;
                default: d.insert(at, 1, alphabet[pick(alphabet.size())]); break;
                }
            }
        } else if (chance(5)) {
            d.resize(pick(d.size() + 1));
        }
        return d;
    }

private:
    std::size_t pick(std::size_t n) { return rng_() % n; }
    bool chance(std::size_t percent) { return pick(100) < percent; }

    std::string text() {
        static const std::vector<std::string> tokens = {
            "a", "abc", " ", "\n", "\n\n", "\r\n", "\r", "\t", "あ", "申告", "\xC2\x85", "\xE2\x80\xA8", "&lt;", "&lt;",
            "&gt;", "&gt;", "<br/>", "<br/>", "<BR/>", "<br />", "<Br/>", "<br></br>", "<lt;", "&br/>", "&amp;", "&#10;",
            "&#13;", "&#x85;", "&#60;", "&quot;", "MAC_APP_PARSE_LT", "MAC_APP_PARSE_", "LT", "MAC_APP_PARSE_BR", "]]", ">",
            "&amp;lt;", "<!--c-->", "<!--&lt;<br/>-->", "<?p &lt;?>", "<![CDATA[<br/>&lt;]]>", "<![CDATA[]]>", "\x7F",
            "&lt;&lt;", "<br/><br/>"};
        const std::size_t k = pick(tokens.size() + 3);
        if (k < tokens.size()) return tokens[k];
        // A run around the reader's piece size, ASCII or not.
        const bool wide = k == tokens.size();
        std::string s;
        for (std::size_t n = 50 + pick(700); s.size() < n;) {
            const std::size_t c = pick(wide ? 12 : 30);
            s += c == 0 ? "\n" : c == 1 ? "&lt;" : c == 2 && wide ? "\r\n" : c == 3 ? "<br/>" : wide ? "あ" : std::string(1, 'a' + pick(26));
        }
        return s;
    }
    void element(std::string& out, int depth) {
        static const std::vector<std::string> names = {"R", "A", "B", "C", "T", "br", "BR", "a&lt;b", "xMAC_APP_PARSE_LT", "p:q", "x&gt;", "a<br/>"};
        static const std::vector<std::string> attributes = {"", "", "", " a=\"1\"", " a='&lt;'", " a=\"<br/>\"", " b=\"&gt;x&amp;\"",
                                                            " xmlns=\"urn:x\"", " c=\"MAC_APP_PARSE_BR\""};
        const std::string name = names[pick(chance(90) ? 5 : names.size())];
        out += "<" + name + attributes[pick(attributes.size())];
        if (chance(10)) {
            out += "/>";
            return;
        }
        out += ">";
        for (std::size_t i = 0, n = pick(depth > 4 ? 3 : 7); i < n; ++i) {
            if (depth < 6 && chance(30)) {
                element(out, depth + 1);
            } else {
                out += text();
            }
        }
        out += "</" + name + ">";
    }

    std::mt19937 rng_;
};

}  // namespace

TEST(XMLParser, PairListAndDictionary) {
    const struct {
        const char* name;
        std::string xml;
        ReplyPairList pairs;
        Value::Dictionary dictionary;
    } cases[] = {
        {"root text stays out of the dictionary", "<R>t</R>", {{"R", "t"}}, {{"R", dict({})}}},
        {"pairs in the order elements end", "<R><A><B>1</B><C>2</C></A><D>3</D></R>",
         {{"B", "1"}, {"C", "2"}, {"A", ""}, {"D", "3"}, {"R", ""}},
         {{"R", dict({{"A", dict({{"B", "1"}, {"C", "2"}})}, {"D", "3"}})}}},
        {"a single child gives its value", "<R><A><B>1</B></A></R>", {{"B", "1"}, {"A", ""}, {"R", ""}},
         {{"R", dict({{"A", "1"}})}}},
        {"empty element", "<R><E/></R>", {{"E", ""}, {"R", ""}}, {{"R", dict({{"E", dict({})}})}}},
        {"a repeated tag: every pair, the last in the dictionary", "<R><T>1</T><T>2</T><U>3</U></R>",
         {{"T", "1"}, {"T", "2"}, {"U", "3"}, {"R", ""}}, {{"R", dict({{"T", "2"}, {"U", "3"}})}}},
        {"line breaks and escapes stay in the text", "<R><M>a<BR/>b<br/>c &lt;b&gt;</M><N>x</N></R>",
         {{"M", "a<BR>b<BR>c <b>"}, {"N", "x"}, {"R", ""}}, {{"R", dict({{"M", "a<BR>b<BR>c <b>"}, {"N", "x"}})}}},
        // Stand-ins written out are converted too, once; names only in the pair list.
        {"stand-ins in names and texts",
         "<R><xMAC_APP_PARSE_LT>MAC_APP_PARSE_GT&amp;lt;&lt;br/&gt;</xMAC_APP_PARSE_LT><a&lt;b>1</a&lt;b></R>",
         {{"x<", ">&lt;<br/>"}, {"a<b", "1"}, {"R", ""}},
         {{"R", dict({{"aMAC_APP_PARSE_LTb", "1"}, {"xMAC_APP_PARSE_LT", ">&lt;<br/>"}})}}},
        {"line feeds at the ends of a piece go", "<R><A>\n  abc\n</A><B>  abc  </B><C>\r\na\nb\r\n</C></R>",
         {{"A", "  abc"}, {"B", "  abc  "}, {"C", "a\nb"}, {"R", ""}},
         {{"R", dict({{"A", "  abc"}, {"B", "  abc  "}, {"C", "a\nb"}})}}},
        // An escape is part of the piece around it; a character reference is a piece of its own,
        // as is what follows a carriage return.
        {"escapes inside pieces", "<R><A>\n a&lt;\n</A><B>x\n<br/>\ny</B><C>&lt;\n&#10;</C><D>&lt;\r\nb</D><E>あ&gt;\n</E></R>",
         {{"A", " a<"}, {"B", "x\n<BR>\ny"}, {"C", "<"}, {"D", "<b"}, {"E", "あ>"}, {"R", ""}},
         {{"R", dict({{"A", " a<"}, {"B", "x\n<BR>\ny"}, {"C", "<"}, {"D", "<b"}, {"E", "あ>"}})}}},
        {"indented document", "<R>\n  <A>\n    <B>1</B>\n  </A>\n</R>\n",
         {{"B", "1"}, {"A", "  "}, {"R", ""}},
         {{"R", dict({{"A", dict({{"A", "  "}, {"B", "1"}})}})}}},
        {"attributes are ignored", "<R a=\"1\"><A b=\"2\">x</A></R>", {{"A", "x"}, {"R", ""}}, {{"R", dict({{"A", "x"}})}}},
        // A character reference arrives as a piece of its own: &#10; is a line feed at its ends.
        {"predefined entities and character references", "<R><A>&amp;&quot;&apos;&#x3042;&#10;z&#9;</A></R>",
         {{"A", "&\"'あz\t"}, {"R", ""}}, {{"R", dict({{"A", "&\"'あz\t"}})}}},
        {"names with undeclared prefixes as written", "<p:R><q:A>1</q:A></p:R>", {{"q:A", "1"}, {"p:R", ""}},
         {{"p:R", dict({{"q:A", "1"}})}}},
        {"declared namespaces change no name", "<R xmlns=\"urn:r\" xmlns:p=\"urn:p\"><p:A>1</p:A></R>",
         {{"p:A", "1"}, {"R", ""}}, {{"R", dict({{"p:A", "1"}})}}},
        {"CDATA is not element text", "<R><A>a<![CDATA[<x>]]>b</A></R>", {{"A", "ab"}, {"R", ""}},
         {{"R", dict({{"A", "ab"}})}}},
        {"comments and processing instructions are skipped", "<?xml version=\"1.0\"?><!--c--><R><?pi x?><A>1<!--c-->2</A></R>",
         {{"A", "12"}, {"R", ""}}, {{"R", dict({{"A", "12"}})}}},
        {"read as UTF-8 whatever it declares", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><R><A>申告</A></R>",
         {{"A", "申告"}, {"R", ""}}, {{"R", dict({{"A", "申告"}})}}},
    };
    for (const auto& c : cases) {
        auto p = parse(c.xml);
        ASSERT_TRUE(p.ok) << c.name;
        ASSERT_EQ(p.delegate->lists.size(), 1u) << c.name;
        EXPECT_EQ(p.delegate->lists[0], c.pairs) << c.name;
        ASSERT_EQ(p.delegate->dictionaries.size(), 1u) << c.name;
        EXPECT_EQ(p.delegate->dictionaries[0], c.dictionary) << c.name;
    }
}

TEST(XMLParser, LongTextIsKeptWhole) {
    // The reader hands long texts over in pieces; the pair and the entry hold all of them.
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "申告&amp;<BR/>";
    std::string expected;
    for (int i = 0; i < 2000; ++i) expected += "申告&<BR>";
    auto p = parse("<R><A>" + text + "</A><B>x</B></R>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.delegate->lists.at(0).at(0)[1], expected);
    EXPECT_EQ(p.delegate->dictionaries.at(0).at("R").dictionary().at("A").string(), expected);
}

// Replies of several megabytes made of the escapes ("&lt;", "<BR/>", "<br/>") come out whole.
TEST(XMLParser, MegabyteRepliesOfRewrittenTextsComeOutWhole) {
    const struct {
        const char* name;
        std::string unit;      // repeated inside <T>
        std::string expected;  // what each unit becomes
    } cases[] = {
        {"escaped less-than", "&lt;", "<"},
        {"escaped greater-than and text", "a&gt;", "a>"},
        {"upper-case line breaks", "x<BR/>", "x<BR>"},
        {"lower-case line-break elements only", "<br/>", "<BR>"},
    };
    constexpr std::size_t kBytes = 4u << 20;
    for (const auto& c : cases) {
        std::string body, expected;
        body.reserve(kBytes + 16);
        for (std::size_t i = 0; i < kBytes / c.unit.size(); ++i) {
            body += c.unit;
            expected += c.expected;
        }
        auto p = parse("<R><T>" + body + "</T></R>");
        ASSERT_TRUE(p.ok) << c.name;
        ASSERT_EQ(p.delegate->lists.at(0).size(), 2u) << c.name;
        EXPECT_TRUE(p.delegate->lists[0][0][1] == expected) << c.name;
    }
}

TEST(XMLParser, BadDocumentsDeliverNothing) {
    const struct {
        const char* name;
        std::string xml;
        std::size_t fatalErrors = 1;  // the reader stops at the first
    } cases[] = {
        {"empty", "", 0},
        {"not closed", "<R><A>1</A>"},
        {"mismatched", "<R><A>1</B></R>"},
        {"two roots", "<R/><S/>"},
        {"text only", "hello"},
        {"invalid UTF-8", "<R>\xFF</R>", 0},
        {"bare ampersand", "<R>a & b</R>"},
        {"undeclared entity", "<R>&nbsp;</R>"},
        {"a bare less-than", "<R>a < b</R>"},
        // Only the escapes exactly as written stand for markup.
        {"a less-than before lt;", "<R>a<lt;b</R>"},
        {"an ampersand before br/>", "<R>a&br/>b</R>"},
        // Every bare ampersand is an error of its own: the first ends the reading.
        {"4 MiB of bare ampersands in the root", "<R>" + std::string(4u << 20, '&') + "</R>"},
        {"4 MiB of bare ampersands before the root", std::string(4u << 20, '&') + "<R/>"},
        {"bare ampersands, then one semicolon", "<R>" + std::string(1u << 20, '&') + ";</R>"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.xml);
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_EQ(p.fatalErrors, c.fatalErrors) << c.name;
        EXPECT_TRUE(p.delegate->lists.empty()) << c.name;
        EXPECT_TRUE(p.delegate->dictionaries.empty()) << c.name;
    }
}

TEST(XMLParser, EntitiesAreNeverExpanded) {
    testsupport::TempDir dir;
    std::string secret = dir.file("secret.txt");
    testsupport::writeFile(secret, "SECRET-CONTENT");
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c) {
        bomb += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) bomb += std::string("&") + static_cast<char>(c - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><R><A>&j;</A></R>";
    // An entity reference nothing declares is an error, unless an external DTD (never loaded)
    // might declare it: then it is dropped.
    const struct {
        const char* name;
        std::string xml;
        bool ok;
    } cases[] = {
        {"external entity", "<!DOCTYPE R [<!ENTITY x SYSTEM \"file://" + secret + "\">]><R><A>&x;</A></R>", false},
        {"external parameter entity",
         "<!DOCTYPE R [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]><R><A>x</A></R>", false},
        {"external DTD", "<!DOCTYPE R SYSTEM \"file://" + secret + "\"><R><A>&x;</A></R>", true},
        {"entity bomb", bomb, false},
        {"internal entity", "<!DOCTYPE R [<!ENTITY x \"inner\">]><R><A>&x;</A></R>", false},
    };
    for (const auto& c : cases) {
        auto p = parse(c.xml);
        EXPECT_EQ(p.ok, c.ok) << c.name;
        EXPECT_EQ(p.delegate->lists.size(), c.ok ? 1u : 0u) << c.name;
        for (const auto& list : p.delegate->lists) {
            EXPECT_EQ(list.front(), (torvane::ReplyPair{"A", ""})) << c.name;
            for (const auto& pair : list) {
                EXPECT_EQ(pair[1].find("SECRET"), std::string::npos) << c.name;
                EXPECT_EQ(pair[1].find("aaaa"), std::string::npos) << c.name;
                EXPECT_EQ(pair[1].find("inner"), std::string::npos) << c.name;
            }
        }
    }
}

TEST(XMLParser, DelegateChoosesItsCallbacks) {
    auto listOnly = std::make_shared<ListOnly>();
    XMLParser parser;
    parser.setDelegate(listOnly);
    ASSERT_TRUE(parser.parseXmlDataWithData("<R><A>1</A></R>"));
    EXPECT_EQ(listOnly->lists, (std::vector<ReplyPairList>{{{"A", "1"}, {"R", ""}}}));

    // A delegate that is gone receives nothing and costs nothing.
    XMLParser orphan;
    {
        auto gone = std::make_shared<Recorder>();
        orphan.setDelegate(gone);
    }
    EXPECT_TRUE(orphan.parseXmlDataWithData("<R/>"));
}

TEST(XMLParser, EachDocumentStartsAfresh) {
    auto d = std::make_shared<Recorder>();
    XMLParser parser;
    parser.setDelegate(d);
    ASSERT_TRUE(parser.parseXmlDataWithData("<R><A>1</A></R>"));
    ASSERT_FALSE(parser.parseXmlDataWithData("<S><B>2</B>"));
    ASSERT_TRUE(parser.parseXmlDataWithData("<T><C>3</C></T>"));
    ASSERT_EQ(d->lists.size(), 2u);
    EXPECT_EQ(d->lists[1], (ReplyPairList{{"C", "3"}, {"T", ""}}));
    EXPECT_EQ(d->dictionaries[1], (Value::Dictionary{{"T", dict({{"C", "3"}})}}));
    // The root stays open until the next document.
    EXPECT_EQ(parser.xmlTagsArray(), std::vector<std::string>{"T"});
}

TEST(XMLParser, ReplacingTagString) {
    EXPECT_EQ(XMLParser::replacingTagString("aMAC_APP_PARSE_BRbMAC_APP_PARSE_LTcMAC_APP_PARSE_GT"), "a<BR>b<c>");
    EXPECT_EQ(XMLParser::replacingTagString(""), "");
}

// The parser replaces the escapes by their stand-ins in one pass, each compared whole, before
// the reader runs: every reply gives what replacing each form in turn gives.
TEST(XMLParser, EscapesGiveWhatTheirStandInsGive) {
    ReplyMaker maker(1213);
    int wellFormed = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string reply = maker.reply();
        auto direct = parse(reply);
        auto replaced = parse(withStandIns(reply));
        ASSERT_EQ(direct.ok, replaced.ok) << reply;
        ASSERT_EQ(direct.delegate->lists, replaced.delegate->lists) << reply;
        ASSERT_EQ(direct.delegate->dictionaries, replaced.delegate->dictionaries) << reply;
        wellFormed += direct.ok;
    }
    EXPECT_GT(wellFormed, 10000);
}

// Bounded: every cut of a reply page and 3,000 random mutations of it.
TEST(XMLParser, CutAndMutatedRepliesAreParsedSafely) {
    const std::string page =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<DATA>\n  <SCREEN_ID>XAB010</SCREEN_ID>\n  <MESSAGE_ID>I0035</MESSAGE_ID>\n"
        "  <MSG>受付番号は&lt;b&gt;20261212&lt;/b&gt;です。<BR/>確認してください &amp; 保存</MSG>\n"
        "  <LIST><ITEM no=\"1\">一</ITEM><ITEM no=\"2\">二</ITEM><![CDATA[x]]></LIST>\n"
        "  <TRANSFER_INFO>abc123==</TRANSFER_INFO>\n</DATA>\n";
    auto whole = parse(page);
    ASSERT_TRUE(whole.ok);
    std::size_t rootEnd = page.rfind("</DATA>") + 7;
    for (std::size_t cut = 0; cut < page.size(); ++cut) {
        auto p = parse(std::string_view(page).substr(0, cut));
        if (cut < rootEnd) {
            EXPECT_FALSE(p.ok) << "cut at " << cut;
            EXPECT_TRUE(p.delegate->lists.empty()) << "cut at " << cut;
        } else {
            EXPECT_EQ(p.delegate->lists, whole.delegate->lists) << "cut at " << cut;
        }
    }
    std::mt19937 rng(1212);
    const char alphabet[] = "<>/&;!?[]=\"' \nabBR\xE3\x81\x82\xFF";
    for (int round = 0; round < 3000; ++round) {
        std::string s = page;
        int changes = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < changes; ++i) {
            std::size_t at = rng() % s.size();
            switch (rng() % 3) {
            case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            case 1: s.erase(at, 1 + rng() % 3); break;
            default: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            }
            if (s.empty()) s = "<";
        }
        auto p = parse(s);
        EXPECT_EQ(p.ok, p.delegate->lists.size() == 1) << round;
    }
}
