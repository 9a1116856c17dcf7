// A library handler plugged into the dispatcher, run in this process.
#include <atomic>
#include <stdexcept>
#include <thread>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HarluneFixture.h"
#include "harlune/AppDelegate.h"
#include "platform/Log.h"

namespace harlune::test {
namespace {

class FrameTest : public HarluneTest {
protected:
    void SetUp() override {
        HarluneTest::SetUp();
        delegate_ = std::make_unique<AppDelegate>(
            dialogs_, AppDelegate::Hooks{[](std::function<void()> f) { f(); }, [this] { ++quits_; }, {}});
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
        auto file = f.openFile(f.argument("filePath").stringValue());
        if (!file) return;
        f.setDataOutput("<xtx>" + testsupport::readFile(file->descriptorPath()) + "</xtx>");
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
             if (!f.openFile("/etc/hostname")) return;
             f.setResult("S_OK");
         }},
        {"exception", [](HandlerFrame&) -> void { throw std::runtime_error("boom"); }},
        {"file replaced since it was granted",
         [&](HandlerFrame& f) {
             // The old file stays linked, so the new one cannot get its inode.
             std::filesystem::remove(granted + ".old");
             std::filesystem::create_hard_link(granted, granted + ".old");
             testsupport::writeFile(granted + ".new", "other");
             std::filesystem::rename(granted + ".new", granted);
             if (!f.openFile(granted)) return;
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

// An exception in the work is logged with the texts the handler named while it ran.
TEST_F(FrameTest, AnExceptionIsLoggedWithTheTextsTheHandlerNamed) {
    request("e1");
    delegate_->setLibraryHandler("TenpuPDFCheck", [](HandlerFrame& f) {
        f.setExceptionTexts("「添付書類 PDF形式チェック」例外発生", "「添付書類 PDF形式チェック」処理結果登録 例外発生");
        throw std::runtime_error("boom");
    });
    const std::string path = tmp_.file("frame.log");
    int saved = ::dup(STDERR_FILENO);
    ASSERT_TRUE(platform::log::redirectToFile(path));
    delegate_->handleGetURLEvent("Harlune://TenpuPDFCheck?uid=e1");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    const std::string logged = testsupport::readFile(path);
    EXPECT_NE(logged.find("「添付書類 PDF形式チェック」例外発生(std::exception:boom)"), std::string::npos) << logged;
    EXPECT_EQ((*store("e1"))["result"].stringValue(), "E_FAIL");
}

TEST_F(FrameTest, NoReplyFunctionWithoutItsLibraryWritesNothing) {
    request("u1", {{"k", Value("v")}});
    delegate_->handleGetURLEvent("Harlune://SignRelease?uid=u1");
    EXPECT_EQ(*store("u1"), (Value::Dictionary{{"k", Value("v")}}));
}

}  // namespace
}  // namespace harlune::test

namespace harlune::test {
namespace {

// A reader that watches the store while Harlune writes never sees "result" before every other
// result key, nor without the id of the request it answers.
TEST_F(FrameTest, ResultIsWrittenLastAndWithItsRequestId) {
    delegate_->setLibraryHandler("HSCsvCheck", [](HandlerFrame& f) {
        f.setOutput("recordNum", Value("3"));
        f.setOutput("calcResult1", Value("10"));
        f.setOutput("calcResult2", Value("20"));
        f.setResult("S_OK");
    });
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<int> seen{0};
    std::string violation;  // written by the reader only
    const std::string path = uidFolder("o1") + "/data.plist";
    request("o1");
    std::thread reader([&] {
        while (!stop) {
            auto v = platform::plist::readFile(path);
            if (!v || !v->isDictionary() || !v->dictionary().count("result")) continue;
            ++seen;
            const auto& s = v->dictionary();
            for (const char* k : {"detailErrorInfo", "recordNum", "calcResult1", "calcResult2"}) {
                if (!s.count(k) && !failed.exchange(true)) violation = std::string("result before ") + k;
            }
            auto id = s.find("resultRequestId");
            if ((id == s.end() || id->second != s.at("requestId")) && !failed.exchange(true)) {
                violation = "result without its id";
            }
        }
    });
    for (int i = 0; i < 100 && !failed; ++i) {
        request("o1", {{"requestId", Value("id-" + std::to_string(i))}});
        delegate_->handleGetURLEvent(url("HSCsvCheck", "o1", "id-" + std::to_string(i)));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(violation, "");
    EXPECT_GT(seen.load(), 0);
    auto s = *store("o1");
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    EXPECT_EQ(s["resultRequestId"].stringValue(), "id-99");
}

// An output the store cannot hold fails its own write; the other keys are still written, the
// keys after it carry the write's error, and "result" becomes "E_FAIL".
TEST_F(FrameTest, AFailedWriteInTheMiddleFailsTheRequestAndTheOtherKeysAreWritten) {
    request("m1", {{"requestId", Value("r1")}});
    delegate_->setLibraryHandler("HSCsvCheck", [](HandlerFrame& f) {
        f.setOutput("recordNum", Value("bad\x01"));
        f.setOutput("calcResult1", Value("10"));
        f.setOutput("calcResult2", Value("20"));
        f.setDetail("");
        f.setResult("S_OK");
    });
    delegate_->handleGetURLEvent(url("HSCsvCheck", "m1", "r1"));
    auto s = *store("m1");
    EXPECT_EQ(s["result"].stringValue(), "E_FAIL");
    EXPECT_EQ(s["detailErrorInfo"].stringValue(), "00000-0000000-HE00242E");
    EXPECT_FALSE(s.count("recordNum"));
    EXPECT_EQ(s["calcResult1"].stringValue(), "10");
    EXPECT_EQ(s["calcResult2"].stringValue(), "20");
    EXPECT_EQ(s["resultRequestId"].stringValue(), "r1");
}

}  // namespace
}  // namespace harlune::test

namespace harlune::test {
namespace {

// A failed output write turns the answer into the write's error, the library's own failure
// included, and the message code is written after the outputs whatever the table's order.
TEST_F(FrameTest, AFailedOutputWriteGivesTheWritesErrorCode) {
    struct Case {
        const char* function;
        const char* output;
        const char* codeKey;
        const char* result;
        const char* code;
    } cases[] = {
        {"TenpuFileCheck", "fileSize", "errorCode", "E_FAIL", "HE90002E"},
        {"TenpuFileReadOnMemory", "base64Data", "errorCode", "S_OK", ""},
        {"SignSetCertificateP12", "serialNumber", "errCode", "S_OK", ""},
        {"SignSetCertificateP12", "notAfterDate", "errCode", "E_FAIL", "HE00042E"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.output + " " + c.result);
        const std::string id = "r" + std::to_string(++n);  // a request id is taken once
        request("w1", {{"requestId", Value(id)}});
        delegate_->setLibraryHandler(c.function, [&](HandlerFrame& f) {
            f.setOutput(c.output, Value("bad\x01"));
            f.setResult(c.result);
            f.setMessageCode(c.code);
        });
        delegate_->handleGetURLEvent(url(c.function, "w1", id));
        auto s = *store("w1");
        EXPECT_EQ(s["result"].stringValue(), "E_FAIL");
        EXPECT_EQ(s[c.codeKey].stringValue(), "HE00242E");
        EXPECT_FALSE(s.count(c.output));
        EXPECT_EQ(s["resultRequestId"].stringValue(), id);
    }
}

// The XTX document is written whatever the answer, empty without a document, so that no earlier
// request's document stays beside a failure.
TEST_F(FrameTest, TheDocumentIsWrittenEmptyAfterAFailure) {
    struct Case {
        const char* name;
        std::function<void(HandlerFrame&)> handler;
    } failures[] = {
        {"library failure", [](HandlerFrame& f) { f.setResult("E_FAIL"); }},
        {"library failure with a text", [](HandlerFrame& f) { f.setResult("E_FAIL"); f.setDataOutput(""); }},
        {"exception", [](HandlerFrame&) -> void { throw std::runtime_error("boom"); }},
        {"frame failure",
         [](HandlerFrame& f) {
             f.setDataOutput("<xtx>half</xtx>");
             f.fail(stavik::sharedFailureError());
         }},
    };
    for (const char* function : {"HSCsvConv", "TenpuCreateTenpuImageXTX"}) {
        const std::string file = uidFolder("d1") + "/Recv" + function + ".xml";
        for (auto& c : failures) {
            SCOPED_TRACE(std::string(function) + ": " + c.name);
            request("d1");
            delegate_->setLibraryHandler(function, [](HandlerFrame& f) {
                f.setDataOutput("<xtx>personal</xtx>");
                f.setResult("S_OK");
            });
            delegate_->handleGetURLEvent(std::string("Harlune://") + function + "?uid=d1");
            ASSERT_EQ(testsupport::readFile(file), "<xtx>personal</xtx>");
            request("d1");
            delegate_->setLibraryHandler(function, c.handler);
            delegate_->handleGetURLEvent(std::string("Harlune://") + function + "?uid=d1");
            EXPECT_EQ((*store("d1"))["result"].stringValue(), "E_FAIL");
            EXPECT_TRUE(std::filesystem::exists(file));
            EXPECT_EQ(testsupport::readFile(file), "");
        }
    }
}

// Counts the replacements of a uid's store: each one creates a temporary file of its own name
// (equal events would be merged).
class StoreReplacements {
public:
    explicit StoreReplacements(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE), 0);
    }
    ~StoreReplacements() { ::close(fd_); }
    int count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && std::string(e->name).starts_with("data.plist.")) ++count_;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    int fd_;
    int count_ = 0;
};

// The answer replaces the store once, and an argument of 1 MiB or more leaves it as soon as it
// is read: a large argument is never rewritten once per result key. The grants stay, however large.
TEST_F(FrameTest, TheAnswerReplacesTheStoreOnceAndALargeArgumentLeavesIt) {
    const std::string large(1 << 20, 'A');
    struct Case {
        const char* name;
        const char* key;
        Value argument;
        int replacements;
    } cases[] = {
        {"small argument", "base64Encord", Value("AAAA"), 1},
        {"large text", "base64Encord", Value(large), 2},
        {"large dictionary", "base64Encord",
         Value(Value::Dictionary{{"key", Value("Base64EncodeString")}, {"value", Value(large)}}), 2},
        {"large grants", "bookmark", Value(Value::Dictionary{{"/f", Value(Value::Dictionary{{"path", Value(large)}})}}),
         1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "r" + std::to_string(++n);  // a request id is taken once
        request("once", {{"requestId", Value(id)}, {c.key, c.argument}, {"outputFileName", Value("x.pdf")}});
        std::optional<bool> storedWhileRunning;
        delegate_->setLibraryHandler("TenpuBase64Decode", [&](HandlerFrame& f) {
            storedWhileRunning = store("once")->count(c.key) == 1;
            EXPECT_EQ(f.argument(c.key), c.argument);
            f.setOutput("outputFilePath", Value("/x.pdf"));
            f.setResult("S_OK");
        });
        StoreReplacements replacements(uidFolder("once"));
        delegate_->handleGetURLEvent(url("TenpuBase64Decode", "once", id));
        EXPECT_EQ(replacements.count(), c.replacements);
        auto s = *store("once");
        EXPECT_EQ(storedWhileRunning, c.replacements == 1);
        EXPECT_EQ(s.count(c.key), c.replacements == 1 ? 1u : 0u);
        EXPECT_EQ(s["outputFileName"].stringValue(), "x.pdf");
        EXPECT_EQ(s["result"].stringValue(), "S_OK");
        EXPECT_EQ(s["outputFilePath"].stringValue(), "/x.pdf");
        EXPECT_EQ(s["errorCode"].stringValue(), "");
        EXPECT_EQ(s["resultRequestId"].stringValue(), id);
    }
}

// Panels that run a step while they are open, as another tab's host would meanwhile.
class SteppingDialogs : public stavik::ScriptedFileDialogs {
public:
    Answer runOpenPanel(const OpenRequest& request) override {
        if (whileOpen) whileOpen();
        return ScriptedFileDialogs::runOpenPanel(request);
    }
    std::function<void()> whileOpen;
};

// A panel answered after its request was overtaken (its tab closed, the uid taken by another
// host's request) leaves that request's store alone: no "filePath" over its arguments, no grant.
TEST_F(FrameTest, ALatePanelAnswerLeavesALaterRequestAlone) {
    SteppingDialogs dialogs;
    AppDelegate delegate(dialogs, AppDelegate::Hooks{[](std::function<void()> f) { f(); }, [] {}, {}});
    const std::string chosen = tmp_.file("files") + "/chosen.csv";
    const std::string sent = tmp_.file("files") + "/sent.csv";
    testsupport::writeFile(chosen, "y");
    testsupport::writeFile(sent, "x");
    std::optional<std::string> checked;
    delegate.setLibraryHandler("HSCsvCheck", [&](HandlerFrame& f) {
        checked = f.argument("filePath").stringValue();
        f.openFile(*checked);
    });

    request("p1", {{"requestId", Value("tab-a")}});
    dialogs.push({stavik::FileDialogs::Response::OK, {chosen}});
    dialogs.whileOpen = [&] { request("p1", {{"requestId", Value("tab-b")}, {"filePath", Value(sent)}}); };
    delegate.handleGetURLEvent(url("FileDialog", "p1", "tab-a"));
    auto s = *store("p1");
    EXPECT_EQ(s, (Value::Dictionary{{"requestId", Value("tab-b")}, {"filePath", Value(sent)}}));

    delegate.handleGetURLEvent(url("HSCsvCheck", "p1", "tab-b"));
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, sent);
    s = *store("p1");
    EXPECT_EQ(s["result"].stringValue(), "E_FAIL");
    EXPECT_EQ(s["detailErrorInfo"].stringValue(), "00000-0000000-HE00242E");
    EXPECT_EQ(s["resultRequestId"].stringValue(), "tab-b");

    // The panel of the current request still answers.
    request("p1", {{"requestId", Value("tab-c")}});
    dialogs.whileOpen = nullptr;
    dialogs.push({stavik::FileDialogs::Response::OK, {chosen}});
    delegate.handleGetURLEvent(url("FileDialog", "p1", "tab-c"));
    s = *store("p1");
    EXPECT_EQ(s["result"].stringValue(), "S_OK");
    EXPECT_EQ(s["filePath"].stringValue(), chosen);
    EXPECT_EQ(s["resultRequestId"].stringValue(), "tab-c");
}

// A request id runs once: its URL again, with its answer in the store or with the request put
// back as it was before it ran, runs nothing and writes nothing.
TEST_F(FrameTest, ARequestIdRunsOnce) {
    int runs = 0;
    delegate_->setLibraryHandler("HSCsvCheck", [&](HandlerFrame& f) {
        ++runs;
        f.setResult("S_OK");
    });
    const struct {
        const char* name;
        bool putBack;  // the request written into the store again
    } cases[] = {{"answered", false}, {"put back", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "again-" + std::to_string(++n);
        request("a1", {{"requestId", Value(id)}, {"requestFunction", Value("HSCsvCheck")}});
        delegate_->handleGetURLEvent(url("HSCsvCheck", "a1", id));
        ASSERT_EQ(runs, n);
        if (c.putBack) request("a1", {{"requestId", Value(id)}, {"requestFunction", Value("HSCsvCheck")}});
        const auto before = *store("a1");
        delegate_->handleGetURLEvent(url("HSCsvCheck", "a1", id));
        EXPECT_EQ(runs, n);
        EXPECT_EQ(*store("a1"), before);
    }
}

// What a URL's sender hears: queued while fewer than 256 wait, refused past them, and, once
// Harlune ends, that it ends. The URLs that waited are dropped unrun: a sender with a channel
// hears so (it hands its URL to the next Harlune), one without gets the shared failure error.
TEST_F(FrameTest, UrlsAreQueuedRefusedOrTurnedAwayAsHarluneEnds) {
    using A = stavik::HandOverAnswer;
    std::vector<std::function<void()>> posted;  // nothing runs
    int quits = 0;
    int listening = 1;
    AppDelegate delegate(dialogs_, AppDelegate::Hooks{[&](std::function<void()> f) { posted.push_back(f); },
                                                      [&] { ++quits; }, [&] { --listening; }});
    request("f", {{"requestId", Value("r-f")}});
    request("c", {{"requestId", Value("r-c")}});
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    stavik::HarluneChannel mine(ends[0]);
    EXPECT_EQ(delegate.openURL(url("HSCsvClear", "c", "r-c"), stavik::HarluneChannel(ends[1])), A::Taken);
    EXPECT_EQ(delegate.openURL(url("HSCsvClear", "f", "r-f")), A::Taken);
    for (int i = 2; i < 256; ++i) EXPECT_EQ(delegate.openURL(url("HSCsvClear", "gone")), A::Taken) << i;
    EXPECT_EQ(delegate.openURL(url("HSCsvClear", "gone")), A::Refused);

    delegate.applicationShouldTerminate();
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(delegate.openURL(url("HSCsvClear", "gone")), A::Ending);
    bool ended = false;
    EXPECT_EQ(mine.heard(&ended), std::vector<stavik::RequestWord>{stavik::RequestWord::Dropped});
    EXPECT_TRUE(ended);
    EXPECT_EQ(*store("c"), (Value::Dictionary{{"requestId", Value("r-c")}}));
    auto f = *store("f");
    expectSharedFailure(f);
    EXPECT_EQ(f["resultRequestId"].stringValue(), "r-f");
}

}  // namespace
}  // namespace harlune::test
