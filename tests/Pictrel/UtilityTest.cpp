// The attachment library's parameters, file utilities and output paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "CLCInputParameterMap.h"
#include "CLCTenpuImageUtil.h"
#include "PictrelNative.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using pictrel::CLCInputParameterMap;
using pictrel::CLCMacOSNative;
using pictrel::CLCTenpuImageUtil;
using pictrel::CLCVariant;
using testsupport::TempDir;
namespace fs = std::filesystem;

// Accepted text is an optional sign, at least one digit, then optionally a dot with any number of
// digits, so "3." passes and ".5" fails. Leading or trailing spaces, exponents, full-width digits,
// a double sign and null are all expected to be refused.
TEST(PictrelParameters, IntegerText) {
    for (const char* yes : {"12", "+7", "-0", "3.5", "3.", "0", "007", "-12.25"}) {
        EXPECT_TRUE(CLCMacOSNative::isIntegerString(yes)) << yes;
    }
    for (const char* no : std::initializer_list<const char*>{"", "+", "-", ".5", "-.5", "1.2.3", "1-2", "1e3", " 1", "1 ", "１２", "+-1", nullptr}) {
        EXPECT_FALSE(CLCMacOSNative::isIntegerString(no)) << (no ? no : "(null)");
    }
}

// Each row sets one parameter by type name and reads it back: the type code stored, the text kept,
// and what GetLong and GetBool give. Only the lowercase names long, integer, boolean and string
// are accepted. "Long", "double" and "" make SetParameter return false.
TEST(PictrelParameters, StoredTypeAndValue) {
    struct Row {
        const char* value;
        const char* type;
        bool stored;
        int32_t code;
        int64_t asLong;
        bool asBool;
    };
    // A number that does not parse is stored as a string (code 8, long 0). Boolean takes only
    // upper-case "TRUE"/"FALSE" as code 11, so "true" falls back to a string that reads false.
    // "3.9" as long keeps its text but reads 3.
    const Row rows[] = {
        {"42", "long", true, 3, 42, false},
        {"-17", "integer", true, 3, -17, false},
        {"3.9", "long", true, 3, 3, false},   // the leading integer part
        {"abc", "long", true, 8, 0, false},   // not a number: kept as a string
        {"", "integer", true, 8, 0, false},
        {"TRUE", "boolean", true, 11, 0, true},
        {"FALSE", "boolean", true, 11, 0, false},
        {"true", "boolean", true, 8, 0, false},
        {"", "boolean", true, 8, 0, false},
        {"", "string", true, 8, 0, false},
        {"TRUE", "string", true, 8, 0, false},
        {"1", "Long", false, 0, 0, false},
        {"1", "double", false, 0, 0, false},
        {"1", "", false, 0, 0, false},
    };
    // Copied or handed over, a value is stored the same way.
    for (bool handedOver : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.value) + "/" + row.type + (handedOver ? " handed over" : ""));
            CLCInputParameterMap map;
            // The two calls pick different overloads: a const char* that is copied, and a
            // std::string rvalue that is moved in. Both must give the same result.
            EXPECT_EQ(handedOver ? map.SetParameter("P", std::string(row.value), row.type)
                                 : map.SetParameter("P", row.value, row.type),
                      row.stored);
            CLCVariant v;
            ASSERT_EQ(map.GetParameter("P", v), row.stored);
            // A refused set must leave nothing to read, which the ASSERT above already checked.
            if (!row.stored) continue;
            EXPECT_EQ(v.GetVarType(), row.code);
            // The original text comes back even when a number was parsed. For example, "3.9"
            // stored as long still reads "3.9" here while GetLong gives 3.
            EXPECT_EQ(v.GetString(), row.value);
            EXPECT_EQ(v.GetLong(), row.asLong);
            EXPECT_EQ(v.GetBool(), row.asBool);
        }
    }
    // A handed-over value ends at its first NUL, as a copied one does.
    CLCInputParameterMap map;
    // The literal is split as "12\0" "34" so the 3 and 4 are not read as more octal digits of the
    // escape. The five bytes are '1','2',NUL,'3','4'.
    ASSERT_TRUE(map.SetParameter("N", std::string("12\0" "34", 5), "long"));
    CLCVariant v;
    ASSERT_TRUE(map.GetParameter("N", v));
    EXPECT_EQ(v.GetString(), "12");
    EXPECT_EQ(v.GetLong(), 12);
    // Values of megabytes (copied another way) are stored whole, each replacing the last.
    for (std::size_t n : {std::size_t{3} << 20, std::size_t{5} << 20, (std::size_t{2} << 20) - 1, std::size_t{2} << 20}) {
        // The fill letter depends on n, so a stale earlier value would not compare equal. For
        // example, 3<<20 = 3145728 gives remainder 14 and fills with 'O'.
        const std::string large(n, static_cast<char>('A' + n % 26));
        ASSERT_TRUE(map.SetParameter("L", large.c_str(), "string"));
        ASSERT_TRUE(map.GetParameter("L", v));
        // Comparing with == inside EXPECT_TRUE means a failure prints only n, not megabytes of
        // text.
        EXPECT_TRUE(v.GetText() == large) << n;
    }
}

