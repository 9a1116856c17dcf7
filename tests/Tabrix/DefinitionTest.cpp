// Definitions read from the definition document and their define nodes: which report element
// and items are chosen, what each kind of node writes for a record (read back by Python's
// xml.etree), the checks run through the tree, and the shipped document itself: its lint and
// golden forms of a few reports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "CLCHSCsvCommon.h"
#include "CLCHSCsvDefinition.h"
#include "CLCHSCsvEraTable.h"
#include "CLCHSCsvFile.h"
#include "CLCHSCsvITData.h"
#include "CLCHSCsvTaxOffices.h"
#include "CLCHSCsvXTXDefineNode.h"
#include "CLCHSMsgTable.h"
#include "CLCValidResult.h"
#include "Process.h"
#include "TabrixTestFiles.h"

using namespace tabrix;
namespace fs = std::filesystem;

namespace {

const char kReference[] = NORVO_FIXTURES_DIR "/Tabrix/tabrix_reference.py";

// A document with one report "905" of 30 columns holding `items`, after `before`.
std::string document(const std::string& items, const std::string& before = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d>" + before +
           "<report id=\"905\" columnNum=\"30\" procId=\"PHS0051\" procVR=\"18.0\" reportId=\"HSZ905\" "
           "reportVR=\"1.0\" submitter=\"0\">" +
           items + "</report></d>";
}

class Definition : public ::testing::Test {
protected:
    void SetUp() override { CLCValidResult::destroy(); }
    void TearDown() override {
        CLCHSCsvEraTable::SetToday(std::nullopt);
        CLCValidResult::destroy();
        CLCHSCsvTaxOffices::destroy();
    }

