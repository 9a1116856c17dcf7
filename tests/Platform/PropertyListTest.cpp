#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include <plist/plist.h>

#include "BinaryPlist.h"
#include "CommaDecimalLocale.h"
#include "Process.h"
#include "TempDir.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"

using platform::Value;
namespace plist = platform::plist;

namespace {

const std::string kPeer = std::string(NORVO_PEERS_DIR) + "/plist_peer.py";

// The value plist_peer.py writes and checks.
Value sample() {
    return Value(Value::Dictionary{
        {"text", Value("申告 text ①～")},
        {"empty", Value("")},
        {"int", Value(42)},
        {"neg", Value(-7)},
        {"big", Value(std::int64_t{1} << 40)},
        {"real", Value(2.5)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"bytes", Value(platform::Bytes{0x00, 0x01, 0xfe, 0xff})},
        {"date", Value(platform::Date{1775035815.0})},  // 2026-04-01T09:30:15Z
        {"array", Value(Value::Array{Value("a"), Value(1), Value(Value::Array{Value(true)})})},
        {"dict", Value(Value::Dictionary{{"k", Value("v")}, {"nested", Value(Value::Dictionary{})}})},
    });
}

class PropertyListPeer : public ::testing::TestWithParam<const char*> {};

TEST_P(PropertyListPeer, ReadsWhatPlistlibWrites) {
    testsupport::TempDir dir;
    auto path = dir.file("in.plist");
    auto r = testsupport::run({"python3", kPeer, "write", GetParam(), path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    platform::Error error;
    auto v = plist::readFile(path, &error);
    ASSERT_TRUE(v) << error.domain;
    EXPECT_EQ(*v, sample());
}

TEST_P(PropertyListPeer, PlistlibReadsWhatWeWrite) {
    testsupport::TempDir dir;
    auto path = dir.file("out.plist");
    auto format = std::string(GetParam()) == "xml" ? plist::Format::Xml : plist::Format::Binary;
    ASSERT_TRUE(plist::writeFile(path, sample(), format));
    auto r = testsupport::run({"python3", kPeer, "check", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(plist::readFile(path), sample());
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListPeer, ::testing::Values("xml", "binary"));

TEST(PropertyList, XmlTextKeepsItsCarriageReturns) {
    testsupport::TempDir dir;
    auto path = dir.file("cr.plist");
    const Value value(Value::Dictionary{{"k\r", Value("QUJD\r\nREVG\r\n\rx")}});
    ASSERT_TRUE(plist::writeFile(path, value, plist::Format::Xml));
    EXPECT_EQ(plist::readFile(path), value);
    auto r = testsupport::run({"python3", "-c",
                               "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                               "sys.exit(0 if d == {'k\\r': 'QUJD\\r\\nREVG\\r\\n\\rx'} else 1)",
                               path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(PropertyList, TruncatedFilesAreErrors) {
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        auto data = plist::serialize(sample(), format);
        ASSERT_TRUE(data);
        // Every cut that loses part of the list fails; only trailing white space may go.
        std::size_t contentEnd = format == plist::Format::Xml ? data->rfind("</plist>") + 8 : data->size();
        for (std::size_t cut = 0; cut < contentEnd; ++cut) {
            EXPECT_FALSE(plist::parse(std::string_view(*data).substr(0, cut))) << "cut at " << cut;
        }
        std::size_t mid = data->size() / 2;
        platform::Error error;
        EXPECT_FALSE(plist::parse(std::string_view(*data).substr(0, mid), &error));
        EXPECT_EQ(error.domain, "PropertyList");
    }
}

TEST(PropertyList, MalformedFilesAreErrors) {
    const std::string cases[] = {
        "",
        "not a plist",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><key>a</key><integer>1</string></dict></plist>",
        "<plist><data>@@@</data></plist>",
        "bplist00",
        std::string("bplist00\xd1\x01\x02", 11),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        platform::Error error;
        EXPECT_FALSE(plist::parse(c, &error));
        EXPECT_EQ(error.domain, "PropertyList");
    }
    platform::Error error;
    EXPECT_FALSE(plist::readFile("/nonexistent/x.plist", &error));
    EXPECT_EQ(error.domain, "PropertyList");
}

// A real reads and writes the same in every locale: LC_NUMERIC (a comma as the decimal separator,
// which Torvane's QApplication takes from the environment) changes nothing. What the C locale's
// strtod takes, white space around it too, is read; anything else is an error.
TEST(PropertyList, RealsReadAndWriteAlikeInACommaDecimalLocale) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, std::optional<double>> reads[] = {
        {"1.5", 1.5},          {" \n\t-0.25 \n", -0.25}, {"1e3", 1000.0},      {"+2.5E-3", 0.0025},
        {".5", 0.5},           {"0x1.8p1", 3.0},          {"+infinity", inf},    {"-infinity", -inf},
        {"inf", inf},          {"1e999", inf},            {"1,5", std::nullopt}, {"1.5x", std::nullopt},
        {"", std::nullopt},    {"1.5 2", std::nullopt},
    };
    const Value written(Value::Dictionary{{"a", Value(1.5)}, {"b", Value(-2.25e-7)}, {"c", Value(1234567.875)}});
    const auto check = [&](const char* where) {
        for (const auto& [text, expected] : reads) {
            SCOPED_TRACE(std::string(where) + ": <real>" + text + "</real>");
            platform::Error error;
            const auto v = plist::parse(std::string("<plist><real>") + text + "</real></plist>", &error);
            EXPECT_EQ(v, expected ? std::optional<Value>(Value(*expected)) : std::nullopt) << error.domain;
        }
        const auto nan = plist::parse("<plist><real>nan</real></plist>");
        EXPECT_TRUE(nan && nan->isReal() && std::isnan(nan->doubleValue())) << where;
        const auto xml = plist::serialize(written);
        ASSERT_TRUE(xml) << where;
        EXPECT_NE(xml->find("<real>1.5</real>"), std::string::npos) << *xml;
        EXPECT_EQ(plist::parse(*xml), written) << where;
    };
    check("C locale");
    testsupport::CommaDecimalLocale german;
    if (!german.built()) GTEST_SKIP() << german.why();
    ASSERT_TRUE(german.enter()) << german.why();
    check("de_DE.UTF-8");
}

// A binary list is bounded by the bytes it produces: objects referenced many times cannot blow a
// small file up into hundreds of megabytes, while ordinary sharing (libplist stores each distinct
// text once) still reads.
TEST(PropertyList, SharedReferencesAreBoundedByTheBytesTheyProduce) {
    const struct {
        const char* name;
        std::uint32_t outer, inner, textBytes;
        bool readable;
    } cases[] = {
        {"a few copies", 4, 4, 100, true},
        {"a megabyte from a kilobyte", 32, 32, 1000, true},
        {"300 MB from 3 KB", 550, 550, 1000, false},
        {"gigabytes from 2 KB", 900, 900, 60000, false},
        {"many tiny copies", 60000, 60000, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = testsupport::sharedReferencePlist("SendData", c.outer, c.inner, c.textBytes);
        platform::Error error;
        auto v = plist::parse(data, &error);
        ASSERT_EQ(v.has_value(), c.readable) << error.detail["message"].stringValue();
        if (v) {
            const Value& outer = (*v)["SendData"];
            ASSERT_EQ(outer.array().size(), c.outer);
            EXPECT_EQ(outer.array().back().array().size(), c.inner);
            EXPECT_EQ(outer.array().back().array().back().string(), std::string(c.textBytes, 'x'));
        } else {
            EXPECT_NE(error.detail["message"].stringValue().find("size limit"), std::string::npos);
        }
    }
    // 5,000 dictionaries with the same keys and texts, each text stored once.
    const Value row(Value::Dictionary{{"ResultCode", Value("0")}, {"NoticeErrInfo", Value(std::string(200, 'n'))}});
    const Value::Array rows(5000, row);
    const Value many(Value::Dictionary{{"rows", Value(rows)}});
    auto binary = plist::serialize(many, plist::Format::Binary);
    ASSERT_TRUE(binary);
    EXPECT_LT(binary->size(), 100000u);
    EXPECT_EQ(plist::parse(*binary), many);
}

// Limits count every value (keys included) and the bytes of texts and data, in both formats.
TEST(PropertyList, LimitsCountValuesAndBytes) {
    // 1 dictionary, 2 keys, 1 array of 3 values, 1 number: 8 values; keys 5, text 3, data 2 bytes.
    const Value v(Value::Dictionary{{"list", Value(Value::Array{Value(true), Value("abc"), Value(platform::Bytes{1, 2})})},
                                    {"n", Value(5)}});
    ASSERT_EQ(plist::valueCount(v), 8u);
    const struct {
        plist::Limits limits;
        bool readable;
    } cases[] = {
        {{8, 0}, true}, {{7, 0}, false}, {{0, 10}, true}, {{8, 10}, true}, {{0, 9}, false}, {{0, 0}, true},
    };
    for (const auto format : {plist::Format::Xml, plist::Format::Binary}) {
        auto data = plist::serialize(v, format);
        ASSERT_TRUE(data);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (format == plist::Format::Xml ? "xml " : "binary ")
                                            << c.limits.maxValues << " values, " << c.limits.maxBytes << " bytes");
            // An XML list is never larger in memory than its text: only binary lists spend bytes.
            const bool readable = c.readable || (format == plist::Format::Xml && c.limits.maxValues == 0);
            platform::Error error;
            auto back = plist::parse(*data, &error, c.limits);
            ASSERT_EQ(back.has_value(), readable) << error.detail["message"].stringValue();
            if (back) {
                EXPECT_EQ(*back, v);
            }
        }
    }
    // Many small elements are refused before a tree is built for them.
    std::string xml = "<plist><array>";
    for (int i = 0; i < 1000; ++i) xml += "<true/>";
    platform::Error error;
    EXPECT_FALSE(plist::parse(xml + "</array></plist>", &error, {100, 0}));
    EXPECT_NE(error.detail["message"].stringValue().find("more values"), std::string::npos);
}

// A binary list's texts in UTF-16 count as the UTF-8 they become in memory.
TEST(PropertyList, Utf16TextsCountTheirUtf8Bytes) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "あ";
    text += "😀éa";  // a surrogate pair, two bytes, one byte
    const Value v(Value::Dictionary{{"k", Value(text)}});
    ASSERT_EQ(text.size(), 37u);
    auto data = plist::serialize(v, plist::Format::Binary);
    ASSERT_TRUE(data);
    ASSERT_NE(data->find(std::string("\x30\x42", 2)), std::string::npos);  // stored as UTF-16
    for (const auto& [bytes, readable] : {std::pair{38u, true}, std::pair{37u, false}}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(plist::parse(*data, nullptr, {0, bytes}).has_value(), readable);
    }
}

// xmlSize() gives the size of the XML serialize() writes, without writing it: every element at
// depths where the layout changes (base64 lines narrow down to depth 8), escapes, long texts.
TEST(PropertyList, XmlSizeIsTheSizeWritten) {
    const auto nested = [](Value v, int depth) {
        for (int i = 0; i < depth; ++i) v = Value(Value::Array{std::move(v)});
        return v;
    };
    const Value leaves(Value::Array{
        Value(""), Value("a&b<c>d\r\n\"'"), Value(0), Value(-1), Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()), Value(true), Value(false), Value(platform::Date{1775035815.0}),
        Value(platform::Bytes{}), Value(platform::Bytes(1, 7)), Value(platform::Bytes(100, 7)),
        Value(platform::Bytes(1000, 7)), Value(Value::Array{}), Value(Value::Dictionary{}),
        Value(Value::Dictionary{{"k&<>\r", Value("v")}, {"", Value(Value::Dictionary{{"x", Value(1)}})}})});
    std::vector<std::pair<std::string, Value>> cases;
    for (int depth : {0, 1, 2, 7, 8, 9, 20}) cases.emplace_back("depth " + std::to_string(depth), nested(leaves, depth));
    for (const Value& leaf : leaves.array()) cases.emplace_back("alone", leaf);
    cases.emplace_back("long text", Value(Value::Dictionary{{"t", Value(std::string(100000, '>') + "&\r")}}));
    cases.emplace_back("long text twice", Value(Value::Array(2, Value(std::string(70000, '&')))));
    for (const auto& [name, v] : cases) {
        SCOPED_TRACE(name);
        auto data = plist::serialize(v, plist::Format::Xml);
        ASSERT_TRUE(data);
        EXPECT_EQ(plist::xmlSize(v), data->size());
    }
    // A real counts as its longest form.
    for (double d : {0.0, 0.1, -1.7976931348623157e+308, 5e-324, -2.2250738585072014e-308}) {
        const Value v(Value::Array{Value(d)});
        auto data = plist::serialize(v, plist::Format::Xml);
        ASSERT_TRUE(data);
        EXPECT_GE(plist::xmlSize(v), data->size()) << d;
        EXPECT_LE(plist::xmlSize(v), data->size() + 24) << d;
    }
}

// A file is read only when it is a regular file within the size cap; a pipe or a device in its
// place is refused at once, never waited on.
TEST(PropertyList, ReadFileTakesRegularFilesOnly) {
    testsupport::TempDir dir;
    const std::string good = dir.file("good.plist");
    ASSERT_TRUE(plist::writeFile(good, Value(Value::Dictionary{{"k", Value("v")}})));
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, dir.file("link-to-fifo"));
    std::filesystem::create_symlink("/dev/zero", dir.file("link-to-zero"));
    std::filesystem::create_symlink(good, dir.file("link-to-good"));
    const struct {
        std::string path;
        std::size_t cap;
        bool readable;
    } cases[] = {
        {good, plist::kDefaultMaxFileSize, true},
        {dir.file("link-to-good"), plist::kDefaultMaxFileSize, true},
        {good, 10, false},
        {fifo, plist::kDefaultMaxFileSize, false},
        {dir.file("link-to-fifo"), plist::kDefaultMaxFileSize, false},
        {dir.file("link-to-zero"), plist::kDefaultMaxFileSize, false},
        {dir.path().string(), plist::kDefaultMaxFileSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        platform::Error error;
        EXPECT_EQ(plist::readFile(c.path, &error, c.cap).has_value(), c.readable);
        if (!c.readable) {
            EXPECT_EQ(error.domain, "PropertyList");
        }
    }
}

TEST(PropertyList, RandomMutationsNeverCrash) {
    std::mt19937 rng(20261212);
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        auto data = *plist::serialize(sample(), format);
        for (int i = 0; i < 2000; ++i) {
            std::string m = data;
            int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) m[rng() % m.size()] = static_cast<char>(rng() & 0xff);
            (void)plist::parse(m);
        }
    }
}

TEST(PropertyList, WriteRefusesUnstorableValuesAndLeavesTheOldFile) {
    testsupport::TempDir dir;
    auto path = dir.file("store.plist");
    ASSERT_TRUE(plist::writeFile(path, sample()));
    auto before = testsupport::readFile(path);
    platform::Error error;
    EXPECT_FALSE(plist::writeFile(path, Value(Value::Dictionary{{"x", Value()}}), plist::Format::Xml, &error));
    EXPECT_FALSE(plist::writeFile(path, Value(std::string("\xff")), plist::Format::Xml, &error));
    EXPECT_EQ(testsupport::readFile(path), before);
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind
}

// A text that XML 1.0 cannot hold is refused before anything is written, wherever it sits; what
// it can hold is written so that the reader takes it back.
TEST(PropertyList, TextsThatXmlCannotHoldAreRefusedNotWrittenOrCut) {
    struct Case {
        const char* name;
        std::string text;
        bool storable;
    };
    const Case cases[] = {
        {"U+0001", "a\x01b", false},
        {"U+000B", "a\x0b", false},
        {"U+000C", "\x0c", false},
        {"U+001F", "\x1f", false},
        {"NUL inside", std::string("ab\0cd", 5), false},
        {"U+FFFE", "a\xEF\xBF\xBE", false},
        {"U+FFFF", "\xEF\xBF\xBFz", false},
        {"tab", "a\tb", true},
        {"line feed", "a\nb", true},
        {"U+0085", "a\xC2\x85", true},
        {"U+FFFD", "\xEF\xBF\xBD", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
    };
    testsupport::TempDir dir;
    auto path = dir.file("store.plist");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Value& v : {Value(Value::Dictionary{{"k", Value(c.text)}}),
                               Value(Value::Dictionary{{c.text, Value("v")}}),
                               Value(Value::Dictionary{{"p", Value(Value::Dictionary{{"value", Value(c.text)}})}}),
                               Value(Value::Array{Value(c.text)})}) {
            ASSERT_TRUE(plist::writeFile(path, sample()));
            EXPECT_EQ(plist::storable(v), c.storable);
            EXPECT_EQ(plist::serialize(v).has_value(), c.storable);
            EXPECT_EQ(plist::writeFile(path, v), c.storable);
            auto back = plist::readFile(path);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, c.storable ? v : sample());
        }
    }
}

}  // namespace

