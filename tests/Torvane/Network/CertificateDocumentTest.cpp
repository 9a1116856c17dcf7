// The certificate-registration document: byte-exact for plain values, escaped values that change
// nothing else, refusals instead of broken documents, and xmllint's reading of every output.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CertificateDocument.h"
#include "NetworkManager.h"
#include "Process.h"
#include "TempDir.h"
#include "platform/PropertyList.h"
#include "platform/Value.h"

using namespace torvane;
using platform::Value;

namespace {

// The byte-exact document expected from plain() with the office name 麹町.
const std::string kFixture = std::string(NORVO_FIXTURES_DIR) + "/Sigrune/certificate-registration.xtx";

// The baseline values: user number, name, both address lines and office code all set; each table
// case below changes one of them.
CertificateDocumentValues plain() {
    CertificateDocumentValues v;
    v.userNo = "1234567890123456";
    v.userName = "申告 太郎";
    v.userLocation1 = "東京都千代田区";
    v.userLocation2 = "霞が関3-1-1";
    v.taxOfficeCode = "01101";
    return v;
}

// xmllint --noout on documents, in one run; the empty text when it reads them all without
// complaint (its messages name the file, which is the document's name).
std::string xmllintComplaint(const std::vector<std::pair<std::string, std::string>>& documents) {
    // Each document is written to its own numbered file so that a single xmllint run checks them
    // all.
    testsupport::TempDir dir;
    std::vector<std::string> command = {"xmllint", "--noout", "--nonet"};
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string file = dir.file(std::to_string(i) + ".xtx");
        testsupport::writeFile(file, documents[i].second);
        command.push_back(file);
    }
    auto r = testsupport::run(command);
    std::string err = r.err;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string file = dir.file(std::to_string(i) + ".xtx");
        // Each temporary path in xmllint's messages is replaced by the document's name, so a
        // failure names the case rather than a file.
        for (auto at = err.find(file); at != std::string::npos; at = err.find(file, at)) {
            err.replace(at, file.size(), documents[i].first);
        }
    }
    // Only the exit code decides success; the messages are returned only when it is not zero.
    return r.exitCode == 0 ? std::string() : "exit " + std::to_string(r.exitCode) + ": " + err;
}

// The text of one element of the document (its first occurrence).
std::string element(const std::string& document, const std::string& open, const std::string& close) {
    auto a = document.find(open);
    auto b = document.find(close, a);
    return a == std::string::npos || b == std::string::npos ? "<none>" : document.substr(a + open.size(), b - a - open.size());
}

// The request and bundle of a run, as the HTTP client reads them.
class Frame : public NetworkRunFrame {
public:
    // Keyed by the request names that createXtx reads (UserNo, UserName, TaxOfficeCode and so on).
    std::map<std::string, std::string> sendData;
    // Left empty, the bundle has no "taxoffice" table.
    std::optional<Value> taxoffice;
    std::optional<std::string> sendDataText(const std::string& key) const override {
        auto it = sendData.find(key);
        return it == sendData.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // The certificate document needs no received data, so every lookup misses.
    std::optional<std::string> receiveDataText(const std::string&) const override { return std::nullopt; }
    void showHttpFailurePage() override {}
    // Only the "taxoffice" table is served; any other name has no list.
    std::optional<Value> bundlePropertyList(const std::string& name) const override {
        return name == "taxoffice" ? taxoffice : std::nullopt;
    }
};

}  // namespace