    // The forms of the records, each without its start tag's date.
    static std::string stripDay(const std::string& xml) {
        return std::regex_replace(xml, std::regex(" sakuseiDay=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\""), "");
    }
};

// The body of the first form: what lies between the report's start and end tags.
std::string body(const std::string& forms) {
    auto start = forms.find('>');
    auto end = forms.rfind("</");
    if (start == std::string::npos || end == std::string::npos || end < start) return forms;
    return forms.substr(start + 1, end - start - 1);
}

nlohmann::json pythonTree(const testsupport::TempDir& dir, const std::string& xml) {
    testsupport::writeFile(dir.path() / "tree.xml", xml);
    auto r = testsupport::run({"python3", kReference, "tree", dir.file("tree.xml")});
    EXPECT_EQ(r.exitCode, 0) << r.err << xml;
    return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

}  // namespace

TEST_F(Definition, ReportAndItemChoice) {
    const std::string before =
        "<report id=\"906   905\" columnNum=\"30 30\" procId=\"\" reportId=\"HSZ000\"/>"
        "<other id=\"907\" procId=\"X\"/>"
        "<report id=\"907 908\" columnNum=\"30 30\" procId=\"P7\" procVR=\"7.0\" reportId=\"HSZ907\" reportVR=\"7.1\"/>"
        "<report id=\"908\" columnNum=\"30\" procId=\"P8\" procVR=\"8.0\" reportId=\"HSZ908\" reportVR=\"8.1\"/>";
    const std::string items =
        "<item type=\"Normal\" id=\"ALL\" parent=\"HSZ905\" column=\"2\"/>"
        "<item type=\"Normal\" id=\"V2\" parent=\"HSZ905\" column=\"2\" executeCsv=\"2\"/>"
        "<item type=\"Normal\" id=\"V0\" parent=\"HSZ905\" column=\"2\" executeCsv=\"0\"/>"
        "<item type=\"Normal\" id=\"NOT1\" parent=\"HSZ905\" column=\"2\" bundle=\"!1\"/>"
        "<item type=\"Normal\" id=\"ONLY2\" parent=\"HSZ905\" column=\"2\" bundle=\"2\"/>"
        "<item type=\"Normal\" id=\"EMPTYB\" parent=\"HSZ905\" column=\"2\" bundle=\"\"/>"
        "<note id=\"skipped\"/>";
    tabrix_test::Resources resources(document(items, before));
    struct Case {
        const char* code;
        long version, bundle;
        long rc;
        const char* report;
        const char* children;
    } cases[] = {
        // The element with an empty procId is passed over for the next that lists the code.
        {"905", 1, 0, 0, "HSZ905", "ALL V0 NOT1 EMPTYB"},
        {"905", 2, 1, 0, "HSZ905", "ALL V2 V0 EMPTYB"},
        {"905", 3, 2, 0, "HSZ905", "ALL V2 V0 NOT1 ONLY2 EMPTYB"},
        {"908", 1, 0, 0, "HSZ907", ""},  // listed second; the first element listing it wins
        {"906", 1, 0, -1, "", ""},       // listed only where procId is empty
        {"90", 1, 0, -1, "", ""},        // parts compare whole
        {"", 1, 0, -1, "", ""},
    };
    for (const auto& c : cases) {
        CLCHSCsvDefinition def;
        EXPECT_EQ(def.CreateDefinition(c.code, true, c.version, c.bundle), c.rc) << c.code;
        EXPECT_EQ(def.GetReportId(), c.report) << c.code;
        std::string names;
        if (def.GetReportNode()) {
            for (const auto& child : def.GetReportNode()->Children()) names += (names.empty() ? "" : " ") + child->GetName();
        }
        EXPECT_EQ(names, c.children) << c.code << " v" << c.version << " b" << c.bundle;
        EXPECT_EQ(def.IsEmpty(), c.rc != 0) << c.code;
    }
    CLCHSCsvDefinition def;
    EXPECT_EQ(def.CreateDefinition(nullptr, true, 1, 0), -1);
    ASSERT_EQ(def.CreateDefinition("908", false, 1, 0), 0);
    EXPECT_EQ(def.GetProcId(), "P7");
    EXPECT_EQ(def.GetProcVR(), "7.0");
    EXPECT_EQ(def.GetReportVR(), "7.1");
    def.Clear();
    EXPECT_TRUE(def.IsEmpty());
}

TEST_F(Definition, BrokenTreesFail) {
    const char* broken[] = {
        "<item type=\"Normal\" id=\"A\" parent=\"NOWHERE\" column=\"2\"/>",
        "<item type=\"Normal\" id=\"A\" parent=\"HSZ905\"/><item type=\"Normal\" id=\"B\" parent=\"C\"/>"
        "<item type=\"Normal\" id=\"C\" parent=\"HSZ905\"/>",  // a parent placed after its child
        "<item type=\"Text\" id=\"A\" parent=\"HSZ905\"/>",
        "<item type=\"Normal\" id=\"A\" parent=\"HSZ905\"><valid id=\"nosuch\"/></item>",
        "<item type=\"Normal\" id=\"A\" parent=\"HSZ905\"><valid id=\"exist\"><outer column=\"2\" id=\"x\"/></valid></item>",
    };
    for (const char* items : broken) {
        tabrix_test::Resources resources(document(items));
        CLCHSCsvDefinition def;
        EXPECT_EQ(def.CreateDefinition("905", true, 1, 0), -1) << items;
    }
    // Without rules asked for, rule names are not read.
    tabrix_test::Resources resources(document(broken[3]));
    CLCHSCsvDefinition def;
    EXPECT_EQ(def.CreateDefinition("905", false, 1, 0), 0);
}

TEST_F(Definition, NodeKindsWriteTheirForms) {
    struct Case {
        const char* name;
        std::string items;
        std::map<int, std::string> values;
        std::string expected;  // the form's body; "" for no form
    } cases[] = {
        {"zip", R"(<item type="Zip" id="Z" parent="HSZ905" column="2"/>)", {{2, "1234567"}},
         "<Z><gen:zip1>123</gen:zip1><gen:zip2>4567</gen:zip2></Z>"},
        {"zip of 6", R"(<item type="Zip" id="Z" parent="HSZ905" column="2"/>)", {{2, "123456"}}, ""},
        {"bango 13 from 0", R"(<item type="Bango" id="B" parent="HSZ905" column="2"/>)", {{2, "0123456789012"}},
         "<B><gen:kojinbango>123456789012</gen:kojinbango></B>"},
        {"bango 13", R"(<item type="Bango" id="B" parent="HSZ905" column="2"/>)", {{2, "1234567890123"}},
         "<B><gen:hojinbango>1234567890123</gen:hojinbango></B>"},
        {"bango 12", R"(<item type="Bango" id="B" parent="HSZ905" column="2"/>)", {{2, "123456789012"}},
         "<B><gen:kojinbango>123456789012</gen:kojinbango></B>"},
        {"bango other", R"(<item type="Bango" id="B" parent="HSZ905" column="2"/>)", {{2, "12345"}}, ""},
        {"bango escaped", R"(<item type="Bango" id="B" parent="HSZ905" column="2"/>)", {{2, "12345678901<"}},
         "<B><gen:kojinbango>12345678901&lt;</gen:kojinbango></B>"},
        {"zero suppression", R"(<item type="Normal" id="N" parent="HSZ905" column="2" zeroSuppress="true" defaultValue="0"/>)",
         {{2, "000"}}, "<N>0</N>"},
        {"zero suppression 2", R"(<item type="Normal" id="N" parent="HSZ905" column="2" zeroSuppress="true"/>)",
         {{2, "0012"}}, "<N>12</N>"},
        {"choice empty", R"(<item type="Kubun" id="K" parent="HSZ905" column="2" choice="1 1 2"/>)", {}, "<K>2</K>"},
        {"choice yes", R"(<item type="Kubun" id="K" parent="HSZ905" column="2" choice="1 1 2"/>)", {{2, "1"}}, "<K>1</K>"},
        {"decimal", R"(<item type="Normal" id="N" parent="HSZ905" column="2" decimal="3 2"/>)", {{2, "-.12345"}},
         "<N>-0.12</N>"},
        {"decimal short", R"(<item type="Normal" id="N" parent="HSZ905" column="2" decimal="3 2"/>)", {{2, "1.23"}},
         "<N>1.23</N>"},
        {"maxLengthH", R"(<item type="Normal" id="N" parent="HSZ905" column="2" maxLengthH="3 2"/>)",
         {{2, "あいうえ"}}, "<N>あい</N>"},
        {"maxLengthH short", R"(<item type="Normal" id="N" parent="HSZ905" column="2" maxLengthH="3 2"/>)",
         {{2, "ab"}}, "<N>ab</N>"},
        {"maxLengthL", R"(<item type="Normal" id="N" parent="HSZ905" column="2" maxLengthL="3 2"/>)", {{2, "abcd"}},
         "<N>cd</N>"},
        {"cut before escaping", R"(<item type="Normal" id="N" parent="HSZ905" column="2" maxLengthH="3 3"/>)",
         {{2, "&&&&"}}, "<N>&amp;&amp;&amp;</N>"},
        {"maxValue", R"(<item type="Normal" id="N" parent="HSZ905" column="2" maxValue="100 99"/>)", {{2, "150"}},
         "<N>99</N>"},
        {"maxValue under", R"(<item type="Normal" id="N" parent="HSZ905" column="2" maxValue="100 99"/>)",
         {{2, "50.50"}}, "<N>50.5</N>"},
        {"replace", R"(<item type="Kubun" id="K" parent="HSZ905" column="2" replace="1 10 2 20"/>)", {{2, "2"}},
         "<K>20</K>"},
        {"replace none", R"(<item type="Kubun" id="K" parent="HSZ905" column="2" replace="1 10 2 20"/>)", {{2, "x"}},
         "<K>0</K>"},
        {"escaping", R"(<item type="Normal" id="N" parent="HSZ905" column="2"/>)", {{2, "a&b<c>\"d'"}},
         "<N>a&amp;b&lt;c&gt;&quot;d&apos;</N>"},
        {"merge", R"(<item type="Merge" id="M" parent="HSZ905" value="-" max="5"/>
                     <item type="Normal" id="M1" parent="M" column="2" merge="true"/>
                     <item type="Normal" id="M2" parent="M" column="3" merge="true"/>
                     <item type="Normal" id="M3" parent="M" column="4" merge="true"/>)",
         {{2, "abc"}, {3, "defg"}, {4, "h"}}, "<M>abc-d</M>"},
        {"merge cut at an entity", R"(<item type="Merge" id="M" parent="HSZ905" value="" max="2"/>
                     <item type="Normal" id="M1" parent="M" column="2" merge="true"/>)",
         {{2, "&b&"}}, "<M>&amp;b</M>"},
        {"merge skips empties", R"(<item type="Merge" id="M" parent="HSZ905" value="　"/>
                     <item type="Normal" id="M1" parent="M" column="2" merge="true"/>
                     <item type="Normal" id="M2" parent="M" column="3" merge="true"/>
                     <item type="Normal" id="M3" parent="M" column="4" merge="true"/>)",
         {{2, "a"}, {4, "c"}}, "<M>a　c</M>"},
        {"zeimusho reversed", R"(<item type="Zeimusho" id="T" parent="HSZ905"/>
                     <item type="Normal" id="T1" parent="T" column="2"/>
                     <item type="Normal" id="T2" parent="T" column="3"/>)",
         {{2, "a"}, {3, "b"}}, "<T><T2>b</T2><T1>a</T1></T>"},
        {"empty container", R"(<item type="Empty" id="E" parent="HSZ905" column="3"/>
                     <item type="Normal" id="E1" parent="E" column="2"/>)",
         {{2, "a"}, {3, "hidden"}}, "<E><E1>a</E1></E>"},
        {"idref", R"(<item type="IdRef" id="R" parent="HSZ905" value="ZEIMUSHO"/>
                     <item type="Normal" id="N" parent="HSZ905" column="2"/>)",
         {{2, "a"}}, "<R IDREF=\"ZEIMUSHO\"/><N>a</N>"},
        {"idref unknown", R"(<item type="IdRef" id="R" parent="HSZ905" value="DAIRI_NM"/>
                     <item type="Normal" id="N" parent="HSZ905" column="2"/>)",
         {{2, "a"}}, "<N>a</N>"},
        {"era from years of service", R"(<item type="EraComplete" id="G" parent="HSZ905" columns="12 13 16"/>)",
         {{12, "10"}, {13, "25"}, {14, "4"}, {15, "1"}, {16, "4"}, {17, "3"}, {18, "31"}}, "<G>4</G>"},
        {"era of a third date", R"(<item type="EraComplete" id="G" parent="HSZ905" column="13"/>)",
         {{13, "2"}, {14, "4"}, {15, "1"}}, "<G>5</G>"},
        {"no era", R"(<item type="EraComplete" id="G" parent="HSZ905" column="13"/>)",
         {{13, "40"}, {14, "4"}, {15, "1"}}, ""},
    };
    testsupport::TempDir dir;
    std::string all;
    for (const auto& c : cases) {
        tabrix_test::Resources resources(document(c.items));
        CLCHSCsvFile file;
        ASSERT_EQ(resources.load(file, tabrix_test::record("905", 30, c.values), "905"), 0) << c.name;
        file.DeleteEmptyRecord();
        CLCHSCsvDefinition def;
        ASSERT_EQ(def.CreateDefinition("905", true, 1, 0), 0) << c.name;
        CLCHSCsvITData it;
        it.Initialize(false);
        it.SetITData(IT_XML, "<IT><ZEIMUSHO ID=\"ZEIMUSHO\">x</ZEIMUSHO></IT>");
        it.SetITData(NOZEISHA_NM, "A&B");
        const std::string forms = def.MakeReportToCsv(&file, &it);
        EXPECT_EQ(body(forms), c.expected) << c.name;
        if (c.expected.empty()) {
            EXPECT_EQ(forms, "") << c.name;
        }
        all += "<case>" + forms + "</case>";
    }
    // The forms as Python reads them: attributes of the report element, and well-formed content.
    nlohmann::json tree = pythonTree(dir, "<w xmlns:gen=\"urn:test\">" + all + "</w>");
    ASSERT_TRUE(tree.is_array());
    ASSERT_EQ(tree[3].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].expected.empty()) continue;
        const auto& form = tree[3][i][3][0];
        EXPECT_EQ(form[0], "HSZ905") << cases[i].name;
        EXPECT_EQ(form[1]["id"], "HSZ905-1");
        EXPECT_EQ(form[1]["page"], "1");
        EXPECT_EQ(form[1]["sakuseiNM"], "A&B");
        EXPECT_EQ(form[1]["softNM"], "web_kvxclient");
        EXPECT_TRUE(std::regex_match(form[1]["sakuseiDay"].get<std::string>(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
    }
}

// Dates of three columns completed with an era, their order, and the warning of the years of
// service, on both sides of the new year that makes year 9 a year of 令和.
TEST_F(Definition, ThreeColumnDatesThroughTheTree) {
    // The joining date's era from the years of service and the leaving date's era; the leaving
    // date's era from its own year.
    const std::string items = R"(
      <item type="Normal" id="Y" parent="HSZ905" column="12"><valid id="exist"/><valid id="number"/></item>
      <item type="Date2" id="J" parent="HSZ905"><valid id="existdate2"/></item>
      <item type="EraComplete" id="gen:era" parent="J" columns="12 13 16">
        <valid id="eracomplete" value="12 13 16" min="1" max="1"/></item>
      <item type="Normal" id="gen:yy" parent="J" column="13"/>
      <item type="Normal" id="gen:mm" parent="J" column="14"/>
      <item type="Normal" id="gen:dd" parent="J" column="15"/>
      <item type="Date2" id="L" parent="HSZ905"><valid id="existdate2"/>
        <valid id="compdate2lt" value="13 14 15 16 17 18" min="13" max="16"/></item>
      <item type="EraComplete" id="gen:era" parent="L" column="16"><valid id="eracomplete" value="16"/></item>
      <item type="Normal" id="gen:yy" parent="L" column="16"/>
      <item type="Normal" id="gen:mm" parent="L" column="17"/>
      <item type="Normal" id="gen:dd" parent="L" column="18"/>)";
    struct Case {
        CLCDateTimeFields today;
        std::vector<std::string> service;  // years, joining y m d, leaving y m d
        long rc;
        std::string detail;
        std::string eras;  // the two gen:era values written
    } cases[] = {
        {{2026, 12, 31}, {"5", "1", "6", "1", "6", "3", "31"}, 0, "0000-00000-HE70017E", "55"},
        // 平成25 + 10 years = 令和4 (平成34): the joining date is one of 平成.
        {{2026, 12, 31}, {"10", "25", "4", "1", "4", "3", "31"}, 0, "0000-00000-HE70017E", "45"},
        // Years of service that fit no era: the warning, recorded by the order check.
        {{2026, 12, 31}, {"30", "2", "4", "1", "6", "3", "31"}, 0, "0001-12:18-HE80001W", "45"},
        // The leaving date before the joining date.
        {{2026, 12, 31}, {"1", "6", "4", "1", "5", "3", "31"}, 0, "0001-12:18-HE80002W", "55"},
        // A joining date that does not exist: its own finding, nothing more for the order.
        {{2026, 12, 31}, {"1", "2", "2", "30", "3", "3", "31"}, -1, "0001-13:15-HE70012E", "55"},
        // Year 9: 平成9 (1997) in 2026, a year of 令和 from 2027 on.
        {{2026, 12, 31}, {"2", "7", "4", "1", "9", "3", "31"}, 0, "0000-00000-HE70017E", "44"},
        {{2027, 1, 1}, {"2", "7", "4", "1", "9", "3", "31"}, 0, "0000-00000-HE70017E", "55"},
        // 平成40 does not exist (平成 ended in its year 32 at the latest).
        {{2027, 1, 1}, {"2", "40", "4", "1", "9", "3", "31"}, -1, "0001-13:15-HE70012E", "45"},
    };
    testsupport::TempDir dir;
    std::string all;
    for (const auto& c : cases) {
        CLCHSCsvEraTable::SetToday(c.today);
        tabrix_test::Resources resources(document(items));
        std::map<int, std::string> values;
        for (int i = 0; i < 7; ++i) values[12 + i] = c.service[i];
        CLCHSCsvFile file;
        ASSERT_EQ(resources.load(file, tabrix_test::record("905", 30, values), "905"), 0);
        CLCHSCsvDefinition def;
        ASSERT_EQ(def.CreateDefinition("905", true, 1, 0), 0);
        const std::string label = std::to_string(c.today.year) + " " + c.service[0] + "/" + c.service[1] + "/" + c.service[4];
        EXPECT_EQ(def.ValidateCsv(&file), c.rc) << label;
        EXPECT_EQ(CLCValidResult::instance()->MakeResult(), c.detail) << label;
        CLCHSCsvITData it;
        it.Initialize(false);
        file.DeleteEmptyRecord();
        all += "<case>" + def.MakeReportToCsv(&file, &it) + "</case>";
    }
    nlohmann::json tree = pythonTree(dir, "<w xmlns:gen=\"urn:test\">" + all + "</w>");
    ASSERT_EQ(tree[3].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string eras;
        for (const auto& date : tree[3][i][3][0][3]) {
            for (const auto& part : date[3]) {
                if (part[0] == "{urn:test}era") eras += part[2].get<std::string>();
            }
        }
        EXPECT_EQ(eras, cases[i].eras) << i;
    }
}