namespace {

// libplist's own XML for texts, integers, arrays and dictionaries, with the writer's CR escape.
plist_t referenceNode(const Value& v) {
    if (v.isString()) return plist_new_string(v.string().c_str());
    if (v.isInteger()) return plist_new_uint(static_cast<uint64_t>(v.integerValue()));
    if (v.isArray()) {
        plist_t a = plist_new_array();
        for (const auto& item : v.array()) plist_array_append_item(a, referenceNode(item));
        return a;
    }
    plist_t d = plist_new_dict();
    for (const auto& [key, item] : v.dictionary()) plist_dict_set_item(d, key.c_str(), referenceNode(item));
    return d;
}

std::string referenceXml(const Value& v) {
    plist_t root = referenceNode(v);
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &out, &len);
    std::string s(out, len);
    plist_to_xml_free(out);
    plist_free(root);
    std::string escaped;
    for (char c : s) escaped += c == '\r' ? std::string("&#13;") : std::string(1, c);
    return escaped;
}

std::string longText(const std::string& piece) {
    std::string s;
    while (s.size() < 70 * 1024) s += piece;
    return s;
}

// Long texts are written around libplist and read around libxml2; the bytes written and the
// values read are those of the whole road.
TEST(PropertyList, LongTextsTakeTheirOwnRoadWithTheSameBytesAndValues) {
    const std::string plain = longText("QUJDRGVm+/09=\n");
    const std::string marked = longText("a<b>c&d\r\ne\tf]]>g ");
    const std::string utf8 = longText("申告 ①～x");
    const Value values[] = {
        Value(Value::Dictionary{{"k", Value(plain)}}),
        Value(Value::Dictionary{{"a", Value(plain)}, {"b", Value("short")}, {"c", Value(7)},
                                {"d", Value(Value::Array{Value(marked), Value(utf8), Value(plain)})},
                                {"e", Value(Value::Dictionary{{"f", Value(plain + "x")}})}}),
        Value(Value::Array{Value(plain), Value(plain)}),
        Value(Value::Dictionary{{plain, Value("a long key")}}),
        Value(Value::Dictionary{{"k", Value("norvo-large-text-0123456789abcdef-0.")}, {"l", Value(plain)}}),
        Value(Value::Dictionary{{"k", Value("norvo-large-text-" + plain)}}),
        Value(Value::Dictionary{{"k", Value("norvo-long-text-0123456789abcdef-0.")}, {"l", Value(plain)}}),
        Value(plain),
    };
    testsupport::TempDir dir;
    for (const auto& v : values) {
        SCOPED_TRACE(plist::valueCount(v));
        const std::string expected = referenceXml(v);
        EXPECT_EQ(plist::serialize(v), expected);
        auto path = dir.file("long.plist");
        ASSERT_TRUE(plist::writeFile(path, v));
        EXPECT_EQ(testsupport::readFile(path), expected);
        EXPECT_EQ(plist::parse(expected), v);
        EXPECT_EQ(plist::parseConsuming(std::string(expected)), v);
        auto shortValues = plist::parseShortValues(expected);
        ASSERT_TRUE(shortValues);
        // Only long plain texts may come back empty.
        std::function<void(const Value&, const Value&)> same = [&](const Value& got, const Value& want) {
            if (want.isString() && got != want) {
                EXPECT_TRUE(got.string().empty());
                EXPECT_GE(want.string().size(), 64u * 1024);
                EXPECT_EQ(want.string().find_first_of("&<]\r"), std::string::npos);
            } else if (want.isArray()) {
                ASSERT_TRUE(got.isArray());
                ASSERT_EQ(got.array().size(), want.array().size());
                for (std::size_t i = 0; i < want.array().size(); ++i) same(got.array()[i], want.array()[i]);
            } else if (want.isDictionary()) {
                ASSERT_TRUE(got.isDictionary());
                ASSERT_EQ(got.dictionary().size(), want.dictionary().size());
                for (const auto& [key, item] : want.dictionary()) same(got[key], item);
            } else {
                EXPECT_EQ(got, want);
            }
        };
        same(*shortValues, v);
    }
}

