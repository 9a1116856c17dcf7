// The rules: each rule's test on values (from the edge cases of the rules and the numbers no C
// library parse may let through), what a finding records, conditions, and dates against ICU's
// Japanese calendar.
#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "CLCHSCsvTaxOffices.h"
#include "CLCHSCsvValidItem.h"
#include "CLCHSCsvValidRules.h"
#include "CLCValidResult.h"
#include "Process.h"
#include "TabrixTestFiles.h"

using namespace tabrix;

namespace {

// One table row: the rule's name, its value, min and max definition texts, the cell input, and the
// message id the rule should return.
struct RuleCase {
    const char* name;
    const char* value;
    const char* min;
    const char* max;
    std::optional<std::string> input;  // nullopt: missing
    int expected;                      // message id, 0 = pass
};

// Wraps CreateItem so each rule is deleted when it leaves scope; an unknown name gives an empty
// pointer. The defaults give an empty definition with no message override, placed at column 2.
std::unique_ptr<CLCHSCsvValidItem> make(const char* name, const char* value = "", const char* min = "",
                                        const char* max = "", CLCHSCsvMessage_t message = MSG_NONE, long column = 2) {
    return std::unique_ptr<CLCHSCsvValidItem>(CLCHSCsvValidItem::CreateItem(column, name, value, min, max, message, 0));
}

// Repeats c n times; for a multibyte c the byte length grows faster, so chars(30, "漢") is 30
// characters but 90 bytes, which "charlength" with max 30 still accepts.
std::string chars(int n, const char* c = "a") {
    std::string s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
}

// Findings and sums live in the CLCValidResult singleton, so it is destroyed before and after each
// test to keep one test's records out of another's MakeResult or GetSumTotal; the tax office table
// is destroyed too because one test loads it.
class Rules : public ::testing::Test {
protected:
    void SetUp() override { CLCValidResult::destroy(); }
    void TearDown() override {
        CLCValidResult::destroy();
        CLCHSCsvTaxOffices::destroy();
    }
};

}  // namespace