TEST_F(Definition, ChecksRunOverValidRecordsOnly) {
    const std::string items = R"(<item type="Normal" id="N" parent="HSZ905" column="2"><valid id="number"/></item>)";
    tabrix_test::Resources resources(document(items));
    CLCHSCsvFile file;
    const std::string text = tabrix_test::record("905", 30, {{2, "x"}}) + "\r\n" +
                             tabrix_test::record("905", 30, {{2, "1"}}) + tabrix_test::record("905", 30, {{2, "y"}});
    ASSERT_EQ(resources.load(file, text, "905"), 0);
    CLCHSCsvDefinition def;
    ASSERT_EQ(def.CreateDefinition("905", true, 1, 0), 0);
    EXPECT_EQ(def.ValidateCsv(&file), -1);
    // Every valid record is checked; the blank one between them is not.
    EXPECT_EQ(CLCValidResult::instance()->MakeResult(), "0001-00002-HE70004E,0004-00002-HE70004E");
    CLCHSCsvITData it;
    it.Initialize(false);
    const std::string forms = stripDay(def.MakeReportToCsv(&file, &it));
    EXPECT_EQ(forms,
              "<HSZ905 VR=\"1.0\" id=\"HSZ905-1\" page=\"1\" sakuseiNM=\"\" softNM=\"web_kvxclient\"><N>x</N></HSZ905>"
              "<HSZ905 VR=\"1.0\" id=\"HSZ905-3\" page=\"3\" sakuseiNM=\"\" softNM=\"web_kvxclient\"><N>1</N></HSZ905>"
              "<HSZ905 VR=\"1.0\" id=\"HSZ905-4\" page=\"4\" sakuseiNM=\"\" softNM=\"web_kvxclient\"><N>y</N></HSZ905>");
    EXPECT_THROW(def.ValidateCsv(nullptr), int);
    EXPECT_THROW(def.MakeReportToCsv(&file, nullptr), int);
    CLCHSCsvDefinition none;
    EXPECT_THROW(none.ValidateCsv(&file), int);
}

