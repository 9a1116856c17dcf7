#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "TreeMapSerializer.h"
#include "TreeMapUtility.h"

using namespace codectest;
using platform::Bytes;
using platform::Value;
using torvane::TreeMapSerializer;
using torvane::TreeMapUtility;

namespace {

// The 135 header bytes, written out from the stream layout.
const Bytes kHeader = cat({
    hex("AC ED 00 05 73 72 00 2C"), bytes("kvx.norvo.core.JS.sign.common.data.CLJCC0010"),
    hex("AA 32 AC 01 93 ED DC 5A 02 00 00 78 72 00 11"), bytes("java.util.TreeMap"),
    hex("0C C1 F6 3E 2D 25 6A E6 03 00 01 4C 00 0A"), bytes("comparator"),
    hex("74 00 16"), bytes("Ljava/util/Comparator;"), hex("78 70"),
});

Value list(std::initializer_list<Value> items) { return Value(Value::Array(items)); }

// The body of a map whose first entry is CLJCC02 "x", followed by the given bytes.
Bytes afterFirst(std::size_t count, const Bytes& rest) {
    return cat({hex("70 77 04"), be32(count), str("CLJCC02"), xmlForm("x"), rest, {0x78}});
}

}  // namespace

TEST(TreeMapUtility, NSStringToNSDataConvertsPairsAsStrtoul) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"0A1b", "0A 1B"}, {"ABC", "AB 0C"}, {"", ""}, {"1G", "01"}, {"G1", "00"},
        {"ff00", "FF 00"}, {" 5", "05"},  {"-1", "FF"}, {"0x", "00"},
        // Positions count UTF-16 units: each of these is one unit, not three bytes.
        {"あ41", "00 01"}, {"4あ", "04"}, {"𠮷7", "00 07"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TreeMapUtility::NSStringToNSData(c.text), hex(c.bytes)) << c.text;
    }
}

TEST(TreeMapUtility, HexadecimalRoundTrip) {
    EXPECT_EQ(TreeMapUtility::NSDataToNSString(hex("0A FF")), "0aff");
    EXPECT_EQ(TreeMapUtility::NSDataToNSString(Bytes{}), "");
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    auto text = TreeMapUtility::NSDataToNSString(all);
    EXPECT_EQ(text.size(), 512u);
    EXPECT_EQ(TreeMapUtility::NSStringToNSData(text), all);
}

TEST(TreeMapUtility, GetNSDataStringPrefixesTheUtf8Length) {
    EXPECT_EQ(TreeMapUtility::getNSDataString("comparator"), hex("00 0A 63 6F 6D 70 61 72 61 74 6F 72"));
    EXPECT_EQ(TreeMapUtility::getNSDataString("申告"), hex("00 06 E7 94 B3 E5 91 8A"));
    EXPECT_EQ(TreeMapUtility::getNSDataString(std::string(0xFFFF, 'a'))->size(), 0x10001u);
    EXPECT_FALSE(TreeMapUtility::getNSDataString(std::string(0x10000, 'a')));
}

TEST(TreeMapSerializer, HeaderIsTheFixedClassDescriptors) {
    TreeMapSerializer s;
    EXPECT_EQ(s.getTreeMapHeader(), kHeader);
    ASSERT_EQ(kHeader.size(), 135u);
}

TEST(TreeMapSerializer, DigestRequestShape) {
    TreeMapSerializer s;
    auto body = s.getTreeMap(list({"CLJCC02", "PGEvPg==", "CLJCC19", "SHA-256"}));
    ASSERT_TRUE(body);
    auto expected = cat({kHeader, hex("70 77 04 00 00 00 02 74 00 07 43 4C 4A 43 43 30 32 75 72 00 02 5B 42 AC F3 17 F8 06 08 "
                                      "54 E0 02 00 00 78 70 00 00 00 08 50 47 45 76 50 67 3D 3D 74 00 07 43 4C 4A 43 43 31 "
                                      "39 74 00 07 53 48 41 2D 32 35 36 78")});
    EXPECT_EQ(*body, expected);
    // The first entry always stands at offset 142.
    EXPECT_EQ(Bytes(body->begin() + 142, body->begin() + 145), hex("74 00 07"));
    EXPECT_EQ(s.getTreeMapBody(list({"CLJCC02", "PGEvPg==", "CLJCC19", "SHA-256"})),
              Bytes(expected.begin() + 135, expected.end()));
}

