// The signer's Shift_JIS handler against Java's own reading of Shift_JIS, called as libxml2 calls it.
#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Process.h"
#include "ShiftJisEncoding.h"
#include "EncodingTestSupport.h"

namespace {

// Java's reading of every sequence of one or two bytes that reads as one character.
const std::map<std::string, char32_t>& javaTable() {
    // The table is built once, on the first call, and shared by every test. It runs the Java
    // program with a 110-second limit. Each line of its output is a hex byte string and a hex code
    // point.
    static const std::map<std::string, char32_t> table = [] {
        testsupport::RunOptions options;
        options.timeout = std::chrono::seconds(110);
        const auto r = testsupport::run({JAVA_PROGRAM, "-cp", CHARSET_TABLE_JAR, "CharsetTable", "Shift_JIS"}, options);
        // EXPECT rather than ASSERT because this runs inside a lambda that returns a value. A
        // failed run leaves the table empty or partial, which the tests' own ASSERTs then catch.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::map<std::string, char32_t> t;
        std::istringstream in(r.out);
        // Reads whitespace-separated pairs until the stream runs out or a token fails to read.
        for (std::string hex, cp; in >> hex >> cp;) {
            std::string bytes;
            // Two hex digits make one byte, so "815C" gives 0x81 0x5C. A trailing odd digit is
            // ignored.
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            // A byte string listed twice keeps its last code point.
            t[bytes] = static_cast<char32_t>(std::stoul(cp, nullptr, 16));
        }
        return t;
    }();
    return table;
}

using sigrune_test::hex;
using sigrune_test::utf8;

// `result` is what the conversion returned, `out` is the bytes it wrote, and `consumed` is how
// many input bytes it took.
struct Converted {
    int result;
    std::string out;
    std::size_t consumed;
    // Success needs a non-negative result and the whole input taken. A stop partway, or a negative
    // result, counts as not done.
    bool done(const std::string& in) const { return result >= 0 && consumed == in.size(); }
};

using Conversion = int (*)(unsigned char*, int*, const unsigned char*, int*);

// One call of `convert` over `in` into exactly `room` bytes (AddressSanitizer sees a write past them).
Converted call(Conversion convert, const std::string& in, int room = 4096) {
    std::vector<unsigned char> out(static_cast<std::size_t>(room));
    // The input is also copied into a buffer of exactly its size, so a read past its end falls
    // outside the allocation as well.
    std::vector<unsigned char> input(in.begin(), in.end());
    // These follow libxml2's convention: going in, they hold the room available; coming out, they
    // hold the bytes written and the bytes consumed.
    int outlen = room, inlen = static_cast<int>(in.size());
    const int result = convert(out.data(), &outlen, input.data(), &inlen);
    return {result, std::string(out.begin(), out.begin() + outlen), static_cast<std::size_t>(inlen)};
}

Converted readShiftJis(const std::string& in, int room = 4096) { return call(sigrune::shiftJisToUtf8, in, room); }
Converted writeShiftJis(const std::string& text, int room = 4096) { return call(sigrune::utf8ToShiftJis, text, room); }

// Bytes of every kind: ASCII with 0x5C and 0x7E, kanji and kana whose second byte is 0x5C or
// 0x7E (申 ソ 表 ミ), half-width kana, and the JIS forms that Windows-31J reads otherwise
// (wave dash, em dash, fullwidth reverse solidus, double vertical line, minus, cent sign).
const std::string kMixed =
    "a~\\\x90\x5c\x83\x5c\x95\x5c\x83\x7e\xb1\xb6\xde\x81\x60\x81\x5c\x81\x5f\x81\x61\x81\x7c\x81\x91z";

TEST(ShiftJisHandler, ReadsEveryByteSequenceAsJava) {
    const auto& java = javaTable();
    // Checks that the table holds the single byte 0x5C before comparing anything, so a failed or
    // empty Java run stops here.
    ASSERT_EQ(java.count("\x5c"), 1u);
    std::vector<std::string> wrong;
    auto check = [&](const std::string& bytes) {
        const Converted c = readShiftJis(bytes);
        const auto it = java.find(bytes);
        // Where Java reads the bytes as a character, the handler must take them all and give that
        // character's UTF-8. Where Java does not, the handler must not finish. For example, a lone
        // 0x81 must be left unconsumed or refused.
        if (it != java.end() ? !c.done(bytes) || c.out != utf8(it->second) : c.done(bytes))
            wrong.push_back(hex(bytes) + " read as " + (c.done(bytes) ? hex(c.out) : "nothing"));
    };
    std::set<int> singles;
    for (int b = 0; b < 256; ++b) {
        check(std::string(1, static_cast<char>(b)));
        if (java.count(std::string(1, static_cast<char>(b)))) singles.insert(b);
    }
    // Pairs are tried only after lead bytes that are not characters by themselves. After 0x41,
    // say, the two bytes would read as two characters.
    for (int lead = 0; lead < 256; ++lead) {
        if (singles.count(lead)) continue;
        for (int trail = 0; trail < 256; ++trail) check({static_cast<char>(lead), static_cast<char>(trail)});
    }
    // gtest evaluates the streamed message only on failure, so front() is reached only when
    // `wrong` has entries.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " sequences, the first: " << wrong.front();
}

TEST(ShiftJisHandler, WritesEveryCharacterAsTheBytesItWasReadFrom) {
    const auto& java = javaTable();
    ASSERT_FALSE(java.empty());
    std::vector<std::string> wrong;
    // Every character Java reads must write back as exactly the bytes it was read from.
    for (const auto& [bytes, character] : java) {
        const std::string text = utf8(character);
        const Converted c = writeShiftJis(text);
        if (!c.done(text) || c.out != bytes) wrong.push_back(hex(text) + " written as " + hex(c.out));
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " characters, the first: " << wrong.front();
}

// libxml2 writes a character the output refuses as a character reference.
TEST(ShiftJisHandler, StopsBeforeACharacterThatNoBytesReadBackAs) {
    const struct Case {
        const char* name;
        char32_t character;
    } cases[] = {
        {"yen sign, which iconv writes as 0x5C", 0xA5},
        {"overline, which iconv writes as 0x7E", 0x203E},
        {"horizontal bar, which iconv writes as 0x815C", 0x2015},
        {"fullwidth cent sign, which iconv writes as 0x8191", 0xFFE0},
        {"tag letter, which iconv drops", 0xE0041},
        {"fullwidth tilde", 0xFF5E},
        {"outside the Basic Multilingual Plane", 0x1F600},
    };
    // These are five UTF-8 bytes: 'a', three for 申, then '~'. The expected output is a, 0x90 0x5C,
    // ~.
    const std::string before = "a\xe7\x94\xb3~";  // a申~
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ソ follows the refused character, to show that writing stops there rather than skipping
        // it.
        const Converted w = writeShiftJis(before + utf8(c.character) + "\xe3\x82\xbd");
        EXPECT_EQ(w.result, -2);
        EXPECT_EQ(w.consumed, before.size());
        EXPECT_EQ(w.out, "a\x90\x5c~");
    }
}

TEST(ShiftJisHandler, InvalidBytesStopTheReading) {
    const struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"0x80", "\x80"},
        {"0xA0", "\xa0"},
        {"0xFD", "\xfd"},
        {"first byte before a space", "\x81\x20"},
        {"first byte before 0x7F", "\x81\x7f"},
        {"NEC special character (Windows-31J)", "\x87\x40"},
        {"user-defined character", "\xf0\x40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the handler's fault flags so that shiftJisInvalidSeen reflects only this read.
        sigrune::resetShiftJisFaults();
        const Converted r = readShiftJis("ab" + c.bytes + "cd");
        EXPECT_EQ(r.result, -2);
        // Only "ab" is taken; the invalid bytes begin at offset 2.
        EXPECT_EQ(r.consumed, 2u);
        EXPECT_EQ(r.out, "ab");
        EXPECT_TRUE(sigrune::shiftJisInvalidSeen());
    }
}

