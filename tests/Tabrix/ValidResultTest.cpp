// The result list of a check and its detail text; the text is compared byte for byte with what
// Python's sorted(set(...)) and % formatting give for the same findings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CLCHSMsgTable.h"
#include "CLCValidResult.h"
#include "Process.h"
#include "TempDir.h"

using namespace tabrix;

namespace {

// CLCValidResult is a singleton reached through instance(), so it is destroyed in both SetUp and
// TearDown. This way no finding leaks between tests.
class ValidResult : public ::testing::Test {
protected:
    void SetUp() override { CLCValidResult::destroy(); }
    void TearDown() override { CLCValidResult::destroy(); }
    CLCValidResult& result() { return *CLCValidResult::instance(); }

    // Python's detail for the findings, read back from the reference script.
    std::string reference(const std::vector<_ResultTable>& findings) {
        // Each finding becomes one line, "record column subColumn id:code". The reference script
        // reads these lines in its detail mode.
        std::string lines;
        for (const auto& f : findings) {
            lines += std::to_string(f.record) + " " + std::to_string(f.column) + " " + std::to_string(f.subColumn) + " " +
                     std::to_string(static_cast<int>(f.message)) + ":" + HSMsg(f.message).code + "\n";
        }
        testsupport::writeFile(dir_.path() / "findings.txt", lines);
        // The script's output is compared verbatim, so a failing run is reported here by its exit
        // code and stderr.
        auto run = testsupport::run(
            {"python3", std::string(NORVO_FIXTURES_DIR) + "/Tabrix/tabrix_reference.py", "detail", dir_.file("findings.txt")});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }

    testsupport::TempDir dir_;
};

}  // namespace

// With no findings, the detail is the single HE70017E entry. A sub-column other than -1 turns the
// five-digit column field into "column:sub", as in 05:08. Exact repeats collapse to one entry.
TEST_F(ValidResult, DetailTextTable) {
    struct Case {
        const char* name;
        std::vector<_ResultTable> findings;
        std::string detail;
    } cases[] = {
        {"none", {}, "0000-00000-HE70017E"},
        {"one column", {{3, 5, -1, MSG_HE70001E}}, "0003-00005-HE70001E"},
        {"a span", {{12, 5, 8, MSG_HE70012E}}, "0012-05:08-HE70012E"},
        {"the same twice", {{3, 5, -1, MSG_HE70001E}, {3, 5, -1, MSG_HE70001E}}, "0003-00005-HE70001E"},
        {"sorted by record, column, sub-column, message",
         {{2, 1, -1, MSG_HE70004E}, {1, 9, -1, MSG_HE70001E}, {2, 1, -1, MSG_HE70001E}, {2, 1, 3, MSG_HE70001E},
          {1, 10, -1, MSG_HE80009W}},
         "0001-00009-HE70001E,0001-00010-HE80009W,0002-00001-HE70001E,0002-00001-HE70004E,0002-01:03-HE70001E"},
        {"record above 9999 keeps its digits", {{12345, 123456, -1, MSG_HE80009W}}, "12345-123456-HE80009W"},
    };
    // The singleton is destroyed per case so earlier findings cannot carry over. The test expects
    // IsEmpty to hold after MakeResult, even in cases that had findings.
    for (const auto& c : cases) {
        CLCValidResult::destroy();
        for (const auto& f : c.findings) result().SetResult(f.message, f.record, f.column, f.subColumn);
        EXPECT_EQ(result().MakeResult(), c.detail) << c.name;
        EXPECT_TRUE(result().IsEmpty()) << c.name;
        EXPECT_EQ(reference(c.findings), c.detail) << c.name;
    }
}

// The fixed seed makes the 3000 findings repeatable. Drawing from only 40 records and 30 columns
// yields many repeats, so de-duplication and sorting are both exercised against the script.
TEST_F(ValidResult, RandomFindingsMatchPython) {
    std::mt19937 random(20260612);
    std::vector<_ResultTable> findings;
    for (int i = 0; i < 3000; ++i) {
        long record = static_cast<long>(random() % 40);
        long column = static_cast<long>(random() % 30 + 1);
        // About one draw in three gets a span from the column up to three columns past it; the
        // rest keep -1.
        long sub = random() % 3 == 0 ? column + static_cast<long>(random() % 4) : -1;
        // Message ids 1 to 51 are exactly the range the message table test below finds defined.
        auto message = static_cast<CLCHSCsvMessage_t>(random() % 51 + 1);
        findings.push_back({record, column, sub, message});
        result().SetResult(message, record, column, sub);
    }
    EXPECT_EQ(result().MakeResult(), reference(findings));
}