// Setting an existing name replaces both its value and its type. A null name, a null value or an
// empty name is refused, and a refused name stays unreadable. ClearParameterMap removes every
// entry.
TEST(PictrelParameters, ReplacedRefusedAndCleared) {
    CLCInputParameterMap map;
    EXPECT_TRUE(map.SetParameter("A", "1", "long"));
    EXPECT_TRUE(map.SetParameter("A", "x", "string"));
    CLCVariant v;
    ASSERT_TRUE(map.GetParameter("A", v));
    EXPECT_EQ(v.GetString(), "x");
    EXPECT_EQ(v.GetVarType(), 8);
    EXPECT_FALSE(map.SetParameter(nullptr, "1", "long"));
    EXPECT_FALSE(map.SetParameter("B", nullptr, "long"));
    EXPECT_FALSE(map.SetParameter("", "1", "long"));
    EXPECT_FALSE(map.GetParameter("B", v));
    EXPECT_TRUE(map.ClearParameterMap());
    EXPECT_FALSE(map.GetParameter("A", v));
    // Twenty digits do not fit 64 bits: the reader throws, the operation reports it.
    ASSERT_TRUE(map.SetParameter("Big", "99999999999999999999", "long"));
    ASSERT_TRUE(map.GetParameter("Big", v));
    EXPECT_THROW(v.GetLong(), std::out_of_range);
}

class PictrelFiles : public ::testing::Test {
protected:
    // Maps a bare name to a path inside the fixture's temporary folder.
    std::string p(const std::string& name) const { return dir.file(name); }
    // Reads with the size wanted; the code, the bytes and the size.
    int read(const std::string& path, int64_t want, std::string* bytes, int64_t* size) {
        unsigned char* buffer = reinterpret_cast<unsigned char*>(1);
        // s goes in as the number of bytes wanted and comes back as the number read. A want of 0
        // reads the whole file, as the row {two, 0} giving "ab" shows.
        int64_t s = want;
        int code = CLCMacOSNative::readBinaryFile(path.c_str(), &buffer, &s);
        if (code == 0) {
            *size = s;
            *bytes = buffer ? std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(s)) : "<none>";
            if (buffer) {
                // The buffer is expected to hold a NUL one past the bytes read, so it can be used
                // as C text.
                EXPECT_EQ(buffer[s], 0);
            }
            // The caller owns the buffer and releases it with std::free.
            std::free(buffer);
        }
        return code;
    }
    TempDir dir;
};