namespace {

// The tables the definition document must agree with, for the lint.
std::string lintTables() {
    nlohmann::json tables;
    tables["numbered"] = nlohmann::json::array();
    for (const CLCHSRepOder* row = CLCHSRepOderTable; *row->reportId; ++row) {
        tables["reports"][row->dataIdCode] = row->reportId;
        if (row->numberFormat) tables["numbered"].push_back(row->dataIdCode);
    }
    tables["rules"] = {"alnum", "charlength", "charnum", "contain", "empty", "etxstring", "except", "exist",
                       "existdate", "existpath", "extension", "hankaku", "length", "multibyte", "multikana",
                       "number", "onward", "range", "rangebasedate", "rangedate", "taxoffice", "taxofficenm",
                       "sum", "digit", "eracomplete", "existdate2", "compdate2lt", "numerical",
                       "digitequality", "chardata"};
    for (int id = 1; id <= 51; ++id) tables["messages"].push_back(HSMsg(id).code);
    return tables.dump();
}

struct Sample {
    const char* code;
    int columns;
    std::map<int, std::string> values;
    const char* golden;
};

}  // namespace

TEST_F(Definition, LintOfTheShippedDocument) {
    testsupport::TempDir dir;
    const fs::path shipped = fs::path(NORVO_FIXTURES_DIR) / ".." / ".." / "Tabrix" / "Resources" / "CLHSCsvDefine.xml";
    fs::copy_file(shipped, dir.path() / "define.xml");
    testsupport::writeFile(dir.path() / "define.xml.json", lintTables());
    auto r = testsupport::run({"python3", kReference, "lint", dir.file("define.xml")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // The lint finds what it is there to find.
    std::string text = testsupport::readFile(shipped);
    text = std::regex_replace(text, std::regex("consistency=\"12 HE80011E\""), "consistency=\"12 HE80099E\"",
                              std::regex_constants::format_first_only);
    text = std::regex_replace(text, std::regex("id=\"316 316\""), "id=\"316 316 309\"");
    text = std::regex_replace(text, std::regex("<valid id=\"alnum\"/>"), "<valid id=\"alnum\" message=\"HE00000E\"/>",
                              std::regex_constants::format_first_only);
    testsupport::writeFile(dir.path() / "define.xml", text);
    r = testsupport::run({"python3", kReference, "lint", dir.file("define.xml")});
    EXPECT_NE(r.out.find("consistency message HE80099E"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("code 309 in 2 reports"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 codes, 2 column counts"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("message HE00000E"), std::string::npos) << r.out;
    // A numbered code with a single layout, or without an item for the submitter column.
    text = testsupport::readFile(shipped);
    text = std::regex_replace(text, std::regex("id=\"309 309\" columnNum=\"36 37\""), "id=\"309\" columnNum=\"36\"");
    text = std::regex_replace(text, std::regex("column=\"31\" executeCsv"), "column=\"30\" executeCsv");
    testsupport::writeFile(dir.path() / "define.xml", text);
    r = testsupport::run({"python3", kReference, "lint", dir.file("define.xml")});
    EXPECT_NE(r.out.find("HSZ610: code 309 has no layout with the submitter column"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HSZ581: no item for the submitter column 31"), std::string::npos) << r.out;

    // Every code builds its tree with rules, for every CSV version and bundle.
    tabrix_test::Resources resources;
    for (const CLCHSRepOder* row = CLCHSRepOderTable; *row->reportId; ++row) {
        for (long version : {0, 1, 2}) {
            for (long bundle : {0, 1, 2}) {
                CLCHSCsvDefinition def;
                ASSERT_EQ(def.CreateDefinition(row->dataIdCode, true, version, bundle), 0) << row->dataIdCode;
                EXPECT_EQ(def.GetReportId(), row->reportId);
                EXPECT_EQ(def.GetProcId(), "PHS0051");
            }
        }
    }
}

// Forms of the shipped definitions for sample records, against checked-in references
// (NORVO_UPDATE_GOLDEN=1 rewrites them).
TEST_F(Definition, GoldenFormsOfTheShippedDocument) {
    CLCHSCsvEraTable::SetToday(CLCDateTimeFields{2026, 12, 31});
    const std::map<int, std::string> submitter = {
        {2, "東京都千代田区霞が関"}, {3, "1-1-1"}, {4, "株式会社ノルボ&商会"}, {5, "03-1234-5678"},
        {6, "0012"}, {7, "1"}, {8, "ﾉﾙﾎﾞ"}, {9, "A-01"}, {12, "1234567890123"}};
    auto with = [&](std::map<int, std::string> values) {
        for (const auto& [c, v] : submitter) values.emplace(c, v);
        return values;
    };
    const Sample samples[] = {
        {"309", 36,
         with({{13, "大阪府大阪市北区梅田"}, {14, "山田 太郎"}, {15, "ヤマダ\u3000タロウ"}, {16, "0123456789012"},
               {17, "1"}, {18, "001500000"}, {19, "123456"}, {20, "4"}, {21, "31"}, {22, "4"}, {23, "30"},
               {24, "5300001"}, {25, "摘要<一>"}, {26, "100"}, {27, "0"}, {29, "1"}, {31, "12345"},
               {33, "東京都"}, {34, "港区"}, {35, "06-1111-2222"}}),
         "HSZ610-309.xml"},
        {"313", 31,
         with({{13, "京都府京都市"}, {14, "佐藤 花子"}, {15, "123456789012"}, {16, "8000000"}, {17, "400000"},
               {18, "10"}, {19, "25"}, {20, "4"}, {21, "1"}, {22, "4"}, {23, "3"}, {24, "31"}, {26, "0"},
               {27, "6000000"}}),
         "HSZ581-313.xml"},
        {"375", 41,
         with({{13, "札幌市"}, {14, "鈴木 一郎"}, {15, "スズキ\u3000イチロウ"}, {17, "2"}, {18, "300000"},
               {19, "30630"}, {20, "5"}, {21, "6"}, {22, "12"}, {23, "1"}, {28, "0"}, {29, "1"}, {30, "2"},
               {32, "-.5"}, {36, "011-000-0000"}, {37, "77"}, {38, "ｽｽﾞｷ"}, {41, "1234567890123"}}),
         "HSZ062-375.xml"},
    };
    const fs::path golden = fs::path(NORVO_FIXTURES_DIR) / "Tabrix" / "golden";
    const bool update = std::getenv("NORVO_UPDATE_GOLDEN") != nullptr;
    for (const auto& s : samples) {
        tabrix_test::Resources resources;
        CLCHSCsvFile file;
        const std::string text = tabrix_test::record(s.code, s.columns, s.values) +
                                 tabrix_test::record(s.code, s.columns, s.values);
        ASSERT_EQ(resources.load(file, text, s.code, "1234567890123"), 0) << s.code << " "
                                                                          << CLCValidResult::instance()->MakeResult();
        CLCValidResult::instance()->ClearResult();
        CLCHSCsvDefinition def;
        ASSERT_EQ(def.CreateDefinition(file.GetTypeId().c_str(), true, file.GetCsvVersion(), 0), 0) << s.code;
        EXPECT_EQ(def.ValidateCsv(&file), 0) << s.code;
        EXPECT_EQ(CLCValidResult::instance()->MakeResult(), "0000-00000-HE70017E") << s.code;
        file.DeleteEmptyRecord();
        CLCHSCsvITData it;
        it.Initialize(false);
        it.SetITData(IT_XML, "<IT><ZEIMUSHO ID=\"ZEIMUSHO\">x</ZEIMUSHO><NOZEISHA_NM ID=\"NOZEISHA_NM\">y</NOZEISHA_NM></IT>");
        it.SetITData(NOZEISHA_NM, "株式会社ノルボ&商会");
        it.SetITData(SOFT_NM, "norvo<test>");
        std::string forms = stripDay(def.MakeReportToCsv(&file, &it));
        // One element per line, for readable references.
        forms = std::regex_replace(forms, std::regex("><"), ">\n<") + "\n";
        if (update) {
            fs::create_directories(golden);
            testsupport::writeFile(golden / s.golden, forms);
        }
        EXPECT_EQ(forms, testsupport::readFile(golden / s.golden)) << s.golden;
    }
}

// The rules that read more than one column of a record: era dates of four columns, office names
// with their codes, and rules reading another column than their item's.
TEST_F(Definition, RecordRulesThroughTheTree) {
    auto date = [](const char* id, int first, const std::string& rules) {
        std::string items = "<item type=\"Date\" id=\"" + std::string(id) + "\" parent=\"HSZ905\">" + rules + "</item>";
        const char* parts[] = {"gen:era", "gen:yy", "gen:mm", "gen:dd"};
        for (int i = 0; i < 4; ++i) {
            items += "<item type=\"Normal\" id=\"" + std::string(parts[i]) + "\" parent=\"" + id + "\" column=\"" +
                     std::to_string(first + i) + "\"/>";
        }
        return items;
    };
    const std::string items =
        // Only "existdate" reads era code 9 as 4.
        date("A", 12, R"(<valid id="existdate" value="9 4"/>)") + date("A2", 12, R"(<valid id="onward" value="20190501"/>)") +
        date("B", 16, R"(<valid id="rangedate" min="20200101" max="20201231"/>)") +
        date("C", 20, R"(<valid id="rangebasedate" min="12" max="16"/>)") +
        R"(<item type="Normal" id="T" parent="HSZ905" column="24"><valid id="taxofficenm"/></item>
           <item type="Normal" id="R" parent="HSZ905" column="28"><valid id="range" min="1" max="5" column="26" errcolumn="26"/></item>
           <item type="Normal" id="Q" parent="HSZ905" column="27"><valid id="digitequality" value="1" max="0"/></item>)";
    tabrix_test::Resources resources(document(items));
    CLCHSCsvTaxOffices::instance()->Initialize();
    auto values = [](std::vector<std::string> v) {
        std::map<int, std::string> m;
        for (std::size_t i = 0; i < v.size(); ++i) m[12 + static_cast<int>(i)] = v[i];
        return m;
    };
    const std::string text =
        tabrix_test::record("905", 30, values({"5", "1", "5", "1", "5", "2", "6", "30", "5", "2", "1", "1", "麹町",
                                               "01101", "3", "0123"})) +
        tabrix_test::record("905", 30, values({"4", "31", "4", "30", "5", "3", "1", "1", "5", "4", "1", "1", "神田",
                                               "01101", "6", "1123"})) +
        tabrix_test::record("905", 30, values({"9", "31", "4", "30", "5", "2", "1", "1", "5", "3", "1", "1", "麹町",
                                               "01101", "", ""}));
    CLCHSCsvFile file;
    ASSERT_EQ(resources.load(file, text, "905"), 0);
    CLCHSCsvDefinition def;
    ASSERT_EQ(def.CreateDefinition("905", true, 1, 0), 0);
    EXPECT_EQ(def.ValidateCsv(&file), -1);
    EXPECT_EQ(CLCValidResult::instance()->MakeResult(),
              "0002-12:15-HE70010E,0002-16:19-HE70010E,0002-20:23-HE70025E,0002-24:25-HE70002E,"
              "0002-00026-HE70009E,0002-00027-HE70010E,"
              "0003-12:15-HE70012E,0003-20:23-HE70012E,0003-00026-HE70009E,0003-00027-HE70010E");
}
