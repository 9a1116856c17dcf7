// The CSV file: CP932 files split into records and columns exactly as Python's cp932 codec and
// csv module (no quoting) split them, and each record checked against its layout.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CLCHSCsvEraTable.h"
#include "CLCHSCsvFile.h"
#include "CLCValidResult.h"
#include "Process.h"
#include "TempDir.h"

using namespace tabrix;
namespace fs = std::filesystem;

namespace {

const char kNoFindings[] = "0000-00000-HE70017E";

struct Args {
    std::string kubun = "1";
    std::string year = "10";
    long loaded = 0;
    std::string code = "309";
    std::string common;
    std::string bundle = "0";
};

struct Loaded {
    bool threw = false;
    long rc = 0;
    std::string detail;
};

class CsvFile : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NORVO_RESOURCES_TABRIX", NORVO_FIXTURES_DIR "/Tabrix/resources", 1);
        CLCValidResult::destroy();
    }
    void TearDown() override { CLCValidResult::destroy(); }

    Loaded readPath(const std::string& path, const Args& a = {}) {
        Loaded out;
        try {
            out.rc = file_.ReadFile(path.c_str(), a.kubun.c_str(), a.year.c_str(), a.loaded, a.code.c_str(),
                                    a.common.c_str(), a.bundle.c_str());
        } catch (int e) {
            out.threw = true;
            out.rc = e;
        }
        out.detail = CLCValidResult::instance()->MakeResult();
        return out;
    }
    Loaded read(const std::string& bytes, const Args& a = {}) {
        testsupport::writeFile(dir_.path() / "in.csv", bytes);
        return readPath(dir_.file("in.csv"), a);
    }

    testsupport::TempDir dir_;
    CLCHSCsvFile file_;
};

// A record of the test layouts: data-id code, columns 2..9, kind, year, then `extra` columns.
std::string row(const std::string& code, const std::vector<std::string>& extra = {}, const std::string& kubun = "1",
                const std::string& year = "10", const std::string& second = "b") {
    std::string text = code + "," + second + ",c,d,e,f,g,h,i," + kubun + "," + year + ",l";
    for (const auto& e : extra) text += "," + e;
    return text;
}

std::string rows(const std::string& code, int n, const std::string& end = "\r\n") {
    std::string text;
    for (int i = 0; i < n; ++i) text += row(code) + end;
    return text;
}

}  // namespace

