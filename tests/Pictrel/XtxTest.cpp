// The XTX attachment document through the front classes, checked with xmllint.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "CLITenpuImageControl.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using pictrel::CLITenpuImageControl;
using testsupport::TempDir;

// One setInputParameter call. The type defaults to "string".
struct Param {
    std::string key, value, type = "string";
};

// The IT section passed as ITData. Its ZEIMUSHO, NOZEISHA_ID and NOZEISHA_NM elements are what the
// cover sheet refers to by IDREF.
const std::string kIt =
    "<IT VR=\"1.0\" id=\"IT\"><ZEIMUSHO ID=\"ZEIMUSHO\"><gen:zeimusho_CD>01101</gen:zeimusho_CD></ZEIMUSHO>"
    "<NOZEISHA_NM ID=\"NOZEISHA_NM\">国税 太郎</NOZEISHA_NM><NOZEISHA_ID ID=\"NOZEISHA_ID\">1234</NOZEISHA_ID></IT>";

class PictrelXtx : public ::testing::Test {
protected:
    // The seven header parameters come in a fixed order that tests edit by index: 1 ProcedureID, 2
    // ProcedureName, 3 ProcedureVersion, 4 ITData, 5 ReportAuthor.
    std::vector<Param> head(const std::string& it = kIt, const std::string& name = "添付書類送付書") const {
        return {{"ProcedureNameSpace", "http://xml.norvo.example/XSD/TEA"},
                {"ProcedureID", "TEA900"},
                {"ProcedureName", name},
                {"ProcedureVersion", "1.0"},
                {"ITData", it},
                {"ReportAuthor", "著者"},
                {"SoftName", "norvo-test"}};
    }
    static void addRow(std::vector<Param>& params, int i, const std::string& file, const std::string& data,
                       const std::string& exhibit = "", const std::string& note = "") {
        // Each row adds four keys, so after the seven header entries row k begins at index 7+4k.
        // FileName is first and PdfData last.
        const std::string n = "ReportInfoList[" + std::to_string(i) + "].ReportInfo.";
        params.push_back({n + "FileName", file});
        params.push_back({n + "ExhibitName", exhibit});
        params.push_back({n + "Note", note});
        params.push_back({n + "PdfData", data});
    }
    std::vector<Param> rows(int count) const {
        auto params = head();
        // The base64 data carries CRLF line breaks, which must reach the document unchanged.
        for (int i = 0; i < count; ++i) addRow(params, i, "f" + std::to_string(i + 1) + ".pdf", "JVBERi0x\r\nLjQ=\r\n");
        return params;
    }
    // A fresh control is used per build. Each initialize and set must answer "S_OK" before the
    // document is created.
    std::unique_ptr<pictrel::CLIProcessingResult> build(const std::vector<Param>& params) {
        CLITenpuImageControl control;
        EXPECT_EQ(control.initializeInput(), "S_OK");
        for (const auto& p : params) {
            EXPECT_EQ(control.setInputParameter(p.key.c_str(), p.value.c_str(), p.type.c_str()), "S_OK") << p.key;
        }
        return control.doCreateTenpuImageXTX();
    }
    // xmllint's answers to XPath expressions of a text result over the document, all in one run;
    // fails the test when it is not well-formed.
    std::vector<std::string> xpaths(const std::string& xml, const std::vector<std::string>& expressions) {
        testsupport::writeFile(dir.file("doc.xtx"), xml);
        auto lint = testsupport::run({"xmllint", "--noout", "--nonet", dir.file("doc.xtx")});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
        // The answers joined by a character no answer here holds.
        const std::string separator = "\uE000";
        // Several expressions become one concat(string(e1), '<sep>', string(e2), ...) so one
        // xmllint run answers them all. A single expression is passed as it is.
        std::string joined = expressions.size() == 1 ? expressions[0] : "concat(";
        for (std::size_t i = 0; expressions.size() > 1 && i < expressions.size(); ++i) {
            joined += (i ? ", '" + separator + "', " : "") + ("string(" + expressions[i] + ")");
        }
        if (expressions.size() > 1) joined += ")";
        auto r = testsupport::run({"xmllint", "--nonet", "--xpath", joined, dir.file("doc.xtx")});
        // xmllint ends its --xpath output with a newline. Trimming it lets the last answer compare
        // exactly.
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        std::vector<std::string> answers;
        for (std::size_t from = 0;;) {
            const std::size_t at = r.out.find(separator, from);
            answers.push_back(r.out.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + separator.size();
        }
        EXPECT_EQ(answers.size(), expressions.size()) << r.out << r.err;
        // A wrong answer count is reported, then padded or cut so callers can index every
        // expression.
        answers.resize(expressions.size());
        return answers;
    }
    std::string xpath(const std::string& xml, const std::string& expression) { return xpaths(xml, {expression}).at(0); }
    TempDir dir;
};

TEST_F(PictrelXtx, RowsAndPages) {
    struct Row {
        int attachments;
        std::string continuationPages;  // rows on each TEA900-2 page
    };
    // The first 16 attachments become WED rows on the cover, and the rest WEE rows on TEA900-2
    // pages of 24 each. For example, 65 gives 16 on the cover and pages of 24, 24 and 1.
    const Row table[] = {{1, ""}, {16, ""}, {17, "1"}, {40, "24"}, {41, "24,1"}, {65, "24,24,1"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.attachments);
        auto r = build(rows(row.attachments));
        ASSERT_EQ(r->Result(), "S_OK") << r->ErrorCode();
        const std::string& xml = r->XTXData();
        // Matching by local-name() ignores the default namespace the document declares.
        auto count = [&](const std::string& e) { return "count(//*[local-name()='" + e + "'])"; };
        // Each row refers to the attachment with its number, whose page counts in order.
        const auto answers = xpaths(
            xml, {count("TEF010"), count("WED00000"), count("WEE00000"), count("TEA900-2"),
                  "string((//*[local-name()='WED00010' or local-name()='WEE00010'])[last()]/@*[local-name()='href'])",
                  "string(//*[local-name()='TEF010'][last()]/@id)", "string(//*[local-name()='TEF010'][last()]/@page)"});
        EXPECT_EQ(answers[0], std::to_string(row.attachments));
        EXPECT_EQ(answers[1], std::to_string(std::min(row.attachments, 16)));
        EXPECT_EQ(answers[2], std::to_string(std::max(row.attachments - 16, 0)));
        std::vector<std::string> pageCounts;
        // Prefixing "0" keeps stoi working if the answer is empty, which then gives no pages.
        for (int page = 1; page <= std::stoi("0" + answers[3]); ++page) {
            pageCounts.push_back("count(//*[local-name()='TEA900-2'][@page='" + std::to_string(page) +
                                 "']/*[local-name()='WEE00000'])");
        }
        std::string pages;
        if (!pageCounts.empty()) {
            for (const std::string& n : xpaths(xml, pageCounts)) pages += (pages.empty() ? "" : ",") + n;
        }
        EXPECT_EQ(pages, row.continuationPages);
        const std::string last = std::to_string(row.attachments);
        // The last row, whether WED or WEE, links to "#TEF010-n". The last TEF010 has id
        // "TEF010-n" and page n.
        EXPECT_EQ(answers[4], "#TEF010-" + last);
        EXPECT_EQ(answers[5], "TEF010-" + last);
        EXPECT_EQ(answers[6], last);
        // The data stays as the text of TEF010 with its CRLFs intact.
        EXPECT_NE(xml.find("\">JVBERi0x\r\nLjQ=\r\n</TEF010>"), std::string::npos);
    }
}

TEST_F(PictrelXtx, DocumentFrame) {
    auto r = build(rows(2));
    ASSERT_EQ(r->Result(), "S_OK");
    const std::string& xml = r->XTXData();
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATA id=\"DATA\" xmlns=\"http://xml.norvo.example/XSD/TEA\"", 0), 0u);
    // The first child of DATA is named after ProcedureID and carries ProcedureVersion as VR.
    EXPECT_EQ(xpaths(xml, {"string(/*/*[1]/@VR)", "name(/*/*[1])"}), (std::vector<std::string>{"1.0", "TEA900"}));
    EXPECT_NE(xml.find("<CATALOG id=\"CATALOG\"><rdf:RDF"), std::string::npos);
    EXPECT_NE(xml.find("<SEND_DATA/><IT_SEC><rdf:description about=\"#IT\"/></IT_SEC>"), std::string::npos);
    // The IT section unchanged, then the cover sheet with references to the IT items in table order.
    EXPECT_NE(xml.find("<CONTENTS id=\"CONTENTS\">" + kIt + "<SOFUSHO VR=\"2.0\" fid=\"TEA900\""), std::string::npos);
    // The references come in the order ZEIMUSHO, NOZEISHA_ID, the procedure name as text, then
    // NOZEISHA_NM.
    EXPECT_NE(xml.find("<WEC00000><WEC00010 IDREF=\"ZEIMUSHO\"/><WEC00020 IDREF=\"NOZEISHA_ID\"/>"
                       "<WEC00030>添付書類送付書</WEC00030><WEC00050 IDREF=\"NOZEISHA_NM\"/></WEC00000>"),
              std::string::npos);
    // sakuseiDay is a date in YYYY-MM-DD form, and sakuseiNM is ReportAuthor.
    EXPECT_TRUE(std::regex_search(xml, std::regex("sakuseiDay=\"\\d{4}-\\d{2}-\\d{2}\" sakuseiNM=\"著者\"")));
    EXPECT_TRUE(xml.ends_with("\r\n</TEF010></ATTACH></CONTENTS></TEA900></DATA>"));
}