// Each row builds one rule from its name and value, min and max texts and feeds the input straight
// to _validate, so nothing is recorded in the results. The expected id is the message number the
// rule returns. For example, "length" with "5 10" accepts exactly 5 or 10 units, so the
// 7-character input gets 8. With only a max of 30, 31 characters fail. "𠀋" counts as 2, one per
// UTF-16 unit.
TEST_F(Rules, ValueRules) {
    const RuleCase cases[] = {
        {"exist", "", "", "", "x", 0},
        {"exist", "", "", "", "", 1},
        {"exist", "", "", "", std::nullopt, 1},
        {"empty", "", "", "", "", 0},
        {"empty", "", "", "", "x", 5},
        {"alnum", "", "", "", "aZ9 -", 0},
        {"alnum", "", "", "", "a_b", 6},
        {"alnum", "", "", "", "ａ", 6},
        // Integers only: what strtod would also take is refused.
        {"number", "", "", "", "12", 0},
        {"number", "", "", "", "-7", 0},
        {"number", "", "", "", "+7", 0},
        {"number", "", "", "", "", 0},
        {"number", "", "", "", "1.0", 4},
        {"number", "", "", "", "12a", 4},
        {"number", "", "", "", "0x1A", 4},
        {"number", "", "", "", "inf", 4},
        {"number", "", "", "", "nan", 4},
        {"number", "", "", "", "1e5", 4},
        {"number", "", "", "", "-", 4},
        {"number", "", "", "", " 12", 4},
        {"number", "", "", "", "１２", 4},
        {"numerical", "", "", "", "1.5", 0},
        {"numerical", "", "", "", "-.5", 0},
        {"numerical", "", "", "", "1e5", 0},
        {"numerical", "", "", "", "0x1A", 4},
        {"numerical", "", "", "", "inf", 4},
        {"numerical", "", "", "", "NAN", 4},
        {"numerical", "", "", "", "1e999", 4},
        {"numerical", "", "", "", "1.5x", 4},
        {"numerical", "", "", "", "1,5", 4},
        {"length", "5 10", "", "", "12345", 0},
        {"length", "5 10", "", "", "1234567890", 0},
        {"length", "5  10", "", "", "1234567890", 0},  // a run of blanks separates as one
        {"length", "5 10", "", "", "1234567", 8},
        {"length", "5", "", "", "あいうえお", 0},
        {"length", "", "", "30", chars(30), 0},
        {"length", "", "", "30", chars(31), 8},
        {"length", "2", "", "", "𠀋", 0},  // two UTF-16 units
        {"charlength", "", "", "30", chars(31), 7},
        {"charlength", "", "", "30", chars(30, "漢"), 0},
        {"charlength", "3", "", "30", "ab", 7},
        {"charnum", "3", "", "", "abc", 0},
        {"hankaku", "", "", "", "\uFF71", 0},
        {"hankaku", "", "", "", "abc", 0},
        {"hankaku", "", "", "", "\u00D7", 27},
        {"hankaku", "", "", "", "\u3042", 27},
        {"hankaku", "", "", "", "a\x01", 27},
        {"hankaku", "", "", "", "\x1B[0m", 27},
        {"hankaku", "", "", "", "a\tb", 0},
        {"multibyte", "", "", "", "あ", 0},
        {"multibyte", "", "", "", "", 0},
        {"multibyte", "", "", "", "あa", 43},
        {"multikana", "", "", "", "アイ\u3000ー", 0},
        {"multikana", "", "", "", "あ", 3},
        {"multikana", "", "", "", "\uFF71", 3},
        {"etxstring", "", "", "", "a\tb", 0},
        {"etxstring", "", "", "", "a\nb", 6},
        {"etxstring", "", "", "", "𠀋", 6},
        {"chardata", "0 1 -", "", "", "10-1", 0},
        {"chardata", "0 1 -", "", "", "12", 6},
        {"contain", "A B", "", "", "A", 0},
        {"contain", "A B", "", "", "C", 9},
        {"contain", "A B", "", "", "", 9},
        {"contain", "A B", "", "", std::nullopt, 9},
        {"except", "A B", "", "", "A", 43},
        {"except", "A B", "", "", "C", 0},
        {"extension", ".txt .csv", "", "", "a.b.csv", 0},
        {"extension", ".txt .csv", "", "", "a.TXT", 15},
        {"extension", ".txt .csv", "", "", "a", 15},
        {"extension", ".txt .csv", "", "", std::nullopt, 15},
        {"range", "", "1", "5", "3", 0},
        {"range", "", "1", "5", "6", 9},
        {"range", "", "1", "5", "", 9},
        {"range", "", "1", "5", std::nullopt, 9},
        {"range", "", "1", "5", "abc", 9},
        {"range", "", "1", "5", "inf", 9},
        {"range", "", "1", "5", " 5kg", 0},
        {"range", "else", "1", "5", "6", 0},
        {"range", "else", "1", "5", "3", 9},
        {"range", "", "1", "", "100", 0},
        {"range", "", "", "5", "-100", 0},
        {"range", "", "", "5", "5.5", 9},
        {"digit", "12.3", "", "", "123456789012.123", 0},
        {"digit", "12.3", "", "", "1234567890123", 9},
        {"digit", "12.3", "", "", "12.1234", 9},
        {"digit", "12.3", "", "", "-00000000000012", 0},
        {"digit", "12.3", "", "", "1,000", 10},
        {"digit", "", "", "", "1x", 10},
        {"digitequality", "1", "", "0", "0123", 0},
        {"digitequality", "1", "", "0", "1123", 10},
        {"digitequality", "1 3", "9", "", "119", 10},
        {"digitequality", "1 3", "9", "", "111", 0},
        {"digitequality", "5", "9", "", "111", 10},
        {"digitequality", "1", "9", "", std::nullopt, 0},
        {"existdate", "", "", "", "平成31/04/30", 0},
        {"existdate", "", "", "", "平成32/03/31", 0},
        {"existdate", "", "", "", "平成32/04/01", 12},
        {"existdate", "", "", "", "令和01/04/30", 12},
        {"existdate", "", "", "", "令和01/05/01", 0},
        {"existdate", "", "", "", "平成31/02/29", 12},
        {"existdate", "", "", "", "明治22/12/31", 12},
        {"existdate", "", "", "", "2019/05/01", 12},
        {"existdate", "", "", "", "", 12},
        {"existdate2", "nocheck", "", "", "令和01/02/30", 0},
        {"existdate2", "", "", "", "令和01/02/30", 12},
    };
    for (const auto& c : cases) {
        auto rule = make(c.name, c.value, c.min, c.max);
        // An unknown name yields an empty pointer; asserting stops the test here instead of
        // dereferencing it.
        ASSERT_TRUE(rule) << c.name;
        // A missing field is passed as a null pointer, distinct from an empty string, so rules
        // such as "contain" can be checked on both.
        int got = rule->_validate(c.input ? c.input->c_str() : nullptr);
        EXPECT_EQ(got, c.expected) << c.name << " [" << c.value << "|" << c.min << "|" << c.max << "] "
                                   << (c.input ? *c.input : "(missing)");
    }
}