TEST_F(CsvFile, GeneratedFilesSplitAsPythonSplitsThem) {
    auto made = testsupport::run({"python3", NORVO_FIXTURES_DIR "/Tabrix/tabrix_reference.py", "csv", dir_.path().string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto expected = nlohmann::json::parse(testsupport::readFile(dir_.path() / "expected.json"));
    int compared = 0;
    for (const auto& [name, want] : expected.items()) {
        SCOPED_TRACE(name);
        CLCValidResult::destroy();
        Loaded got = readPath(dir_.file(name));
        if (!want["cp932"].get<bool>() || want["nul"].get<bool>()) {
            // Not CP932 text, or text with a NUL: unreadable, nothing loaded.
            EXPECT_TRUE(got.threw);
            continue;
        }
        const auto& records = want["records"];
        if (records.size() > 6901) {
            EXPECT_EQ(got.rc, -1);
            EXPECT_EQ(got.detail, "6901-00000-HE80010E");
            continue;
        }
        ASSERT_FALSE(got.threw);
        ASSERT_EQ(got.rc, 0) << got.detail;
        EXPECT_EQ(got.detail, kNoFindings);
        ASSERT_EQ(file_.GetRecordCount(), static_cast<long>(records.size()));
        for (std::size_t r = 0; r < records.size(); ++r) {
            const auto& cols = records[r];
            for (std::size_t c = 0; c < cols.size(); ++c) {
                ASSERT_EQ(file_.GetItem(static_cast<long>(r), static_cast<long>(c)), cols[c].get<std::string>())
                    << "record " << r << " column " << c;
            }
            EXPECT_EQ(file_.GetItem(static_cast<long>(r), static_cast<long>(cols.size())), "");
            EXPECT_EQ(file_.IsValidRecord(static_cast<long>(r)), cols.size() > 1 && !cols[0].get<std::string>().empty());
        }
        ++compared;
    }
    EXPECT_EQ(compared, 5);
}

TEST_F(CsvFile, RecordShapes) {
    struct Case {
        const char* name;
        std::string text;
        long rc;
        long records;
        long nonBlank;
    } cases[] = {
        {"a line break only", "\r\n", -1, 2, 0},
        {"blank lines around", "\n" + row("309") + "\n\n" + row("309"), 0, 4, 2},
        {"final CR", row("309") + "\r", 0, 2, 1},
        {"CR LF counts once", row("309") + "\r\n" + row("309"), 0, 2, 2},
        {"LF CR counts twice", row("309") + "\n\r" + row("309"), 0, 3, 2},
    };
    for (const auto& c : cases) {
        CLCValidResult::destroy();
        Loaded got = read(c.text);
        EXPECT_EQ(got.rc, c.rc) << c.name;
        EXPECT_EQ(file_.GetRecordCount(), c.records) << c.name;
        EXPECT_EQ(file_.GetNonCRLFRecordCount(), c.nonBlank) << c.name;
    }
    Loaded got = read("\r\n");
    EXPECT_EQ(got.detail, "0000-00000-HE70024E");
}

TEST_F(CsvFile, QuotesDoNotQuote) {
    ASSERT_EQ(read("309,\"x,y\",d,e,f,g,h,i,1,10,l\r\n").rc, 0);
    EXPECT_EQ(file_.GetItem(0, 1), "\"x");
    EXPECT_EQ(file_.GetItem(0, 2), "y\"");
    EXPECT_EQ(file_.GetColumnCount(), 12);
    // Quoting a comma does not keep the columns together: one column too many.
    CLCValidResult::destroy();
    EXPECT_EQ(read(row("309", {}, "1", "10", "\"x,y\"") + "\r\n").detail, "0001-00000-HE80009E");
}

TEST_F(CsvFile, RecordLimit) {
    struct Case {
        const char* name;
        std::string text;
        long loaded;
        long rc;
        std::string detail;
    } cases[] = {
        {"6,900 records and a line break", rows("309", 6900), 0, 0, kNoFindings},
        {"6,900 records and two line breaks", rows("309", 6900) + "\r\n", 0, -1, "6902-00000-HE80010E"},
        {"6,901 records", rows("309", 6901, "\n"), 0, -1, "6901-00000-HE80010E"},
        {"100 loaded: 6,800 records", rows("309", 6800), 100, 0, kNoFindings},
        {"100 loaded: the 6,801st fails", rows("309", 6801), 100, -1, "6801-00000-HE80010E"},
        {"a negative count loaded counts as none", rows("309", 6901), -50, -1, "6901-00000-HE80010E"},
    };
    for (const auto& c : cases) {
        CLCValidResult::destroy();
        Args a;
        a.loaded = c.loaded;
        Loaded got = read(c.text, a);
        EXPECT_EQ(got.rc, c.rc) << c.name;
        EXPECT_EQ(got.detail, c.detail) << c.name;
    }
}

TEST_F(CsvFile, LayoutChecks) {
    auto with = [](std::string code, long loaded = 0) {
        Args a;
        a.code = std::move(code);
        a.loaded = loaded;
        return a;
    };
    struct Case {
        const char* name;
        std::string text;
        Args args;
        long rc;
        std::string detail;
        std::string typeId;
        int version;
    } cases[] = {
        {"one layout", rows("309", 2), with("309"), 0, kNoFindings, "309", 1},
        {"another code in record 2", row("309") + "\r\n" + row("313") + "\r\n", with("309"), -1, "0002-00001-HE80008E", "309", 1},
        {"a code the definition lacks", rows("310", 1), with("310"), -1, "0001-00001-HE80008E", "", 1},
        {"the argument names another code", rows("313", 1), with("309"), -1, "0001-00001-HE80008E", "309", 1},
        {"no layout has the column count", row("309", {"x"}) + "\r\n", with("309"), -1, "0001-00000-HE80009E", "309", 1},
        {"a later record with another count", row("309") + "\n" + row("309", {"x"}), with("309"), -1, "0002-00000-HE80009E", "309", 1},
        {"376 given, 322 in the file", rows("322", 1), with("376"), 0, kNoFindings, "322", 1},
        {"376 given and in the file", rows("376", 1), with("376"), 0, "0001-00000-HE80003W", "376", 2},
        {"375 given, 315 in the file, later layout", row("315", {""}) + "\r\n", with("375"), 0, kNoFindings, "315", 2},
        {"375 given and in the file", row("375", {"", ""}) + "\r\n", with("375"), 0, kNoFindings, "375", 2},
        {"two layouts, the first", rows("313", 1), with("313"), 0, kNoFindings, "313", 1},
        {"two layouts, the later", row("313", {""}) + "\r\n", with("313"), 0, kNoFindings, "313", 2},
        {"a code outside the header table", rows("999", 1), with("999"), 0, kNoFindings, "999", 0},
        {"kind differs", row("309", {}, "2") + "\r\n", with("309"), -1, "0001-00010-HE80004E", "309", 1},
        {"year differs", row("309", {}, "1", "11") + "\r\n", with("309"), -1, "0001-00011-HE80005E", "309", 1},
        {"short record", "309,b\r\n", with("309"), -1, "0001-00000-HE80009E", "309", 1},
        {"a record of commas is refused as it grows", std::string(5000000, ','), with("309"), -1, "0001-00000-HE80009E", "", 1},
    };
    for (const auto& c : cases) {
        CLCValidResult::destroy();
        Loaded got = read(c.text, c.args);
        EXPECT_FALSE(got.threw) << c.name;
        EXPECT_EQ(got.rc, c.rc) << c.name;
        EXPECT_EQ(got.detail, c.detail) << c.name;
        EXPECT_EQ(file_.GetTypeId(), c.typeId) << c.name;
        EXPECT_EQ(file_.GetCsvVersion(), c.version) << c.name;
    }
    // The replaced code is kept as the file's data-id code.
    read(rows("322", 1), with("376"));
    EXPECT_EQ(file_.GetShikibetsuCD(), "322");
}

TEST_F(CsvFile, ColumnsThatMustNotChange) {
    Args a;
    a.code = "313";
    struct Case {
        const char* name;
        std::string second;
        std::string third;
        std::string bundle;
        long rc;
        std::string detail;
    } cases[] = {
        {"unchanged", "b", "c", "0", 0, kNoFindings},
        {"column 2 changes", "other", "c", "0", -1, "0002-00002-HE80011E"},
        {"column 3 changes", "b", "other", "0", -1, "0002-00003-HE70010E"},
        {"bundle 1 keeps no columns", "other", "other", "1", 0, kNoFindings},
    };
    for (const auto& c : cases) {
        CLCValidResult::destroy();
        a.bundle = c.bundle;
        std::string second = row("313", {""}, "1", "10");
        std::string text = second + "\r\n" + "313," + c.second + "," + c.third + ",d,e,f,g,h,i,1,10,l,\r\n";
        Loaded got = read(text, a);
        EXPECT_EQ(got.rc, c.rc) << c.name;
        EXPECT_EQ(got.detail, c.detail) << c.name;
    }
    // A pair past the record's end adds nothing; an unknown code records the empty message.
    Args b;
    b.code = "315";
    read(row("315", {""}) + "\r\n", b);
    ASSERT_EQ(file_.GetConsistency().size(), 2u);
    EXPECT_EQ(file_.GetConsistency()[1].column, 3);
    CLCValidResult::destroy();
    Loaded got = read(row("315", {""}) + "\r\n" + "315,b,c,X,e,f,g,h,i,1,10,l,\r\n", b);
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.detail, "0002-00004-");
}

TEST_F(CsvFile, SubmitterNumber) {
    CLCHSCsvEraTable::SetToday(CLCDateTimeFields{2026, 12, 31});
    struct Case {
        const char* name;
        std::string code;
        std::string submitter;  // the 13th column; none for the first layout
        std::string common;
        std::string year;
        std::string bundle;
        long rc;
        std::string detail;
    } cases[] = {
        {"12 digits match the common id with a leading 0", "313", "123456789012", "0123456789012", "05", "0", 0, kNoFindings},
        {"a different number", "313", "123456789012", "9999999999999", "05", "0", -1, "0001-00013-HE80012E"},
        {"a different number, bundle 1", "313", "123456789012", "9999999999999", "05", "1", 0, kNoFindings},
        {"a different number, not required", "313", "123456789012", "9999999999999", "10", "0", 0, "0001-00000-HE80003W"},
        {"required from year 28", "313", "1", "2", "28", "0", -1, "0001-00013-HE80012E"},
        {"none given and none known", "313", "", "", "05", "0", 0, "0001-00000-HE80009W"},
        {"first layout, required", "313", "-", "", "08", "0", 0, "0001-00000-HE80009W"},
        {"first layout, not required", "313", "-", "", "09", "0", 0, kNoFindings},
        {"outside the header table", "999", "-", "", "05", "0", 0, kNoFindings},
    };
    for (const auto& c : cases) {
        CLCValidResult::destroy();
        Args a;
        a.code = c.code;
        a.common = c.common;
        a.year = c.year;
        a.bundle = c.bundle;
        std::vector<std::string> extra;
        if (c.submitter != "-") extra.push_back(c.submitter);
        Loaded got = read(row(c.code, extra, "1", c.year) + "\r\n", a);
        EXPECT_EQ(got.rc, c.rc) << c.name;
        EXPECT_EQ(got.detail, c.detail) << c.name;
    }
    // A warning of the first record is dropped when a later record fails the file.
    CLCValidResult::destroy();
    Args a;
    a.code = "313";
    a.year = "05";
    Loaded got = read(row("313", {}, "1", "05") + "\r\n" + row("313", {}, "2", "05") + "\r\n", a);
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.detail, "0002-00010-HE80004E");
    CLCHSCsvEraTable::SetToday(std::nullopt);
}