TEST(CertificateDocument, PlainValuesGiveTheTemplateByteForByte) {
    auto document = certificateDocument(plain(), std::string("麹町"));
    ASSERT_TRUE(document);
    EXPECT_EQ(*document, testsupport::readFile(kFixture));
    // The document must be a single line.
    EXPECT_EQ(document->find('\n'), std::string::npos);
    // rfind at position 0 checks that the document begins with this exact declaration and opening
    // tag.
    EXPECT_EQ(document->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><DATA ", 0), 0u);
    EXPECT_EQ(xmllintComplaint({{"plain", *document}}), "");
}

TEST(CertificateDocument, ValuesTable) {
    struct Case {
        const char* name;
        std::function<void(CertificateDocumentValues&)> change;
        std::string office;
        std::string element, open, close;  // the element checked and its expected text
    };
    // The cases show that a missing or empty second address line leaves just the first, that
    // markup is escaped, and that placeholder-like text in a value is written literally: a value
    // holding "@NOZEISHA_NM" does not pull in the name, and the name still replaces its own
    // placeholder. Tab, line feed and a character outside the BMP pass unchanged.
    const std::vector<Case> cases = {
        {"no second address line", [](auto& v) { v.userLocation2.reset(); }, "麹町", "東京都千代田区",
         "<NOZEISHA_ADR ID=\"NOZEISHA_ADR\">", "</NOZEISHA_ADR>"},
        {"empty second address line", [](auto& v) { v.userLocation2 = ""; }, "麹町", "東京都千代田区",
         "<NOZEISHA_ADR ID=\"NOZEISHA_ADR\">", "</NOZEISHA_ADR>"},
        {"markup in the name", [](auto& v) { v.userName = "A&B <x/> C>D"; }, "麹町", "A&amp;B &lt;x/&gt; C&gt;D",
         "<NOZEISHA_NM ID=\"NOZEISHA_NM\">", "</NOZEISHA_NM>"},
        {"a placeholder name in a value", [](auto& v) { v.userNo = "@NOZEISHA_NM@zeimusho_CD"; }, "麹町",
         "@NOZEISHA_NM@zeimusho_CD", "<NOZEISHA_ID ID=\"NOZEISHA_ID\">", "</NOZEISHA_ID>"},
        {"the name keeps its own placeholder", [](auto& v) { v.userNo = "@NOZEISHA_NM"; }, "麹町", "申告 太郎",
         "<NOZEISHA_NM ID=\"NOZEISHA_NM\">", "</NOZEISHA_NM>"},
        {"an office name with markup", [](auto&) {}, "A<&>", "A&lt;&amp;&gt;", "<gen:zeimusho_NM>",
         "</gen:zeimusho_NM>"},
        {"closing tags in the address", [](auto& v) { v.userLocation1 = "</NOZEISHA_ADR></IT>"; }, "麹町",
         "&lt;/NOZEISHA_ADR&gt;&lt;/IT&gt;霞が関3-1-1", "<NOZEISHA_ADR ID=\"NOZEISHA_ADR\">", "</NOZEISHA_ADR>"},
        {"tab, line feed and a supplementary character", [](auto& v) { v.userName = "a\tb\nc𠮷"; }, "麹町",
         "a\tb\nc𠮷", "<NOZEISHA_NM ID=\"NOZEISHA_NM\">", "</NOZEISHA_NM>"},
    };
    std::vector<std::pair<std::string, std::string>> documents;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = plain();
        c.change(v);
        auto document = certificateDocument(v, c.office);
        ASSERT_TRUE(document);
        EXPECT_EQ(element(*document, c.open, c.close), c.element);
        // Every case's document is kept for the single xmllint run at the end.
        documents.emplace_back(c.name, *document);
        // Everything outside the values is the template's.
        EXPECT_EQ(element(*document, "<TETSUZUKI ID=\"TETSUZUKI\">", "</TETSUZUKI>"),
                  "<procedure_CD>PTE0010</procedure_CD><procedure_NM>電子証明書の登録</procedure_NM>");
        // 33 is the length of the closing tags "</IT></CONTENTS></PTE0010></DATA>", so the
        // document must end with exactly these.
        EXPECT_EQ(document->substr(document->size() - 33), "</IT></CONTENTS></PTE0010></DATA>");
    }
    EXPECT_EQ(xmllintComplaint(documents), "");
}