// data.csv has content and empty.csv has none: a missing file or a directory gives 13, a zero-byte
// file 24. In "dir" mode only the folder holding the path must exist, so out.xtx need not.
TEST_F(Rules, PathAndTaxOfficeRules) {
    tabrix_test::Resources resources;
    testsupport::writeFile(resources.path() / "data.csv", "x");
    testsupport::writeFile(resources.path() / "empty.csv", "");
    const std::string dir = resources.path().string();
    // The tax office table must be loaded before a "taxoffice" rule runs; TearDown releases it.
    CLCHSCsvTaxOffices::instance()->Initialize();
    const RuleCase cases[] = {
        {"existpath", "file", "", "", dir + "/data.csv", 0},
        {"existpath", "file", "", "", dir + "/none.csv", 13},
        {"existpath", "file", "", "", dir + "/empty.csv", 24},
        {"existpath", "file", "", "", dir, 13},
        {"existpath", "file", "", "", "", 1},
        {"existpath", "dir", "", "", dir + "/out.xtx", 0},
        {"existpath", "dir", "", "", dir + "/none/out.xtx", 10},
        {"taxoffice", "", "", "", "01101", 0},
        {"taxoffice", "", "", "", "01000", 11},
        {"taxoffice", "", "", "", "", 11},
    };
    for (const auto& c : cases) {
        // Every row here has an input, so it is dereferenced without a check.
        auto rule = make(c.name, c.value);
        EXPECT_EQ(rule->_validate(c.input->c_str()), c.expected) << c.name << " " << *c.input;
    }
}

// CreateItem accepts each of these faulty definitions; the fault shows only when _validate runs
// and throws an int. Examples are a range whose min 5 exceeds its max 1, or a min that is not a
// number.
TEST_F(Rules, DefinitionErrorsThrow) {
    const RuleCase cases[] = {
        {"length", "", "", "", "1", 0},         // neither counts nor max
        {"charlength", "", "", "", "1", 0},
        {"contain", "", "", "", "1", 0},
        {"except", " ", "", "", "1", 0},
        {"extension", "", "", "", "a.txt", 0},
        {"chardata", "", "", "", "1", 0},
        {"existpath", "folder", "", "", "/", 0},
        {"range", "", "", "", "1", 0},
        {"range", "", "5", "1", "3", 0},
        {"range", "", "one", "5", "3", 0},
        {"sum", "", "", "", "1", 0},
        {"digitequality", "", "", "0", "1", 0},
        {"digitequality", "1", "", "", "1", 0},
        {"onward", "2019", "", "", "平成31/04/30", 0},
        {"rangedate", "", "20190101", "", "平成31/04/30", 0},
    };
    for (const auto& c : cases) {
        auto rule = make(c.name, c.value, c.min, c.max);
        ASSERT_TRUE(rule) << c.name;
        EXPECT_THROW(rule->_validate(c.input->c_str()), int) << c.name;
    }
}