// Documents whose long texts stand where a plain cut would go wrong.
TEST(PropertyList, LongTextsInCommentsCdataAndEntitiesReadAsWritten) {
    const std::string run = longText("QUJD");
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const std::string tail = "</dict>\n</plist>\n";
    struct Case {
        const char* name;
        std::string body;
        std::optional<Value> value;
    };
    const Case cases[] = {
        {"plain", "<key>k</key><string>" + run + "</string>", Value(Value::Dictionary{{"k", Value(run)}})},
        {"in a comment", "<!-- <string>" + run + "</string> --><key>k</key><string>x</string>",
         Value(Value::Dictionary{{"k", Value("x")}})},
        {"in CDATA", "<key>k</key><string><![CDATA[<string>" + run + "</string>]]></string>",
         Value(Value::Dictionary{{"k", Value("<string>" + run + "</string>")}})},
        {"in a processing instruction", "<?x <string>" + run + "</string>?><key>k</key><string>y</string>",
         Value(Value::Dictionary{{"k", Value("y")}})},
        {"as a key", "<key>" + run + "</key><string>v</string>", Value(Value::Dictionary{{run, Value("v")}})},
        {"an entity after it", "<key>k</key><string>" + run + "&amp;</string>",
         Value(Value::Dictionary{{"k", Value(run + "&")}})},
        {"an unknown entity after it", "<key>k</key><string>" + run + "&x;</string>", std::nullopt},
        {"CDATA end in it", "<key>k</key><string>" + run + "]]>" + run + "</string>", std::nullopt},
        {"unclosed", "<key>k</key><string>" + run + "</strin>", std::nullopt},
        {"no key", "<string>" + run + "</string>", std::nullopt},
        {"in data", "<key>k</key><data>" + run + "</data>",
         Value(Value::Dictionary{{"k", Value(*platform::text::base64Decode(run, true))}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plist::parse(head + c.body + tail), c.value);
        EXPECT_EQ(plist::parseConsuming(head + c.body + tail), c.value);
        EXPECT_EQ(plist::parseShortValues(head + c.body + tail).has_value(), c.value.has_value());
    }
}

}  // namespace
