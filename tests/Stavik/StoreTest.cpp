#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Process.h"
#include "StavikFixture.h"
#include "stavik/CLInitializationExit.h"
#include "stavik/PageFunctions.h"

namespace stavik::test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

using Store = StavikTest;

TEST_F(Store, UidIsCheckedAtEveryEntry) {
    struct Case {
        std::string uid;
        bool valid;
    };
    const Case cases[] = {
        {"abc", true},
        {"A-z_09", true},
        {std::string(64, 'u'), true},
        {std::string(65, 'u'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a b", false},
        {".hidden", false},
        {"u\xC3\xBC", false},
        {std::string("a\0b", 3), false},
    };
    // Something outside that a bad uid might reach.
    fs::create_directories(container());
    testsupport::writeFile(tmp_.file("run") + "/app/keep", "x");
    CLInitializationExit life;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        ErrorOut error;
        auto op = CLAppGroupsOperation::create(c.uid, &error);
        EXPECT_EQ(op != nullptr, c.valid);
        EXPECT_EQ(life.isAppGroupsUidDir(c.uid), c.valid);
        if (!c.valid) expectSharedFailure(error);
        life.exit(c.uid);
        EXPECT_FALSE(life.isAppGroupsUidDir(c.uid));
        EXPECT_TRUE(fs::exists(container()));
        EXPECT_TRUE(fs::exists(tmp_.file("run") + "/app/keep"));
    }
    EXPECT_TRUE(fs::is_empty(container()));
}

TEST_F(Store, OpenMakesPrivateFolderAndEmptyStoreAndKeepsAnExistingOne) {
    auto op = open("u1");
    ASSERT_TRUE(op);
    EXPECT_EQ(op->appDirFullPath(), uidFolder("u1"));
    EXPECT_EQ(op->getAppGroupFullPath(), uidFolder("u1"));
    EXPECT_EQ(op->containerProperty(), uidFolder("u1") + "/data.plist");
    EXPECT_EQ(op->appGroupsPath(), kGroupId + "/u1");
    EXPECT_EQ(modeOf(tmp_.file("run") + "/app"), 0700u);
    EXPECT_EQ(modeOf(container()), 0700u);
    EXPECT_EQ(modeOf(uidFolder("u1")), 0700u);
    EXPECT_EQ(modeOf(uidFolder("u1") + "/data.plist"), 0600u);
    EXPECT_TRUE(storeOf("u1").empty());

    ErrorOut error;
    op->setAppGroup("k", Value("v"), &error);
    op->setFileData("SignToReport", std::string("data"), &error);
    ASSERT_FALSE(error);
    auto again = open("u1");
    EXPECT_EQ(storeOf("u1"), (Value::Dictionary{{"k", Value("v")}}));
    EXPECT_EQ(again->getFileData("SignToReport", &error), "data");
    // Nothing but the store is left behind by the writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(uidFolder("u1")), fs::directory_iterator()), 2);
}

// Harlune opens only a folder the host made: one removed since (its page ended) stays removed.
TEST_F(Store, OpeningWithoutMakingTheFolderLeavesAMissingOneMissing) {
    ErrorOut error;
    EXPECT_FALSE(CLAppGroupsOperation::create("u1", &error, false));
    EXPECT_TRUE(error);
    EXPECT_FALSE(fs::exists(container()));
    ASSERT_TRUE(open("u1"));
    ASSERT_TRUE(open("u2"));
    fs::remove_all(uidFolder("u2"));
    EXPECT_TRUE(CLAppGroupsOperation::create("u1", &error, false));
    EXPECT_FALSE(CLAppGroupsOperation::create("u2", &error, false));
    EXPECT_FALSE(fs::exists(uidFolder("u2")));
}

TEST_F(Store, DamagedStoreIsReplacedByAnEmptyOne) {
    for (const std::string& damaged : {std::string("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
                                      std::string("bplist00\xd1\x01"), std::string("<plist><array/></plist>"),
                                      std::string()}) {
        fs::create_directories(uidFolder("u2"));
        testsupport::writeFile(uidFolder("u2") + "/data.plist", damaged);
        auto op = open("u2");
        ASSERT_TRUE(op);
        EXPECT_TRUE(storeOf("u2").empty());
    }
}

TEST_F(Store, LinksAndForeignFoldersAreRefused) {
    testsupport::TempDir outside;
    // The uid folder as a link.
    fs::create_directories(container());
    fs::create_directory_symlink(outside.path(), uidFolder("linked"));
    ErrorOut error;
    EXPECT_FALSE(CLAppGroupsOperation::create("linked", &error));
    expectSharedFailure(error);
    EXPECT_FALSE(CLInitializationExit().isAppGroupsUidDir("linked"));
    // The store as a link to a file outside: replaced, the outside file untouched.
    testsupport::writeFile(outside.file("secret.plist"), "<plist><dict><key>s</key><string>x</string></dict></plist>");
    fs::create_directories(uidFolder("u3"));
    fs::create_symlink(outside.file("secret.plist"), uidFolder("u3") + "/data.plist");
    auto op = open("u3");
    ASSERT_TRUE(op);
    EXPECT_FALSE(fs::is_symlink(uidFolder("u3") + "/data.plist"));
    EXPECT_TRUE(storeOf("u3").empty());
    EXPECT_EQ(testsupport::readFile(outside.file("secret.plist")),
              "<plist><dict><key>s</key><string>x</string></dict></plist>");
    // The container as a link.
    fs::remove_all(container());
    fs::create_directory_symlink(outside.path(), container());
    EXPECT_FALSE(CLAppGroupsOperation::create("u4", &error));
    expectSharedFailure(error);
    EXPECT_FALSE(fs::exists(outside.path() / "u4"));
}

TEST_F(Store, NoGroupIdentifierIsTheSharedFailure) {
    testsupport::TempDir noInfo;
    ::setenv(platform::Bundle::environmentVariableFor("Harlune").c_str(), noInfo.path().c_str(), 1);
    ErrorOut error;
    EXPECT_FALSE(CLAppGroupsOperation::create("u", &error));
    expectSharedFailure(error);
    EXPECT_FALSE(CLInitializationExit().isAppGroupsUidDir("u"));
    EXPECT_FALSE(fs::exists(tmp_.file("run") + "/app"));
}

TEST_F(Store, ContainerFallsBackToTheDataFolders) {
    ::unsetenv("XDG_RUNTIME_DIR");
    auto op = open("u5");
    ASSERT_TRUE(op);
    EXPECT_EQ(op->appDirFullPath(), tmp_.file("data") + "/" + kGroupId + "/u5");
    ::unsetenv("XDG_DATA_HOME");
    op = open("u5");
    ASSERT_TRUE(op);
    EXPECT_EQ(op->appDirFullPath(), tmp_.file("home") + "/.local/share/" + kGroupId + "/u5");
    EXPECT_EQ(modeOf(tmp_.file("home") + "/.local/share/" + kGroupId), 0700u);
}

TEST_F(Store, KeysAreSetAndReadWhole) {
    auto op = open("u6");
    ASSERT_TRUE(op);
    ErrorOut error;
    op->setAppGroup("nil", Value(), &error);
    op->setAppGroup("dict", Value(Value::Dictionary{{"key", Value("k")}, {"value", Value("申告")}}), &error);
    op->setAppGroup("dict", Value(Value::Dictionary{{"type", Value("string")}}), &error);
    ASSERT_FALSE(error);
    EXPECT_EQ(op->getAppGroupForSingle("nil", &error), Value(""));
    EXPECT_TRUE(op->getAppGroupForSingle("absent", &error).isNull());
    EXPECT_FALSE(error);
    auto all = op->getAppGroup(std::nullopt, &error);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (Value::Dictionary{{"nil", Value("")},
                                       {"dict", Value(Value::Dictionary{{"type", Value("string")}})}}));
    auto some = op->getAppGroup(std::vector<std::string>{"nil", "absent"}, &error);
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, (Value::Dictionary{{"nil", Value("")}}));
    auto none = op->getAppGroup(std::vector<std::string>{"absent"}, &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(error);
}

TEST_F(Store, UnreadableStoreIsTheSharedFailure) {
    auto op = open("u7");
    ASSERT_TRUE(op);
    fs::remove(op->containerProperty());
    ErrorOut error;
    op->setAppGroup("k", Value("v"), &error);
    expectSharedFailure(error);
    error.reset();
    EXPECT_FALSE(op->getAppGroup(std::nullopt, &error));
    expectSharedFailure(error);
    error.reset();
    EXPECT_EQ(op->getAppGroupForSingle("k", &error), Value(""));
    expectSharedFailure(error);
    error.reset();
    op->clearAppGroup(&error);
    expectSharedFailure(error);
    EXPECT_FALSE(fs::exists(op->containerProperty()));
    // A later success resets the error.
    open("u7");
    op->setAppGroup("k", Value("v"), &error);
    EXPECT_FALSE(error);
}

// The inode of a file: a store replaced by a rewrite has another one.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Store, ClearKeepsGrantsAndTheDebugMark) {
    const Value grants(Value::Dictionary{{"/f.csv", Value(Value::Dictionary{{"path", Value("/f.csv")}})}});
    struct Case {
        const char* name;
        Value::Dictionary before;
        Value::Dictionary after;
        bool rewritten;  // by the clear alone
    };
    const Case cases[] = {
        {"everything", {{"bookmark", grants}, {"DebugOutput", Value("no")}, {"result", Value("S_OK")},
                        {"filePath", Value("/f.csv")}},
         {{"bookmark", grants}, {"DebugOutput", Value(true)}}, true},
        {"debug mark false", {{"DebugOutput", Value(false)}, {"x", Value(1)}}, {{"DebugOutput", Value(true)}}, true},
        {"debug mark text", {{"DebugOutput", Value("1")}}, {{"DebugOutput", Value(true)}}, true},
        {"grants only", {{"bookmark", grants}, {"result", Value("")}}, {{"bookmark", grants}}, true},
        {"nothing kept", {{"result", Value("E_FAIL")}}, {}, true},
        {"already clear", {{"bookmark", grants}, {"DebugOutput", Value(true)}},
         {{"bookmark", grants}, {"DebugOutput", Value(true)}}, false},
        {"empty", {}, {}, false},
    };
    auto op = open("u8");
    ASSERT_TRUE(op);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::plist::writeFile(op->containerProperty(), Value(c.before)));
        ino_t before = inodeOf(op->containerProperty());
        ErrorOut error;
        op->clearAppGroup(&error);
        EXPECT_FALSE(error);
        EXPECT_EQ(storeOf("u8"), c.after);
        EXPECT_EQ(inodeOf(op->containerProperty()) != before, c.rewritten);

        // Cleared and set in one rewrite.
        ASSERT_TRUE(platform::plist::writeFile(op->containerProperty(), Value(c.before)));
        before = inodeOf(op->containerProperty());
        op->clearAppGroupSetting({{"requestId", Value("r1")}, {"nil", Value()}, {"x", Value(2)}}, &error);
        EXPECT_FALSE(error);
        Value::Dictionary set = c.after;
        set["requestId"] = Value("r1");
        set["nil"] = Value("");
        set["x"] = Value(2);
        EXPECT_EQ(storeOf("u8"), set);
        EXPECT_NE(inodeOf(op->containerProperty()), before);
    }
    ASSERT_TRUE(platform::plist::writeFile(op->containerProperty(), Value(Value::Dictionary{{"bookmark", grants}})));
    ErrorOut error;
    op->clearBookmark(&error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(storeOf("u8").empty());
    fs::remove(op->containerProperty());
    op->clearAppGroupSetting({{"k", Value("v")}}, &error);
    expectSharedFailure(error);
    EXPECT_FALSE(fs::exists(op->containerProperty()));
}

