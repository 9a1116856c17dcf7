// The era table of dates written without an era (its boundary moves with the current year), the
// validators built from an item or from an argument kind, and the IT data's checked slots.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "CLCHSCsvEraTable.h"
#include "CLCHSCsvITData.h"
#include "CLCHSCsvTaxOffices.h"
#include "CLCHSCsvValidator.h"
#include "CLCValidResult.h"
#include "CLCXDom.h"
#include "TabrixTestFiles.h"

using namespace tabrix;

namespace {

class Validation : public ::testing::Test {
protected:
    void SetUp() override { CLCValidResult::destroy(); }
    void TearDown() override {
        CLCHSCsvEraTable::SetToday(std::nullopt);
        CLCValidResult::destroy();
        CLCHSCsvTaxOffices::destroy();
    }

    // A validator of the first item of `xml`, for column index 2.
    std::unique_ptr<CLCHSCsvValidator> fromItem(const std::string& xml, int* rc) {
        CLCXDom dom;
        EXPECT_TRUE(dom.Initialize());
        EXPECT_TRUE(dom.Parse(xml.c_str(), "test", "UTF-8"));
        EXPECT_EQ(dom.MoveFirstChild(), 0);
        auto validator = std::make_unique<CLCHSCsvValidator>();
        *rc = validator->Initialize(2, &dom);
        EXPECT_EQ(dom.GetNodeName(), "item");  // left on the item
        return validator;
    }
};

std::string detail() { return CLCValidResult::instance()->MakeResult(); }

}  // namespace

TEST_F(Validation, EraTableFollowsTheCurrentYear) {
    struct Case {
        CLCDateTimeFields today;
        long year, month, day;
        long era;
    } cases[] = {
        {{2026, 12, 31}, 1, 1, 8, 4},  {{2026, 12, 31}, 1, 4, 30, 4}, {{2026, 12, 31}, 1, 5, 1, 5},
        {{2026, 12, 31}, 8, 12, 31, 5}, {{2026, 12, 31}, 9, 1, 1, 4}, {{2026, 12, 31}, 31, 4, 30, 4},
        {{2026, 12, 31}, 32, 3, 31, 4}, {{2026, 12, 31}, 32, 4, 1, 0}, {{2026, 12, 31}, 1, 1, 7, 0},
        // From 2027 on, year 9 is a year of 令和, not 平成 9 (1997).
        {{2027, 1, 1}, 8, 12, 31, 5},  {{2027, 1, 1}, 9, 1, 1, 5},    {{2027, 1, 1}, 9, 12, 31, 5},
        {{2027, 1, 1}, 10, 1, 1, 4},   {{2027, 1, 1}, 1, 4, 30, 4},   {{2027, 1, 1}, 32, 3, 31, 4},
        {{2051, 1, 1}, 31, 1, 1, 5},   {{2051, 1, 1}, 32, 3, 31, 5},  {{2051, 1, 1}, 33, 1, 1, 5},
    };
    for (const auto& c : cases) {
        CLCHSCsvEraTable::SetToday(c.today);
        EXPECT_EQ(CLCHSCsvEraTable::EraOf(c.year, c.month, c.day), c.era)
            << c.today.year << "-" << c.today.month << "-" << c.today.day << ": " << c.year << "/" << c.month << "/"
            << c.day;
    }
}

TEST_F(Validation, YearsOfServiceChooseTheEra) {
    struct Case {
        long years, y1, y2, rowEra;
        long era;
        bool certain;
    } cases[] = {
        {5, 1, 6, 5, 5, true},      // 令和1 + 5 = 令和6
        {10, 25, 4, 5, 4, true},    // 平成25 + 10 = 令和4 (= 平成35 - 31)
        {40, 60, 6, 5, 3, true},    // 昭和60 + 40 = 令和6 (= 昭和100 - 94)
        {3, 20, 2, 5, 4, false},    // nothing fits: 平成, year of leaving before the year of joining
        {12, 2, 20, 5, 4, false},   // nothing fits, more than 9 years: 平成
        {3, 2, 20, 5, 5, false},    // nothing fits: 令和
        {3, 50, 10, 5, 3, false},   // joined in a high year: 昭和
        {5, 10, 15, 4, 4, true},    // 平成10 + 5 = 平成15
        {10, 60, 7, 4, 3, true},    // 昭和60 + 10 = 平成7 (= 昭和70 - 63)
        {3, 20, 10, 4, 3, false},
        {3, 10, 20, 4, 4, false},
        {LONG_MAX, LONG_MAX, 5, 5, 3, false},  // figures of a file, far from any year
        {LONG_MIN, LONG_MAX, 5, 5, 3, false},
    };
    for (const auto& c : cases) {
        auto guess = CLCHSCsvEraTable::Classify(c.years, c.y1, c.y2, c.rowEra);
        EXPECT_EQ(guess.era, c.era) << c.years << " " << c.y1 << " " << c.y2;
        EXPECT_EQ(guess.certain, c.certain) << c.years << " " << c.y1 << " " << c.y2;
    }
}