// Whether a year needs the number follows the era table's clock: the years of 令和 up to the
// current one need it, the next two-digit year is one of 平成 and does not.
TEST_F(CsvFile, SubmitterNumberYearsFollowTheClock) {
    struct Case {
        CLCDateTimeFields today;
        std::string year;
        bool required;
    } cases[] = {
        {{2026, 12, 31}, "07", true},  {{2026, 12, 31}, "08", true},  {{2026, 12, 31}, "09", false},
        {{2027, 1, 1}, "08", true},    {{2027, 1, 1}, "09", true},    {{2027, 1, 1}, "10", false},
        {{2031, 6, 1}, "12", true},    {{2031, 6, 1}, "13", true},    {{2031, 6, 1}, "14", false},
        {{2027, 1, 1}, "27", false},   {{2027, 1, 1}, "28", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.today.year) + "-" + std::to_string(c.today.month) + " year " + c.year);
        CLCHSCsvEraTable::SetToday(c.today);
        Args a;
        a.code = "313";
        a.year = c.year;
        // Another number than the user's: refused when required, else only not needed.
        a.common = "9999999999999";
        CLCValidResult::destroy();
        Loaded got = read(row("313", {"123456789012"}, "1", c.year) + "\r\n", a);
        EXPECT_EQ(got.rc, c.required ? -1 : 0);
        EXPECT_EQ(got.detail, c.required ? "0001-00013-HE80012E" : "0001-00000-HE80003W");
        // The first layout has no column for it: a warning when required.
        a.common = "";
        CLCValidResult::destroy();
        got = read(row("313", {}, "1", c.year) + "\r\n", a);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.detail, c.required ? "0001-00000-HE80009W" : kNoFindings);
    }
    CLCHSCsvEraTable::SetToday(std::nullopt);
}