TEST_F(Store, TakeReadsEverythingAndRemovesThePickedKeysButTheKeptOnesInOneRewrite) {
    const std::string large(1 << 20, 'A');
    const Value::Dictionary stored{{"password", Value("pw")}, {"large", Value(large)}, {"small", Value("s")},
                                   {"requestId", Value("r1")}, {"n", Value(3)}};
    // Asks for the kept keys too: they stay all the same.
    auto leaves = [](const std::string& key, const Value& value) {
        return key == "password" || key == "bookmark" || key == "DebugOutput" ||
               (value.isString() && value.string().size() >= (1u << 20));
    };
    const Value grants(Value::Dictionary{{"/a/" + large, Value(Value::Dictionary{{"path", Value("/a/" + large)}})}});
    struct Case {
        const char* name;
        Value::Dictionary before;
        Value::Dictionary after;
    };
    const Case cases[] = {
        {"secret and large", stored, {{"small", Value("s")}, {"requestId", Value("r1")}, {"n", Value(3)}}},
        {"nothing leaves", {{"small", Value("s")}}, {{"small", Value("s")}}},
        {"grants of 1 MiB and more stay",
         {{"bookmark", grants}, {"DebugOutput", Value(large)}, {"large", Value(large)}},
         {{"bookmark", grants}, {"DebugOutput", Value(large)}}},
        {"empty", {}, {}},
    };
    auto op = open("u12");
    ASSERT_TRUE(op);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::plist::writeFile(op->containerProperty(), Value(c.before)));
        const ino_t before = inodeOf(op->containerProperty());
        ErrorOut error;
        auto read = op->takeAppGroup(leaves, &error);
        EXPECT_FALSE(error);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.before);
        EXPECT_EQ(storeOf("u12"), c.after);
        EXPECT_EQ(inodeOf(op->containerProperty()) != before, c.before != c.after);
    }
    fs::remove(op->containerProperty());
    ErrorOut error;
    EXPECT_FALSE(op->takeAppGroup(leaves, &error));
    expectSharedFailure(error);
}