// Names match case-sensitively, so "Exist" yields no item, as do an empty name and a null value
// text. Each of the 30 listed names builds an item from empty definition texts, even those whose
// empty definition throws once validated.
TEST_F(Rules, UnknownNamesAndMissingTexts) {
    EXPECT_EQ(CLCHSCsvValidItem::CreateItem(0, "Exist", "", "", "", MSG_NONE, 0), nullptr);
    EXPECT_EQ(CLCHSCsvValidItem::CreateItem(0, "", "", "", "", MSG_NONE, 0), nullptr);
    EXPECT_EQ(CLCHSCsvValidItem::CreateItem(0, "exist", nullptr, "", "", MSG_NONE, 0), nullptr);
    const char* names[] = {"alnum", "charlength", "charnum", "contain", "empty", "etxstring", "except", "exist",
                           "existdate", "existpath", "extension", "hankaku", "length", "multibyte", "multikana",
                           "number", "onward", "range", "rangebasedate", "rangedate", "taxoffice", "taxofficenm",
                           "sum", "digit", "eracomplete", "existdate2", "compdate2lt", "numerical",
                           "digitequality", "chardata"};
    for (const char* name : names) EXPECT_TRUE(make(name)) << name;
}

// Validate's first argument is the cell text, the next two are the row and column that a finding
// records. MakeResult writes each finding as a four-digit row, a five-digit column and the message
// code. A rule's own message replaces its default one.
TEST_F(Rules, FindingsWarningsAndConditions) {
    CLCValidResult* result = CLCValidResult::instance();
    // An error message stops (-1); a warning records and lets the check go on (0).
    EXPECT_EQ(make("exist", "", "", "", MSG_HE70010E)->Validate("", 5, 3), -1);
    EXPECT_EQ(make("exist", "", "", "", MSG_HE80001W)->Validate("", 6, 3), 0);
    // A value that passes records nothing, so row 7 is absent from the result below.
    EXPECT_EQ(make("exist")->Validate("x", 7, 3), 0);
    // The error column replaces the rule's own.
    auto moved = make("number");
    // The finding for row 8 is written at column 7 instead of the column 3 passed to Validate.
    moved->SetErrColumn("7");
    EXPECT_EQ(moved->Validate("x", 8, 3), -1);
    // A condition that fails: the rule does not apply, even to an empty value.
    auto conditional = make("exist");
    // The outer "contain Y" item is a condition; an empty cell fails it, so the inner "exist" rule
    // is skipped and row 9 records nothing.
    conditional->AddOuterItem(make("contain", "Y").release());
    EXPECT_EQ(conditional->Validate("", 9, 1), 0);
    EXPECT_EQ(conditional->ValidateOuter(""), -1);
    // Three findings, in call order; rows 7 and 9 left none.
    EXPECT_EQ(result->MakeResult(), "0005-00003-HE70010E,0006-00003-HE80001W,0008-00007-HE70004E");
}

// A sum rule's value picks the total it adds to, and _validate returns 0 whatever the input. Only
// finite numbers count: 12 + 0.5 - 2 gives 10.5, while the overflowing 1e999, inf, nan, hex, text
// and empty inputs add nothing. "7kg" adds its leading 7.
TEST_F(Rules, SumsAddOnlyFiniteNumbers) {
    auto one = make("sum", "1");
    auto two = make("sum", "2");
    for (const char* v : {"12", "0.5", "1e999", "inf", "nan", "0x10", "abc", "", "-2"}) EXPECT_EQ(one->_validate(v), 0);
    EXPECT_EQ(two->_validate("7kg"), 0);
    EXPECT_DOUBLE_EQ(CLCValidResult::instance()->GetSumTotal(1), 12 + 0.5 - 2);
    EXPECT_DOUBLE_EQ(CLCValidResult::instance()->GetSumTotal(2), 7);
    EXPECT_TRUE(std::isfinite(CLCValidResult::instance()->GetSumTotal(1)));
}

// Each era name adds its offset to the year: 平成31 becomes 1988 + 31 = 2019 and 大正01 becomes 1911 +
// 1 = 1912. Gregorian text passes unchanged. An unknown era keeps only the year number, so "05"
// becomes "5". A year alone converts too.
TEST_F(Rules, WarekiToSeireki) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"令和02/01/15", "2020/01/15"}, {"2020/01/15", "2020/01/15"}, {"平成31/04/30", "2019/04/30"},
        {"明治45/07/29", "1912/07/29"}, {"大正01/07/30", "1912/07/30"}, {"昭和64/01/07", "1989/01/07"},
        {"未知05/01/01", "5/01/01"},    {"", ""},                       {"平成31", "2019"},
    };
    for (const auto& c : cases) EXPECT_EQ(CLCHSCsvValidItem::WarekiToSeireki(c.in), c.out) << c.in;
}