TEST_F(ValidResult, TheDetailIsCutAfterOneHundredThousandFindings) {
    for (long n : {100000L, 100001L}) {
        CLCValidResult::destroy();
        std::vector<_ResultTable> findings;
        // i / 10 + 1 and i % 10 + 1 give ten columns per record. So 100000 findings fill records 1
        // to 10000, and the 100001st is record 10001, column 1.
        for (long i = 0; i < n; ++i) {
            findings.push_back({i / 10 + 1, i % 10 + 1, -1, MSG_HE70001E});
            result().SetResult(MSG_HE70001E, i / 10 + 1, i % 10 + 1);
        }
        // A repeat is not counted.
        result().SetResult(MSG_HE70001E, 1, 1);
        std::string detail = result().MakeResult();
        EXPECT_EQ(detail, reference(findings));
        // Entries are separated by commas, so the comma count plus one is the entry count.
        std::size_t entries = static_cast<std::size_t>(std::count(detail.begin(), detail.end(), ',')) + 1;
        if (n == 100000) {
            EXPECT_EQ(entries, 100000u);
            EXPECT_EQ(detail.find("HE80014E"), std::string::npos);
        } else {
            EXPECT_EQ(entries, 100001u);
            // Past the limit, the last finding is dropped and ",0000-00000-HE80014E" is appended
            // instead. Those 20 characters are one comma, 4, 1, 5, 1 and 8, so the entry count
            // stays at 100001.
            EXPECT_EQ(detail.substr(detail.size() - 20), ",0000-00000-HE80014E");
            EXPECT_EQ(detail.find("10001-00001-HE70001E"), std::string::npos);
        }
    }
}

// After SetFatalError, the list is not empty, the sums read 0, and the reserved finding is not
// added. The detail holds only the HE70018E entry.
TEST_F(ValidResult, FatalErrorLeavesOnlyItsOwnEntry) {
    result().SetResult(MSG_HE70001E, 1, 1);
    result().SetReserveResult(MSG_HE80009W, 1, 0);
    result().AddSumTotal(5, 1);
    result().SetFatalError();
    EXPECT_FALSE(result().IsEmpty());
    EXPECT_EQ(result().GetSumTotal(1), 0);
    result().ResistReserveResult();
    EXPECT_EQ(result().MakeResult(), "0000-00000-HE70018E");
}

// A reserved finding leaves IsEmpty true until ResistReserveResult keeps it, and
// ClearReserveResult discards it before then. A kept one sorts into the detail by record like any
// other.
TEST_F(ValidResult, ReservedFindingsCountOnlyOnceKept) {
    result().SetReserveResult(MSG_HE80009W, 1, 13);
    EXPECT_TRUE(result().IsEmpty());
    result().ClearReserveResult();
    result().ResistReserveResult();
    EXPECT_TRUE(result().IsEmpty());
    result().SetReserveResult(MSG_HE80003W, 1, 13);
    result().SetResult(MSG_HE70001E, 2, 1);
    result().ResistReserveResult();
    EXPECT_EQ(result().MakeResult(), "0001-00013-HE80003W,0002-00001-HE70001E");
}

// Columns 1 to 3 of record 4 count as errors through the span, but column 4 does not. A finding
// with sub-column -1 covers only its own column.
TEST_F(ValidResult, IsExistErrCoversSpans) {
    result().SetResult(MSG_HE70012E, 4, 1, 3);
    result().SetResult(MSG_HE70001E, 4, 7);
    result().SetResult(MSG_HE70001E, 5, 9, -1);
    struct Case {
        long record, column;
        bool exists;
    } cases[] = {{4, 1, true}, {4, 2, true}, {4, 3, true}, {4, 4, false}, {4, 7, true}, {4, 8, false},
                 {5, 9, true}, {5, 1, false}, {3, 1, false}};
    for (const auto& c : cases) EXPECT_EQ(result().IsExistErr(c.record, c.column), c.exists) << c.record << "/" << c.column;
}