TEST_F(Validation, ItemRulesInOrder) {
    int rc = -1;
    // "exist" fails first: only its finding, the later rules are not applied.
    auto v = fromItem(R"(<r><item><valid id="exist"/><valid id="number"/></item></r>)", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(v->Validate("", 4, 3), -1);
    EXPECT_EQ(detail(), "0004-00003-HE70001E");
    // A warning lets the later rules run; the message is found by its code.
    v = fromItem(R"(<r><item><valid id="exist" message="HE80001W"/><valid id="length" value="3" message="HE80013E"/></item></r>)",
                 &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(v->Validate("", 4, 3), -1);
    EXPECT_EQ(detail(), "0004-00003-HE80013E,0004-00003-HE80001W");
    // Conditions nest; one without a column (or column 0) is ignored; the error column is reported.
    v = fromItem(R"(<r><item>
        <valid id="number" errcolumn="9">
          <outer column="3" id="exist"><outer column="3" id="length" value="2"/></outer>
          <outer column="0" id="empty"/><outer id="empty"/>
        </valid></item></r>)",
                 &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(v->Validate("x", 1, 3), 0);   // length 1: the inner condition fails
    EXPECT_EQ(v->Validate("", 2, 3), 0);    // empty: the outer condition fails
    EXPECT_EQ(v->Validate("ab", 3, 3), -1);
    EXPECT_EQ(detail(), "0003-00009-HE70004E");
    // An unknown rule or condition fails the item.
    fromItem(R"(<r><item><valid id="exist"/><valid id="nosuch"/></item></r>)", &rc);
    EXPECT_EQ(rc, -1);
    fromItem(R"(<r><item><valid id="exist"><outer column="1" id="nosuch"/></valid></item></r>)", &rc);
    EXPECT_EQ(rc, -1);
    // No rules at all.
    v = fromItem(R"(<r><item/></r>)", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(v->IsEmpty());
}

TEST_F(Validation, ArgumentKinds) {
    tabrix_test::Resources resources;
    CLCHSCsvTaxOffices::instance()->Initialize();
    struct Case {
        int kind;
        const char* value;
        int rc;
        const char* detail;
    } cases[] = {
        {8, "", 0, "0000-00000-HE70017E"},
        {8, "123456789012345678901234567890", 0, "0000-00000-HE70017E"},
        {8, "1234567890123456789012345678901", -1, "0009-00001-HE70007E"},
        {16, "a\nb", -1, "0009-00001-HE70006E"},
        {16, "", 0, "0000-00000-HE70017E"},
        {12, "PHS0051", 0, "0000-00000-HE70017E"},
        {12, "PHS0052", -1, "0009-00001-HE70010E"},
        {3, "", -1, "0009-00001-HE70001E"},
        {3, "6", -1, "0009-00001-HE70009E"},
        {4, "01101", 0, "0000-00000-HE70017E"},
        {4, "01000", -1, "0009-00001-HE70011E"},
        {4, "0110", -1, "0009-00001-HE70008E"},
        {5, "123456789012345a", -1, "0009-00001-HE70004E"},
        {9, "", 0, "0000-00000-HE70017E"},
        {9, "12345", -1, "0009-00001-HE70008E"},
        {1, "", -1, "0009-00001-HE70001E"},
        {1, "/nonexistent/x.pdf", -1, "0009-00001-HE70015E"},
        {1, "/nonexistent/x.csv", -1, "0009-00001-HE70013E"},
    };
    for (const auto& c : cases) {
        CLCHSCsvValidator v;
        ASSERT_EQ(v.Initialize(static_cast<CLCArgValid_t>(c.kind), false), 0);
        EXPECT_EQ(v.Validate(c.value, 9, 1), c.rc) << c.kind << " " << c.value;
        EXPECT_EQ(detail(), c.detail) << c.kind << " " << c.value;
    }
    for (int kind : {0, 13, 14, 15, 17, -1}) {
        CLCHSCsvValidator v;
        EXPECT_THROW(v.Initialize(static_cast<CLCArgValid_t>(kind), false), int) << kind;
    }
}

TEST_F(Validation, ITDataSlots) {
    tabrix_test::Resources resources;
    CLCHSCsvTaxOffices::instance()->Initialize();
    CLCHSCsvITData data;
    data.Initialize(true);
    EXPECT_TRUE(data.IsPublic());
    EXPECT_EQ(data.SetITData(ZEIMUSHO_CD, "01101"), 0);
    EXPECT_NE(data.SetITData(ZEIMUSHO_CD, "99999"), 0);  // refused: the earlier value stays
    EXPECT_EQ(data.GetITData(ZEIMUSHO_CD), "01101");
    EXPECT_EQ(data.SetITData(PROCEDURE_CD, "PHS0051"), 0);
    EXPECT_NE(data.SetITData(PROCEDURE_CD, "X"), 0);
    EXPECT_EQ(data.SetITData(DAIRI_ID, ""), 0);           // optional
    EXPECT_NE(data.SetITData(NOZEISHA_ID, ""), 0);        // required
    EXPECT_EQ(data.SetITData(NOZEISHA_NM, "a&b\n"), 0);   // no check
    const std::string it = "<IT VR=\"1.0\" id=\"IT\"><ZEIMUSHO ID=\"ZEIMUSHO\">\n</ZEIMUSHO></IT>";
    EXPECT_EQ(data.SetITData(IT_XML, it.c_str()), 0);
    EXPECT_EQ(data.GetXml(), it);
    EXPECT_EQ(data.SetITData(16, "x"), -1);
    EXPECT_EQ(data.SetITData(-1, "x"), -1);
    // The page's values are reported as record 9999, column -1.
    EXPECT_EQ(detail(), "9999--0001-HE70001E,9999--0001-HE70010E,9999--0001-HE70011E");
    data.Initialize(false);
    EXPECT_EQ(data.GetITData(ZEIMUSHO_CD), "");
    EXPECT_FALSE(data.IsPublic());
}
