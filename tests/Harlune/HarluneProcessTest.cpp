#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HarluneFixture.h"
#include "stavik/CLInitializationExit.h"

namespace harlune::test {
namespace {

// Ends a Harlune that the test started, unless it has ended by itself.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    }
};

// A connection to Harlune's socket; reads block.
class RawSender : public SocketSender {
public:
    // All that Harlune sent until it closed its end; nullopt while it keeps it open (30 s).
    std::optional<std::string> heardUntilClosed() {
        std::string heard;
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return std::nullopt;
            char buf[256];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return heard;  // closed, or reset with the line unread
            heard.append(buf, static_cast<std::size_t>(n));
        }
    }
};

// What the Harlune that took a URL tells its sender, until it closes the channel (bounded).
std::vector<stavik::RequestWord> heardUntilClosed(stavik::HarluneChannel& channel) {
    std::vector<stavik::RequestWord> words;
    bool ended = false;
    while (!ended) {
        pollfd p{channel.fd(), POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) {
            ADD_FAILURE() << "the channel stayed open";
            break;
        }
        for (auto w : channel.heard(&ended)) words.push_back(w);
    }
    return words;
}

TEST_F(HarluneTest, StartProcessThenLaterStartsHandTheirUrlsToTheFirst) {
    request("u1", {{"iniFile", Value("version.ini")}});
    startHarlune("Harlune://StartProcess?uid=u1");
    auto s1 = result("u1");
    EXPECT_EQ(s1["result"].stringValue(), "S_OK");
    EXPECT_EQ(s1["versionNo"].stringValue(), "1.2.3");

    // A second start hands its URL over and ends; a missing ini file fails with an empty version.
    request("u2", {{"iniFile", Value("missing.ini")}});
    testsupport::RunOptions options;
    options.timeout = 15s;
    auto second = testsupport::run({HARLUNE_PROGRAM, "Harlune://StartProcess?uid=u2"}, options);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    auto s2 = result("u2");
    EXPECT_EQ(s2["result"].stringValue(), "E_FAIL");
    EXPECT_EQ(s2["versionNo"].stringValue(), "");
    EXPECT_FALSE(harlune_->wait(0ms)) << "the first Harlune ended";
}

TEST_F(HarluneTest, UrlsRunOneAtATimeInTheirOrder) {
    request("u0", {{"iniFile", Value("version.ini")}});
    startHarlune("Harlune://StartProcess?uid=u0");
    result("u0");
    for (int i = 1; i <= 5; ++i) request("u" + std::to_string(i), {{"iniFile", Value("version.ini")}});
    for (int i = 1; i <= 5; ++i) handOver("Harlune://StartProcess?uid=u" + std::to_string(i));
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(result("u" + std::to_string(i))["result"].stringValue(), "S_OK");
    std::string text = log();
    std::size_t last = 0;
    for (int i = 0; i <= 5; ++i) {
        auto at = text.find("request(StartProcess uid=u" + std::to_string(i) + ")");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_GE(at, last) << "u" << i << " ran out of order";
        last = at;
    }
}

// Hosts are compared exactly; a function without its library answers the shared failure error
// with every one of its result keys, and an unknown host answers it too.
TEST_F(HarluneTest, HostsAreMatchedWithTheirCase) {
    request("u0", {{"iniFile", Value("version.ini")}});
    startHarlune("Harlune://StartProcess?uid=u0");
    result("u0");

    request("known", {{"filePath", Value("/x.csv")}});
    handOver("Harlune://HSCsvCheck?uid=known");
    auto known = result("known");
    EXPECT_EQ(known["result"].stringValue(), "E_FAIL");
    EXPECT_EQ(known["detailErrorInfo"].stringValue(), "00000-0000000-HE00242E");
    for (const char* k : {"recordNum", "calcResult1", "calcResult2"}) EXPECT_EQ(known[k].stringValue(), "") << k;
    EXPECT_FALSE(known.count("errorCode"));

    for (const char* host : {"hscsvcheck", "NoSuchFunction", ""}) {
        request("other");
        handOver(std::string("Harlune://") + host + "?uid=other");
        expectSharedFailure(result("other"));
    }
    EXPECT_FALSE(harlune_->wait(0ms));
}