TEST_F(PictrelXtx, ItReferencesOnlyWhenPresent) {
    // An IT without the referenced IDs and an empty procedure name leave no WEC000 part at all. A
    // name alone gives a WEC00000 holding only WEC00030.
    auto params = head("<IT><X>1</X></IT>", "");
    addRow(params, 0, "a.pdf", "QQ==");
    auto r = build(params);
    ASSERT_EQ(r->Result(), "S_OK");
    EXPECT_EQ(r->XTXData().find("WEC000"), std::string::npos);
    params = head("<IT><X>1</X></IT>", "名前");
    addRow(params, 0, "a.pdf", "QQ==");
    r = build(params);
    EXPECT_NE(r->XTXData().find("<WEC00000><WEC00030>名前</WEC00030></WEC00000>"), std::string::npos);
}

TEST_F(PictrelXtx, TextsAreEscaped) {
    auto params = head(kIt, "A&B<C>");
    // params[5] is ReportAuthor.
    params[5].value = "say \"hi\"\tthere's";
    addRow(params, 0, "a&b<c>.pdf", "QQ==", "展示\"名", "注<記>");
    auto r = build(params);
    ASSERT_EQ(r->Result(), "S_OK");
    const std::string& xml = r->XTXData();
    EXPECT_NE(xml.find(">a&amp;b&lt;c&gt;.pdf</WED00010>"), std::string::npos);
    // In attributes, & < > " and tab are escaped, and tab becomes &#9;; an apostrophe stays. In
    // element text only & < > are escaped, so " stays.
    EXPECT_NE(xml.find("sakuseiNM=\"say &quot;hi&quot;&#9;there's\""), std::string::npos);
    EXPECT_NE(xml.find("<WED00020>展示\"名</WED00020><WED00030>注&lt;記&gt;</WED00030>"), std::string::npos);
    EXPECT_NE(xml.find("<WEC00030>A&amp;B&lt;C&gt;</WEC00030>"), std::string::npos);
    EXPECT_EQ(xpath(xml, "string(//*[local-name()='SOFUSHO']/@sakuseiNM)"), "say \"hi\"\tthere's");
}

