/*
 * Unit tests for TreeMapDeserializer on hand-built replies. Each reply is the serializer's real
 * header, a fixed block and a 4-byte count, followed by entries built with the CodecTestUtil
 * helpers. The cases cover the accepted value forms: texts, XML-form arrays, byte arrays naming an
 * earlier class handle, and back-references. They also cover the rule that a fault ends the walk
 * while the complete pairs before it remain, the static part readers, and that any prefix of a
 * reply reads to part of the whole.
 */
#include <gtest/gtest.h>

#include <random>

#include "CodecTestUtil.h"
#include "TreeMapDeserializer.h"
#include "TreeMapSerializer.h"
#include "platform/Text.h"

using namespace codectest;
using platform::Bytes;
using platform::Value;
using torvane::TreeMapDeserializer;
using Map = std::map<std::string, std::string>;

namespace {

// A reply: the real 135 header bytes, the entry count, the given entry bytes.
Bytes reply(const Bytes& entries, std::size_t count = 1) {
    // The count defaults to 1 and is big-endian. Entries follow it directly, at offset 135 + 3 + 4
    // = 142.
    return cat({torvane::TreeMapSerializer().getTreeMapHeader(), hex("70 77 04"), be32(count), entries});
}

// Flattens every value to its string form. nullopt appears only when the deserializer itself gives
// no result.
std::optional<Map> read(const Bytes& body) {
    auto d = TreeMapDeserializer().getTreeMap(body);
    if (!d) return std::nullopt;
    Map m;
    for (const auto& [k, v] : *d) m[k] = v.string();
    return m;
}

// CLJCC01 "OK", CLJCC02 document "<a/>": the shape of a digest reply up to its first array,
// which defines the byte[] class as handle 0x7E0007.
const Bytes kStatusAndDocument = cat({str("CLJCC01"), str("OK"), str("CLJCC02"), xmlForm("<a/>")});
const Map kStatusAndDocumentMap{{"CLJCC01", "OK"}, {"CLJCC02", "<a/>"}};

}  // namespace

// Only an empty body gives no result. One byte, or 142 bytes that end just where entries would
// begin, gives an empty map.
TEST(TreeMapDeserializer, ShortBodies) {
    EXPECT_FALSE(read({}));
    EXPECT_EQ(read({0xAC}), Map{});
    EXPECT_EQ(read(Bytes(142, 0x74)), Map{});
    EXPECT_EQ(read(cat({Bytes(142, 0), {0x78}})), Map{});
}

TEST(TreeMapDeserializer, ReplyForms) {
    Map both = kStatusAndDocumentMap;
    const struct {
        const char* name;
        Bytes entries;
        Map expected;
    } cases[] = {
        {"texts", cat({str("CLJCC01"), str("OK"), {0x78}}), {{"CLJCC01", "OK"}}},
        {"XML form", cat({str("CLJCC01"), str("OK"), str("CLJCC02"), xmlForm("ABC"), {0x78}}),
         {{"CLJCC01", "OK"}, {"CLJCC02", "ABC"}}},
        {"byte forms referring to the first array's class",
         cat({kStatusAndDocument, str("CLJCC17"), byteForm(7, hex("0A FF")), str("CLJCC18"), byteForm(7, {}), {0x78}}),
         {{"CLJCC01", "OK"}, {"CLJCC02", "<a/>"}, {"CLJCC17", "0AFF"}, {"CLJCC18", ""}}},
        // Without a text entry first the byte[] class is handle 0x7E0005, as Java numbers it.
        {"reply without status", cat({str("CLJCC02"), xmlForm("<a/>"), str("CLJCC17"), byteForm(5, {1, 0xAB}), {0x78}}),
         {{"CLJCC02", "<a/>"}, {"CLJCC17", "01AB"}}},
        {"empty text", cat({str("CLJCC01"), str(""), {0x78}}), {{"CLJCC01", ""}}},
        {"end mark ends the walk", cat({str("CLJCC01"), str("OK"), {0x78}, str("CLJCC11"), str("X")}), {{"CLJCC01", "OK"}}},
        {"no end mark", cat({str("CLJCC01"), str("OK")}), {{"CLJCC01", "OK"}}},
        {"a later key wins", cat({str("CLJCC01"), str("OK"), str("CLJCC01"), str("NG"), {0x78}}), {{"CLJCC01", "NG"}}},
        {"back-reference to a text", cat({str("CLJCC01"), str("OK"), str("CLJCC21"), hex("71 00 7E 00 05"), {0x78}}),
         {{"CLJCC01", "OK"}, {"CLJCC21", "OK"}}},
        {"back-reference to an array",
         cat({kStatusAndDocument, str("CLJCC17"), byteForm(7, {0x0A}), str("CLJCC18"), hex("71 00 7E 00 0A"), {0x78}}),
         {{"CLJCC01", "OK"}, {"CLJCC02", "<a/>"}, {"CLJCC17", "0A"}, {"CLJCC18", "0A"}}},
        {"Java's text form", cat({str("CLJCC11"), hex("74 00 0A 61 C0 80 62 ED A1 82 ED BE B7"), {0x78}}),
         {{"CLJCC11", std::string("a\0b", 3) + "𠮷"}}},
    };
    // Every case uses the default count of 1, even those with several pairs. The expected maps
    // therefore hold only if the walk ignores the count and runs to the end mark, a fault or the
    // end of input.
    for (const auto& c : cases) EXPECT_EQ(read(reply(c.entries)), c.expected) << c.name;
}

