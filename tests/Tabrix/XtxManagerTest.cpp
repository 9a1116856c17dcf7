// The CSV manager and its registry of loaded files, and the XTX documents it writes: each one
// checked by the library's schema check and by xmllint against the shipped schema set.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "CLCHSCsvCommon.h"
#include "CLCHSCsvDefinition.h"
#include "CLCHSCsvEraTable.h"
#include "CLCHSCsvFile.h"
#include "CLCHSCsvITData.h"
#include "CLCHSCsvTaxOffices.h"
#include "CLCHSCsvXTXManager.h"
#include "CLCHSCsvXtxForm.h"
#include "CLCValidResult.h"
#include "CLCXDom.h"
#include "Process.h"
#include "TabrixTestFiles.h"
#include "platform/Text.h"

using namespace tabrix;
namespace fs = std::filesystem;

namespace {

const fs::path kShipped = fs::path(NORVO_FIXTURES_DIR) / ".." / ".." / "Tabrix" / "Resources";
const char kIt[] =
    "<IT VR=\"1.0\" id=\"IT\"><ZEIMUSHO ID=\"ZEIMUSHO\" gen:zeimusho_CD=\"01101\">麹町</ZEIMUSHO>"
    "<NOZEISHA_NM ID=\"NOZEISHA_NM\">株式会社ノルボ&amp;商会</NOZEISHA_NM></IT>";

// Columns of valid records, per data-id code.
std::map<int, std::string> Values(const std::string& code) {
    std::map<int, std::string> v = {{2, "東京都千代田区霞が関"}, {3, "1-1-1"}, {4, "株式会社ノルボ&商会"},
                                    {5, "03-1234-5678"}, {6, "0012"}, {7, "1"}, {8, "ﾉﾙﾎﾞ"}, {9, "A-01"},
                                    {12, "1234567890123"}};
    std::map<int, std::string> more;
    if (code == "309")
        more = {{13, "大阪府大阪市北区梅田"}, {14, "山田 太郎"}, {15, "ヤマダ\u3000タロウ"}, {16, "0123456789012"},
                {17, "1"}, {18, "001500000"}, {19, "123456"}, {20, "4"}, {21, "31"}, {22, "4"}, {23, "30"},
                {24, "5300001"}, {25, "摘要<一>"}, {26, "100"}, {27, "0"}, {29, "1"}, {31, "12345"},
                {33, "東京都"}, {34, "港区"}, {35, "06-1111-2222"}};
    else if (code == "313")
        more = {{13, "京都府京都市"}, {14, "佐藤 花子"}, {15, "123456789012"}, {16, "8000000"}, {17, "400000"},
                {18, "10"}, {19, "25"}, {20, "4"}, {21, "1"}, {22, "4"}, {23, "3"}, {24, "31"}, {26, "0"},
                {27, "6000000"}, {31, "1234567890123"}};
    else if (code == "375" || code == "315")
        more = {{13, "札幌市"}, {14, "鈴木 一郎"}, {15, "スズキ\u3000イチロウ"}, {17, "2"}, {18, "300000"},
                {19, "30630"}, {20, "5"}, {21, "6"}, {22, "12"}, {23, "1"}, {28, "0"}, {29, "1"}, {30, "2"},
                {32, "-.5"}, {36, "011-000-0000"}, {37, "77"}, {38, "ｽｽﾞｷ"}, {41, "1234567890123"}};
    v.insert(more.begin(), more.end());
    return v;
}

int Columns(const std::string& code) {
    return code == "309" ? 36 : code == "313" ? 31 : 41;
}

std::string Records(const std::string& code, int n, const std::string& tag = {}) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        auto v = Values(code);
        if (!tag.empty()) v[14] = tag + std::to_string(i + 1);
        text += tabrix_test::record(code, Columns(code), v);
    }
    return text;
}

class XtxManager : public ::testing::Test {
protected:
    void SetUp() override {
        CLCHSCsvEraTable::SetToday(CLCDateTimeFields{2026, 12, 31});
        CLCValidResult::destroy();
        for (const char* f : {"PHS0051-180.xsd", "general.xsd"})
            fs::copy_file(kShipped / f, resources_.path() / f);
    }
    void TearDown() override {
        CLCHSCsvXTXManager manager;
        manager.Terminate(true, true, false, 1);
    }