TEST(CertificateDocument, UnusableValuesWriteNoDocument) {
    struct Case {
        const char* name;
        std::function<void(CertificateDocumentValues&)> change;
        std::optional<std::string> office;
    };
    // Each case is refused: missing or empty required values, an office name that is missing or
    // empty, control characters other than tab and line feed, NUL, U+FFFF, bytes that are not
    // UTF-8, and an escape character in the office name.
    const std::vector<Case> cases = {
        {"no user number", [](auto& v) { v.userNo.reset(); }, "麹町"},
        {"empty user name", [](auto& v) { v.userName = ""; }, "麹町"},
        {"no first address line", [](auto& v) { v.userLocation1.reset(); }, "麹町"},
        {"empty first address line", [](auto& v) { v.userLocation1 = ""; }, "麹町"},
        {"no office code", [](auto& v) { v.taxOfficeCode.reset(); }, "麹町"},
        {"an office without a name", [](auto&) {}, std::nullopt},
        {"an office whose name is empty", [](auto&) {}, ""},
        {"a control character", [](auto& v) { v.userName = std::string("a\x01" "b"); }, "麹町"},
        {"a NUL character", [](auto& v) { v.userNo = std::string("12\0" "34", 5); }, "麹町"},
        {"U+FFFF", [](auto& v) { v.userLocation2 = "\xEF\xBF\xBF"; }, "麹町"},
        {"not UTF-8", [](auto& v) { v.userLocation1 = "\xFF"; }, "麹町"},
        {"escape in the office name", [](auto&) {}, std::string("\x1B")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = plain();
        c.change(v);
        std::string fault;
        // A refusal gives std::nullopt and must also fill the fault text.
        EXPECT_EQ(certificateDocument(v, c.office, &fault), std::nullopt);
        EXPECT_FALSE(fault.empty());
    }
}

TEST(CertificateDocument, OfficeNameIsTheLastField) {
    // Entries are comma-separated texts, one with no comma, one with an empty last field and one
    // that is not a text.
    const Value table(Value::Dictionary{{"01101", Value("01101,東京,麹町")},
                                        {"02", Value("神田")},
                                        {"03", Value("03,東京,")},
                                        {"04", Value(4)}});
    // The name is the text after the last comma: "01101,東京,麹町" gives 麹町.
    EXPECT_EQ(zeimushoNameIn(table, "01101"), "麹町");
    // With no comma the whole text is the name.
    EXPECT_EQ(zeimushoNameIn(table, "02"), "神田");
    // A trailing comma gives an empty name, not a missing one.
    EXPECT_EQ(zeimushoNameIn(table, "03"), "");
    // A non-text entry, an unknown code and a table that is not a dictionary all give no name.
    EXPECT_EQ(zeimushoNameIn(table, "04"), std::nullopt);
    EXPECT_EQ(zeimushoNameIn(table, "99"), std::nullopt);
    EXPECT_EQ(zeimushoNameIn(Value(), "01101"), std::nullopt);
}

// createXtx reads the run's request and the bundle's "taxoffice" table.
TEST(CertificateDocument, CreateXtxReadsTheRun) {
    NetworkManager network;
    auto frame = std::make_shared<Frame>();
    frame->sendData = {{"UserNo", "1234567890123456"}, {"UserName", "申告 太郎"}, {"UserLocation1", "東京都千代田区"},
                       {"UserLocation2", "霞が関3-1-1"}, {"TaxOfficeCode", "01101"}};
    frame->taxoffice = Value(Value::Dictionary{{"01101", Value("01101,東京,麹町")}});
    network.setRunFrame(frame);
    // Both office-name lookups read the same bundle table and agree.
    EXPECT_EQ(network.getZeimushoNameXtx("01101"), "麹町");
    EXPECT_EQ(network.getZeimushoName("01101"), "麹町");
    EXPECT_EQ(network.getZeimushoNameXtx("01102"), std::nullopt);
    // With these request values createXtx must produce the same fixture as
    // certificateDocument(plain(), "麹町").
    EXPECT_EQ(network.createXtx(), testsupport::readFile(kFixture));

    // 01102 is absent from the table, so the document has no office name and is refused.
    frame->sendData["TaxOfficeCode"] = "01102";
    std::string fault;
    EXPECT_EQ(network.createXtx(&fault), std::nullopt);
    // The fault must mention the office so the cause can be seen.
    EXPECT_NE(fault.find("office"), std::string::npos) << fault;
    frame->taxoffice.reset();  // no table: no office has a name
    frame->sendData["TaxOfficeCode"] = "01101";
    // Even a code that was found before is refused once the table is gone.
    EXPECT_EQ(network.createXtx(), std::nullopt);
}

// The shipped table: every entry names an office.
TEST(CertificateDocument, ShippedTaxOfficeTable) {
    // Reads the taxoffice.plist that ships with the program.
    auto table = platform::plist::readFile(std::string(NORVO_SOURCE_DIR) + "/Torvane/Resources/taxoffice.plist");
    ASSERT_TRUE(table && table->isDictionary());
    EXPECT_FALSE(table->dictionary().empty());
    for (const auto& [code, value] : table->dictionary()) {
        ASSERT_TRUE(value.isString()) << code;
        auto name = zeimushoNameIn(*table, code);
        ASSERT_TRUE(name) << code;
        // Every office name must contain the text 税務署.
        EXPECT_NE(name->find("税務署"), std::string::npos) << code;
    }
}
