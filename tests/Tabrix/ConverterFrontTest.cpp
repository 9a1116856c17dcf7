// The converter through the library's front class: checks that keep files loaded, conversions
// checked by xmllint, clearing by data kind and Shift-JIS files read back by Python's cp932.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "CLICsvConvXtxHs.h"
#include "Process.h"
#include "TempDir.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using tabrix::CLICsvConvXtxHs;

namespace {

const char kIt[] =
    "<IT VR=\"1.0\" id=\"IT\"><ZEIMUSHO ID=\"ZEIMUSHO\">麹町</ZEIMUSHO>"
    "<NOZEISHA_NM ID=\"NOZEISHA_NM\">株式会社ノルボ&amp;商会</NOZEISHA_NM></IT>";

// A record of `columns` columns: the code in column 1, kind "1" in 10, year "10" in 11, a
// corporate number in 12, the given values.
std::string Record(const std::string& code, int columns, std::map<int, std::string> values) {
    values.emplace(12, "1234567890123");
    values.emplace(2, "東京都千代田区");
    values.emplace(4, "ノルボ&商会");
    std::string text;
    for (int c = 1; c <= columns; ++c) {
        if (c > 1) text += ",";
        if (auto it = values.find(c); it != values.end()) text += it->second;
        else if (c == 1) text += code;
        else if (c == 10) text += "1";
        else if (c == 11) text += "10";
    }
    return text + "\r\n";
}

const std::map<int, std::string> k309 = {{13, "大阪市"}, {14, "山田 太郎"}, {17, "1"}, {18, "001500000"},
                                         {19, "123456"}, {20, "4"}, {21, "31"}, {22, "4"}, {23, "30"}};
const std::map<int, std::string> k375 = {{13, "札幌市"}, {14, "鈴木 一郎"}, {17, "2"}, {18, "300000"}, {19, "30630"},
                                         {41, "1234567890123"}};

class ConverterFront : public ::testing::Test {
protected:
    void TearDown() override { CLICsvConvXtxHs().Terminate(); }