// Every day from 1890 to 2030 written in ICU's Japanese calendar converts back to its Gregorian
// date and exists in its era.
TEST_F(Rules, EraDatesAgreeWithIcu) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale japanese("ja_JP@calendar=japanese");
    // G prints the era name and yy the two-digit era year, matching the form the rules read.
    icu::SimpleDateFormat era(icu::UnicodeString("Gyy/MM/dd"), japanese, status);
    icu::SimpleDateFormat gregorian(icu::UnicodeString("yyyy/MM/dd"), icu::Locale("en_US"), status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    icu::TimeZone* utc = icu::TimeZone::createTimeZone("UTC");
    // adoptTimeZone takes ownership, so each formatter gets its own zone object. Both use UTC so
    // that one instant prints as the same day in both calendars.
    era.adoptTimeZone(utc->clone());
    gregorian.adoptTimeZone(utc);
    auto existdate = make("existdate");
    int checked = 0;
    // Bounds are milliseconds since 1970. UTC has no daylight shifts, so adding 86400000 lands on
    // each midnight in turn. 1890-01-01 is already Meiji 23, past 明治22/12/31, which existdate
    // refuses.
    for (UDate day = -2524521600000.0 /* 1890-01-01 */; day < 1924992000000.0 /* 2031-01-01 */; day += 86400000.0) {
        icu::UnicodeString e, g;
        era.format(day, e);
        gregorian.format(day, g);
        std::string eraText, gregorianText;
        e.toUTF8String(eraText);
        g.toUTF8String(gregorianText);
        // ASSERT stops at the first bad day rather than printing thousands of failures.
        ASSERT_EQ(CLCHSCsvValidItem::WarekiToSeireki(eraText), gregorianText) << eraText;
        ASSERT_EQ(existdate->_validate(eraText.c_str()), 0) << eraText;
        ++checked;
    }
    // The span holds 51499 days; the bound confirms the loop covered it.
    EXPECT_GT(checked, 51000);
}

// The character rules on every UTF-16 unit, against Python's reading of the allowed ranges.
TEST_F(Rules, CharacterRangesAsPythonEnumeratesThem) {
    testsupport::TempDir dir;
    // The script writes three lines of 65536 characters, one per UTF-16 unit: '1' allowed, '0'
    // refused, '-' not compared.
    auto made = testsupport::run({"python3", NORVO_FIXTURES_DIR "/Tabrix/tabrix_reference.py", "ranges", dir.file("r")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string text = testsupport::readFile(dir.path() / "r");
    std::vector<std::string> lines;
    // Only text ended by a newline becomes a line, so a final unterminated line is dropped and the
    // size check below fails.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 3u);
    const char* names[] = {"hankaku", "etxstring", "multikana"};
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(lines[r].size(), 0x10000u);
        auto rule = make(names[r]);
        int mismatches = 0;
        // char32_t lets u reach 0x10000 and end the loop; a 16-bit counter would wrap at 0xFFFF.
        for (char32_t u = 0; u < 0x10000; ++u) {
            if (lines[r][u] == '-') continue;
            std::u16string one(1, static_cast<char16_t>(u));
            std::string utf8 = platform::text::fromUtf16(one).value();
            // U+0000 cannot stand in a C string: the rule sees an empty value, which passes.
            const bool passes = rule->_validate(utf8.c_str()) == 0;
            const bool expected = u == 0 ? true : lines[r][u] == '1';
            // Only the first five mismatches are reported, but all are counted for the check
            // below.
            if (passes != expected && ++mismatches <= 5) {
                ADD_FAILURE() << names[r] << " U+" << std::hex << static_cast<unsigned>(u);
            }
        }
        EXPECT_EQ(mismatches, 0) << names[r];
        // A character outside the basic plane is two units, both surrogates.
        EXPECT_NE(rule->_validate("\U0001F600"), 0) << names[r];
    }
}