TEST(TreeMapSerializer, ValueFormsByKey) {
    const struct {
        const char* name;
        Value::Array rest;  // entries after CLJCC02 "x"
        Bytes expected;     // their bytes
    } cases[] = {
        {"bytes under CLJCC04", {"CLJCC04", Bytes{1, 2}}, hex("74 00 07 43 4C 4A 43 43 30 34 75 71 00 7E 00 05 00 00 00 02 01 02")},
        {"bytes under CLJCC07 and CLJCC17",
         {"CLJCC07", Bytes{9}, "CLJCC17", Bytes{0xFF}},
         cat({str("CLJCC07"), byteForm(5, {9}), str("CLJCC17"), byteForm(5, {0xFF})})},
        {"empty text", {"CLJCC03", ""}, cat({str("CLJCC03"), hex("74 00 00")})},
        {"empty bytes", {"CLJCC04", Bytes{}}, cat({str("CLJCC04"), hex("75 71 00 7E 00 05 00 00 00 00")})},
        {"a value equal to a key name changes no form",
         {"CLJCC03", "CLJCC04", "CLJCC05", "CLJCC17"},
         cat({str("CLJCC03"), str("CLJCC04"), str("CLJCC05"), str("CLJCC17")})},
        {"a key twice is written twice", {"CLJCC03", "a", "CLJCC03", "b"},
         cat({str("CLJCC03"), str("a"), str("CLJCC03"), str("b")})},
        {"UTF-8 length of a non-ASCII text", {"CLJCC06", "申告"}, cat({str("CLJCC06"), hex("74 00 06 E7 94 B3 E5 91 8A")})},
        // Java's text form: U+0000 as C0 80, a character beyond U+FFFF as two 3-byte surrogates.
        {"NUL and a supplementary character",
         {"CLJCC06", std::string("a\0b", 3) + "𠮷"},
         cat({str("CLJCC06"), hex("74 00 0A 61 C0 80 62 ED A1 82 ED BE B7")})},
    };
    TreeMapSerializer s;
    for (const auto& c : cases) {
        Value::Array items{"CLJCC02", "x"};
        items.insert(items.end(), c.rest.begin(), c.rest.end());
        auto body = s.getTreeMapBody(Value(items));
        ASSERT_TRUE(body) << c.name;
        EXPECT_EQ(*body, afterFirst(items.size() / 2, c.expected)) << c.name;
    }
}

TEST(TreeMapSerializer, XmlFormCarriesTheUtf8Bytes) {
    TreeMapSerializer s;
    std::string doc = "<?xml version=\"1.0\"?><DATA>申告" + std::string(1, '\0') + "𠮷</DATA>";
    auto body = s.getTreeMapBody(list({"CLJCC02", doc}));
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, cat({hex("70 77 04 00 00 00 01"), str("CLJCC02"), xmlForm(doc), {0x78}}));
}

TEST(TreeMapSerializer, ListsOutsideTheModelGiveNothing) {
    const struct {
        const char* name;
        Value list;
    } cases[] = {
        {"nil", Value()},
        {"empty", list({})},
        {"not a list", Value("CLJCC01")},
        {"odd count", list({"CLJCC02", "x", "CLJCC03"})},
        {"key not a text", list({Bytes{1}, "x"})},
        {"bytes under CLJCC02", list({"CLJCC02", Bytes{1}})},
        {"text under CLJCC04", list({"CLJCC02", "x", "CLJCC04", "0102"})},
        {"bytes under a text key", list({"CLJCC02", "x", "CLJCC03", Bytes{1}})},
        {"a number", list({"CLJCC02", "x", "CLJCC03", Value(3)})},
        {"bytes before any XML form", list({"CLJCC01", "a", "CLJCC04", Bytes{1}})},
        // 0x7E0005 is then the text "a", not the byte[] class.
        {"bytes when CLJCC02 is not first", list({"CLJCC01", "a", "CLJCC02", "x", "CLJCC04", Bytes{1}})},
        {"text of 65,536 bytes", list({"CLJCC02", "x", "CLJCC03", std::string(0x10000, 'a')})},
        {"text of 65,536 bytes in Java's form", list({"CLJCC02", "x", "CLJCC03", std::string(0x8000, '\0')})},
        {"invalid UTF-8", list({"CLJCC02", "x", "CLJCC03", "\xFF"})},
    };
    TreeMapSerializer s;
    for (const auto& c : cases) {
        EXPECT_FALSE(s.getTreeMap(c.list)) << c.name;
        EXPECT_FALSE(s.getTreeMapBody(c.list)) << c.name;
    }
    // The longest text that fits.
    auto body = s.getTreeMap(list({"CLJCC02", "x", "CLJCC03", std::string(0xFFFF, 'a')}));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 135u + 7 + 10 + 24 + 10 + 3 + 0xFFFF + 1);
}