    std::string Csv(const std::string& name, const std::string& text) {
        const fs::path p = dir_.path() / name;
        testsupport::writeFile(p, platform::text::encodeCp932(text).value());
        return p.string();
    }
    std::unique_ptr<tabrix::CLIConvertResultHs> Check(const std::string& path, long key, const char* code,
                                                      const char* year = "10") {
        return CLICsvConvXtxHs().HSCsvCheck(path.c_str(), key, "1", year, 0, code, "1234567890123", "0");
    }
    bool XmlLint(const std::string& xtx) {
        const fs::path doc = dir_.path() / "out.xtx";
        testsupport::writeFile(doc, xtx);
        const std::string schema = (fs::path(NORVO_FIXTURES_DIR) / ".." / ".." / "Tabrix" / "Resources" /
                                    "PHS0051-180.xsd").string();
        return testsupport::run({"xmllint", "--noout", "--nonet", "--schema", schema, doc.string()}).exitCode == 0;
    }

    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(ConverterFront, CheckConvertAndClear) {
    CLICsvConvXtxHs front;
    auto a = Check(Csv("a.csv", Record("309", 36, k309) + Record("309", 36, k309)), 1, "309");
    ASSERT_NE(a->Result, "E_FAIL") << a->DetailErrorInfo;
    EXPECT_EQ(a->RecordCount, "2");
    EXPECT_EQ(a->ProcId, "");
    EXPECT_EQ(a->ReportId, "");
    auto b = Check(Csv("b.csv", Record("375", 41, k375)), 2, "375");
    ASSERT_NE(b->Result, "E_FAIL") << b->DetailErrorInfo;
    EXPECT_EQ(b->RecordCount, "1");

    // A file that fails stays out of the conversion.
    auto bad = Check(Csv("c.csv", Record("313", 31, {})), 3, "309");
    EXPECT_EQ(bad->Result, "E_FAIL");
    EXPECT_NE(bad->DetailErrorInfo.find("HE80008E"), std::string::npos) << bad->DetailErrorInfo;

    auto x = front.HSCsvConvXtx(kIt, "ノルボ&商会", "<AAA00010>1</AAA00010>", nullptr, "", "0");
    ASSERT_EQ(x->Result, "S_OK") << x->DetailErrorInfo;
    EXPECT_EQ(x->ProcId, "");
    EXPECT_EQ(x->ReportId, "");
    EXPECT_NE(x->XtxData.find("about=\"#HSZ610-2\""), std::string::npos);
    EXPECT_NE(x->XtxData.find("about=\"#HSZ062-1\""), std::string::npos);
    EXPECT_EQ(x->XtxData.find("HSZ581"), std::string::npos);
    EXPECT_NE(x->XtxData.find("sakuseiNM=\"ノルボ&amp;商会\""), std::string::npos);
    EXPECT_TRUE(XmlLint(x->XtxData));

    // Clearing by data kind: either code of a report drops it; then nothing is left to drop.
    struct Case {
        const char* code;
        const char* result;
    };
    const Case clears[] = {{"315", "S_OK"}, {"315", "E_FAIL"}, {"375", "E_FAIL"}, {"999", "E_FAIL"}, {"309", "S_OK"}};
    for (const auto& c : clears) {
        auto r = front.HSCsvClear(c.code);
        EXPECT_EQ(r->Result, c.result) << c.code;
        if (std::string(c.result) == "E_FAIL") {
            EXPECT_NE(r->DetailErrorInfo.find("HE80006E"), std::string::npos);
        }
    }
    auto empty = front.HSCsvConvXtx(kIt, "A", nullptr, nullptr, "soft", "0");
    ASSERT_EQ(empty->Result, "S_OK") << empty->DetailErrorInfo;
    EXPECT_EQ(empty->XtxData.find("about=\"#HSZ"), std::string::npos);

    // A file checked after a conversion of nothing is in the next conversion.
    ASSERT_NE(Check(Csv("d.csv", Record("309", 36, k309)), 9, "309")->Result, "E_FAIL");
    auto again = front.HSCsvConvXtx(kIt, "A", nullptr, nullptr, "soft", "0");
    ASSERT_EQ(again->Result, "S_OK") << again->DetailErrorInfo;
    EXPECT_NE(again->XtxData.find("about=\"#HSZ610-1\""), std::string::npos);
}

// What a check answers: the exact result name, the record count and the two totals of its own
// file. Year 30 needs the submitter's number whatever today's date.
TEST_F(ConverterFront, CheckAnswersCountsAndTotals) {
    auto with = [](std::map<int, std::string> values, int column, const std::string& value) {
        values[column] = value;
        return values;
    };
    const auto y309 = with(k309, 11, "30");
    const auto y375 = with(k375, 11, "30");
    struct Case {
        const char* name;
        std::string text;
        long key;
        const char* code;
        const char* result;
        const char* detail;
        const char* count;
        const char* sum1;
        const char* sum2;
    } cases[] = {
        {"first layout without the number: a warning", Record("309", 36, y309) + Record("309", 36, y309), 1, "309",
         "W_OK", "0001-00000-HE80009W", "2", "3000000", "246912"},
        {"later layout with the user's number", Record("375", 41, y375), 2, "375", "S_OK", "0000-00000-HE70017E",
         "1", "300000", "30630"},
        {"a second file of the same report counts alone",
         Record("375", 41, with(y375, 18, "7")) + Record("375", 41, with(y375, 19, "")), 3, "375", "S_OK",
         "0000-00000-HE70017E", "2", "300007", "30630"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Check(Csv(std::to_string(c.key) + ".csv", c.text), c.key, c.code, "30");
        EXPECT_EQ(r->Result, c.result);
        EXPECT_EQ(r->DetailErrorInfo, c.detail);
        EXPECT_EQ(r->RecordCount, c.count);
        EXPECT_EQ(r->SumTotal1, c.sum1);
        EXPECT_EQ(r->SumTotal2, c.sum2);
    }
}

// A value the document cannot carry is a finding of the check at its record and column, and the
// file stays out of the conversion.
TEST_F(ConverterFront, ControlCharactersAreFindingsOfTheCheck) {
    CLICsvConvXtxHs front;
    for (const char* value : {"ﾉﾙ\x01ﾎﾞ", "\x1B[1m"}) {
        SCOPED_TRACE(testing::PrintToString(value));
        auto values = k309;
        values[8] = value;
        auto r = Check(Csv("c.csv", Record("309", 36, k309) + Record("309", 36, values)), 1, "309");
        EXPECT_EQ(r->Result, "E_FAIL");
        EXPECT_EQ(r->DetailErrorInfo, "0002-00008-HE80002E");
        auto x = front.HSCsvConvXtx(kIt, "A", nullptr, nullptr, "soft", "0");
        ASSERT_EQ(x->Result, "S_OK") << x->DetailErrorInfo;
        EXPECT_EQ(x->XtxData.find("HSZ610"), std::string::npos);
    }
}

// Two codes of one report: when the later file is the wider, it takes the earlier file's records
// at its front, and the document keeps the order in which the files were checked.
TEST_F(ConverterFront, WiderLaterFileTakesTheRecordsAtItsFront) {
    CLICsvConvXtxHs front;
    auto narrow = k375;
    narrow.erase(41);
    narrow[14] = "先の一";
    auto a = Check(Csv("a.csv", Record("315", 40, narrow)), 1, "375");
    ASSERT_EQ(a->Result, "S_OK") << a->DetailErrorInfo;
    auto wide = k375;
    wide[14] = "後の一";
    std::string text = Record("375", 41, wide);
    wide[14] = "後の二";
    text += Record("375", 41, wide);
    auto b = Check(Csv("b.csv", text), 2, "375");
    EXPECT_EQ(b->RecordCount, "2");
    EXPECT_EQ(b->SumTotal1, "600000");
    auto x = front.HSCsvConvXtx(kIt, "A", nullptr, nullptr, "soft", "0");
    ASSERT_EQ(x->Result, "S_OK") << x->DetailErrorInfo;
    const std::string& xtx = x->XtxData;
    EXPECT_NE(xtx.find("about=\"#HSZ062-3\""), std::string::npos);
    const auto first = xtx.find("先の一"), second = xtx.find("後の一"), third = xtx.find("後の二");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_TRUE(XmlLint(xtx));
}

// A read-only file is refused (HE80016E) and kept. Root would write it anyway: as root the case
// runs again in this program as an unprivileged user, on a file of that user.
TEST_F(ConverterFront, WriteToAReadOnlyFile) {
    const char* given = std::getenv("NORVO_TEST_READONLY_FILE");
    if (::geteuid() == 0 && !given) {
        constexpr uid_t kNobody = 65534;
        const fs::path folder = dir_.path() / "user";
        fs::create_directory(folder);
        const fs::path ro = folder / "ro.csv";
        testsupport::writeFile(ro, "old");
        ::chmod(dir_.path().c_str(), 0755);
        ::chmod(ro.c_str(), 0444);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(ro.c_str(), kNobody, kNobody), 0);
        testsupport::RunOptions options;
        options.environment["NORVO_TEST_READONLY_FILE"] = ro.string();
        auto r = testsupport::run({"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                                   "--clear-groups", fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=ConverterFront.WriteToAReadOnlyFile"},
                                  options);
        if (r.exitCode == 127) GTEST_SKIP() << "setpriv cannot start the case as another user: " << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        EXPECT_EQ(testsupport::readFile(ro), "old");
        return;
    }
    fs::path ro = given ? fs::path(given) : dir_.path() / "ro.csv";
    if (!given) {
        testsupport::writeFile(ro, "old");
        ::chmod(ro.c_str(), 0444);
    }
    auto r = CLICsvConvXtxHs().HSCsvWrite(ro.c_str(), "a");
    EXPECT_EQ(r->Result, "E_FAIL");
    EXPECT_NE(r->DetailErrorInfo.find("HE80016E"), std::string::npos) << r->DetailErrorInfo;
    EXPECT_EQ(testsupport::readFile(ro), "old");
}

// Texts written as Shift-JIS, read back by Python's cp932; failures leave an existing file as it was.
TEST_F(ConverterFront, WriteShiftJis) {
    const fs::path kept = dir_.path() / "kept.csv";
    testsupport::writeFile(kept, "old");
    struct Case {
        const char* name;
        fs::path path;
        std::string text;
        const char* result;
        const char* message;  // "" none
        std::string readBack;  // what Python reads, when written
    };
    const Case cases[] = {
        {"japanese", dir_.path() / "j.csv", "309,東京都,ｶﾅ,①,髙\r\n", "S_OK", "", "309,東京都,ｶﾅ,①,髙\r\n"},
        {"wave dash as its variant", dir_.path() / "w.csv", "〜−", "S_OK", "", "～－"},
        {"missing folder", dir_.path() / "no" / "x.csv", "a", "E_FAIL", "HE80015E", ""},
        {"yen sign not brought back", kept, "¥100", "E_FAIL", "HE80017E", ""},
        {"overline not brought back", kept, "‾", "E_FAIL", "HE80017E", ""},
        {"no CP932 character", kept, "😀", "E_FAIL", "HE80017E", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = CLICsvConvXtxHs().HSCsvWrite(c.path.c_str(), c.text.c_str());
        EXPECT_EQ(r->Result, c.result);
        if (*c.message) {
            EXPECT_NE(r->DetailErrorInfo.find(c.message), std::string::npos) << r->DetailErrorInfo;
        }
        if (!c.readBack.empty()) {
            auto py = testsupport::run({"python3", "-c",
                                        "import sys; sys.stdout.buffer.write(open(sys.argv[1],'rb').read()"
                                        ".decode('cp932').encode('utf-8'))",
                                        c.path.string()});
            ASSERT_EQ(py.exitCode, 0) << py.err;
            EXPECT_EQ(py.out, c.readBack);
        }
    }
    EXPECT_EQ(testsupport::readFile(kept), "old");
    auto none = CLICsvConvXtxHs().HSCsvWrite(nullptr, "a");
    EXPECT_EQ(none->Result, "E_FAIL");
    // No message: the list says there is no detail.
    EXPECT_EQ(none->DetailErrorInfo, "0000-00000-HE70017E");
}