// Code 0 means read, 4 means missing, and 5 means not a regular file (folder or FIFO). A symlink
// to a file is followed. Asking for more than the file holds returns only what exists: want 4 on
// "two" gives 2 bytes.
TEST_F(PictrelFiles, ReadBinaryFile) {
    testsupport::writeFile(p("two"), "ab");
    testsupport::writeFile(p("empty"), "");
    testsupport::writeFile(p("pdf"), "%PDF-1.7 rest");
    fs::create_directory(p("folder"));
    ::mkfifo(p("fifo").c_str(), 0600);
    EXPECT_EQ(::symlink(p("pdf").c_str(), p("link").c_str()), 0);
    struct Row {
        std::string path;
        int64_t want;
        int code;
        std::string bytes;
    };
    const Row rows[] = {
        {p("two"), 4, 0, "ab"},
        {p("two"), 0, 0, "ab"},
        {p("two"), 1, 0, "a"},
        {p("empty"), 4, 0, "<none>"},
        {p("empty"), 0, 0, "<none>"},
        {p("pdf"), 4, 0, "%PDF"},
        {p("link"), 4, 0, "%PDF"},
        {p("missing"), 0, 4, ""},
        {p("folder"), 0, 5, ""},
        {p("fifo"), 0, 5, ""},  // never blocks on a pipe
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path + " " + std::to_string(row.want));
        std::string bytes;
        int64_t size = -1;
        EXPECT_EQ(read(row.path, row.want, &bytes, &size), row.code);
        if (row.code == 0) {
            EXPECT_EQ(bytes, row.bytes);
            // The size expected is the byte count, or 0 when the buffer came back null.
            EXPECT_EQ(size, row.bytes == "<none>" ? 0 : static_cast<int64_t>(row.bytes.size()));
        }
    }
    unsigned char* buffer = nullptr;
    int64_t size = 0;
    // A null path is expected to give code 1.
    EXPECT_EQ(CLCMacOSNative::readBinaryFile(nullptr, &buffer, &size), 1);
}

TEST_F(PictrelFiles, WriteBinaryFileReplacesWholeAndNeverThroughALink) {
    testsupport::writeFile(p("out.pdf"), "a much longer old content");
    const unsigned char data[] = {'n', 'e', 'w'};
    // Three bytes written over a 25-byte file must leave exactly "new". Nothing of the old tail
    // may remain.
    EXPECT_EQ(CLCMacOSNative::writeBinaryFile(p("out.pdf").c_str(), data, 3), 0);
    EXPECT_EQ(testsupport::readFile(p("out.pdf")), "new");
    // A link in the way is replaced by the file; what it pointed to stays as it was.
    testsupport::writeFile(p("target"), "keep");
    EXPECT_EQ(::symlink(p("target").c_str(), p("link.pdf").c_str()), 0);
    // The link itself is replaced by a regular file. Its target must keep "keep", so the write
    // must not follow the link.
    EXPECT_EQ(CLCMacOSNative::writeBinaryFile(p("link.pdf").c_str(), data, 3), 0);
    EXPECT_EQ(testsupport::readFile(p("target")), "keep");
    EXPECT_FALSE(fs::is_symlink(p("link.pdf")));
    EXPECT_EQ(testsupport::readFile(p("link.pdf")), "new");
    EXPECT_EQ(CLCMacOSNative::writeBinaryFile(nullptr, data, 3), 1);
    // A missing parent folder gives code 6. The folder is not created here; that is
    // createDirectory's job.
    EXPECT_EQ(CLCMacOSNative::writeBinaryFile(p("none/x.pdf").c_str(), data, 3), 6);
    // No temporary file is left behind.
    int entries = 0;
    // Any entry whose name contains "tmp" anywhere counts.
    for (auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename().string().find("tmp") != std::string::npos;
    EXPECT_EQ(entries, 0);
}

TEST_F(PictrelFiles, CreateDirectory) {
    std::string folder;
    // The argument is a file path. Every folder above the file is made, and that folder is
    // returned in folder.
    EXPECT_TRUE(CLCMacOSNative::createDirectory(p("a/b/c/file.pdf").c_str(), folder));
    EXPECT_EQ(folder, p("a/b/c"));
    EXPECT_TRUE(fs::is_directory(p("a/b/c")));
    // Folders that already exist are accepted again.
    EXPECT_TRUE(CLCMacOSNative::createDirectory(p("a/b/c/other.pdf").c_str(), folder));
    EXPECT_FALSE(CLCMacOSNative::createDirectory("file.pdf", folder));  // no folder part
    testsupport::writeFile(p("plain"), "x");
    // A path running through a regular file cannot become folders and is refused.
    EXPECT_FALSE(CLCMacOSNative::createDirectory(p("plain/x/file.pdf").c_str(), folder));
    EXPECT_FALSE(CLCMacOSNative::createDirectory(nullptr, folder));
}

// xdg-open stand-ins on PATH: what the viewer's start answers, and that a viewer left running is
// not waited for.
TEST_F(PictrelFiles, OpenFileAnswersAnEarlyFailureOnly) {
    using namespace std::chrono_literals;
    testsupport::writeFile(p("a.pdf"), "%PDF");
    fs::create_directories(p("bin"));
    // The old PATH is kept for restoring at the end. "/usr/bin:/bin" stands in when PATH is unset.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (p("bin") + ":" + oldPath).c_str(), 1);
    struct Row {
        std::string script;
        std::chrono::milliseconds bound;
        bool opened;
    };
    const Row rows[] = {
        {"echo \"$1\" > \"" + p("arg") + "\"; exit 0", 60000ms, true},
        {"exit 4", 60000ms, false},
        {"echo $$ > \"" + p("sleeper") + "\"; exec sleep 3600", 100ms, true},  // running at the bound
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        testsupport::writeFile(p("bin/xdg-open"), "#!/bin/sh\n" + row.script + "\n");
        ::chmod(p("bin/xdg-open").c_str(), 0755);
        EXPECT_EQ(CLCMacOSNative::openFile(p("a.pdf").c_str(), row.bound), row.opened);
    }
    // The viewer left running is ended here, by its process id.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(p("sleeper")); }, 60s));
    std::string pid = testsupport::readFile(p("sleeper"));
    // This waits until /proc shows "sleep" in the command line, so the kill lands after exec has
    // replaced the shell.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return fs::exists("/proc/" + std::to_string(std::stoi(pid)) + "/cmdline") &&
                     testsupport::readFile("/proc/" + std::to_string(std::stoi(pid)) + "/cmdline").find("sleep") !=
                         std::string::npos; },
        60s));
    ::kill(std::stoi(pid), SIGKILL);
    // Reaped once it has ended: no zombie stays behind.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists("/proc/" + std::to_string(std::stoi(pid))); }, 60s));
    // The one argument is the absolute path, whatever was given.
    fs::create_directories(p("sub"));
    // Changing into the temporary folder makes "./sub/../a.pdf" resolve there.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    testsupport::writeFile(p("bin/xdg-open"), "#!/bin/sh\n[ $# -eq 1 ] && echo \"$1\" > \"" + p("arg") + "\"\n");
    EXPECT_TRUE(CLCMacOSNative::openFile("./sub/../a.pdf", 60000ms));
    // The argument must be the canonical path, with "." and ".." removed and links resolved. For
    // example, ./sub/../a.pdf becomes the canonical form of <dir>/a.pdf.
    EXPECT_EQ(testsupport::readFile(p("arg")), fs::canonical(p("a.pdf")).string() + "\n");
    EXPECT_FALSE(CLCMacOSNative::openFile(p("missing.pdf").c_str(), 60000ms));
    ::setenv("PATH", p("nothing").c_str(), 1);
    // With no xdg-open anywhere on PATH, opening fails.
    EXPECT_FALSE(CLCMacOSNative::openFile(p("a.pdf").c_str(), 60000ms));
    ::setenv("PATH", oldPath.c_str(), 1);
}

