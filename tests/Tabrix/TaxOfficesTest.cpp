// The tax-office list shipped with the library: only offices of type "5" count, the first office
// of a code decides its name, and names compare byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CLCHSCsvTaxOffices.h"
#include "CLCValidResult.h"
#include "TempDir.h"

using namespace tabrix;

namespace {

class TaxOffices : public ::testing::Test {
protected:
    void SetUp() override { CLCHSCsvTaxOffices::destroy(); }
    void TearDown() override {
        CLCHSCsvTaxOffices::destroy();
        CLCValidResult::destroy();
    }
};

}  // namespace

TEST_F(TaxOffices, LookupsOnTheShippedList) {
    auto* offices = CLCHSCsvTaxOffices::instance();
    ASSERT_NO_THROW(offices->Initialize());
    ASSERT_NO_THROW(offices->Initialize());  // once loaded, nothing more
    struct Case {
        const char* code;
        const char* name;
        bool exists;
        bool valid;
    } cases[] = {
        {"01101", "麹町", true, true},
        {"01101", "麹町 ", true, false},   // a trailing blank
        {"01101", "麹町\u3000", true, false},
        {"01101", "神田", true, false},    // another office's name
        {"01107", "品川", true, true},     // the first of two offices of one code
        {"01107", "品川第二", true, false},
        {"01000", "東京国税局", false, false},  // an office of another type
        {"01190", "東京国税局調査部", false, false},
        {"1101", "麹町", false, false},
        {"", "", false, false},
        {"02103", "南", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offices->IsExistCode(c.code), c.exists) << c.code;
        EXPECT_EQ(offices->IsValidName(c.code, c.name), c.valid) << c.code << " " << c.name;
    }
}

TEST_F(TaxOffices, LookupsBeforeLoadingThrow) {
    auto* offices = CLCHSCsvTaxOffices::instance();
    EXPECT_THROW(offices->IsExistCode("01101"), int);
    EXPECT_THROW(offices->IsValidName("01101", "麹町"), int);
    offices->Initialize();
    EXPECT_TRUE(offices->IsExistCode("01101"));
    // A new list after destroy is empty until loaded again.
    CLCHSCsvTaxOffices::destroy();
    EXPECT_THROW(CLCHSCsvTaxOffices::instance()->IsExistCode("01101"), int);
}

TEST_F(TaxOffices, AListThatCannotBeReadLeavesNone) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        const char* content;  // null: no file
    } cases[] = {{"missing", nullptr}, {"not well formed", "<TaxOffices><TaxOffice OfficeType=\"5\"</TaxOffices>"}};
    for (const auto& c : cases) {
        if (c.content) testsupport::writeFile(dir.path() / "TaxOffices.xml", c.content);
        ::setenv("NORVO_RESOURCES_TABRIX", dir.path().c_str(), 1);
        CLCHSCsvTaxOffices::destroy();
        auto* offices = CLCHSCsvTaxOffices::instance();
        EXPECT_THROW(offices->Initialize(), int) << c.name;
        EXPECT_THROW(offices->IsExistCode("01101"), int) << c.name;
    }
    // Another list in the same form: other element names are skipped, the root's name is free.
    testsupport::writeFile(dir.path() / "TaxOffices.xml",
                           "<List><Other OfficeType=\"5\" OfficeCode=\"1\" OfficeName=\"x\"/>"
                           "<TaxOffice OfficeType=\"5\" OfficeCode=\"2\" OfficeName=\"y\"><TaxOffice OfficeType=\"5\" "
                           "OfficeCode=\"3\" OfficeName=\"z\"/></TaxOffice><TaxOffice OfficeType=\"05\" "
                           "OfficeCode=\"4\" OfficeName=\"w\"/></List>");
    CLCHSCsvTaxOffices::destroy();
    auto* offices = CLCHSCsvTaxOffices::instance();
    ASSERT_NO_THROW(offices->Initialize());
    EXPECT_FALSE(offices->IsExistCode("1"));
    EXPECT_TRUE(offices->IsValidName("2", "y"));
    EXPECT_FALSE(offices->IsExistCode("3"));
    EXPECT_FALSE(offices->IsExistCode("4"));
    ::unsetenv("NORVO_RESOURCES_TABRIX");
}