    // The check's steps as the converter runs them; the result list's text on failure.
    long Check(long key, const std::string& code, const std::string& text, const std::string& year = "10") {
        const std::string name = "in" + std::to_string(++files_) + ".csv";
        testsupport::writeFile(resources_.path() / name, platform::text::encodeCp932(text).value());
        const std::string path = (resources_.path() / name).string();
        CLCHSCsvXTXManager m;
        long answer = m.InitForCheck(false, path.c_str(), "1", year.c_str(), 0, code.c_str(), "1234567890123", "0", key);
        if (answer == 0) answer = m.LoadCsvWithDefinition(key, true);
        if (answer == 0) answer = m.ValidateCsv(key);
        if (answer != 0) {
            m.Terminate(false, false, true, key);
            return -1;
        }
        CLCConvertInfo::instance()->Merge();
        return 0;
    }

    struct Made {
        long answer = -1;
        std::string xtx;
        std::string errors;
    };
    Made Convert(const std::string& name, const std::string& gokei = {}, const std::string& tenpu = {},
                 const std::string& soft = {}, const std::string& it = kIt) {
        CLCHSCsvXTXManager m;
        Made made;
        EXPECT_EQ(m.InitForXtx(false, "", "", 1), 0);
        m.SetITData(NOZEISHA_NM, name.c_str());
        m.SetITData(PROCEDURE_CD, "PHS0051");
        m.SetITData(IT_XML, it.c_str());
        m.SetITData(GOKEI_DATA, gokei.c_str());
        m.SetITData(TENPU_DATA, tenpu.c_str());
        m.SetITData(SOFT_NM, soft.c_str());
        made.answer = m.MakeXtx();
        if (made.answer == 0) made.answer = m.GetXtx(made.xtx);
        if (made.answer == 0) {
            // Built documents take the direct way, and it writes what the tree writes.
            const std::string text = m.BuildXtxText();
            std::string direct, tree;
            EXPECT_TRUE(SerialisedXtxForm(text, direct));
            CLCXDom dom;
            EXPECT_TRUE(dom.Initialize() && dom.Parse(text.c_str(), "test", "UTF-8") && dom.SaveXml(tree) == 0);
            EXPECT_EQ(direct, tree);
        }
        made.errors = m.GetErrorMsg();
        return made;
    }

    std::string Schema() const { return (resources_.path() / "PHS0051-180.xsd").string(); }

    // The library's verdict on a document.
    bool Ours(const std::string& xtx) {
        CLCValidResult::instance()->ClearResult();
        return CLCHSCsvXTXManager::SchemaCheck("test", CLCHSCsvXTXManager::ReportNamespace().c_str(),
                                               Schema().c_str(), xtx);
    }

    // xmllint's and the JDK's verdicts on each document, each checker in one run over them all.
    std::vector<std::pair<bool, bool>> Others(const std::vector<std::string>& xtxs) {
        std::vector<std::string> docs;
        for (const std::string& xtx : xtxs) {
            docs.push_back((resources_.path() / ("doc-" + std::to_string(docs.size()) + ".xtx")).string());
            testsupport::writeFile(docs.back(), xtx);
        }
        std::vector<std::string> lint = {"xmllint", "--noout", "--nonet", "--schema", Schema()};
        lint.insert(lint.end(), docs.begin(), docs.end());
        const auto r = testsupport::run(lint);
        std::vector<std::string> jdk = {JAVA_PROGRAM, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-cp",
                                        XSD_VALIDATOR_JAR, "XsdValidator", Schema()};
        jdk.insert(jdk.end(), docs.begin(), docs.end());
        testsupport::RunOptions options;
        options.timeout = std::chrono::seconds(110);
        const auto j = testsupport::run(jdk, options);
        EXPECT_TRUE(j.exitCode == 0 || j.exitCode == 1) << j.err;
        // xmllint ends its report on each document with "<file> validates" or "<file> fails to
        // validate"; the JDK's line on each begins with its file's name when there are several.
        const std::string lintReport = "\n" + r.err, jdkReport = "\n" + j.out;
        std::vector<std::pair<bool, bool>> verdicts;
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const std::string jdkValid = (docs.size() > 1 ? docs[i] + "\t" : "") + "VALID\n";
            verdicts.emplace_back(lintReport.find("\n" + docs[i] + " validates\n") != std::string::npos,
                                  jdkReport.find("\n" + jdkValid) != std::string::npos);
            if (std::getenv("XTX_DUMP")) std::fprintf(stderr, "%s\n", xtxs[i].c_str());
        }
        if (std::getenv("XTX_DUMP")) std::fprintf(stderr, "%s\n%s\n", r.err.c_str(), j.out.c_str());
        return verdicts;
    }

    // The three checkers' verdicts on a document: the library's, xmllint's and the JDK's.
    std::tuple<bool, bool, bool> Verdicts(const std::string& xtx) {
        const bool ours = Ours(xtx);
        const auto [xmllint, jdk] = Others({xtx}).at(0);
        return {ours, xmllint, jdk};
    }

    tabrix_test::Resources resources_;
    int files_ = 0;
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