TEST_F(Store, DataFilesByConfiguredName) {
    auto op = open("u9");
    ASSERT_TRUE(op);
    ErrorOut error;
    const std::string text = "<?xml version=\"1.0\"?><DATA>申告①</DATA>\n";
    op->setFileData("SignToReport", text, &error);
    ASSERT_FALSE(error);
    std::string path = op->getFileDataPath("SignToReport", &error);
    EXPECT_EQ(path, uidFolder("u9") + "/SignToReport.xml");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(op->getFileData("SignToReport", &error), text);
    EXPECT_FALSE(error);
    op->setFileData("SignToReport", std::nullopt, &error);
    EXPECT_EQ(op->getFileData("SignToReport", &error), "");
    EXPECT_FALSE(error);

    // Not UTF-8, absent, unknown data names: the shared failure and the empty string.
    testsupport::writeFile(op->getFileDataPath("RecvHSCsvConv", &error), "\x82\xa0\xff");
    EXPECT_EQ(op->getFileData("RecvHSCsvConv", &error), "");
    expectSharedFailure(error);
    error.reset();
    EXPECT_EQ(op->getFileData("RecvSignToReport", &error), "");
    expectSharedFailure(error);
    for (const char* unknown : {"NoSuchName", "signtoreport", ""}) {
        error.reset();
        op->setFileData(unknown, std::string("x"), &error);
        expectSharedFailure(error);
        error.reset();
        EXPECT_EQ(op->getFileDataPath(unknown, &error), "");
        expectSharedFailure(error);
    }
}