TEST_F(CsvFile, UnreadableFilesThrow) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"NUL", row("309") + std::string("\0", 1) + "\r\n"},
        {"bad trail byte", row("309") + "\x81\x20\r\n"},
        {"cut lead byte", row("309") + "\r\n\x82"},
        {"byte CP932 leaves out", row("309") + "\xA0\r\n"},
    };
    for (const auto& c : cases) {
        CLCValidResult::destroy();
        Loaded got = read(c.bytes);
        EXPECT_TRUE(got.threw) << c.name;
        EXPECT_EQ(file_.GetRecordCount(), 0) << c.name;
    }
    EXPECT_TRUE(readPath(dir_.file("missing.csv")).threw);
    EXPECT_TRUE(readPath(dir_.path().string()).threw);
}

TEST_F(CsvFile, AFileOverTheSizeCapIsNotRead) {
    // A sparse file: its size alone refuses it.
    std::string path = dir_.file("huge.csv");
    testsupport::writeFile(path, row("309") + "\r\n");
    ASSERT_EQ(::truncate(path.c_str(), CLCHSCsvFile::kMaxFileSize + 1), 0);
    Loaded got = readPath(path);
    EXPECT_FALSE(got.threw);
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.detail, "0000-00000-HE80010E");
    ASSERT_EQ(::truncate(path.c_str(), CLCHSCsvFile::kMaxFileSize), 0);
    EXPECT_TRUE(readPath(path).threw);  // now read, and its NUL bytes refuse it
}