// Documents of several mixes of loaded files, totals and attachments: each is valid for every checker
// and lists one catalogue entry per record.
TEST_F(XtxManager, DocumentsOfLoadedFilesPassEveryChecker) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> files;  // code, records
        std::string gokei, tenpu, soft;
        std::map<std::string, int> entries;              // about-prefix, count
    };
    const Case cases[] = {
        {"nothing loaded", {}, "", "", "", {}},
        {"one file", {{"309", 3}}, "", "", "", {{"#HSZ610-", 3}}},
        {"three reports, totals and attachment",
         {{"375", 2}, {"313", 1}, {"309", 1}},
         "<AAA00010>1</AAA00010>",
         "<TENPU id=\"TENPU\"><X>y</X></TENPU>",
         "soft&co",
         {{"#HSZ610-", 1}, {"#HSZ581-", 1}, {"#HSZ062-", 2}, {"#HSZ600-1", 1}, {"#TENPU", 1}}},
    };
    std::vector<std::string> documents;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLCHSCsvXTXManager().Terminate(true, true, false, 1);
        long key = 0;
        for (const auto& [code, n] : c.files) ASSERT_EQ(Check(++key, code, Records(code, n)), 0) << code;
        const Made made = Convert("株式会社ノルボ&商会", c.gokei, c.tenpu, c.soft);
        ASSERT_EQ(made.answer, 0) << made.errors;
        EXPECT_EQ(Count(made.xtx, "about=\"#"), 1 + [&] {
            int n = 0;
            for (const auto& [p, k] : c.entries) n += k;
            return n;
        }());
        for (const auto& [prefix, n] : c.entries) EXPECT_EQ(Count(made.xtx, "about=\"" + prefix), n) << prefix;
        if (c.tenpu.empty()) {
            EXPECT_NE(made.xtx.find("<TENPU_SEC/>"), std::string::npos);
        }
        if (!c.gokei.empty()) {
            EXPECT_NE(made.xtx.find("sakuseiNM=\"株式会社ノルボ&amp;商会\""), std::string::npos);
            EXPECT_NE(made.xtx.find("softNM=\"soft&amp;co\""), std::string::npos);
        }
        if (c.files.empty()) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(made.xtx, m, std::regex("<CONTENTS id=\"CONTENTS\">(.*)</CONTENTS>")));
            EXPECT_EQ(m[1].str().rfind("<IT ", 0), 0u);
            EXPECT_EQ(m[1].str().find("<HSZ"), std::string::npos);
        }
        // Against a checked-in reference, the day masked (NORVO_UPDATE_GOLDEN=1 rewrites it).
        const std::string golden = std::string("xtx-") + std::to_string(&c - cases) + ".xml";
        const fs::path reference = fs::path(NORVO_FIXTURES_DIR) / "Tabrix" / "golden" / golden;
        std::string masked = std::regex_replace(made.xtx, std::regex("sakuseiDay=\"[0-9-]+\""), "sakuseiDay=\"DAY\"");
        masked = std::regex_replace(masked, std::regex("><"), ">\n<") + "\n";
        if (std::getenv("NORVO_UPDATE_GOLDEN")) testsupport::writeFile(reference, masked);
        EXPECT_EQ(masked, testsupport::readFile(reference)) << golden;
        EXPECT_TRUE(Ours(made.xtx)) << CLCValidResult::instance()->MakeResult();
        documents.push_back(made.xtx);
    }
    // xmllint and the JDK on every document at once.
    const auto others = Others(documents);
    for (std::size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(others[i].first);
        EXPECT_TRUE(others[i].second);
    }
}