TEST(PageFunctions, TableMatchesTheProtocol) {
    int library = 0, dictionaries = 0;
    for (const auto& f : kPageFunctions) {
        SCOPED_TRACE(std::string(f.name));
        EXPECT_EQ(findPageFunction(f.name), &f);
        if (isLibraryFunction(f)) ++library;
        if (f.dictionaryArguments) {
            ++dictionaries;
            EXPECT_TRUE(f.name.starts_with("Tenpu"));
        }
        if (!f.replyName.empty()) {
            EXPECT_EQ(f.replyName, "Recv" + std::string(f.name));
        }
        for (auto k : f.argumentKeys) EXPECT_NE(k, "result");
    }
    EXPECT_EQ(std::size(kPageFunctions), 19u);
    EXPECT_EQ(library, 15);
    EXPECT_EQ(dictionaries, 6);
    EXPECT_TRUE(findPageFunction("EndProcess")->replyName.empty());
    EXPECT_TRUE(findPageFunction("SignRelease")->replyName.empty());
    EXPECT_EQ(findPageFunction("hsCsvCheck"), nullptr);
    EXPECT_EQ(findPageFunction("HSCsvCheck "), nullptr);
    auto p12 = findPageFunction("SignSetCertificateP12");
    auto card = findPageFunction("SignSetCertificateICCard");
    EXPECT_TRUE(std::equal(p12->resultKeys.begin(), p12->resultKeys.end(), card->resultKeys.begin(),
                           card->resultKeys.end()));
    EXPECT_EQ(findPageFunction("HSCsvCheck")->argumentKeys.size(), 8u);
    EXPECT_EQ(findPageFunction("HSCsvCheck")->argumentKeys.back(), "bundle");
}

