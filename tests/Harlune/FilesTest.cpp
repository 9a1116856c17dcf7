// The user's files of the CSV and attachment functions are read as they were checked: a file
// swapped in at the granted path after the check is never read, opened or shown.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "HarluneFixture.h"
#include "harlune/AppDelegate.h"
#include "harlune/CLTenpImageControl.h"
#include "harlune/Tabrix.h"
#include "platform/Text.h"

namespace harlune::test {
namespace {

namespace fs = std::filesystem;

Value param(const std::string& key, const std::string& value, const std::string& type = "string") {
    return Value(Value::Dictionary{{"key", Value(key)}, {"value", Value(value)}, {"type", Value(type)}});
}

class FilesTest : public HarluneTest {
protected:
    void SetUp() override {
        HarluneTest::SetUp();
        delegate_ = std::make_unique<AppDelegate>(dialogs_,
                                                  AppDelegate::Hooks{[](std::function<void()> f) { f(); }, [] {}, {}});
        Tabrix::registerHandlers(*delegate_, dialogs_);
        CLTenpImageControl::registerHandlers(*delegate_);
    }
    void TearDown() override {
        HandlerFrame::setFileCheckedHook(nullptr);
        HarluneTest::TearDown();
    }

    // The user's file `name` with `checked` in it, granted to `uid`; once checked, the path gets
    // a new file holding `swapped`.
    std::string grantThenSwap(const std::string& uid, const std::string& name, const std::string& checked,
                              const std::string& swapped) {
        const std::string path = tmp_.file("files") + "/" + name;
        testsupport::writeFile(path, checked);
        request(uid);
        stavik::ErrorOut error;
        stavik::CLAppGroupsOperation::create(uid, &error)->registBookmark(path, &error);
        EXPECT_FALSE(error);
        HandlerFrame::setFileCheckedHook([path, swapped](const std::string&) {
            testsupport::writeFile(path + ".new", swapped);
            fs::rename(path + ".new", path);
        });
        return path;
    }

    Value::Dictionary run(const std::string& function, const std::string& uid, Value::Dictionary args) {
        stavik::ErrorOut error;
        auto op = stavik::CLAppGroupsOperation::create(uid, &error);
        for (const auto& [k, v] : args) op->setAppGroup(k, v, &error);
        EXPECT_FALSE(error);
        delegate_->handleGetURLEvent("Harlune://" + function + "?uid=" + uid);
        return store(uid).value_or(Value::Dictionary{});
    }

    stavik::ScriptedFileDialogs dialogs_;
    std::unique_ptr<AppDelegate> delegate_;
};

// A record of data-id code 309 that passes the check, in CP932.
std::string csvRecord(int n) {
    const std::map<int, std::string> values{
        {1, "309"},        {2, "東京都千代田区"}, {4, "ノルボ&商会"}, {10, "1"},         {11, "10"},
        {12, "1234567890123"}, {13, "大阪市"},   {14, "山田 太郎" + std::to_string(n)}, {17, "1"},
        {18, "001500000"}, {19, "123456"},       {20, "4"},           {21, "31"},        {22, "4"},
        {23, "30"}};
    std::string text;
    for (int c = 1; c <= 36; ++c) {
        if (c > 1) text += ",";
        if (auto it = values.find(c); it != values.end()) text += it->second;
    }
    return platform::text::encodeCp932(text + "\r\n").value();
}

TEST_F(FilesTest, TheCsvCheckedIsTheCsvRead) {
    const std::string path = grantThenSwap("c1", "report.csv", csvRecord(1), csvRecord(1) + csvRecord(2) + csvRecord(3));
    auto s = run("HSCsvCheck", "c1",
                 {{"filePath", Value(path)}, {"csvDistKey", Value("1")}, {"teishutsuKbn", Value("1")},
                  {"nenbun", Value("10")}, {"loadedNumber", Value("0")}, {"shikibetsuCD", Value("309")},
                  {"kyoutuuID", Value("1234567890123")}, {"bundle", Value("0")}});
    EXPECT_NE(s["detailErrorInfo"].stringValue(), "00000-0000000-HE00242E");
    EXPECT_EQ(s["result"].stringValue(), "S_OK") << s["detailErrorInfo"].stringValue();
    EXPECT_EQ(s["recordNum"].stringValue(), "1");
}

TEST_F(FilesTest, TheAttachmentCheckedIsTheAttachmentRead) {
    const std::string checked = "%PDF-1.4 checked\n";
    const std::string swapped = "not a PDF, and longer than the file that was checked\n";
    struct Case {
        const char* function;
        const char* key;
        std::function<void(Value::Dictionary&)> expect;
    } cases[] = {
        {"TenpuFileCheck", "FilePath",
         [&](Value::Dictionary& s) {
             EXPECT_EQ(s["result"].stringValue(), "S_OK");
             EXPECT_EQ(s["fileSize"].stringValue(), std::to_string(checked.size()));
         }},
        {"TenpuPDFCheck", "FilePath", [](Value::Dictionary& s) { EXPECT_EQ(s["result"].stringValue(), "S_OK"); }},
        {"TenpuFileReadOnMemory", "SourceFilePath",
         [&](Value::Dictionary& s) {
             EXPECT_EQ(s["result"].stringValue(), "S_OK");
             auto bytes = platform::text::base64Decode(s["base64Data"].stringValue(), true);
             ASSERT_TRUE(bytes);
             EXPECT_EQ(std::string(bytes->begin(), bytes->end()), checked);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        const std::string path = grantThenSwap("t1", "attachment.pdf", checked, swapped);
        auto s = run(c.function, "t1",
                     {{"maxSize", param("UpperLimitSize", "1000", "long")}, {"filePath", param(c.key, path)}});
        EXPECT_EQ(s["errorCode"].stringValue(), "");
        c.expect(s);
        // The link to the open file goes with the request.
        for (const auto& e : fs::directory_iterator(uidFolder("t1"))) {
            EXPECT_FALSE(e.path().filename().string().starts_with(".opened-")) << e.path();
        }
    }
}

// The viewer is shown the file that was checked, under its own name.
TEST_F(FilesTest, TheViewerShowsTheFileChecked) {
    fs::create_directory(tmp_.path() / "bin");
    const std::string shown = tmp_.file("shown");
    testsupport::writeFile(tmp_.path() / "bin/xdg-open",
                           "#!/bin/sh\nbasename \"$1\" > '" + shown + ".name'\ncat \"$1\" > '" + shown + ".tmp'\n"
                           "mv '" + shown + ".tmp' '" + shown + "'\n");
    ::chmod((tmp_.path() / "bin/xdg-open").c_str(), 0755);
    const std::string oldPath = ::getenv("PATH");
    ::setenv("PATH", (tmp_.file("bin") + ":" + oldPath).c_str(), 1);
    const std::string path = grantThenSwap("v1", "attachment.pdf", "%PDF-1.4 checked\n", "%PDF-1.4 swapped\n");
    auto s = run("TenpuViewImage", "v1", {{"filePath", param("FilePath", path)}});
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(shown); }, std::chrono::seconds(15)));
    EXPECT_EQ(testsupport::readFile(shown), "%PDF-1.4 checked\n");
    EXPECT_EQ(testsupport::readFile(shown + ".name"), "attachment.pdf\n");
}

}  // namespace
}  // namespace harlune::test