// Code 309 in a year that needs the submitter's number: the first layout warns that it is
// missing, the later layout carries it into the document.
TEST_F(XtxManager, SubmitterNumberOf309) {
    auto values = Values("309");
    values[11] = "08";  // the current year of 令和 on the fixture's day
    ASSERT_EQ(Check(1, "309", tabrix_test::record("309", 36, values), "08"), 0);
    EXPECT_EQ(CLCValidResult::instance()->MakeResult(), "0001-00000-HE80009W");
    CLCHSCsvXTXManager().Terminate(true, true, false, 1);
    CLCValidResult::destroy();

    values[37] = "1234567890123";
    ASSERT_EQ(Check(1, "309", tabrix_test::record("309", 37, values), "08"), 0);
    EXPECT_EQ(CLCValidResult::instance()->MakeResult(), "0000-00000-HE70017E");
    const Made made = Convert("A");
    ASSERT_EQ(made.answer, 0) << made.errors;
    EXPECT_NE(made.xtx.find("<ABA00130><gen:hojinbango>1234567890123</gen:hojinbango></ABA00130>"), std::string::npos);
    EXPECT_EQ(Verdicts(made.xtx), std::make_tuple(true, true, true));
}

// An empty software name gives the fixed one in the totals form, whose start tag takes at most
// 199 bytes: a long taxpayer's name, then a long software name, lose whole characters at the end.
TEST_F(XtxManager, TotalsFormStartTag) {
    struct Case {
        const char* what;
        std::string name, soft;
        std::string sakuseiNM, softNM;
    } cases[] = {
        {"short names", "A", "", "A", "web_kvxclient"},
        {"a name of 199 bytes", std::string(199, 'n'), "soft", std::string(108, 'n'), "soft"},
        {"cut between characters", "株&" + std::string(120, 'x'), "soft", "株&amp;" + std::string(100, 'x'), "soft"},
        {"a character is never cut", std::string(106, 'x') + "株", "soft", std::string(106, 'x'), "soft"},
        {"a reference is never cut", std::string(104, 'x') + "&&", "soft", std::string(104, 'x'), "soft"},
        {"a software name of 199 bytes", "A", std::string(199, 's'), "", std::string(112, 's')},
    };
    std::vector<std::string> documents;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Made made = Convert(c.name, "<AAA00010>1</AAA00010>", {}, c.soft);
        ASSERT_EQ(made.answer, 0) << made.errors;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(made.xtx, m, std::regex("<HSZ600 [^>]*>")));
        EXPECT_LE(m[0].length(), 199);
        EXPECT_NE(m[0].str().find(" sakuseiNM=\"" + c.sakuseiNM + "\" softNM=\"" + c.softNM + "\">"), std::string::npos)
            << m[0];
        EXPECT_TRUE(Ours(made.xtx)) << CLCValidResult::instance()->MakeResult();
        documents.push_back(made.xtx);
    }
    const auto others = Others(documents);
    for (std::size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(others[i], std::make_pair(true, true));
    }
}

