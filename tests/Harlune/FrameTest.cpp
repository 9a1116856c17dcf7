// A library handler plugged into the dispatcher, run in this process.
#include <stdexcept>

#include "HarluneFixture.h"
#include "harlune/AppDelegate.h"

namespace harlune::test {
namespace {

class FrameTest : public HarluneTest {
protected:
    void SetUp() override {
        HarluneTest::SetUp();
        delegate_ = std::make_unique<AppDelegate>(
            dialogs_, AppDelegate::Hooks{[](std::function<void()> f) { f(); }, [this] { ++quits_; }});
    }

    stavik::ScriptedFileDialogs dialogs_;
    std::unique_ptr<AppDelegate> delegate_;
    int quits_ = 0;
};

TEST_F(FrameTest, OutputsAndDataFileAreWrittenWithResultLast) {
    request("u1");
    std::string inside = uidFolder("u1") + "/input.csv";
    testsupport::writeFile(inside, "x");
    request("u1", {{"filePath", Value(inside)}});
    delegate_->setLibraryHandler("HSCsvConv", [](HandlerFrame& f) {
        auto path = f.startFileAccess(f.argument("filePath").stringValue());
        if (!path) return;
        f.setDataOutput("<xtx>" + testsupport::readFile(*path) + "</xtx>");
        f.setDetail("");
        f.setResult("S_OK");
    });
    delegate_->handleGetURLEvent("Harlune://HSCsvConv?uid=u1");
    auto s = *store("u1");
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    EXPECT_EQ(s["detailErrorInfo"].stringValue(), "");
    EXPECT_EQ(testsupport::readFile(uidFolder("u1") + "/RecvHSCsvConv.xml"), "<xtx>x</xtx>");
}

// Whatever goes wrong in the frame, the function's keys carry the shared failure error and the
// library's outputs are dropped.
TEST_F(FrameTest, FailuresOfTheFrameReplaceTheLibrarysAnswer) {
    std::string granted = tmp_.file("files") + "/granted.pdf";
    struct Case {
        const char* name;
        std::function<void(HandlerFrame&)> handler;
    } cases[] = {
        {"no grant",
         [](HandlerFrame& f) {
             if (!f.startFileAccess("/etc/hostname")) return;
             f.setResult("S_OK");
         }},
        {"exception", [](HandlerFrame&) -> void { throw std::runtime_error("boom"); }},
        {"file replaced while in use",
         [&](HandlerFrame& f) {
             ASSERT_TRUE(f.startFileAccess(granted));
             // The old file stays linked, so the new one cannot get its inode.
             std::filesystem::remove(granted + ".old");
             std::filesystem::create_hard_link(granted, granted + ".old");
             testsupport::writeFile(granted + ".new", "other");
             std::filesystem::rename(granted + ".new", granted);
             f.setResult("S_OK");
             f.setMessageCode("");
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(granted, "pdf");
        request("u1", {{"filePath", Value(granted)}});
        stavik::ErrorOut error;
        stavik::CLAppGroupsOperation::create("u1", &error)->registBookmark(granted, &error);
        ASSERT_FALSE(error);
        delegate_->setLibraryHandler("TenpuPDFCheck", c.handler);
        delegate_->handleGetURLEvent("Harlune://TenpuPDFCheck?uid=u1");
        auto s = *store("u1");
        EXPECT_EQ(s["result"].stringValue(), "E_FAIL");
        EXPECT_EQ(s["errorCode"].stringValue(), "HE00242E");
    }
    EXPECT_EQ(quits_, 0);
}

TEST_F(FrameTest, NoReplyFunctionWithoutItsLibraryWritesNothing) {
    request("u1", {{"k", Value("v")}});
    delegate_->handleGetURLEvent("Harlune://SignRelease?uid=u1");
    EXPECT_EQ(*store("u1"), (Value::Dictionary{{"k", Value("v")}}));
}

}  // namespace
}  // namespace harlune::test