struct QueryCase {
    const char* query;
    bool runs;
};

TEST_F(HarluneTest, OnlyAUidQueryNamesTheFolder) {
    const QueryCase cases[] = {{"?uid=a", true}, {"?x=a", false}, {"?uid=a=b", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        request("a", {{"iniFile", Value("version.ini")}});
        startHarlune(std::string("Harlune://StartProcess") + c.query);
        if (c.runs) {
            EXPECT_EQ(result("a")["result"].stringValue(), "S_OK");
            handOver("Harlune://EndProcess?uid=a");
        }
        auto status = harlune_->wait(15s);
        ASSERT_TRUE(status) << log();
        EXPECT_EQ(*status, 0);
        harlune_.reset();
        if (!c.runs) {
            EXPECT_FALSE(store("a")->count("result"));
        }
    }
}

TEST_F(HarluneTest, MissingUidFolderEndsHarluneWithoutMakingIt) {
    startHarlune("Harlune://StartProcess?uid=gone");
    auto status = harlune_->wait(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(std::filesystem::exists(uidFolder("gone")));
}

// "EndProcess" answers "S_OK" for its own uid only. What waits behind it is dropped unrun, its
// store untouched: its sender hears so, and hands it to the next Harlune.
TEST_F(HarluneTest, EndProcessAnswersItselfAndDropsWhatWaits) {
    using W = stavik::RequestWord;
    request("u1");
    startHarlune("Harlune://FileDialog?uid=u1");
    ASSERT_TRUE(panelsShown(1));
    request("u2");
    request("u3", {{"iniFile", Value("version.ini")}});
    handOver("Harlune://EndProcess?uid=u2");
    std::string reason;
    stavik::HarluneChannel u3;
    ASSERT_EQ(stavik::handOverHarluneUrl(url("StartProcess", "u3"), 5s, &reason, nullptr, -1, &u3),
              stavik::HandOver::Delivered)
        << reason;
    answerPanel("cancel");
    EXPECT_EQ(heardUntilClosed(u3), std::vector<W>{W::Dropped});
    auto status = harlune_->wait(15s);
    ASSERT_TRUE(status) << log();
    EXPECT_EQ(*status, 0);
    auto s1 = *store("u1");
    EXPECT_EQ(s1["result"].stringValue(), "S_FALSE");
    EXPECT_EQ(s1["filePath"].stringValue(), "");
    EXPECT_EQ(*store("u2"), (Value::Dictionary{{"result", Value("S_OK")}}));
    EXPECT_EQ(*store("u3"), (Value::Dictionary{{"iniFile", Value("version.ini")}}));
    auto paths = stavik::harluneInstancePaths(false);
    ASSERT_TRUE(paths);
    EXPECT_FALSE(std::filesystem::exists(paths->socket));

    // As a host does with a dropped URL: the next Harlune runs it.
    stavik::ErrorOut error;
    auto next = stavik::openHarluneUrl(url("StartProcess", "u3"), &error);
    ASSERT_TRUE(next && next->started);
    harlune_.reset();
    Reaper reaper{next->pid};
    EXPECT_EQ(result("u3")["versionNo"].stringValue(), "1.2.3");
}

// Connections that send nothing, or part of a line, keep no URL out: it is taken while 300 of
// them are held, and Harlune closes each of them unanswered.
TEST_F(HarluneTest, SilentSendersKeepNoUrlOut) {
    request("u0", {{"iniFile", Value("version.ini")}});
    startHarlune(url("StartProcess", "u0"));
    result("u0");
    std::vector<std::unique_ptr<RawSender>> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(std::make_unique<RawSender>());
        ASSERT_TRUE(silent.back()->connected()) << i;
        if (i % 3 == 0) {
            ASSERT_TRUE(silent.back()->send("Harlune://StartProcess?uid=u1"));  // and no more
        }
    }
    request("u1", {{"iniFile", Value("version.ini")}});
    handOver(url("StartProcess", "u1"));
    EXPECT_EQ(result("u1")["versionNo"].stringValue(), "1.2.3");
    for (auto& s : silent) EXPECT_EQ(s->heardUntilClosed(), "");
}

// A request waiting in a panel is not overtaken: the next starts once it has ended.
TEST_F(HarluneTest, FileDialogRegistersTheChoiceAndPanelsNeverNest) {
    std::string chosen = tmp_.file("files") + "/申告 1.csv";
    testsupport::writeFile(chosen, "a,b\n");
    request("u1");
    request("u2");
    startHarlune("Harlune://FileDialog?uid=u1");
    ASSERT_TRUE(panelsShown(1));
    handOver("Harlune://FileDialog?uid=u2");
    answerPanel(chosen);
    auto s1 = result("u1");
    EXPECT_EQ(s1["result"].stringValue(), "S_OK");
    EXPECT_EQ(s1["filePath"].stringValue(), chosen);
    EXPECT_EQ(s1["detailErrorInfo"].stringValue(), "");
    EXPECT_TRUE(s1["bookmark"][chosen].isDictionary());
    EXPECT_FALSE(store("u2")->count("result"));

    ASSERT_TRUE(panelsShown(2));
    answerPanel("cancel");
    auto s2 = result("u2");
    EXPECT_EQ(s2["result"].stringValue(), "S_FALSE");
    EXPECT_EQ(s2["filePath"].stringValue(), "");
}

TEST_F(HarluneTest, SigtermFailsTheRequestInProgressAndTheQueued) {
    request("u1");
    request("u2", {{"iniFile", Value("version.ini")}});
    startHarlune("Harlune://FileDialog?uid=u1");
    ASSERT_TRUE(panelsShown(1));
    handOver("Harlune://StartProcess?uid=u2");
    ASSERT_EQ(::kill(harlune_->pid(), SIGTERM), 0);
    auto status = harlune_->wait(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 143);
    expectSharedFailure(*store("u1"));
    expectSharedFailure(*store("u2"));
    EXPECT_FALSE(store("u2")->count("versionNo"));
}

TEST_F(HarluneTest, ChildEndingContinuingAndBrokenPipesDoNotEndHarlune) {
    request("u0", {{"iniFile", Value("version.ini")}});
    startHarlune("Harlune://StartProcess?uid=u0");
    result("u0");
    for (int sig : {SIGCHLD, SIGCONT, SIGPIPE}) {
        SCOPED_TRACE(sig);
        ASSERT_EQ(::kill(harlune_->pid(), sig), 0);
        request("u1", {{"iniFile", Value("version.ini")}});
        handOver("Harlune://StartProcess?uid=u1");
        EXPECT_EQ(result("u1")["result"].stringValue(), "S_OK");
    }
    EXPECT_FALSE(harlune_->wait(0ms));
}

TEST_F(HarluneTest, PasswordLeavesTheStoreOnceRead) {
    request("u0", {{"iniFile", Value("version.ini")}});
    startHarlune("Harlune://StartProcess?uid=u0");
    result("u0");
    request("p", {{"filePath", Value("/nowhere.p12")}, {"password", Value("secret-1")}});
    handOver("Harlune://SignSetCertificateP12?uid=p");
    auto s = result("p");
    EXPECT_FALSE(s.count("password"));
    EXPECT_EQ(s["result"].stringValue(), "E_FAIL");
    EXPECT_EQ(s["errCode"].stringValue(), "HE00242E");
    for (const char* k : {"serialNumber", "subject", "subjectAltName", "issuer", "issuerAltName", "notBeforeDate",
                          "notAfterDate"}) {
        EXPECT_EQ(s[k].stringValue(), "") << k;
    }
    EXPECT_EQ(log().find("secret-1"), std::string::npos);
}

// The lock and the socket live beside the container: emptying it does not cut Harlune off.
TEST_F(HarluneTest, EmptyingTheContainerKeepsTheSocket) {
    request("u0", {{"iniFile", Value("version.ini")}});
    startHarlune("Harlune://StartProcess?uid=u0");
    result("u0");
    stavik::ErrorOut error;
    stavik::CLInitializationExit().deleteAppGroups(&error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(std::filesystem::exists(uidFolder("u0")));
    request("u1", {{"iniFile", Value("version.ini")}});
    handOver("Harlune://StartProcess?uid=u1");
    EXPECT_EQ(result("u1")["result"].stringValue(), "S_OK");
}

// The client starts the configured Harlune when none runs and hands over to it otherwise.
TEST_F(HarluneTest, ClientStartsHarluneOnceThenHandsOver) {
    auto configured = stavik::configuredHarluneProgram();
    ASSERT_TRUE(configured);
    ASSERT_TRUE(std::filesystem::equivalent(*configured, HARLUNE_PROGRAM)) << *configured;
    request("c1", {{"iniFile", Value("version.ini")}});
    request("c2", {{"iniFile", Value("version.ini")}});
    stavik::ErrorOut error;
    stavik::HarluneOpenOptions options;
    auto first = stavik::openHarluneUrl("Harlune://StartProcess?uid=c1", &error, options);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->started);
    Reaper reaper{first->pid};
    EXPECT_EQ(result("c1")["result"].stringValue(), "S_OK");

    auto second = stavik::openHarluneUrl("Harlune://StartProcess?uid=c2", &error, options);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->started);
    EXPECT_EQ(result("c2")["result"].stringValue(), "S_OK");

    ASSERT_TRUE(stavik::openHarluneUrl("Harlune://EndProcess?uid=c2", &error, options));
    int status = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::waitpid(first->pid, &status, WNOHANG) == first->pid; }, 15s));
    reaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Each way a URL reaches Harlune gives its sender the channel on which Harlune tells that it took
