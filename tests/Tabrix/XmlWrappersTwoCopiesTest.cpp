// Two libraries' copies of the XML wrappers in one process, as Harlune loads Tabrix and Pictrel:
// they share the one Xerces platform, and neither copy's end ends the other's parses.
#include <gtest/gtest.h>

#include <string>

#include "TwoCopiesSides.h"

using namespace two_copies;

TEST(XmlWrappersTwoCopies, EachCopyKeepsWorkingWhenTheOtherEnds) {
    void* report = reportDomNew();
    void* attachment = attachmentParserNew();
    ASSERT_NE(report, nullptr);
    ASSERT_NE(attachment, nullptr);

    reportDomDelete(report);
    EXPECT_EQ(attachmentParserIds(attachment, "<D><a ID=\"X\"/><b ID=\"Y\"/></D>"), "X,Y");

    report = reportDomNew();
    ASSERT_NE(report, nullptr);
    attachmentParserDelete(attachment);
    ASSERT_TRUE(reportDomParse(report, "<r><c/></r>"));
    std::string out;
    EXPECT_TRUE(reportDomSave(report, out));
    EXPECT_NE(out.find("<r><c/></r>"), std::string::npos) << out;

    attachment = attachmentParserNew();
    ASSERT_NE(attachment, nullptr);
    reportDomDelete(report);
    EXPECT_EQ(attachmentParserIds(attachment, "<D><a ID=\"Z\">"), "!");
    EXPECT_EQ(attachmentParserIds(attachment, "<D><a ID=\"Z\"/></D>"), "Z");
    attachmentParserDelete(attachment);
}
