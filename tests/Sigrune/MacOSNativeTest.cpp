// Files, paths, texts and resources of the shared utility class.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CLCLoadResource.h"
#include "CLCMacOSNative.h"
#include "TempDir.h"
#include "platform/Bundle.h"

namespace {

using sigrune::CLCLoadResource;
using sigrune::CLCMacOSNative;
using testsupport::TempDir;

// A folder with a file, an empty file, a folder, a link to the file and an unreadable file.
class FileFixture : public ::testing::Test {
protected:
    // Each test gets a fresh TempDir, so these five entries are the starting state; tests that add
    // entries (the pipe, out.txt, new.txt) build on it.
    void SetUp() override {
        testsupport::writeFile(dir.file("data.csv"), "abc");
        testsupport::writeFile(dir.file("empty.txt"), "");
        std::filesystem::create_directory(dir.file("sub"));
        // The link holds the absolute path of data.csv, so the rows for link.csv expect the
        // target's three bytes.
        EXPECT_EQ(::symlink(dir.file("data.csv").c_str(), dir.file("link.csv").c_str()), 0);
        // Mode 0 is set right after writing, so secret.txt exists with size 1 but is readable only
        // when running as root, which ignores permission bits.
        testsupport::writeFile(dir.file("secret.txt"), "x");
        ::chmod(dir.file("secret.txt").c_str(), 0);
    }
    // Builds an absolute path inside the fixture's folder, so in the table only relative.csv and
    // the empty string are not absolute.
    std::string p(const std::string& name) const { return dir.file(name); }
    TempDir dir;
};

TEST_F(FileFixture, FileTests) {
    // The readable flag for secret.txt follows the effective user id, since root reads a mode-0
    // file anyway.
    const bool root = ::geteuid() == 0;
    struct Row {
        std::string path;
        bool fileExists, directoryExists, readable;
        int64_t size;
    };
    // The expected directoryExists values are true whenever the folder holding the path exists,
    // e.g. missing.csv and sub/c.csv, and false for missing/c.csv, a relative name, the empty
    // string and a name with a byte that is not valid UTF-8.
    const Row rows[] = {
        {p("data.csv"), true, true, true, 3},
        {p("empty.txt"), true, true, true, 0},
        {p("sub"), false, true, true, -2},  // a folder's size is whatever the file system says
        {p("link.csv"), true, true, true, 3},
        {p("missing.csv"), false, true, false, -1},
        {p("missing/c.csv"), false, false, false, -1},
        {p("sub/c.csv"), false, true, false, -1},
        {p("sub/"), false, true, true, -2},
        {p("secret.txt"), true, true, root, 1},
        {"relative.csv", false, false, false, -1},
        {"", false, false, false, -1},
        {p("bad\xff.csv"), false, false, false, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(CLCMacOSNative::pathFileExists(row.path.c_str()), row.fileExists);
        EXPECT_EQ(CLCMacOSNative::pathDirectoryExists(row.path.c_str()), row.directoryExists);
        EXPECT_EQ(CLCMacOSNative::pathFileIsRead(row.path.c_str()), row.readable);
        if (row.size != -2) {
            EXPECT_EQ(CLCMacOSNative::getFileSize(row.path.c_str()), row.size);
        }
    }
    // Null is checked apart from the table, whose std::string paths cannot be null.
    EXPECT_FALSE(CLCMacOSNative::pathFileExists(nullptr));
    EXPECT_FALSE(CLCMacOSNative::pathDirectoryExists(nullptr));
    EXPECT_EQ(CLCMacOSNative::getFileSize(nullptr), -1);
    // /etc is an absolute folder the fixture did not create.
    EXPECT_TRUE(CLCMacOSNative::pathDirectoryExists("/etc"));
}

// readFileByte hands back a buffer of exactly the file's length, which the caller releases with
// std::free.
TEST_F(FileFixture, ReadFileByteGivesAnExactBuffer) {
    unsigned char* buffer = nullptr;
    // size starts at 99 so that the check for 3 proves the call overwrote it.
    std::size_t size = 99;
    ASSERT_TRUE(CLCMacOSNative::readFileByte(p("data.csv").c_str(), &buffer, &size));
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), "abc");
    std::free(buffer);

    buffer = nullptr;
    ASSERT_TRUE(CLCMacOSNative::readFileByte(p("empty.txt").c_str(), &buffer, &size));
    EXPECT_EQ(size, 0u);
    std::free(buffer);