// Sums are kept per index and read 0 where nothing was added. A later SetDate for an index
// replaces the earlier one.
TEST_F(ValidResult, SumsDatesEraAndItData) {
    result().AddSumTotal(1.25, 1);
    result().AddSumTotal(2.5, 1);
    result().AddSumTotal(-4, 2);
    EXPECT_DOUBLE_EQ(result().GetSumTotal(1), 3.75);
    EXPECT_DOUBLE_EQ(result().GetSumTotal(2), -4);
    EXPECT_EQ(result().GetSumTotal(3), 0);
    result().SetDate(5, "R01/05/01");
    result().SetDate(5, "R02/05/01");
    EXPECT_EQ(result().GetDate(5), "R02/05/01");
    EXPECT_EQ(result().GetDate(6), "");
    result().SetResultEraComplete(MSG_HE80001W);
    EXPECT_EQ(result().GetResultEraComplete(), MSG_HE80001W);

    result().SetITData(std::make_shared<const std::string>(
        "<IT><ZEIMUSHO ID=\"ZEIMUSHO\"><a/></ZEIMUSHO><NOZEISHA_NM ID=\"NOZEISHA_NM\" x=\"1\"><DAIHYO_NM ID=\"OTHER\"></IT>"));
    EXPECT_TRUE(result().ExistID("ZEIMUSHO"));
    // The test shows that an element's ID only counts when no other attribute follows it in the
    // tag, and that a shorter name does not match a longer ID.
    EXPECT_FALSE(result().ExistID("NOZEISHA_NM"));  // another attribute follows
    EXPECT_FALSE(result().ExistID("DAIHYO_NM"));
    EXPECT_FALSE(result().ExistID("ZEIMU"));

    // Clearing keeps the IT data and drops the rest.
    result().ClearResult();
    EXPECT_EQ(result().GetSumTotal(1), 0);
    EXPECT_EQ(result().GetDate(5), "");
    EXPECT_EQ(result().GetResultEraComplete(), 0);
    EXPECT_TRUE(result().ExistID("ZEIMUSHO"));
    CLCValidResult::destroy();
    EXPECT_FALSE(result().ExistID("ZEIMUSHO"));
}

// Ids 1 to 51 round-trip through HSMsgIdOfCode, with 1 to 43 ending in E and 44 to 51 in W. Ids
// outside that range give an empty code. An unknown, empty or null code gives MSG_NONE.
TEST(MessageTable, IdsCodesAndTexts) {
    EXPECT_STREQ(HSMsg(0).code, "");
    EXPECT_STREQ(HSMsg(1).code, "HE70001E");
    EXPECT_STREQ(HSMsg(25).code, "HE70025E");
    EXPECT_STREQ(HSMsg(26).code, "HE80001E");
    EXPECT_STREQ(HSMsg(43).code, "HE99999E");
    EXPECT_STREQ(HSMsg(48).code, "HE80005W");
    EXPECT_STREQ(HSMsg(49).code, "HE80007W");
    EXPECT_STREQ(HSMsg(51).code, "HE80009W");
    EXPECT_STREQ(HSMsg(35).text, "変換後のデータサイズが上限を超えています。");
    EXPECT_STREQ(HSMsg(52).code, "");
    EXPECT_STREQ(HSMsg(-1).code, "");
    for (int id = 1; id <= 51; ++id) {
        EXPECT_EQ(HSMsg(id).id, id);
        EXPECT_EQ(HSMsgIdOfCode(HSMsg(id).code), id);
        EXPECT_EQ(std::string(HSMsg(id).code).back(), id <= 43 ? 'E' : 'W');
    }
    EXPECT_EQ(HSMsgIdOfCode("HE80006W"), MSG_NONE);
    EXPECT_EQ(HSMsgIdOfCode(""), MSG_NONE);
    EXPECT_EQ(HSMsgIdOfCode(nullptr), MSG_NONE);
}
