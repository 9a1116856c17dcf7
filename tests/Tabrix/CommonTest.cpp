// The CSV library's common functions, its report header table and its members of the platform
// utilities. Number texts are compared with Python's formatting, also under a comma-decimal locale.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CLCHSCsvCommon.h"
#include "CLCMacOSNative.h"
#include "CommaDecimalLocale.h"
#include "Process.h"
#include "TempDir.h"

using namespace tabrix;

namespace {

// The values sit near formatting edges: halves, round-offs near the seventh decimal, integers past
// 2^53, big exponents and the double extremes; 9007199254740993.0 cannot be held exactly and
// becomes 2^53 before either side sees it.
const std::vector<double> kNumbers = {
    0,        1234.5,   12,          -12,          0.1,       0.125,    1e-7,   5e-7,  4.9999999e-7, 1.0000005,
    2.5e-6,   -0.0000001, 123456789.123456789, 1e15, 9007199254740993.0, 1e22, -1e22, 0.3333333333, 2.0 / 3.0,
    99.9999995, 100,   1.5,         DBL_MAX,      -DBL_MIN,
};

std::vector<std::string> pythonDecimals(const testsupport::TempDir& dir) {
    std::string lines;
    for (double v : kNumbers) {
        char buf[64];
        // %a writes the exact bits as a hex float, so the script gets each double without a
        // decimal rounding on the way.
        std::snprintf(buf, sizeof buf, "%a\n", v);
        lines += buf;
    }
    testsupport::writeFile(dir.path() / "numbers.txt", lines);
    auto run = testsupport::run(
        {"python3", std::string(NORVO_FIXTURES_DIR) + "/Tabrix/tabrix_reference.py", "decimal", dir.file("numbers.txt")});
    // EXPECT rather than ASSERT because a function that returns a value cannot use ASSERT; a
    // failed run leaves the vector short, and the caller's size check then stops the test.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> out;
    std::istringstream in(run.out);
    // Yields one entry per output line in kNumbers order; a trailing newline adds no empty entry.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(CsvCommon, DecimalToStringAsPythonFormatsIt) {
    testsupport::TempDir dir;
    auto expected = pythonDecimals(dir);
    // Stops here so that expected[i] below stays in range.
    ASSERT_EQ(expected.size(), kNumbers.size());
    for (std::size_t i = 0; i < kNumbers.size(); ++i) {
        EXPECT_EQ(CLCHSCsvCommon::DecimalToString(kNumbers[i]), expected[i]) << kNumbers[i];
    }
    // These literal checks fix two plain answers that do not depend on the script.
    EXPECT_EQ(CLCHSCsvCommon::DecimalToString(1234.5), "1234.5");
    EXPECT_EQ(CLCHSCsvCommon::DecimalToString(12.0), "12");
}

TEST(CsvCommon, DecimalToStringIgnoresACommaDecimalLocale) {
    testsupport::CommaDecimalLocale german;
    // Skips when this machine cannot provide a comma-decimal locale.
    if (!german.built()) GTEST_SKIP() << german.why();
    testsupport::TempDir dir;
    // The reference is taken before the locale is entered, so only the library calls below run
    // under it.
    auto expected = pythonDecimals(dir);
    ASSERT_TRUE(german.enter()) << german.why();
    for (std::size_t i = 0; i < kNumbers.size(); ++i) {
        EXPECT_EQ(CLCHSCsvCommon::DecimalToString(kNumbers[i]), expected[i]) << kNumbers[i];
    }
}

TEST(CsvCommon, SpecialEncodingEscapesTheFiveCharacters) {
    // Each of the five characters becomes its XML entity; an existing entity is escaped again, and
    // non-ASCII text, tabs and newlines pass unchanged.
    EXPECT_EQ(CLCHSCsvCommon::SpecialEncoding("a&b<c>d'e\"f"), "a&amp;b&lt;c&gt;d&apos;e&quot;f");
    EXPECT_EQ(CLCHSCsvCommon::SpecialEncoding("&amp;"), "&amp;amp;");
    EXPECT_EQ(CLCHSCsvCommon::SpecialEncoding("税務署\t\n"), "税務署\t\n");
    EXPECT_EQ(CLCHSCsvCommon::SpecialEncoding(""), "");
}

// Read as the C library reads a decimal integer: one sign, then digits; overflow saturates.
TEST(CsvCommon, LeadingLongAsStrtolReadsIt) {
    // strtol itself is the oracle: leading whitespace is skipped, only one sign is read, "0x1A"
    // reads as 0 in base 10, and the two twenty-digit texts clamp to LONG_MAX and LONG_MIN.
    const char* cases[] = {"12",    "-7",   "+7",  " \t12kg", "",     "-",     "+",  "--5",
                           "+-5",   "-+5",  "- 5", "x12",      "0x1A", "007",   "-0", "9223372036854775807",
                           "99999999999999999999", "-99999999999999999999"};
    for (const char* text : cases) {
        EXPECT_EQ(CLCHSCsvCommon::LeadingLong(text), std::strtol(text, nullptr, 10)) << "[" << text << "]";
    }
}

TEST(CsvCommon, CharactersAndUtf8Cuts) {
    const struct {
        const char* text;
        std::size_t start, length;
        const char* expected;
    } characters[] = {
        {"平成31/04/30", 0, 2, "平成"}, {"平成31/04/30", 4, std::string::npos, "/04/30"},
        {"平成31", 4, 2, ""},           {"平成31", 9, 1, ""},
        {"a\xF0\x9F\x98\x80" "b", 1, 1, "\xF0\x9F\x98\x80"}, {"", 0, 3, ""},
    };
    // Start and length count characters, not bytes: "平成31" is 8 bytes but 4 characters, so start 4
    // or 9 gives an empty string, and the 4-byte emoji counts as one.
    for (const auto& c : characters) {
        EXPECT_EQ(CLCHSCsvCommon::Characters(c.text, c.start, c.length), c.expected) << c.text << " " << c.start;
    }
    const struct {
        const char* text;
        std::size_t limit;
        const char* expected;
    } cuts[] = {
        {"あいう", 9, "あいう"}, {"あいう", 100, "あいう"}, {"あいう", 8, "あい"}, {"あいう", 4, "あ"},
        {"あいう", 2, ""},        {"ab", 1, "a"},          {"\xF0\x9F\x98\x80", 3, ""}, {"", 0, ""},
    };
    // The limit counts bytes, and the cut backs off to a whole character: "あいう" is 9 bytes, so
    // limit 8 keeps the 6 bytes of "あい" and limit 2 keeps nothing.
    for (const auto& c : cuts) EXPECT_EQ(CLCHSCsvCommon::CutUtf8(c.text, c.limit), c.expected) << c.text << " " << c.limit;
}

TEST(CsvCommon, ResourcePathsByIdAndTrimming) {
    std::string define = CLCHSCsvCommon::LoadResoucePath(202, "XML_DAT");
    std::string offices = CLCHSCsvCommon::LoadResoucePath(203, "XML_DAT");
    EXPECT_NE(define.find("Tabrix.resources/CLHSCsvDefine.xml"), std::string::npos) << define;
    EXPECT_NE(offices.find("Tabrix.resources/TaxOffices.xml"), std::string::npos) << offices;
    // Id 201 gives an empty path under this type, unlike 202 and 203.
    EXPECT_EQ(CLCHSCsvCommon::LoadResoucePath(201, "XML_DAT"), "");
    // The ideographic space U+3000 is trimmed like ASCII whitespace, while the inner space stays.
    EXPECT_EQ(CLCHSCsvCommon::StringTrim("\u3000 a b\t\r\n"), "a b");
    // Only the length is checked, since the text depends on the clock.
    EXPECT_EQ(CLCHSCsvCommon::Now("yyyy").size(), 4u);
}

TEST(ReportHeaderTable, RowsAndLookups) {
    struct Case {
        const char* code;
        const char* report;
    } cases[] = {{"315", "HSZ062"}, {"375", "HSZ062"}, {"316", "HSZ441"}, {"313", "HSZ581"}, {"322", "HSZ592"},
                 {"376", "HSZ592"}, {"314", "HSZ601"}, {"309", "HSZ610"}, {"310", nullptr}, {"", nullptr}};
    for (const auto& c : cases) {
        const CLCHSRepOder* row = FindRepOderByCode(c.code);
        // Codes without a report, "310" and the empty code, must find no row.
        if (!c.report) {
            EXPECT_EQ(row, nullptr) << c.code;
            continue;
        }
        ASSERT_NE(row, nullptr) << c.code;
        EXPECT_STREQ(row->reportId, c.report);
        EXPECT_TRUE(row->numberFormat);
    }
    // Indexing pins the table's order as well as its lookups.
    EXPECT_STREQ(CLCHSRepOderTable[0].dataIdCode, "315");
    EXPECT_STREQ(CLCHSRepOderTable[8].reportId, "");
}

// The emoji takes two positions here, as UTF-16 units would; a start at or past the end (10 or 20
// of 10) returns the whole text, and a length running over the end is clamped ("0").
TEST(TabrixNative, SubStringWithCharacterLength) {
    struct Case {
        std::string text;
        unsigned long start, length;
        std::string expected;
    } cases[] = {
        {"平成31/04/30", 0, 2, "平成"},
        {"平成31/04/30", 2, 2, "31"},
        {"平成31/04/30", 20, 2, "平成31/04/30"},
        {"平成31/04/30", 10, 2, "平成31/04/30"},
        {"平成31/04/30", 9, 5, "0"},
        {"平成31/04/30", 4, 0, ""},
        {"a\xF0\x9F\x98\x80" "b", 1, 2, "\xF0\x9F\x98\x80"},
        {"a\xF0\x9F\x98\x80" "b", 3, 1, "b"},
        {"", 0, 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLCMacOSNative::subStringWithCharacterLength(c.text, c.start, c.length), c.expected)
            << c.text << " " << c.start << " " << c.length;
    }
}

TEST(TabrixNative, IsAllMultiByteString) {
    struct Case {
        std::string text;
        bool all;
    } cases[] = {{"全角カナ", true}, {"全角 カナ", false}, {"", true}, {"ｶﾅ", true}, {"Ａ１", true}, {"a", false},
                 {"全角\n", false}};
    // Half-width katakana and full-width letters count as multibyte; one ASCII space, letter or
    // newline makes the answer false, and an empty text gives true.
    for (const auto& c : cases) EXPECT_EQ(CLCMacOSNative::isAllMultiByteString(c.text), c.all) << c.text;
}

TEST(TabrixNative, PathFileIsWrite) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path() / "w.csv", "x");
    testsupport::writeFile(dir.path() / "r.csv", "x");
    ::chmod(dir.file("r.csv").c_str(), 0444);
    EXPECT_TRUE(CLCMacOSNative::pathFileIsWrite(dir.file("w.csv").c_str()));
    EXPECT_FALSE(CLCMacOSNative::pathFileIsWrite(dir.file("missing.csv").c_str()));
    // A null path gives false rather than failing.
    EXPECT_FALSE(CLCMacOSNative::pathFileIsWrite(nullptr));
    // Root passes permission bits, so the read-only case is checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(CLCMacOSNative::pathFileIsWrite(dir.file("r.csv").c_str()));
    }
}