    // buffer points at a local sentinel and size is 7 so the failing calls can be shown to leave
    // both outputs untouched.
    unsigned char sentinel = 0;
    buffer = &sentinel;
    size = 7;
    EXPECT_FALSE(CLCMacOSNative::readFileByte(p("missing.csv").c_str(), &buffer, &size));
    EXPECT_FALSE(CLCMacOSNative::readFileByte(p("sub").c_str(), &buffer, &size));
    // A pipe is refused at once instead of blocking the read.
    ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(CLCMacOSNative::readFileByte(p("pipe").c_str(), &buffer, &size));
    EXPECT_EQ(buffer, &sentinel);
    EXPECT_EQ(size, 7u);
    // A link is followed to its file.
    ASSERT_TRUE(CLCMacOSNative::readFileByte(p("link.csv").c_str(), &buffer, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), "abc");
    std::free(buffer);
}

// readFile returns an empty string for bytes that are not UTF-8 or a missing file; readFileSJIS
// converts Shift_JIS to UTF-8 and returns empty on a cut sequence, so an empty file and a failure
// give the same result.
TEST_F(FileFixture, ReadTextInUtf8AndShiftJis) {
    testsupport::writeFile(p("utf8.txt"), "平成\n");
    testsupport::writeFile(p("sjis.txt"), std::string("\x95\xBD\x90\xAC\x87\x40", 6));  // 平成①
    testsupport::writeFile(p("badsjis.txt"), std::string("\x95\xBD\x81", 3));           // cut lead byte
    testsupport::writeFile(p("latin1.txt"), "caf\xe9");

    EXPECT_EQ(CLCMacOSNative::readFile(p("utf8.txt").c_str()), "平成\n");
    EXPECT_EQ(CLCMacOSNative::readFile(p("latin1.txt").c_str()), "");
    EXPECT_EQ(CLCMacOSNative::readFile(p("missing.txt").c_str()), "");
    EXPECT_EQ(CLCMacOSNative::readFileSJIS(p("sjis.txt").c_str()), "平成①");
    EXPECT_EQ(CLCMacOSNative::readFileSJIS(p("badsjis.txt").c_str()), "");
    EXPECT_EQ(CLCMacOSNative::readFileSJIS(p("missing.txt").c_str()), "");
    EXPECT_EQ(CLCMacOSNative::readFileSJIS(p("empty.txt").c_str()), "");
}

TEST_F(FileFixture, WriteFileReplacesTheWholeFile) {
    // The earlier text is longer than the new one, so a write that did not truncate would leave
    // trailing bytes.
    testsupport::writeFile(p("out.txt"), "a much longer earlier text");
    ::chmod(p("out.txt").c_str(), 0640);
    ASSERT_TRUE(CLCMacOSNative::writeFile(p("out.txt").c_str(), "短い"));
    EXPECT_EQ(testsupport::readFile(p("out.txt")), "短い");
    struct stat st {};
    ASSERT_EQ(::stat(p("out.txt").c_str(), &st), 0);
    // The 0640 mode set before the write must survive it.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Writing to link.csv must change data.csv and leave link.csv a link, not swap the link for a
    // regular file.
    ASSERT_TRUE(CLCMacOSNative::writeFile(p("link.csv").c_str(), "via link"));
    EXPECT_TRUE(std::filesystem::is_symlink(p("link.csv")));
    EXPECT_EQ(testsupport::readFile(p("data.csv")), "via link");

    ASSERT_TRUE(CLCMacOSNative::writeFile(p("new.txt").c_str(), ""));
    EXPECT_EQ(testsupport::readFile(p("new.txt")), "");

    // Failures leave what was there and no stray file.
    EXPECT_FALSE(CLCMacOSNative::writeFile(p("missing/x.txt").c_str(), "x"));
    EXPECT_FALSE(CLCMacOSNative::writeFile(p("sub").c_str(), "x"));
    // Text with a byte that is not valid UTF-8 is refused without changing out.txt.
    EXPECT_FALSE(CLCMacOSNative::writeFile(p("out.txt").c_str(), "bad \xff"));
    EXPECT_FALSE(CLCMacOSNative::writeFile(nullptr, "x"));
    EXPECT_EQ(testsupport::readFile(p("out.txt")), "短い");
    // Permission cases are skipped for root, whose writes ignore mode bits.
    if (::geteuid() != 0) {
        ::chmod(p("out.txt").c_str(), 0440);
        // A read-only file is refused, not replaced.
        EXPECT_FALSE(CLCMacOSNative::writeFile(p("out.txt").c_str(), "x"));
        EXPECT_EQ(testsupport::readFile(p("out.txt")), "短い");
        ::chmod(p("sub").c_str(), 0500);
        EXPECT_FALSE(CLCMacOSNative::writeFile(p("sub/x.txt").c_str(), "x"));
        ::chmod(p("sub").c_str(), 0700);
    }
    // Exactly seven entries may remain (the five from SetUp plus out.txt and new.txt) and none may
    // start with a dot, so failed writes must leave no hidden or extra file.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 7u);
}