// libxml2 hands the input over in pieces, and a piece may end inside a character: the rest of
// it comes first in the next piece.
TEST(ShiftJisHandler, ReadsAndWritesAcrossPieces) {
    const Converted whole = readShiftJis(kMixed);
    ASSERT_TRUE(whole.done(kMixed));
    // Splits run from 0 to the full length, so they include an empty first piece and the whole
    // text.
    for (std::size_t split = 0; split <= kMixed.size(); ++split) {
        SCOPED_TRACE(split);
        sigrune::resetShiftJisFaults();
        const std::string first = kMixed.substr(0, split);
        const Converted a = readShiftJis(first);
        ASSERT_GE(a.result, 0);
        // The flag must be set exactly when bytes were left over. Splitting right after 申's 0x90,
        // for example, leaves that one byte unconsumed.
        EXPECT_EQ(sigrune::shiftJisEndedInsideCharacter(), a.consumed < first.size());
        // The unconsumed tail is put in front of the next piece, as libxml2 does.
        const std::string rest = first.substr(a.consumed) + kMixed.substr(split);
        const Converted b = readShiftJis(rest);
        EXPECT_TRUE(b.done(rest));
        EXPECT_EQ(a.out + b.out, whole.out);
        EXPECT_FALSE(sigrune::shiftJisEndedInsideCharacter());
        EXPECT_FALSE(sigrune::shiftJisInvalidSeen());
    }
    const std::string text = whole.out;
    for (std::size_t split = 0; split <= text.size(); ++split) {
        SCOPED_TRACE(split);
        const std::string first = text.substr(0, split);
        const Converted a = writeShiftJis(first);
        ASSERT_GE(a.result, 0);
        const std::string rest = first.substr(a.consumed) + text.substr(split);
        const Converted b = writeShiftJis(rest);
        EXPECT_TRUE(b.done(rest));
        EXPECT_EQ(a.out + b.out, kMixed);
    }
}

