#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "platform/Log.h"

namespace {

TEST(Log, RedirectedLinesGoToA0600FileWithSourcePrefix) {
    testsupport::TempDir dir;
    std::string path = dir.file("debug.log");
    testsupport::writeFile(path, "earlier\n");
    ::chmod(path.c_str(), 0644);

    int saved = ::dup(STDERR_FILENO);
    ASSERT_TRUE(platform::log::redirectToFile(path));
    int line = __LINE__ + 1;
    NORVO_LOGF("value %d", 7);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::readFile(path), "earlier\nLogTest.cpp[" + std::to_string(line) + "] value 7\n");
}

TEST(Log, RedirectRefusesALinkAndKeepsStderr) {
    testsupport::TempDir dir;
    std::string target = dir.file("target");
    testsupport::writeFile(target, "");
    std::string link = dir.file("link.log");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(platform::log::redirectToFile(link));
    EXPECT_FALSE(platform::log::redirectToFile(dir.file("missing-folder/x.log")));
}

}  // namespace
