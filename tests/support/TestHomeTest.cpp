// Every test process has a home of its own: the user's home and runtime folder are never
// written by a test, a program a test starts, or a test that is a script.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "Process.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "(unset)";
}

// HOME, the runtime folder and the four XDG homes, one a line, as a child sees them.
const char kShowEnvironment[] =
    "printf '%s\\n' \"$HOME\" \"${XDG_RUNTIME_DIR-(unset)}\" \"${XDG_CONFIG_HOME-(unset)}\" "
    "\"${XDG_DATA_HOME-(unset)}\" \"${XDG_STATE_HOME-(unset)}\" \"${XDG_CACHE_HOME-(unset)}\" "
    "\"$NORVO_TEST_HOME\"";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(TestHome, ThisProcessHasItsOwnHomeAndRuntimeFolder) {
    const std::string folder = env(testsupport::kTestHomeVariable);
    ASSERT_EQ(folder.rfind('/', 0), 0u) << folder;
    EXPECT_EQ(env("HOME"), folder + "/home");
    EXPECT_EQ(env("XDG_RUNTIME_DIR"), folder + "/run");
    if (const passwd* user = ::getpwuid(::getuid())) {
        EXPECT_NE(env("HOME"), user->pw_dir);
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        EXPECT_EQ(env(name), "(unset)") << name;
    for (const std::string& f : {folder, folder + "/home", folder + "/run"}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << f;
        EXPECT_EQ(st.st_uid, ::getuid()) << f;
    }
}

// A program started by a test process keeps the home it is given: the test's, or one the test
// chose for it.
TEST(TestHome, ChildrenKeepTheHomeTheyAreGiven) {
    auto same = testsupport::run({"sh", "-c", kShowEnvironment});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(lines(same.out),
              (std::vector<std::string>{env("HOME"), env("XDG_RUNTIME_DIR"), "(unset)", "(unset)", "(unset)",
                                        "(unset)", env(testsupport::kTestHomeVariable)}));
    testsupport::RunOptions options;
    options.environment["HOME"] = "/elsewhere";
    auto chosen = testsupport::run({TEST_HOME_RUN, "sh", "-c", "printf %s \"$HOME\""}, options);
    EXPECT_EQ(chosen.out, "/elsewhere");
}

// A test that is a script runs with a home of its own, removed when it ends; its exit status,
// or the signal that ended it, comes back.
TEST(TestHome, ScriptsGetAHomeOfTheirOwn) {
    testsupport::RunOptions options;
    options.unsetEnvironment = {testsupport::kTestHomeVariable};
    options.environment["XDG_CONFIG_HOME"] = "/user/.config";
    options.environment["XDG_RUNTIME_DIR"] = "/run/user/1";
    auto r = testsupport::run({TEST_HOME_RUN, "sh", "-c", std::string(kShowEnvironment) + "; exit 7"}, options);
    EXPECT_EQ(r.exitCode, 7) << r.err;
    const auto seen = lines(r.out);
    ASSERT_EQ(seen.size(), 7u) << r.out;
    const std::string folder = seen[6];
    EXPECT_NE(folder, env(testsupport::kTestHomeVariable));
    EXPECT_EQ(folder.rfind('/', 0), 0u) << folder;
    EXPECT_EQ(seen, (std::vector<std::string>{folder + "/home", folder + "/run", "(unset)", "(unset)", "(unset)",
                                              "(unset)", folder}));
    EXPECT_FALSE(fs::exists(folder));

    auto killed = testsupport::run({TEST_HOME_RUN, "sh", "-c", "kill -TERM $$"}, options);
    EXPECT_EQ(killed.exitCode, 128 + SIGTERM);
    auto missing = testsupport::run({TEST_HOME_RUN, "/nonexistent/program"}, options);
    EXPECT_EQ(missing.exitCode, 127);
}