TEST(ShiftJisHandler, WritesNoMoreThanTheRoomItIsGiven) {
    // This is the UTF-8 reading of kMixed, used as the writer's input and the reader's expected
    // output.
    const std::string text = readShiftJis(kMixed).out;
    // A character takes up to three bytes read and two written.
    const struct Case {
        const char* name;
        Conversion convert;
        std::string in, out;
        // This is the least room that fits one character: three UTF-8 bytes when reading, two
        // Shift_JIS bytes when writing.
        int smallestRoom;
    } cases[] = {
        {"reading", sigrune::shiftJisToUtf8, kMixed, text, 3},
        {"writing", sigrune::utf8ToShiftJis, text, kMixed, 2},
    };
    for (const Case& c : cases) {
        // Rooms run from the smallest up to 7 bytes, so pieces end at every offset within
        // characters.
        for (int room = c.smallestRoom; room < 8; ++room) {
            SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(room) + " bytes");
            std::string in = c.in, out;
            while (!in.empty()) {
                const Converted step = call(c.convert, in, room);
                ASSERT_GE(step.result, 0);
                // Each call must take some input, or the loop would never end. This also shows the
                // room is never too small for the next character.
                ASSERT_GT(step.consumed, 0u);
                out += step.out;
                in.erase(0, step.consumed);
            }
            EXPECT_EQ(out, c.out);
        }
    }
}

// Every thread converts with its own iconv descriptors.
TEST(ShiftJisHandler, ThreadsConvertSideBySide) {
    const std::string text = readShiftJis(kMixed).out;
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so no counter is shared.
    std::vector<int> failures(4, 0);
    for (int& failed : failures) {
        threads.emplace_back([&text, &failed] {
            for (int i = 0; i < 500; ++i) {
                if (readShiftJis(kMixed).out != text || writeShiftJis(text).out != kMixed) ++failed;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Comparing whole vectors shows each thread's failure count when the test fails.
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Found under every name glibc's iconv takes for SJIS, in any case, and under no other name;
// again after xmlCleanupParser dropped every registered handler.
TEST(ShiftJisHandler, LibxmlFindsItUnderTheNamesOfShiftJisOnly) {
    const char* shiftJis[] = {"Shift_JIS", "shift_jis", "SHIFT-JIS", "Shift-Jis", "SJIS",
                              "sjis",      "MS_KANJI",  "Ms_Kanji",  "csShiftJIS", "CSSHIFTJIS"};
    const char* others[] = {"CP932",  "MS932",        "SJIS-OPEN", "SJIS-WIN", "Shift_JISX0213",
                            "EUC-JP", "ISO-2022-JP", "UTF-8",     "x-sjis",   "Shift_JIS2"};
    auto isOurs = [](const char* name) {
        xmlCharEncodingHandlerPtr found = xmlFindCharEncodingHandler(name);
        // The handler is recognised as ours by its input function.
        const bool ours = found && found->input == sigrune::shiftJisToUtf8;
        // Closes the handler that the lookup returned.
        if (found) xmlCharEncCloseFunc(found);
        return ours;
    };
    for (bool cleanedUp : {false, true}) {
        SCOPED_TRACE(cleanedUp ? "after xmlCleanupParser" : "first registration");
        // The second round drops every handler, then initialises and registers again, to check
        // that registering works a second time.
        if (cleanedUp) xmlCleanupParser();
        xmlInitParser();
        ASSERT_TRUE(sigrune::registerShiftJisHandler());
        for (const char* name : shiftJis) {
            EXPECT_TRUE(isOurs(name)) << name;
            // The name test must agree with libxml2's lookup for every name, both the accepted and
            // the rejected ones.
            EXPECT_TRUE(sigrune::isShiftJisName(name)) << name;
        }
        for (const char* name : others) {
            EXPECT_FALSE(isOurs(name)) << name;
            EXPECT_FALSE(sigrune::isShiftJisName(name)) << name;
        }
    }
}

}  // namespace
