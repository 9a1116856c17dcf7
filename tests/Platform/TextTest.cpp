#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "platform/Text.h"

namespace text = platform::text;

namespace {

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Cp932Case {
    std::string bytes;  // CP932
    std::string utf8;   // its text; empty with valid=false when the bytes are invalid
    bool valid;
    // Python's codec maps a few bytes outside CP932 to vendor code points; we refuse them.
    bool pythonLenient = false;
};

const std::vector<Cp932Case>& cp932Cases() {
    static const std::vector<Cp932Case> cases = {
        {"\x5c", "\\", true},                         // backslash, not the yen sign
        {"\x7e", "~", true},                          // tilde, not the overline
        {"\x81\x60", "\xEF\xBD\x9E", true},           // FULLWIDTH TILDE U+FF5E
        {"\x87\x40", "\xE2\x91\xA0", true},           // ① (NEC special)
        {"\x87\x82", "\xE2\x84\x96", true},           // №
        {"\x88\x9f", "\xE4\xBA\x9C", true},           // 亜
        {"\xb1", "\xEF\xBD\xB1", true},               // half-width kana ｱ
        {"\x81\x5f", "\xEF\xBC\xBC", true},           // FULLWIDTH REVERSE SOLIDUS
        {"\x81\x7c", "\xEF\xBC\x8D", true},           // FULLWIDTH HYPHEN-MINUS
        {"abc\x82\xa0", "abc\xE3\x81\x82", true},     // あ after ASCII
        {"\x80", "", false, true},                    // invalid lead byte
        {"\xa0", "", false, true},                    // unassigned single byte
        {"\x85\x40", "", false},                      // unassigned row
        {"\x81", "", false},                          // lead byte cut off
        {"\x81\x20", "", false},                      // bad trail byte
    };
    return cases;
}

TEST(Cp932, DecodesAndEncodesTheTable) {
    for (const auto& c : cp932Cases()) {
        SCOPED_TRACE(hex(c.bytes));
        auto decoded = text::decodeCp932(c.bytes);
        if (!c.valid) {
            EXPECT_FALSE(decoded);
            continue;
        }
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, c.utf8);
        auto encoded = text::encodeCp932(c.utf8);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, c.bytes);
    }
}