// and answered the request, and which it closes then: started with the URL, handed the URL over
// the socket, and a later start with the URL and its channel, which hands both to the first.
TEST_F(HarluneTest, EveryWayOfHandingAUrlOverTellsItsSender) {
    using W = stavik::RequestWord;
    const std::vector<W> answered{W::Taken, W::Answered};
    for (const char* uid : {"t1", "t2", "t3"}) request(uid, {{"iniFile", Value("version.ini")}});
    stavik::ErrorOut error;
    auto first = stavik::openHarluneUrl("Harlune://StartProcess?uid=t1", &error);
    ASSERT_TRUE(first && first->started && first->channel);
    Reaper reaper{first->pid};
    EXPECT_EQ(heardUntilClosed(*first->channel), answered);
    EXPECT_EQ(result("t1")["result"].stringValue(), "S_OK");

    auto second = stavik::openHarluneUrl("Harlune://StartProcess?uid=t2", &error);
    ASSERT_TRUE(second && !second->started && second->channel);
    EXPECT_EQ(heardUntilClosed(*second->channel), answered);

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    stavik::HarluneChannel mine(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], stavik::kHarluneChannelDescriptor);
    std::string program = HARLUNE_PROGRAM;
    std::string url = "Harlune://StartProcess?uid=t3";
    std::vector<char*> argv{program.data(), url.data(), nullptr};
    std::string variable = std::string(stavik::kHarluneChannelVariable) + "=3";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(variable.data());
    env.push_back(nullptr);
    pid_t later = -1;
    ASSERT_EQ(::posix_spawn(&later, program.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    int status = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::waitpid(later, &status, WNOHANG) == later; }, 15s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the later start did not hand over";
    EXPECT_EQ(heardUntilClosed(mine), answered);
    EXPECT_EQ(result("t3")["result"].stringValue(), "S_OK");

    ASSERT_TRUE(stavik::openHarluneUrl("Harlune://EndProcess?uid=t3", &error));
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::waitpid(first->pid, &status, WNOHANG) == first->pid; }, 15s));
    reaper.pid = -1;
}

TEST_F(HarluneTest, ClientRefusesUrlsItCannotSend) {
    stavik::HarluneOpenOptions options;
    options.program = HARLUNE_PROGRAM;
    for (const std::string& url : {std::string(), std::string("Harlune://A?uid=a\nHarlune://B?uid=b"),
                                  "Harlune://A?uid=" + std::string(5000, 'a')}) {
        stavik::ErrorOut error;
        EXPECT_FALSE(stavik::openHarluneUrl(url, &error, options));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "HE00242E");
    }
}

}  // namespace
}  // namespace harlune::test