// appendFilePath joins with one slash and collapses repeated slashes; a null or empty name gives
// the folder, and a null folder or one that is not valid UTF-8 gives an empty string.
TEST(MacOSNative, AppendFilePath) {
    struct Row {
        const char* folder;
        const char* name;
        const char* expected;
    };
    const Row rows[] = {
        {"/home/u", "x.log", "/home/u/x.log"},
        {"/home/u/", "x.log", "/home/u/x.log"},
        {"/home//u", "/x.log", "/home/u/x.log"},
        {"/home/u", nullptr, "/home/u"},
        {"/home/u", "", "/home/u"},
        {"/", "x", "/x"},
        {"", "x", "x"},
        {nullptr, "x", ""},
        {nullptr, nullptr, ""},
        {"/home/\xff", "x", ""},
    };
    for (const auto& row : rows) {
        // Null pointers are replaced for the message because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(CLCMacOSNative::appendFilePath(row.folder, row.name), row.expected)
            << (row.folder ? row.folder : "null") << " + " << (row.name ? row.name : "null");
    }
}

TEST(MacOSNative, TextLengthAndTrimming) {
    EXPECT_EQ(CLCMacOSNative::getCharacterLength("平成元"), 3);
    // The count is in UTF-16 code units: a is 1 and the emoji is a surrogate pair of 2, giving 3.
    EXPECT_EQ(CLCMacOSNative::getCharacterLength("a\xF0\x9F\x98\x80"), 3);  // a + one character outside the BMP
    EXPECT_EQ(CLCMacOSNative::getCharacterLength(""), 0);
    // Text that is not valid UTF-8 counts as 0, like null.
    EXPECT_EQ(CLCMacOSNative::getCharacterLength("ab\xff"), 0);
    EXPECT_EQ(CLCMacOSNative::getCharacterLength(nullptr), 0);

    std::string text = "\u3000 \t値 a\r\n";
    // U+3000 is trimmed like ASCII spaces, tabs, CR and LF, inner spaces stay, and the argument is
    // left unchanged.
    EXPECT_EQ(CLCMacOSNative::stringByTrimming(text), "値 a");
    EXPECT_EQ(text, "\u3000 \t値 a\r\n");
}

TEST(MacOSNative, HomeDirectoryFollowsHome) {
    // HOME is saved and put back at the end, unset again if it was missing, so later tests in the
    // process see the original value.
    const char* saved = std::getenv("HOME");
    std::string old = saved ? saved : "";
    ::setenv("HOME", "/tmp/some-home", 1);
    EXPECT_EQ(CLCMacOSNative::homeDirectory(), "/tmp/some-home");
    ::setenv("HOME", "relative", 1);
    // A relative HOME is not returned as is; the result still starts with a slash.
    EXPECT_EQ(CLCMacOSNative::homeDirectory().front(), '/');
    if (saved) {
        ::setenv("HOME", old.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(MacOSNative, BundleResourcesAreTheLibrarysOwn) {
    TempDir resources;
    testsupport::writeFile(resources.file("openssl.cnf"), "cnf");
    testsupport::writeFile(resources.file("README"), "r");
    // The bundle folder comes from an environment variable whose name platform::Bundle derives
    // from the library name.
    const std::string var = platform::Bundle::environmentVariableFor("Sigrune");
    ::setenv(var.c_str(), resources.path().c_str(), 1);

    EXPECT_EQ(CLCLoadResource::getBundlePath(), resources.path().string());
    EXPECT_EQ(CLCMacOSNative::getBundlePathName("openssl.cnf"), resources.file("openssl.cnf"));
    // Only the last component of the name is used, so folders and a leading .. are dropped, while
    // .. alone or a missing file gives an empty string.
    EXPECT_EQ(CLCMacOSNative::getBundlePathName("some/folder/openssl.cnf"), resources.file("openssl.cnf"));
    EXPECT_EQ(CLCMacOSNative::getBundlePathName("README"), resources.file("README"));
    EXPECT_EQ(CLCMacOSNative::getBundlePathName("missing.cnf"), "");
    EXPECT_EQ(CLCMacOSNative::getBundlePathName(".."), "");
    EXPECT_EQ(CLCMacOSNative::getBundlePathName("../openssl.cnf"), resources.file("openssl.cnf"));
    EXPECT_EQ(CLCMacOSNative::getBundlePathName(""), "");
    EXPECT_EQ(CLCMacOSNative::getBundlePathName(nullptr), "");

    ::setenv(var.c_str(), resources.file("absent").c_str(), 1);
    // With the variable pointing at a folder that does not exist, getBundlePath is empty and the
    // lookup fails too.
    EXPECT_EQ(CLCLoadResource::getBundlePath(), "");
    EXPECT_EQ(CLCMacOSNative::getBundlePathName("openssl.cnf"), "");
    ::unsetenv(var.c_str());
}

}  // namespace