TEST(TreeMapDeserializer, TheFirst142BytesAreNotRead) {
    auto body = reply(cat({str("CLJCC01"), str("OK"), {0x78}}));
    // Overwriting the header and count block with 0xFF changes nothing, so those bytes are skipped
    // rather than checked.
    std::fill(body.begin(), body.begin() + 142, 0xFF);
    EXPECT_EQ(read(body), (Map{{"CLJCC01", "OK"}}));
}

// At a fault the walk stops; the complete pairs before it are the result.
TEST(TreeMapDeserializer, FramingFaultsKeepTheCompletePairs) {
    // Most faults come after the first complete pair, so the expected result is that pair alone.
    const Map ok{{"CLJCC01", "OK"}};
    const Bytes okBytes = cat({str("CLJCC01"), str("OK")});
    const struct {
        const char* name;
        Bytes entries;
        Map expected;
    } cases[] = {
        {"unknown tag", cat({okBytes, hex("73 00 07"), str("CLJCC11"), str("X")}), ok},
        {"unknown array class", cat({okBytes, str("CLJCC02"), hex("75 72 00 02 5B 43"), {0x78}}), ok},
        // 0x7E0005 is the text "OK" here, the handle a request uses for the byte[] class.
        {"byte array referring to a text", cat({okBytes, str("CLJCC17"), byteForm(5, {1}), {0x78}}), ok},
        {"byte array referring to an unassigned handle", cat({okBytes, str("CLJCC17"), byteForm(7, {1}), {0x78}}), ok},
        {"back-reference to the map itself", cat({okBytes, str("CLJCC21"), hex("71 00 7E 00 03"), {0x78}}), ok},
        {"back-reference past the last handle", cat({okBytes, str("CLJCC21"), hex("71 00 7E 00 09"), {0x78}}), ok},
        {"back-reference to the byte[] class", cat({kStatusAndDocument, str("CLJCC21"), hex("71 00 7E 00 07"), {0x78}}),
         kStatusAndDocumentMap},
        {"text length past the end", cat({okBytes, str("CLJCC11"), hex("74 00 09 41 42")}), ok},
        {"text length cut", cat({okBytes, str("CLJCC11"), hex("74 00")}), ok},
        {"array length past the end", cat({okBytes, str("CLJCC02"), kXmlHeader, be32(5), bytes("abc")}), ok},
        {"array length of 2^31", cat({okBytes, str("CLJCC02"), kXmlHeader, hex("80 00 00 00"), Bytes(64, 'a')}), ok},
        {"byte array length of 2^32 - 1",
         cat({kStatusAndDocument, str("CLJCC17"), hex("75 71 00 7E 00 07 FF FF FF FF 00")}), kStatusAndDocumentMap},
        {"text not UTF-8", cat({okBytes, str("CLJCC11"), hex("74 00 01 FF"), {0x78}}), ok},
        {"unpaired surrogate", cat({okBytes, str("CLJCC11"), hex("74 00 03 ED A1 82"), {0x78}}), ok},
        {"document not UTF-8", cat({okBytes, str("CLJCC02"), kXmlHeader, be32(2), hex("C3 28"), {0x78}}), ok},
        {"unpaired last item", cat({okBytes, str("CLJCC11"), {0x78}}), ok},
        {"unpaired item at a fault", cat({okBytes, str("CLJCC11"), hex("00")}), ok},
    };
    // Every malformed entry must end the walk quietly, leaving the pairs before it as the result.
    for (const auto& c : cases) EXPECT_EQ(read(reply(c.entries)), c.expected) << c.name;
}

