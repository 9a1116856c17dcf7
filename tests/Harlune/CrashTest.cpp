#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HarluneFixture.h"
#include "harlune/SignalHandler.h"

namespace harlune::test {
namespace {

// A child process crashes on purpose; the failure prepared for its request is in the store.
int crashChild(const std::string& storePath, bool prepared, int sig) {
    pid_t pid = ::fork();
    if (pid == 0) {
        installCrashHandlers();
        if (prepared) {
            prepareCrashFailure(storePath, {{"bookmark", Value(Value::Dictionary{{"/f", Value("grant")}})},
                                            {"filePath", Value("/f")}});
        }
        ::raise(sig);
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST_F(HarluneTest, CrashWritesThePreparedFailureAndDiesOfItsSignal) {
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
        SCOPED_TRACE(sig);
        request("u1", {{"filePath", Value("/f")}});
        int status = crashChild(uidFolder("u1") + "/data.plist", true, sig);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        auto s = *store("u1");
        expectSharedFailure(s);
        EXPECT_EQ(s["bookmark"]["/f"].stringValue(), "grant");
        EXPECT_EQ(s["filePath"].stringValue(), "/f");
    }
}

TEST_F(HarluneTest, CrashWithoutARequestWritesNothing) {
    request("u1", {{"filePath", Value("/f")}});
    int status = crashChild(uidFolder("u1") + "/data.plist", false, SIGSEGV);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(*store("u1"), (Value::Dictionary{{"filePath", Value("/f")}}));
}

}  // namespace
}  // namespace harlune::test