TEST_F(CsvFile, AMissingDefinitionThrows) {
    ::setenv("NORVO_RESOURCES_TABRIX", dir_.path().c_str(), 1);
    EXPECT_TRUE(read(rows("309", 1)).threw);
}

TEST_F(CsvFile, RecordsAddDeleteAndSums) {
    ASSERT_EQ(read("\r\n" + rows("309", 2)).rc, 0);
    CLCHSCsvFile other;
    other.AddRecord(file_, false);
    EXPECT_EQ(other.GetRecordCount(), 4);
    other.DeleteEmptyRecord();
    EXPECT_EQ(other.GetRecordCount(), 2);
    other.AddRecord(file_, true);
    EXPECT_EQ(other.GetRecordCount(), 6);
    EXPECT_EQ(other.GetItem(0, 0), "");
    EXPECT_EQ(other.GetItem(1, 0), "309");
    other.AddRecord(other, false);
    EXPECT_EQ(other.GetRecordCount(), 12);
    EXPECT_EQ(other.GetItem(-1, 0), "");
    EXPECT_EQ(other.GetItem(0, -1), "");
    EXPECT_EQ(other.GetItem(12, 0), "");
    EXPECT_FALSE(other.IsValidRecord(0));
    EXPECT_TRUE(other.IsValidRecord(1));
    EXPECT_FALSE(other.IsValidRecord(12));
    EXPECT_EQ(other.GetSumTotal(1), 0);
    other.SetSumTotal(12.5, 1);
    EXPECT_EQ(other.GetSumTotal(1), 12.5);
    EXPECT_TRUE(file_.CheckWithNumberFormat());
    other.Clear(nullptr, nullptr, 0, "999", nullptr, nullptr);
    EXPECT_FALSE(other.CheckWithNumberFormat());
    EXPECT_EQ(other.GetRecordCount(), 0);
    EXPECT_EQ(other.GetCsvVersion(), 1);
    EXPECT_THROW(other.Parse(nullptr), int);
}