// Broken documents fail the library's check (HE80007E), xmllint and the JDK alike.
TEST_F(XtxManager, BrokenDocumentsFailEveryChecker) {
    ASSERT_EQ(Check(1, "375", Records("375", 2)), 0);
    const Made made = Convert("A", "<AAA00010>1</AAA00010>");
    ASSERT_EQ(made.answer, 0) << made.errors;
    ASSERT_TRUE(Ours(made.xtx)) << CLCValidResult::instance()->MakeResult();
    // The whole document first, then each broken one; xmllint and the JDK take them all at once.
    std::vector<std::string> documents = {made.xtx};
    struct Case {
        const char* name;
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"era out of range", "<gen:era>5</gen:era>", "<gen:era>9</gen:era>"},
        {"corporate number too short", "<gen:hojinbango>1234567890123<", "<gen:hojinbango>123456789012<"},
        {"form id twice", "id=\"HSZ062-2\"", "id=\"HSZ062-1\""},
        {"form without page", " page=\"1\"", ""},
        {"procedure version", "VR=\"18.0\"", "VR=\"17.0\""},
        {"unknown form", "<HSZ062 ", "<HSZ999 "},
        {"no catalogue", "<CATALOG id=\"CATALOG\">", "<CATALOGX id=\"CATALOG\">"},
        {"totals before forms", "<HSZ062 VR=", "<HSZ600 VR=\"2.0\" id=\"X1\" page=\"1\"/><HSZ062 VR="},
        {"wrong namespace", "/XSD/hoteishiryo\"", "/XSD/other\""},
        {"sakuseiDay not a date", "sakuseiDay=\"", "sakuseiDay=\"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string broken = made.xtx;
        const auto at = broken.find(c.from);
        ASSERT_NE(at, std::string::npos);
        broken.replace(at, std::strlen(c.from), c.to);
        EXPECT_FALSE(Ours(broken));
        EXPECT_NE(CLCValidResult::instance()->MakeResult().find("HE80007E"), std::string::npos)
            << CLCValidResult::instance()->MakeResult();
        documents.push_back(broken);
    }
    const auto others = Others(documents);
    ASSERT_EQ(others.size(), std::size(cases) + 1);
    EXPECT_EQ(others[0], std::make_pair(true, true));
    for (std::size_t i = 1; i < others.size(); ++i) {
        SCOPED_TRACE(cases[i - 1].name);
        EXPECT_EQ(others[i], std::make_pair(false, false));
    }
    // A schema that cannot be read is the unexpected-error message.
    CLCValidResult::instance()->ClearResult();
    EXPECT_FALSE(CLCHSCsvXTXManager::SchemaCheck("t", CLCHSCsvXTXManager::ReportNamespace().c_str(),
                                                 (resources_.path() / "missing.xsd").c_str(), made.xtx));
    EXPECT_FALSE(CLCValidResult::instance()->IsEmpty());
}

// The size limit: a document of exactly 19 MiB passes, one byte more fails with HE80010E.
TEST_F(XtxManager, SizeLimit) {
    auto withPad = [&](std::size_t pad) {
        std::string it = kIt;
        it.insert(it.find("</IT>"), std::string(pad, 'a'));
        return Convert("A", "", "", "", it);
    };
    const Made base = withPad(1000);
    ASSERT_EQ(base.answer, 0) << base.errors;
    const std::size_t exact = 1000 + CLCHSCsvXTXManager::kMaxXtxSize - base.xtx.size();
    const Made at = withPad(exact);
    ASSERT_EQ(at.answer, 0) << at.errors;
    EXPECT_EQ(at.xtx.size(), CLCHSCsvXTXManager::kMaxXtxSize);
    const Made over = withPad(exact + 1);
    EXPECT_EQ(over.answer, -1);
    EXPECT_NE(over.errors.find("HE80010E"), std::string::npos) << over.errors;
}

// A document that does not parse is HE70016E.
TEST_F(XtxManager, UnparsableDocument) {
    const Made made = Convert("A", "<AAA00010>1</AAA00010", "", "");
    EXPECT_EQ(made.answer, -1);
    EXPECT_NE(made.errors.find("HE70016E"), std::string::npos) << made.errors;
    CLCHSCsvXTXManager m;
    std::string out;
    EXPECT_EQ(m.GetXtx(out), -1);
    EXPECT_EQ(m.SaveXtx(), -1);
}

