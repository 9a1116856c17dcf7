#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TreeMapDeserializer.h"

using torvane::TreeMapDeserializer;

namespace {

std::string hexOf(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15], ' '};
    return out;
}

// A byte array of a reply read as text: copied when it is well-formed UTF-8.
std::optional<std::string> readText(const std::string& s) {
    TreeMapDeserializer::Reply reply(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return TreeMapDeserializer::getShomeiDataParameter(reply, 0, s.size());
}

// The well-formed byte sequences as the Unicode standard's table lists them: the range of the
// first byte, the range of the second, and the length; later bytes are 80..BF.
bool wellFormed(const std::string& s) {
    static const struct {
        unsigned char lo, hi, secondLo, secondHi;
        std::size_t length;
    } rows[] = {{0x00, 0x7F, 0, 0, 1},          {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
                {0xE1, 0xEC, 0x80, 0xBF, 3},    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
                {0xF0, 0xF0, 0x90, 0xBF, 4},    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    for (std::size_t i = 0; i < s.size();) {
        const auto row = std::find_if(std::begin(rows), std::end(rows),
                                      [&](const auto& r) { return byte(i) >= r.lo && byte(i) <= r.hi; });
        if (row == std::end(rows) || s.size() - i < row->length) return false;
        for (std::size_t k = 1; k < row->length; ++k) {
            const unsigned char lo = k == 1 ? row->secondLo : 0x80, hi = k == 1 ? row->secondHi : 0xBF;
            if (byte(i + k) < lo || byte(i + k) > hi) return false;
        }
        i += row->length;
    }
    return true;
}

// The reader copies exactly the texts the table calls well-formed.
::testing::AssertionResult sameVerdict(const std::string& s) {
    bool valid = wellFormed(s);
    auto copy = readText(s);
    if (copy.has_value() != valid) {
        return ::testing::AssertionFailure() << (valid ? "refused " : "accepted ") << hexOf(s);
    }
    if (copy && *copy != s) return ::testing::AssertionFailure() << "copied wrongly " << hexOf(s);
    return ::testing::AssertionSuccess();
}

const std::string kCjk = "申告";  // two 3-byte characters

}  // namespace

TEST(Utf8Copy, Sequences) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII", "<a>1</a>", true},
        {"NUL byte", std::string("a\0b", 3), true},
        {"2-byte lowest", "\xC2\x80", true},
        {"2-byte highest", "\xDF\xBF", true},
        {"Java's encoded NUL", "\xC0\x80", false},
        {"overlong 2-byte", "\xC1\xBF", false},
        {"3-byte lowest", "\xE0\xA0\x80", true},
        {"overlong 3-byte", "\xE0\x9F\xBF", false},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"surrogate pair as two 3-byte forms", "\xED\xA1\x82\xED\xBE\xB7", false},
        {"after surrogates", "\xEE\x80\x80", true},
        {"3-byte highest", "\xEF\xBF\xBF", true},
        {"4-byte lowest", "\xF0\x90\x80\x80", true},
        {"overlong 4-byte", "\xF0\x8F\xBF\xBF", false},
        {"4-byte highest", "\xF4\x8F\xBF\xBF", true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"FF", "\xFF", false},
        {"lone continuation", "a\x80", false},
        {"continuation after a whole character", "\xC2\x80\x80", false},
        {"5th byte of a 4-byte form", "\xF0\x90\x80\x80\x80", false},
        {"2-byte cut", "\xC2", false},
        {"3-byte cut after 2", "\xE3\x81", false},
        {"4-byte cut after 3", "\xF0\x90\x80", false},
        {"lead then ASCII", "\xE3\x41\x81", false},
        {"lead then lead", "\xE3\xE3\x81\x82", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wellFormed(c.bytes), c.valid) << c.name;
        auto copy = readText(c.bytes);
        ASSERT_EQ(copy.has_value(), c.valid) << c.name;
        if (copy) {
            EXPECT_EQ(*copy, c.bytes) << c.name;
        }
    }
}

// Each sequence at every offset across the eight-byte words in which the check passes over ASCII,
// in ASCII and in 3-byte text, alone at the end and cut short there.
TEST(Utf8Copy, SequencesAtEveryOffsetAndCutAtTheEnd) {
    const std::vector<std::string> pieces = {
        "\xC2\x80",         "\xDF\xBF",         "\xC0\x80",         "\xE0\xA0\x80",     "\xE0\x9F\xBF",
        "\xED\x9F\xBF",     "\xED\xA0\x80",     "\xEF\xBF\xBF",     "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",             "\x80",
        "\xBF\xBF",         "\xE3\x81\x82\x83",
    };
    for (const std::string& piece : pieces) {
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            for (const std::string& fill : {std::string("x"), kCjk}) {
                std::string before;
                while (before.size() + fill.size() <= offset) before += fill;
                before.resize(offset, 'y');
                std::string tail = fill == "x" ? std::string(20, 'z') : kCjk + kCjk + kCjk + "z";
                std::string label = hexOf(piece) + "at " + std::to_string(offset);
                ASSERT_TRUE(sameVerdict(before + piece + tail)) << label;
                ASSERT_TRUE(sameVerdict(before + piece)) << label + ", at the end";
                for (std::size_t cut = 1; cut < piece.size(); ++cut) {
                    ASSERT_TRUE(sameVerdict(before + piece.substr(0, cut))) << label + ", cut to " + std::to_string(cut);
                }
            }
        }
    }
}

// A valid text of ASCII runs and 3-byte characters crossing word edges, with one byte replaced at
// each position in turn.
TEST(Utf8Copy, ABadByteAtEachPosition) {
    std::string text;
    for (int i = 0; text.size() < 70; ++i) text += i % 3 == 0 ? std::string("<IT>") : kCjk;
    ASSERT_TRUE(sameVerdict(text)) << "unchanged";
    for (std::size_t k = 0; k < text.size(); ++k) {
        for (unsigned char bad : {0x80, 0xBF, 0xC0, 0xE3, 0xF8, 0xFF, 0x41}) {
            std::string s = text;
            s[k] = static_cast<char>(bad);
            ASSERT_TRUE(sameVerdict(s)) << hexOf(std::string(1, static_cast<char>(bad))) + "at " + std::to_string(k);
            ASSERT_TRUE(sameVerdict(s.substr(0, k + 1))) << hexOf(std::string(1, static_cast<char>(bad))) + "ending at " + std::to_string(k);
        }
    }
}

// Every lead and second byte with varied third and fourth bytes, within one word and across an
// edge between words.
TEST(Utf8Copy, EveryTwoBytePrefix) {
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int second = 0; second <= 0xFF; ++second) {
            for (unsigned char third : {0x41, 0x80, 0xBF, 0xC0}) {
                for (unsigned char fourth : {0x41, 0x80, 0xBF}) {
                    std::string seq = {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                                       static_cast<char>(fourth)};
                    for (std::size_t offset : {0, 5, 6, 7, 13}) {
                        std::string s = std::string(offset, 'a') + seq + "bc";
                        ASSERT_TRUE(sameVerdict(s)) << "at " << offset;
                    }
                }
            }
        }
    }
}

TEST(Utf8Copy, LongTextsCopiedWhole) {
    std::string text;
    while (text.size() < 100000) text += "<NAME>申告 太郎</NAME>\n";
    auto copy = readText(text);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, text);
    // Faults far in.
    EXPECT_FALSE(readText(text + "\xE3\x81"));
    text[text.size() - 7] = '\xFF';
    EXPECT_FALSE(readText(text));
}