TEST_F(Store, EveryDataFileOfThePageFunctionsIsConfigured) {
    auto op = open("u10");
    ASSERT_TRUE(op);
    for (const auto& f : kPageFunctions) {
        for (auto [dataKey, dataName] : {std::pair{f.argumentDataKey, f.name}, std::pair{f.resultDataKey, f.replyName}}) {
            if (dataKey.empty()) continue;
            ErrorOut error;
            EXPECT_FALSE(op->getFileDataPath(std::string(dataName), &error).empty()) << dataName;
            EXPECT_FALSE(error);
        }
    }
}

// Python's plistlib reads our store, and we read (and clear) one that it wrote.
TEST_F(Store, PlistlibReadsOurStoreAndWritesOneWeRead) {
    const std::string peer = NORVO_PEERS_DIR "/store_peer.py";
    auto op = open("py");
    ASSERT_TRUE(op);
    ErrorOut error;
    auto r = testsupport::run({"python3", peer, "sample"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The sample's keys, one write each, in the peer's order.
    auto sample = platform::plist::parse(r.out);
    ASSERT_TRUE(sample && sample->isDictionary());
    for (const auto& [k, v] : sample->dictionary()) op->setAppGroup(k, v, &error);
    ASSERT_FALSE(error);
    r = testsupport::run({"python3", peer, "check", op->containerProperty()});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    for (const char* format : {"xml", "binary"}) {
        SCOPED_TRACE(format);
        r = testsupport::run({"python3", peer, "write", format, op->containerProperty()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto all = op->getAppGroup(std::nullopt, &error);
        ASSERT_TRUE(all);
        EXPECT_EQ(Value(*all), *sample);
        op->clearAppGroup(&error);
        EXPECT_FALSE(error);
        r = testsupport::run({"python3", peer, "check-cleared", op->containerProperty()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

}  // namespace
}  // namespace stavik::test

namespace stavik::test {
namespace {

// A writer killed halfway leaves its temporary file; opening the uid folder removes such files
// (one may hold a password) and nothing else.
TEST_F(Store, OpeningTheFolderRemovesTheTemporariesOfKilledWriters) {
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {"data.plist.Ab3dE9", true},
        {"data.plist.crash", true},
        {"RecvHSCsvConv.xml.q1W2e3", true},
        {"SignToReport.xml.zzzzzz", true},
        {"data.plist.Ab3dE", false},
        {"data.plist.Ab3dE9x", false},
        {"data.plist.Ab-dE9", false},
        {"input.csv.Ab3dE9", false},
        {"input.csv", false},
    };
    ASSERT_TRUE(open("t1"));
    for (const auto& c : cases) {
        testsupport::writeFile(uidFolder("t1") + "/" + c.name, "<dict><key>password</key><string>pw</string></dict>");
    }
    fs::create_directory(uidFolder("t1") + "/data.plist.folder");
    ASSERT_TRUE(open("t1"));
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(uidFolder("t1") + "/" + c.name), c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(uidFolder("t1") + "/data.plist.folder"));
}

// Writers of two processes take turns on the whole store: keys written at the same time by both
// are all there at the end.
TEST_F(Store, WritersOfTwoProcessesLoseNoKey) {
    auto op = open("w1");
    ASSERT_TRUE(op);
    auto peer = testsupport::Child::start({STAVIK_PEER, "add", "w1", "300", "p"});
    ASSERT_TRUE(peer);
    ErrorOut error;
    for (int i = 0; i < 300; ++i) op->setAppGroup("q" + std::to_string(i), Value(i), &error);
    ASSERT_FALSE(error);
    auto status = peer->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    ASSERT_EQ(*status, 0);
    auto store = storeOf("w1");
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(store.count("q" + std::to_string(i))) << i;
        EXPECT_TRUE(store.count("p" + std::to_string(i))) << i;
    }
}

}  // namespace
}  // namespace stavik::test

namespace stavik::test {
namespace {

// A value the store cannot hold fails its write and leaves the store readable, with its grants.
TEST_F(Store, AnUnstorableValueFailsAndTheStoreKeepsItsGrants) {
    testsupport::TempDir user;
    const std::string chosen = user.file("a.csv");
    testsupport::writeFile(chosen, "a");
    const std::string bad[] = {"\x01", "x\x0by", "\xEF\xBF\xBE", std::string("a\0b", 3)};
    for (const auto& text : bad) {
        auto op = open("v1");
        ASSERT_TRUE(op);
        ErrorOut error;
        op->registBookmark(chosen, &error);
        op->setAppGroup("first", Value("kept"), &error);
        ASSERT_FALSE(error);
        op->setAppGroup("second", Value(text), &error);
        expectSharedFailure(error);
        op->setAppGroup("params", Value(Value::Dictionary{{"value", Value(text)}, {"type", Value("string")}}), &error);
        expectSharedFailure(error);
        ASSERT_TRUE(open("v1"));
        auto store = storeOf("v1");
        EXPECT_EQ(store["first"].stringValue(), "kept");
        EXPECT_FALSE(store.count("second"));
        EXPECT_EQ(op->readBookmarkStart(chosen, &error), fs::canonical(chosen).string());
    }
}

}  // namespace
}  // namespace stavik::test

namespace stavik::test {
namespace {

// 48 MB of base64 text in lines of 76 characters ended by CR LF, as a page sends a large file.
std::string largeBase64() {
    std::string line;
    for (int i = 0; i < 76; ++i) line += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64];
    line += "\r\n";
    std::string text;
    text.reserve(48'000'000 + line.size());
    while (text.size() < 48'000'000) text += line;
    return text;
}

// Every value a request may carry comes back byte for byte, line ends and all.
TEST_F(Store, ValuesComeBackByteForByte) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"CR", "a\rb\r"},
        {"CR LF", "a\r\nb\r\n"},
        {"LF CR", "\n\ra"},
        {"tabs and spaces", "\t a \t\n  "},
        {"markup", "<a>&amp;]]>&#13;</a>"},
        {"large base64", largeBase64()},
    };
    auto op = open("b1");
    ASSERT_TRUE(op);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorOut error;
        // Both in one rewrite: the large case moves about 100 MB through the store as it is.
        op->setAppGroupValues({{"text", Value(c.text)}, {"params", Value(Value::Dictionary{{"value", Value(c.text)}})}},
                              &error);
        ASSERT_FALSE(error);
        auto again = open("b1");
        ASSERT_TRUE(again);
        auto store = again->getAppGroup(std::nullopt, &error);
        ASSERT_TRUE(store);
        EXPECT_TRUE((*store)["text"].string() == c.text);
        EXPECT_TRUE((*store)["params"]["value"].string() == c.text);
    }
}

}  // namespace
}  // namespace stavik::test