TEST_F(PictrelXtx, ListEndsAtTheFirstGap) {
    auto params = head();
    addRow(params, 0, "a.pdf", "QQ==");
    addRow(params, 1, "b.pdf", "QQ==");
    // Index 2 is absent, so the list stops after index 1 and row 3 is ignored.
    addRow(params, 3, "d.pdf", "QQ==");
    auto r = build(params);
    ASSERT_EQ(r->Result(), "S_OK");
    EXPECT_EQ(xpath(r->XTXData(), "count(//*[local-name()='TEF010'])"), "2");
}

// Every field that reaches the document, with characters at the edges of what XML 1.0 names and
// texts may hold: a refused character gives HE90001E, and every document answered "S_OK" is
// well-formed to xmllint.
TEST_F(PictrelXtx, NamesAndTextsByCodePoint) {
    // Each character is listed with whether it may start a name, appear inside a name, and appear
    // in text. The text column refuses U+FFFE, U+FFFF, U+1FFFE and the U+FDD0–U+FDEF range.
    struct Char {
        const char* what;
        std::string utf8;
        bool nameStart, nameChar, text;
    };
    const Char chars[] = {
        {"A", "A", true, true, true},
        {"U+00B7", "\u00B7", false, true, true},
        {"U+00C0", "\u00C0", true, true, true},
        {"U+00D7", "\u00D7", false, false, true},
        {"U+0300", "\u0300", false, true, true},
        {"U+2028", "\u2028", false, false, true},
        {"U+203F", "\u203F", false, true, true},
        {"U+3000", "\u3000", false, false, true},
        {"U+3042", "\u3042", true, true, true},
        {"U+E000", "\uE000", false, false, true},
        {"U+FDD0", "\uFDD0", false, false, false},
        {"U+FDEF", "\uFDEF", false, false, false},
        {"U+FFFE", "\xEF\xBF\xBE", false, false, false},
        {"U+FFFF", "\xEF\xBF\xBF", false, false, false},
        {"U+1FFFE", "\xF0\x9F\xBF\xBE", false, false, false},
        {"U+10000", "\U00010000", true, true, true},
    };
    // The fields edited map to params indexes 1, 1, 2, 3, 5, and 7 (FileName of row 0).
    enum Field { IdStart, IdInside, Name, Version, Author, File };
    const char* fieldNames[] = {"ProcedureID first", "ProcedureID inside", "ProcedureName", "ProcedureVersion",
                                "ReportAuthor", "FileName"};
    std::vector<std::pair<std::string, std::string>> written;  // (case, file)
    for (const auto& c : chars) {
        for (int field = IdStart; field <= File; ++field) {
            SCOPED_TRACE(std::string(c.what) + " in " + fieldNames[field]);
            auto params = rows(1);
            // Text fields use the text rule. ProcedureID uses the name-start or name-character
            // rule, depending on where the character sits.
            bool allowed = c.text;
            switch (field) {
            case IdStart: params[1].value = c.utf8 + "TEA"; allowed = c.nameStart; break;
            case IdInside: params[1].value = "TEA" + c.utf8; allowed = c.nameChar; break;
            case Name: params[2].value = "a" + c.utf8; break;
            case Version: params[3].value = "1" + c.utf8; break;
            case Author: params[5].value = "a" + c.utf8; break;
            case File: params[7].value = c.utf8 + ".pdf"; break;
            }
            auto r = build(params);
            // Each accepted document is saved so that one xmllint run can check them all
            // afterwards.
            if (r->Result() == "S_OK") {
                written.emplace_back(std::string(c.what) + " in " + fieldNames[field],
                                     dir.file("doc-" + std::to_string(written.size()) + ".xtx"));
                testsupport::writeFile(written.back().second, r->XTXData());
            }
            EXPECT_EQ(r->Result(), allowed ? "S_OK" : "E_FAIL");
            // The error code is empty on success.
            EXPECT_EQ(r->ErrorCode(), allowed ? "" : "HE90001E");
        }
    }
    // xmllint reads every document in one run; what it says of a file begins with the file's name.
    std::vector<std::string> lint = {"xmllint", "--noout", "--nonet"};
    for (const auto& [what, file] : written) lint.push_back(file);
    const auto r = testsupport::run(lint);
    // xmllint exits nonzero if any file fails. Its stderr must then say something, and the
    // per-file check below finds which file.
    EXPECT_TRUE(r.exitCode == 0 || !r.err.empty()) << "exit " << r.exitCode;
    for (const auto& [what, file] : written) {
        SCOPED_TRACE(what);
        // Each complaint begins a line with the file name and a colon. The leading "\n" lets a
        // complaint on the first line match too.
        EXPECT_EQ(("\n" + r.err).find("\n" + file + ":"), std::string::npos) << r.err;
    }
}