// Over 2000 calls, every value must lie within 0 to 999.
TEST(PictrelClock, MillisecondsStayInRange) {
    for (int i = 0; i < 2000; ++i) {
        int64_t ms = CLCMacOSNative::getCurrentMilliseconds();
        ASSERT_GE(ms, 0);
        ASSERT_LE(ms, 999);
    }
}

// Lengths 0 to 1000 give that many decimal digits, with 0 giving an empty string. 1001 is refused.
TEST(PictrelRandomNames, DigitsAndLimits) {
    std::string s;
    EXPECT_TRUE(CLCTenpuImageUtil::MakeRandomStringNum(8, s));
    EXPECT_EQ(s.size(), 8u);
    EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(CLCTenpuImageUtil::MakeRandomStringNum(1000, s));
    EXPECT_EQ(s.size(), 1000u);
    EXPECT_FALSE(CLCTenpuImageUtil::MakeRandomStringNum(1001, s));
    EXPECT_TRUE(CLCTenpuImageUtil::MakeRandomStringNum(0, s));
    EXPECT_EQ(s, "");
    // Names made one right after another (within one millisecond) differ.
    std::set<std::string> seen;
    // Two hundred 12-digit names made in a tight loop must all differ.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(CLCTenpuImageUtil::MakeRandomStringNum(12, s));
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(PictrelFiles, OutputPaths) {
    std::string out;
    const std::string base = dir.path().string();
    // A digit count of 0 adds no random folder: the result is base/sub/file, or base/file when sub
    // is empty. An empty base is refused.
    EXPECT_TRUE(CLCTenpuImageUtil::CreateFilePath(base.c_str(), "sub", "a.pdf", 0, 0, false, out));
    EXPECT_EQ(out, base + "/sub/a.pdf");
    EXPECT_TRUE(CLCTenpuImageUtil::CreateFilePath(base.c_str(), "", "a.pdf", 0, 0, false, out));
    EXPECT_EQ(out, base + "/a.pdf");
    EXPECT_FALSE(CLCTenpuImageUtil::CreateFilePath("", "sub", "a.pdf", 0, 0, false, out));
    // A random folder of 4 digits with 0 trials cannot succeed. A count of 1001 is refused like
    // MakeRandomStringNum's limit.
    EXPECT_FALSE(CLCTenpuImageUtil::CreateFilePath(base.c_str(), "sub", "a.pdf", 4, 0, false, out));  // no trials
    EXPECT_FALSE(CLCTenpuImageUtil::CreateFilePath(base.c_str(), "sub", "a.pdf", 1001, 5, false, out));
    // Random folders are made exclusively: one digit gives at most ten folders, then failure.
    std::set<std::string> made;
    // One digit allows only ten folder names, 0 to 9. Ten calls with up to 1000 trials each take
    // all ten, so the eleventh finds every name in use and fails.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(CLCTenpuImageUtil::CreateFilePath(base.c_str(), "r", "a.pdf", 1, 1000, false, out)) << i;
        EXPECT_TRUE(fs::is_directory(fs::path(out).parent_path()));
        made.insert(out);
    }
    EXPECT_EQ(made.size(), 10u);
    EXPECT_FALSE(CLCTenpuImageUtil::CreateFilePath(base.c_str(), "r", "a.pdf", 1, 1000, false, out));
    ASSERT_TRUE(CLCTenpuImageUtil::CreateFilePath(base.c_str(), "f", "a.pdf", 8, 100, false, out));
    // Eight digits give an 8-character folder directly under base/f, holding the file.
    EXPECT_EQ(fs::path(out).parent_path().filename().string().size(), 8u);
    EXPECT_EQ(fs::path(out).parent_path().parent_path(), fs::path(base + "/f"));
}