TEST(TreeMapDeserializer, NamedParts) {
    Bytes b = hex("00 01 02 0A FF");
    // Reads a big-endian length of the given width at the offset. A width of 4 at offset 2 needs
    // bytes 2 to 5, one past the end, and gives nothing.
    EXPECT_EQ(TreeMapDeserializer::getShomeiDataLength(b, 1, 2), 0x0102u);
    EXPECT_EQ(TreeMapDeserializer::getShomeiDataLength(b, 1, 4), 0x01020AFFu);
    EXPECT_FALSE(TreeMapDeserializer::getShomeiDataLength(b, 2, 4));
    // Byte data comes back as upper-case hex of the given span.
    EXPECT_EQ(TreeMapDeserializer::getByteDataParameter(b, 3, 2), "0AFF");
    EXPECT_FALSE(TreeMapDeserializer::getByteDataParameter(b, 4, 2));
    EXPECT_EQ(TreeMapDeserializer::getShomeiDataParameter(bytes("xABCx"), 1, 3), "ABC");
    EXPECT_FALSE(TreeMapDeserializer::getShomeiDataParameter(b, 4, 1));  // FF is not UTF-8
    // The XML header must start exactly at the offset: after a leading 0 byte it matches at 1, but
    // on the bare header, offset 1 is one byte into it.
    EXPECT_TRUE(TreeMapDeserializer::isXmlData(cat({{0}, kXmlHeader}), 1));
    EXPECT_FALSE(TreeMapDeserializer::isXmlData(kXmlHeader, 1));
    // A byte form must name the expected class handle, here 0x7E0007, and must be complete. A
    // different handle or a cut handle gives false.
    EXPECT_TRUE(TreeMapDeserializer::isByteData(hex("75 71 00 7E 00 07"), 0, 0x7E0007));
    EXPECT_FALSE(TreeMapDeserializer::isByteData(hex("75 71 00 7E 00 05"), 0, 0x7E0007));
    EXPECT_FALSE(TreeMapDeserializer::isByteData(hex("75 71 00 7E 00"), 0, 0x7E0007));
}

// Every cut of a reply reads without fault; what it gives is part of what the whole gives.
TEST(TreeMapDeserializer, CutRepliesGivePartOfTheWhole) {
    // The whole reply has four pairs and a count of 4. CLJCC21 refers back to handle 0x7E0005, the
    // text "OK".
    auto whole = reply(cat({kStatusAndDocument, str("CLJCC17"), byteForm(7, Bytes(32, 0x5A)), str("CLJCC21"),
                            hex("71 00 7E 00 05"), {0x78}}),
                       4);
    auto full = read(whole);
    ASSERT_EQ(full->size(), 4u);
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        auto part = read(Bytes(whole.begin(), whole.begin() + cut));
        ASSERT_TRUE(part) << cut;
        for (const auto& [k, v] : *part) EXPECT_EQ(full->at(k), v) << "cut at " << cut;
        // Only the last cut, which drops just the final end mark, may keep all four pairs, because
        // a reply without an end mark still reads. Any shorter cut must lose at least one pair.
        if (cut < whole.size() - 1) {
            EXPECT_LT(part->size(), 4u) << cut;
        }
    }
}