TEST_F(PictrelXtx, Refusals) {
    struct Row {
        std::string what;
        std::vector<Param> params;
        std::string code;
    };
    auto with = [&](std::vector<Param> params, std::size_t index, const std::string& value) {
        params[index].value = value;
        return params;
    };
    auto without = [&](std::vector<Param> params, std::size_t index) {
        params.erase(params.begin() + static_cast<long>(index));
        return params;
    };
    auto emptyData = rows(3);
    // Index 18 is 7 header entries, 8 for rows 0 and 1, and 3 more to reach PdfData of row 2.
    emptyData[2 * 4 + 7 + 3].value = "";  // PdfData of the third row
    auto foreignData = rows(1);
    // Text that would close TEF010 and add an element is not base64 and is refused.
    foreignData.back().value = "QQ==</TEF010><X/>";
    // Only a row with empty data gives HE90010E. Every other refusal gives HE90001E.
    const Row table[] = {
        {"no rows", rows(0), "HE90001E"},
        {"a row without data", emptyData, "HE90010E"},
        {"data that is not base64", foreignData, "HE90001E"},
        {"undeclared prefix in IT", with(rows(1), 4, "<IT><abc:X>1</abc:X></IT>"), "HE90001E"},
        {"IT closing the document", with(rows(1), 4, "</DumyRoot><IT>"), "HE90001E"},
        {"IT with an entity", with(rows(1), 4, "<IT>&ext;</IT>"), "HE90001E"},
        {"IT not UTF-8", with(rows(1), 4, "<IT>\xff</IT>"), "HE90001E"},
        {"procedure id not a name", with(rows(1), 1, "TEA 900"), "HE90001E"},
        {"procedure id with markup", with(rows(1), 1, "X><Y"), "HE90001E"},
        {"control character", with(rows(1), 5, "a\x01z"), "HE90001E"},
        {"no procedure name", without(rows(1), 2), "HE90001E"},
        {"no IT", without(rows(1), 4), "HE90001E"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        auto r = build(row.params);
        EXPECT_EQ(r->Result(), "E_FAIL");
        EXPECT_EQ(r->ErrorCode(), row.code);
        // A refused build returns no document at all.
        EXPECT_EQ(r->XTXData(), "");
    }
}

}  // namespace