TEST_F(PictrelFiles, PathsFromThePage) {
    struct Row {
        std::string path;
        bool single, plain;
    };
    // With single true, only one component without a separator is accepted; with false, several
    // are. Empty, ".", "..", a component of "..", absolute paths and invalid UTF-8 such as a 0xFF
    // byte are refused. "a..b" is fine because only whole ".." components count.
    const Row rows[] = {
        {"a.pdf", true, true},        {"sub/a.pdf", true, false}, {"..", true, false},
        {".", true, false},           {"a/b", false, true},       {"a/../b", false, false},
        {"/abs", false, false},       {"..", false, false},       {"a/..", false, false},
        {"a..b/c", false, true},      {"", true, false},          {"bad\xff", true, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CLCTenpuImageUtil::IsPlainRelativePath(row.path, row.single), row.plain) << row.path;
    }
    const std::string base = dir.path().string();
    fs::create_directory(p("real"));
    testsupport::writeFile(p("real/file.pdf"), "x");
    EXPECT_EQ(::symlink(p("real").c_str(), p("link").c_str()), 0);
    EXPECT_EQ(::symlink(p("real/file.pdf").c_str(), p("real/linked.pdf").c_str()), 0);
    struct Below {
        std::string path;
        bool ok;
    };
    // Only paths strictly below base are accepted, and parts that do not exist yet are allowed
    // (new/deeper). Refused are a folder reached through a link, a final link to a file, an
    // existing folder as the final part, base itself, the sibling "basex", and anything outside.
    const Below below[] = {
        {base + "/real/new.pdf", true},      {base + "/real/file.pdf", true}, {base + "/new/deeper/x.pdf", true},
        {base + "/link/new.pdf", false},     {base + "/real/linked.pdf", false},
        {base + "/real", false},             {base, false},                   {base + "x/a.pdf", false},
        {"/etc/passwd", false},
    };
    for (const auto& row : below) EXPECT_EQ(CLCTenpuImageUtil::IsBelowWithoutLinks(base, row.path), row.ok) << row.path;
}

}  // namespace