// A document is handed over once, whichever way it was made: SaveXtx before GetXtx writes it byte
// for byte as GetXtx hands it over; after GetXtx, GetXtx and SaveXtx find none (the fatal mark)
// until MakeXtx makes the next.
TEST_F(XtxManager, DocumentHandedOverOnce) {
    ASSERT_EQ(Check(1, "375", Records("375", 2)), 0);
    const fs::path saved = resources_.path() / "saved.xtx";
    struct Case {
        const char* name;
        const char* tenpu;  // a comment takes the document through the tree
        bool direct;
        bool saveFirst;
    };
    const Case cases[] = {
        {"direct, saved first", "", true, true},
        {"direct", "", true, false},
        {"tree, saved first", "<TENPU id=\"TENPU\"><!-- c --><X>y</X></TENPU>", false, true},
        {"tree", "<TENPU id=\"TENPU\"><!-- c --><X>y</X></TENPU>", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLCHSCsvXTXManager m;
        ASSERT_EQ(m.InitForXtx(false, "", saved.c_str(), 1), 0);
        m.SetITData(NOZEISHA_NM, "A");
        m.SetITData(PROCEDURE_CD, "PHS0051");
        m.SetITData(IT_XML, kIt);
        m.SetITData(TENPU_DATA, c.tenpu);
        std::string direct;
        ASSERT_EQ(SerialisedXtxForm(m.BuildXtxText(), direct), c.direct);
        for (int round = 0; round < 2; ++round) {
            fs::remove(saved);
            ASSERT_EQ(m.MakeXtx(), 0) << m.GetErrorMsg();
            if (c.saveFirst) {
                ASSERT_EQ(m.SaveXtx(), 0);
            }
            std::string xtx;
            ASSERT_EQ(m.GetXtx(xtx), 0);
            EXPECT_EQ(xtx.rfind("<?xml ", 0), 0u);
            EXPECT_EQ(xtx.find("<!-- c -->") != std::string::npos, !c.direct);
            EXPECT_EQ(CLCValidResult::instance()->MakeResult(), "0000-00000-HE70017E");
            if (c.saveFirst) {
                EXPECT_EQ(testsupport::readFile(saved), xtx);
            }
            fs::remove(saved);
            std::string again = "untouched";
            EXPECT_EQ(m.GetXtx(again), -1);
            EXPECT_EQ(again, "untouched");
            EXPECT_EQ(CLCValidResult::instance()->MakeResult(), "0000-00000-HE70018E");
            EXPECT_EQ(m.SaveXtx(), -1);
            EXPECT_FALSE(fs::exists(saved));
            EXPECT_EQ(CLCValidResult::instance()->MakeResult(), "0000-00000-HE70018E");
        }
    }
}

// The registry: merging, clearing, key lookups and the check's failures.
TEST_F(XtxManager, Registry) {
    CLCConvertInfo* info = CLCConvertInfo::instance();
    EXPECT_EQ(info->GetKeyData(5), 1);
    EXPECT_THROW(info->GetDefinition(0), long);
    EXPECT_EQ(info->GetCsvFileCount(), 0);

    // Same code under two keys: one table under the smaller key, earlier file first.
    ASSERT_EQ(Check(3, "309", Records("309", 2, "A")), 0);
    ASSERT_EQ(Check(7, "309", Records("309", 1, "B")), 0);
    ASSERT_EQ(info->GetCsvFileCount(), 1);
    EXPECT_EQ(info->GetKeyData(0), 3);
    CLCHSCsvFile* file = info->GetCsvFile(3);
    file->DeleteEmptyRecord();
    ASSERT_EQ(file->GetRecordCount(), 3);
    EXPECT_EQ(file->GetItem(0, 13), "A1");
    EXPECT_EQ(file->GetItem(1, 13), "A2");
    EXPECT_EQ(file->GetItem(2, 13), "B1");

    // One report under two codes: one table.
    ASSERT_EQ(Check(10, "375", Records("375", 1, "C")), 0);
    ASSERT_EQ(Check(11, "315", Records("315", 2, "D")), 0);
    EXPECT_EQ(info->GetCsvFileCount(), 2);
    EXPECT_EQ(info->GetCsvFile(std::string("HSZ062"))->GetNonCRLFRecordCount(), 3);
    EXPECT_EQ(info->GetProcId(), "PHS0051");

    // A failed check leaves nothing behind under its key.
    EXPECT_EQ(Check(20, "309", Records("309", 1) + Records("313", 1)), -1);
    EXPECT_EQ(info->GetCsvFileCount(), 2);

    // Clearing by report id.
    CLCHSCsvXTXManager m;
    EXPECT_EQ(m.ClearCsvData("HSZ062"), 0);
    EXPECT_EQ(m.ClearCsvData("HSZ062"), -1);
    EXPECT_EQ(info->GetCsvFileCount(), 1);
    EXPECT_EQ(m.GetRecordCount(3), "3");
}

// A conversion with nothing loaded leaves no table behind that a later check would sit beside.
TEST_F(XtxManager, ConversionWithNothingLoadedLeavesNoTable) {
    ASSERT_EQ(Convert("A").answer, 0);
    ASSERT_EQ(Check(5, "309", Records("309", 1)), 0);
    const Made made = Convert("A");
    ASSERT_EQ(made.answer, 0) << made.errors;
    EXPECT_EQ(Count(made.xtx, "about=\"#HSZ610-"), 1);
}