// Python's cp932 codec is the reference: it must agree with every row of the table.
TEST(Cp932, AgreesWithPythonCodec) {
    std::string script =
        "import sys\n"
        "for line in sys.stdin.read().split():\n"
        "    try:\n"
        "        print(bytes.fromhex(line).decode('cp932').encode('utf-8').hex())\n"
        "    except UnicodeDecodeError:\n"
        "        print('error')\n";
    std::string input;
    for (const auto& c : cp932Cases()) input += hex(c.bytes) + "\n";
    testsupport::RunOptions o;
    o.input = input;
    auto r = testsupport::run({"python3", "-c", script}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::string cur;
    for (char ch : r.out) {
        if (ch == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    ASSERT_EQ(lines.size(), cp932Cases().size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& c = cp932Cases()[i];
        SCOPED_TRACE(hex(c.bytes));
        if (c.pythonLenient) continue;
        EXPECT_EQ(lines[i], c.valid ? hex(c.utf8) : "error");
    }
}

TEST(Cp932, RefusesWhatItCannotHoldAndReportsWhere) {
    std::size_t at = 99;
    EXPECT_FALSE(text::encodeCp932("ab\xE2\x82\xAC", &at));  // € is not in CP932
    EXPECT_EQ(at, 2u);
    EXPECT_FALSE(text::encodeCp932("\xF0\x9F\x98\x80"));     // emoji
    EXPECT_FALSE(text::encodeCp932("a\xff"));                // not UTF-8
    at = 99;
    EXPECT_FALSE(text::decodeCp932("ok\x82\xa0\x80", &at));
    EXPECT_EQ(at, 4u);
    auto empty = text::decodeCp932("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(Cp932, LongInputCrossesBufferBoundaries) {
    std::string bytes, utf8;
    for (int i = 0; i < 5000; ++i) {
        bytes += "\x88\x9f" "a";
        utf8 += "\xE4\xBA\x9C" "a";
    }
    EXPECT_EQ(text::decodeCp932(bytes), utf8);
    EXPECT_EQ(text::encodeCp932(utf8), bytes);
}

struct Utf16Case {
    std::string s;
    std::size_t length;
};

TEST(Utf16, LengthsCountUtf16Units) {
    const Utf16Case cases[] = {
        {"", 0}, {"abc", 3}, {"申告", 2}, {"\xF0\x9F\x98\x80", 2}, {"a\xF0\xA0\xAE\xB7" "b", 4}, {"ｱ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(text::utf16Length(c.s), c.length);
    }
}

TEST(Utf16, SubstringsNeverSplitASurrogatePair) {
    const std::string s = "a\xF0\x9F\x98\x80" "b申";  // a, 😀 (2 units), b, 申
    struct Case {
        std::size_t loc, len;
        std::optional<std::string> expected;
    } cases[] = {
        {0, 1, "a"},
        {1, 2, "\xF0\x9F\x98\x80"},
        {1, 1, "\xF0\x9F\x98\x80"},          // end inside the pair widens
        {2, 1, "\xF0\x9F\x98\x80"},          // start inside the pair widens
        {2, 2, "\xF0\x9F\x98\x80" "b"},
        {3, 2, "b申"},
        {5, 0, ""},
        {4, 1, "申"},
        {4, 2, std::nullopt},                // past the end
        {6, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.loc) + "," + std::to_string(c.len));
        EXPECT_EQ(text::utf16Substring(s, c.loc, c.len), c.expected);
    }
}

TEST(Utf16, ConversionRefusesInvalidInput) {
    EXPECT_FALSE(text::toUtf16("\xC0\x80"));            // overlong
    EXPECT_FALSE(text::toUtf16("\xED\xA0\x80"));        // encoded surrogate
    EXPECT_FALSE(text::toUtf16("\xE4\xBA"));            // cut off
    EXPECT_FALSE(text::fromUtf16(std::u16string(1, char16_t(0xD800))));
    EXPECT_EQ(text::fromUtf16(u"申\U0001F600"), "申\xF0\x9F\x98\x80");
    EXPECT_TRUE(text::isValidUtf8("申告 ①"));
    EXPECT_FALSE(text::isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Trim, PlatformSets) {
    const std::string ideographicSpace = "\xE3\x80\x80";
    const std::string nbsp = "\xC2\xA0";
    EXPECT_EQ(text::trimWhitespace(" \t" + ideographicSpace + "申告 " + nbsp), "申告");
    EXPECT_EQ(text::trimWhitespace("\n申告\n"), "\n申告\n");
    EXPECT_EQ(text::trimWhitespaceAndNewlines("\r\n " + ideographicSpace + "a b\xE2\x80\xA8"), "a b");
    EXPECT_EQ(text::trimWhitespaceAndNewlines(ideographicSpace + ideographicSpace), "");
    EXPECT_EQ(text::trimWhitespaceAndNewlines(""), "");
    // Ends mixing ASCII and longer characters, and bytes that are no character (kept).
    EXPECT_EQ(text::trimWhitespaceAndNewlines("a" + ideographicSpace + " \n"), "a");
    EXPECT_EQ(text::trimWhitespaceAndNewlines("a " + ideographicSpace + "b \r\n"), "a " + ideographicSpace + "b");
    EXPECT_EQ(text::trimWhitespace(" x\xFF  "), "x\xFF");
    EXPECT_EQ(text::trimWhitespace(" \xE3\x80 "), "\xE3\x80");
    EXPECT_EQ(text::trimWhitespace("\xE3\x80" + ideographicSpace + " "), "\xE3\x80");
    EXPECT_EQ(text::trimWhitespace(std::string(100000, 'a') + " "), std::string(100000, 'a'));
}

TEST(Replace, EveryOccurrenceLeftToRight) {
    const struct {
        std::string text, target, replacement, expected;
    } cases[] = {
        {"a b c", " ", "%20", "a%20b%20c"},
        {"%20%20", "%20", "+", "++"},
        {"aaaa", "aa", "a", "aa"},  // not overlapping, not re-scanned
        {"abc", "x", "y", "abc"},
        {"", "x", "y", ""},
        {"abc", "", "y", "abc"},
        {"\xC2\xA5" "100\xC2\xA5", "\xC2\xA5", "\\", "\\100\\"},
        {"<BR/>x<BR/>", "<BR/>", "MAC_APP_PARSE_BR", "MAC_APP_PARSE_BRxMAC_APP_PARSE_BR"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::replacingOccurrences(c.text, c.target, c.replacement), c.expected) << c.text;
}

TEST(EscapedForLine, ControlsBadBytesAndBackslashEscapedOtherTextKept) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"--x\nsecond", "--x\\nsecond"},
        {"a\tb\rc\x7f\x1b[2J", "a\\tb\\rc\\x7f\\x1b[2J"},
        {"back\\slash", "back\\\\slash"},
        {"申告 ü", "申告 ü"},
        {"x\xc2\x9by", "x\\xc2\\x9by"},              // C1 control
        {"\xff\xe3\x81", "\\xff\\xe3\\x81"},        // not UTF-8, cut short
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // a surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four bytes kept
    };
    for (const auto& c : cases) EXPECT_EQ(text::escapedForLine(c.text), c.expected) << c.expected;
}

}  // namespace
