// The validation lines of Tabrix's debug log, and that no personal number or bulk text reaches it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CLCDebugDump.h"
#include "CLCHSCsvConvXtx.h"
#include "CLCHSMsgTable.h"
#include "TempDir.h"

using namespace tabrix;

namespace {

class TabrixDebugLog : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", dir_.path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
        ::setenv(HARLUNE_BUNDLE_ID ".DebugOutput", "1", 1);
        CLCDebugDump::InitDebugDump();
        ASSERT_TRUE(CLCDebugDump::IsOutputLog());
        path_ = CLCDebugDump::GetOutputPath();
        ASSERT_EQ(path_.rfind(dir_.path().string() + "/norvo/_KVX_CLCHSCsvXTX_", 0), 0u) << path_;
    }
    std::string log() const { return std::filesystem::exists(path_) ? testsupport::readFile(path_) : ""; }

    testsupport::TempDir dir_;
    std::string path_;
};

}  // namespace

TEST_F(TabrixDebugLog, ValidationLinesHaveTheirForm) {
    CLCDebugDump::OutputValid(MSG_HE70001E, 3, 5, "値");
    CLCDebugDump::OutputValid(MSG_HE80009W, 12, 123, 42L);
    CLCDebugDump::OutputMessage("外部条件チェックアウトです。", 0);
    CLCDebugDump::OutputMessage("indented", 2);
    CLCDebugDump::OutputMessage(nullptr, 1);
    EXPECT_EQ(log(),
              "Valid Message[HE70001E]  値が入力されていません。\nrecord=0003 column=00005 value=値\n\n"
              "Valid Message[HE80009W]  提出義務者の個人番号又は法人番号の入力が必要です。\nrecord=0012 column=00123 value=42\n\n"
              "外部条件チェックアウトです。\n"
              "\t\tindented\n");
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(TabrixDebugLog, PersonalNumbersAndBulkTextsAreMasked) {
    CLCDebugDump::OutputValid(MSG_HE80012E, 1, 13, "123456789012");
    CLCDebugDump::OutputValid(MSG_HE80012E, 1, 13, "1234567890123");
    CLCDebugDump::OutputValid(MSG_HE70001E, 1, 2, std::string(5000, 'x').c_str());
    CLCDebugDump::OutputMessage("番号 ０１２３４５６７８９０１ です", 0);
    CLCDebugDump::OutputLog("f.cpp", 1, "M", CLCDebugDump::MaskNumbers("id=98765432109876").c_str());
    std::string text = log();
    EXPECT_EQ(text.find("123456789012"), std::string::npos) << text;
    EXPECT_EQ(text.find("９０１"), std::string::npos) << text;
    EXPECT_EQ(text.find(std::string(257, 'x')), std::string::npos);
    EXPECT_NE(text.find("value=[12 digits]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("value=[13 digits]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("value=" + std::string(256, 'x') + "...(5000 bytes)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("番号 [12 digits] です"), std::string::npos) << text;
    EXPECT_NE(text.find("id=[14 digits]"), std::string::npos) << text;
}

// An argument of megabytes leaves its head and its length in the log, not the whole text.
TEST_F(TabrixDebugLog, LongArgumentsShowTheirHeadAndLength) {
    const std::string csv = "1234567890123," + std::string(10u << 20, 'x');
    const std::string path = dir_.file("out.csv");
    CLCHSCsvConvXtx engine;
    ASSERT_EQ(engine.HSCsvWrite(path.c_str(), csv.c_str())->GetProcessResult(), "S_OK");
    const std::string text = log();
    EXPECT_LT(text.size(), 4096u);
    EXPECT_NE(text.find("[13 digits]," + std::string(100, 'x')), std::string::npos) << text.substr(0, 1000);
    EXPECT_NE(text.find("...(" + std::to_string(csv.size()) + " bytes)\n"), std::string::npos) << text.substr(0, 1000);
    EXPECT_NE(text.find(path), std::string::npos);
}

TEST(LoggedValue, Table) {
    const std::string big = "123456789012" + std::string(300, 'a');
    const struct {
        const char* key;
        std::string value, logged;
    } cases[] = {
        {"HSCsvWrite引数szCsvPath:", "/home/u/a.csv", "/home/u/a.csv"},
        {nullptr, "short", "short"},
        {"szPassword", "hunter2", "********"},
        {"PIN:", "1234", "********"},
        {"secret", "", "********"},
        {"label", big, "[12 digits]" + std::string(245, 'a') + "...(312 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(CLCDebugDump::LoggedValue(c.key, c.value.c_str()), c.logged) << c.value;
}

TEST(MaskNumbers, Table) {
    struct Case {
        std::string text, masked;
    } cases[] = {
        {"", ""},
        {"12345678901", "12345678901"},
        {"123456789012", "[12 digits]"},
        {"a123456789012b", "a[12 digits]b"},
        {"1234-5678-9012", "1234-5678-9012"},
        {"１２３４５６７８９０１２", "[12 digits]"},
        {"12３４56789012x", "[12 digits]x"},
        {"2026 年", "2026 年"},
    };
    for (const auto& c : cases) EXPECT_EQ(CLCDebugDump::MaskNumbers(c.text), c.masked) << c.text;
}
