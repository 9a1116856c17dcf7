// Every attachment operation through the front classes of the shared library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "CLITenpuImageControl.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using pictrel::CLIProcessingResult;
using pictrel::CLITenpuImageControl;
using testsupport::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One input parameter as handed to setInputParameter. The types used here are "string", "long",
// "integer" and "boolean".
struct Param {
    std::string key, value, type;
};

// A fresh request: cleared, then the parameters set in order.
void set(const std::vector<Param>& params) {
    // initializeInput clears the request, and the control is destroyed at the end of the function.
    // The operations run later on other CLITenpuImageControl objects still see these parameters,
    // so the input outlives a single object.
    CLITenpuImageControl control;
    ASSERT_EQ(control.initializeInput(), "S_OK");
    for (const auto& p : params) {
        ASSERT_EQ(control.setInputParameter(p.key.c_str(), p.value.c_str(), p.type.c_str()), "S_OK") << p.key;
    }
}

// coreutils' base64 of the bytes in lines of 64, with CR added before each LF.
std::string base64Lines(const std::string& bytes) {
    TempDir tmp;
    testsupport::writeFile(tmp.file("in"), bytes);
    // base64 writes its text next to the input file as "in.b64", which is read back below.
    auto r = testsupport::run({"sh", "-c", "base64 -w 64 \"$1\" > \"$1.b64\"", "sh", tmp.file("in")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out;
    // Adding a CR before each LF turns coreutils' text into the CR LF form the library's own
    // encoder produces.
    for (char c : testsupport::readFile(tmp.file("in.b64"))) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Each test gets its own temporary folder, and p names a file inside it.
class PictrelFront : public ::testing::Test {
protected:
    std::string p(const std::string& name) const { return dir.file(name); }
    TempDir dir;
};

// The base64 size of 10 bytes is 4 groups of 16 characters plus one CR LF, so 18. A failure
// reports both sizes as 0.
TEST_F(PictrelFront, FileCheck) {
    testsupport::writeFile(p("ten.pdf"), std::string(10, 'x'));
    testsupport::writeFile(p("empty.pdf"), "");
    struct Row {
        std::string path;
        Param limit;
        std::string result, code;
        int64_t size, base64Size;
    };
    // A limit equal to the size passes and one byte less fails. A limit of 0 or below fails with
    // the same code. An empty string limit passes. A limit that is not a number, does not fit in
    // 64 bits, or is absent (the "Other" row) gives HE90001E.
    const Row rows[] = {
        {p("ten.pdf"), {"UpperLimitSize", "10", "long"}, "S_OK", "", 10, 18},
        {p("ten.pdf"), {"UpperLimitSize", "9", "long"}, "E_FAIL", "HE90007E", 0, 0},
        {p("ten.pdf"), {"UpperLimitSize", "0", "integer"}, "E_FAIL", "HE90007E", 0, 0},
        {p("ten.pdf"), {"UpperLimitSize", "-3", "integer"}, "E_FAIL", "HE90007E", 0, 0},
        {p("ten.pdf"), {"UpperLimitSize", "", "string"}, "S_OK", "", 10, 18},
        {p("ten.pdf"), {"UpperLimitSize", "abc", "long"}, "E_FAIL", "HE90001E", 0, 0},
        {p("ten.pdf"), {"UpperLimitSize", "99999999999999999999", "long"}, "E_FAIL", "HE90001E", 0, 0},
        {p("ten.pdf"), {"Other", "1", "long"}, "E_FAIL", "HE90001E", 0, 0},
        {p("missing.pdf"), {"UpperLimitSize", "10", "long"}, "E_FAIL", "HE90002E", 0, 0},
        {p("empty.pdf"), {"UpperLimitSize", "10", "long"}, "E_FAIL", "HE90004E", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path + " " + row.limit.key + "=" + row.limit.value);
        set({{"FilePath", row.path, "string"}, row.limit});
        // A result object is returned even on failure.
        auto r = CLITenpuImageControl().doFileCheck();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Result(), row.result);
        EXPECT_EQ(r->ErrorCode(), row.code);
        EXPECT_EQ(r->FileSize(), row.size);
        EXPECT_EQ(r->Base64EncodeFileSize(), row.base64Size);
    }
    // Nothing set at all.
    set({});
    auto r = CLITenpuImageControl().doFileCheck();
    EXPECT_EQ(r->Result(), "E_FAIL");
    EXPECT_EQ(r->ErrorCode(), "HE90001E");
}

// The extension check ignores case ("UPPER.PDF") and looks only at the file name's last extension.
// So "good.pdf.txt" fails, and so does the dot in the folder name of "a.b/report". A file shorter
// than the header, or one not starting with it, fails the content check with HE90006E.
TEST_F(PictrelFront, PdfCheck) {
    fs::create_directories(p("a.b"));
    testsupport::writeFile(p("good.pdf"), "%PDF-1.7\n");
    testsupport::writeFile(p("UPPER.PDF"), "%PDF-1.4");
    testsupport::writeFile(p("good.pdf.txt"), "%PDF-1.7");
    testsupport::writeFile(p("nodot"), "%PDF-1.7");
    testsupport::writeFile(p("a.b/report"), "%PDF-1.7");
    testsupport::writeFile(p("short.pdf"), "%PD");
    testsupport::writeFile(p("text.pdf"), "hello");
    struct Row {
        std::string name, result, code;
    };
    const Row rows[] = {
        {"good.pdf", "S_OK", ""},          {"UPPER.PDF", "S_OK", ""},
        {"good.pdf.txt", "E_FAIL", "HE90005E"}, {"nodot", "E_FAIL", "HE90005E"},
        {"a.b/report", "E_FAIL", "HE90005E"},   {"short.pdf", "E_FAIL", "HE90006E"},
        {"text.pdf", "E_FAIL", "HE90006E"},     {"missing.pdf", "E_FAIL", "HE90001E"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set({{"FilePath", p(row.name), "string"}});
        // A missing file gives HE90001E here, while the file check gives HE90002E for one.
        auto r = CLITenpuImageControl().doPDFCheck();
        EXPECT_EQ(r->Result(), row.result);
        EXPECT_EQ(r->ErrorCode(), row.code);
    }
    // A success after a failure carries no code of the failure.
    set({{"FilePath", p("missing.pdf"), "string"}, {"UpperLimitSize", "", "string"}});
    EXPECT_EQ(CLITenpuImageControl().doFileCheck()->ErrorCode(), "HE90002E");
    // Only FilePath is changed, on yet another temporary control, so the empty UpperLimitSize set
    // before stays in the request.
    CLITenpuImageControl().setInputParameter("FilePath", p("good.pdf").c_str(), "string");
    auto r = CLITenpuImageControl().doPDFCheck();
    EXPECT_EQ(r->Result(), "S_OK");
    // The error code of a later success is empty rather than the HE90002E left by the failed
    // check.
    EXPECT_EQ(r->ErrorCode(), "");
}

TEST_F(PictrelFront, ReadIntoBase64EqualsCoreutils) {
    // Sizes around the line and group edges, texts on either side of 2 MiB (a large text takes
    // another allocation), and the read limit itself.
    const int64_t limit = 32LL * 1024 * 1024;
    // 1525200 bytes make 31775 lines of 66 characters with CR LF, or 2097150, just under 2 MiB
    // (2097152). 1525248 bytes make 31776 lines, or 2097216, just over.
    for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{48}, int64_t{49}, int64_t{4096}, int64_t{1525200},
                      int64_t{1525248}, limit}) {
        SCOPED_TRACE(n);
        std::string bytes(static_cast<std::size_t>(n), '\0');
        for (int64_t i = 0; i < n; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((i * 7919) >> 3);
        testsupport::writeFile(p("in.pdf"), bytes);
        set({{"SourceFilePath", p("in.pdf"), "string"}});
        auto r = CLITenpuImageControl().doFileReadOnMemory();
        ASSERT_EQ(r->Result(), "S_OK");
        EXPECT_EQ(r->ErrorCode(), "");
        // This operation fills only the base64 text, and FileSize stays 0.
        EXPECT_EQ(r->FileSize(), 0);
        // EXPECT_TRUE keeps a mismatch from printing texts of up to 32 MiB.
        EXPECT_TRUE(r->Base64Data() == base64Lines(bytes));
    }
    struct Row {
        std::string name, content;
        std::string code;
    };
    testsupport::writeFile(p("empty.pdf"), "");
    {
        // One byte over the read limit.
        std::string over(static_cast<std::size_t>(limit + 1), 'x');
        testsupport::writeFile(p("over.pdf"), over);
    }
    ::mkfifo(p("fifo.pdf").c_str(), 0600);
    // An empty file, one over the limit, a missing one and a FIFO all fail alike with HE90010E.
    // The FIFO has no writer, so the call must refuse it rather than wait on it for the test to
    // finish.
    for (const char* name : {"empty.pdf", "over.pdf", "missing.pdf", "fifo.pdf"}) {
        SCOPED_TRACE(name);
        set({{"SourceFilePath", p(name), "string"}});
        auto r = CLITenpuImageControl().doFileReadOnMemory();
        EXPECT_EQ(r->Result(), "E_FAIL");
        EXPECT_EQ(r->ErrorCode(), "HE90010E");
        EXPECT_EQ(r->Base64Data(), "");
    }
}

class PictrelDecode : public PictrelFront {
protected:
    // A small file with the PDF header and end marker, so it passes both the extension and the
    // content checks.
    const std::string pdf = std::string("%PDF-1.7\n") + std::string(200, '\x01') + "%%EOF\n";
    std::string base() const { return dir.file("uid"); }
    // The parameters are listed in a fixed order with OutputBaseFolderPath last, which
    // RefusalsLeaveNothingBehind relies on when it pops that entry. By default there are no
    // digits, no trials, and overwrite is "FALSE".
    std::vector<Param> request(const std::string& text, const std::string& folder, const std::string& name,
                               Param digits = {"NumberOfDigits", "", "string"},
                               Param overwrite = {"OverwriteFileFlag", "FALSE", "boolean"},
                               Param trials = {"NumberOfTrials", "", "string"}) const {
        return {{"Base64EncodeString", text, "string"}, {"OutputFolderPath", folder, "string"},
                {"OutputFileName", name, "string"},     digits,
                trials,                                 overwrite,
                {"OutputBaseFolderPath", base(), "string"}};
    }
    std::unique_ptr<CLIProcessingResult> decode(const std::vector<Param>& params) {
        set(params);
        return CLITenpuImageControl().doBase64Decode();
    }
    // Every file below the base folder, relative.
    std::vector<std::string> files() const {
        // Paths are relative to the base and sorted, so results can be compared as plain vectors.
        // A missing base gives an empty list.
        std::vector<std::string> out;
        if (!fs::exists(base())) return out;
        for (auto& e : fs::recursive_directory_iterator(base())) {
            out.push_back(e.path().lexically_relative(base()).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Only the base folder exists beforehand. Folders such as "out/sub" below it must be created
    // by the library.
    void SetUp() override { fs::create_directory(base()); }
};

TEST_F(PictrelDecode, WritesBelowTheBaseFolder) {
    auto r = decode(request(base64Lines(pdf), "out/sub", "申告.pdf"));
    ASSERT_EQ(r->Result(), "S_OK") << r->ErrorCode();
    EXPECT_EQ(r->OutputFilePath(), base() + "/out/sub/申告.pdf");
    EXPECT_EQ(testsupport::readFile(r->OutputFilePath()), pdf);
    struct stat st {};
    ASSERT_EQ(::stat(r->OutputFilePath().c_str(), &st), 0);
    // The written file may be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With random digits: base/folder/<8 digits>/name, a new folder each time.
    auto a = decode(request(base64Lines(pdf), "r", "a.pdf", {"NumberOfDigits", "8", "long"}));
    // Two requests with eight digits and the same folder and name must land in different folders,
    // whose names are eight characters long.
    auto b = decode(request(base64Lines(pdf), "r", "a.pdf", {"NumberOfDigits", "8", "long"}));
    ASSERT_EQ(a->Result(), "S_OK");
    ASSERT_EQ(b->Result(), "S_OK");
    EXPECT_NE(a->OutputFilePath(), b->OutputFilePath());
    EXPECT_EQ(fs::path(a->OutputFilePath()).parent_path().filename().string().size(), 8u);
}

// Texts of many pieces, cut by the pieces in the middle of groups and lines, decode whole; a
// fault far into the text still refuses it and leaves nothing behind.
TEST_F(PictrelDecode, LargeTexts) {
    std::string big = "%PDF-1.7\n";
    // More than 300000 bytes after the header, so the text spans many lines and many of the
    // library's reading pieces.
    for (std::size_t i = 0; big.size() < 300001; ++i) big += static_cast<char>((i * 7919) >> 5);
    const std::string text = base64Lines(big);
    std::string lf = text;
    std::erase(lf, '\r');
    std::string bad = text;
    // An '=' placed 100 characters before the end sits inside the last lines, far past the start
    // of the text.
    bad.insert(bad.size() - 100, "=");
    struct Row {
        std::string what, text;
        bool ok;
    };
    // The leading space shifts every later character by one, so piece boundaries fall at other
    // points in the groups. A trailing "Q" leaves a group of one character.
    const Row rows[] = {
        {"CR LF lines", text, true},     {"shifted by a character", " " + text, true},
        {"LF lines", lf, true},          {"padding far into the text", bad, false},
        {"a group cut short", text + "Q", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Overwrite is allowed and each success removes its file, so every row starts with an
        // empty base folder.
        auto r = decode(request(row.text, "", "big.pdf", {"NumberOfDigits", "", "string"},
                                {"OverwriteFileFlag", "TRUE", "boolean"}));
        if (row.ok) {
            ASSERT_EQ(r->Result(), "S_OK") << r->ErrorCode();
            EXPECT_TRUE(testsupport::readFile(r->OutputFilePath()) == big);
            fs::remove(r->OutputFilePath());
        } else {
            EXPECT_EQ(r->ErrorCode(), "HE90009E");
            // After a refusal nothing is left under the base folder, not even a partial file.
            EXPECT_TRUE(files().empty());
        }
    }
}

TEST_F(PictrelDecode, RefusalsLeaveNothingBehind) {
    fs::create_directories(dir.file("outside"));
    // A link inside the base folder that points out of it, used by the "folder through a link"
    // row.
    EXPECT_EQ(::symlink(dir.file("outside").c_str(), (base() + "/link").c_str()), 0);
    struct Row {
        std::string what;
        std::vector<Param> params;
        std::string code;
    };
    const std::string text = base64Lines(pdf);
    // Content that is not a PDF gives HE90006E, a wrong extension HE90005E, and bad or empty
    // base64 HE90009E. Any name or folder that leaves the base folder, whether by "..", an
    // absolute path or the link, gives HE90001E, as do out-of-range digits and zero trials.
    const Row rows[] = {
        {"not a PDF", request(base64Lines("hello world"), "", "a.pdf"), "HE90006E"},
        {"not .pdf", request(text, "", "a.txt"), "HE90005E"},
        {"not base64", request("QUJ", "", "a.pdf"), "HE90009E"},
        {"empty text", request("", "", "a.pdf"), "HE90009E"},
        {"name climbs out", request(text, "", "../a.pdf"), "HE90001E"},
        {"name with a folder", request(text, "", "x/a.pdf"), "HE90001E"},
        {"folder climbs out", request(text, "../outside", "a.pdf"), "HE90001E"},
        {"folder climbs inside", request(text, "x/../../outside", "a.pdf"), "HE90001E"},
        {"absolute folder", request(text, dir.file("outside"), "a.pdf"), "HE90001E"},
        {"folder through a link", request(text, "link", "a.pdf"), "HE90001E"},
        {"too many digits", request(text, "", "a.pdf", {"NumberOfDigits", "1001", "long"}), "HE90001E"},
        {"digits not a number", request(text, "", "a.pdf", {"NumberOfDigits", "x", "long"}), "HE90001E"},
        {"trials 0", request(text, "", "a.pdf", {"NumberOfDigits", "4", "long"}, {"OverwriteFileFlag", "", "string"},
                             {"NumberOfTrials", "0", "long"}),
         "HE90001E"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto r = decode(row.params);
        EXPECT_EQ(r->Result(), "E_FAIL");
        EXPECT_EQ(r->ErrorCode(), row.code);
        EXPECT_EQ(r->OutputFilePath(), "");
        // After every refusal the base folder still holds only the link and the outside folder
        // stays empty.
        EXPECT_EQ(files(), std::vector<std::string>{"link"});
        EXPECT_TRUE(fs::is_empty(dir.file("outside")));
    }
    // Without the base folder nothing is written anywhere.
    auto params = request(text, "", "a.pdf");
    // Removes OutputBaseFolderPath, the last parameter in request's order.
    params.pop_back();
    EXPECT_EQ(decode(params)->ErrorCode(), "HE90001E");
}

TEST_F(PictrelDecode, OverwriteOnlyWhenAsked) {
    // The old contents are longer than the new file, so a byte-exact match after the overwrite
    // shows the file was cut to the new length.
    testsupport::writeFile(base() + "/a.pdf", "old contents that are longer than the new ones, much longer");
    auto r = decode(request(base64Lines(pdf), "", "a.pdf"));
    // An existing file at the output path is refused with HE90001E when overwrite is not asked
    // for.
    EXPECT_EQ(r->ErrorCode(), "HE90001E");
    r = decode(request(base64Lines(pdf), "", "a.pdf", {"NumberOfDigits", "", "string"},
                       {"OverwriteFileFlag", "true", "boolean"}));  // not "TRUE": no overwrite
    EXPECT_EQ(r->ErrorCode(), "HE90001E");
    r = decode(request(base64Lines(pdf), "", "a.pdf", {"NumberOfDigits", "", "string"},
                       {"OverwriteFileFlag", "TRUE", "boolean"}));
    ASSERT_EQ(r->Result(), "S_OK");
    EXPECT_EQ(testsupport::readFile(base() + "/a.pdf"), pdf);
    // A link standing at the output name is never written through.
    testsupport::writeFile(dir.file("victim.pdf"), "keep");
    // A link at the output name is refused even with "TRUE", and its target keeps its contents.
    EXPECT_EQ(::symlink(dir.file("victim.pdf").c_str(), (base() + "/b.pdf").c_str()), 0);
    r = decode(request(base64Lines(pdf), "", "b.pdf", {"NumberOfDigits", "", "string"},
                       {"OverwriteFileFlag", "TRUE", "boolean"}));
    EXPECT_EQ(r->ErrorCode(), "HE90001E");
    EXPECT_EQ(testsupport::readFile(dir.file("victim.pdf")), "keep");
}

// The user's viewer: a stand-in registered for PDF in a temporary XDG configuration.
class PictrelView : public PictrelFront {
protected:
    // The script records its process id, writes its arguments to a temporary file, and renames it
    // to "opened". The rename means waiters never see a partly written file. When "stay" exists,
    // exec replaces the shell with sleep under the same process id.
    void SetUp() override {
        fs::create_directories(p("config"));
        fs::create_directories(p("data/applications"));
        testsupport::writeFile(p("viewer.sh"), "#!/bin/sh\necho $$ > \"" + p("viewer.pid") + "\"\necho \"$@\" > \"" +
                                                   p("opened.tmp") + "\"\nmv \"" + p("opened.tmp") + "\" \"" +
                                                   p("opened") + "\"\n[ -e \"" + p("stay") + "\" ] && exec sleep 3600\nexit 0\n");
        ::chmod(p("viewer.sh").c_str(), 0755);
        // The desktop entry and mimeapps.list make the script the default application for
        // application/pdf. The XDG variables below point the lookup at these files.
        testsupport::writeFile(p("data/applications/norvo-test-viewer.desktop"),
                               "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + p("viewer.sh") +
                                   " %f\nMimeType=application/pdf;\n");
        testsupport::writeFile(p("config/mimeapps.list"),
                               "[Default Applications]\napplication/pdf=norvo-test-viewer.desktop\n");
        testsupport::writeFile(p("a.pdf"), "%PDF-1.4\n");
        ::setenv("XDG_CONFIG_HOME", p("config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", p("data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", p("data").c_str(), 1);
        ::setenv("BROWSER", "false", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", ":77", 1);
    }
    // Ends a viewer left running, by its process id (only while it is still our sleeping viewer).
    void TearDown() override {
        // Nothing to end unless the test asked the viewer to stay and the viewer wrote its id.
        if (!fs::exists(p("stay")) || !fs::exists(p("viewer.pid"))) return;
        std::string pid = testsupport::readFile(p("viewer.pid"));
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        std::string cmdline;
        // The process may already be gone, and then its cmdline file cannot be read and stays
        // empty.
        try {
            cmdline = testsupport::readFile("/proc/" + pid + "/cmdline");
        } catch (...) {
        }
        // The kill is sent only when the process is still running sleep, so an id reused by
        // another program is left alone.
        if (cmdline.find("sleep") != std::string::npos) ::kill(std::stoi(pid), SIGKILL);
    }
    std::unique_ptr<CLIProcessingResult> view(const std::string& path) {
        set({{"FilePath", path, "string"}});
        return CLITenpuImageControl().doViewImage();
    }
};

// The chdir holds for the rest of the test run.
TEST_F(PictrelView, OpensTheFileWithTheRegisteredViewer) {
    // A relative path reaches the viewer as the absolute path.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    auto r = view("a.pdf");
    EXPECT_EQ(r->Result(), "S_OK") << r->ErrorCode();
    // xdg-open is a shell script: on a loaded machine it takes its time.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(p("opened")); }, 60s));
    // The viewer receives the canonical absolute path followed by the newline echo adds.
    EXPECT_EQ(testsupport::readFile(p("opened")), fs::canonical(p("a.pdf")).string() + "\n");
}

// The viewer keeps running in sleep, yet the operation has already answered.
TEST_F(PictrelView, AViewerThatStaysOpenIsNotWaitedFor) {
    testsupport::writeFile(p("stay"), "");
    auto r = view(p("a.pdf"));
    EXPECT_EQ(r->Result(), "S_OK");
    // The answer came while the viewer still runs (it sleeps until TearDown ends it).
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(p("opened")); }, 60s));
    // The id written by the shell is still the sleep's id after exec.
    std::string pid = testsupport::readFile(p("viewer.pid"));
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            std::string cmdline;
            try {
                cmdline = testsupport::readFile("/proc/" + pid + "/cmdline");
            } catch (...) {
            }
            return cmdline.find("sleep") != std::string::npos;
        },
        60s));
}

TEST_F(PictrelView, Failures) {
    testsupport::writeFile(p("a.txt"), "%PDF-1.4\n");
    testsupport::writeFile(p("fake.pdf"), "text");
    EXPECT_EQ(view(p("missing.pdf"))->ErrorCode(), "HE90002E");
    EXPECT_EQ(view(p("a.txt"))->ErrorCode(), "HE90005E");
    EXPECT_EQ(view(p("fake.pdf"))->ErrorCode(), "HE90006E");
    // No xdg-open to start.
    ::setenv("PATH", p("empty-path").c_str(), 1);
    // With PATH pointing at a folder that does not exist, the viewer cannot be started. The result
    // is HE90008E and the script never runs.
    auto r = view(p("a.pdf"));
    EXPECT_EQ(r->Result(), "E_FAIL");
    EXPECT_EQ(r->ErrorCode(), "HE90008E");
    EXPECT_FALSE(fs::exists(p("opened")));
}

// The view's checks alone answer as the view does and start nothing: with no xdg-open to start,
// a file that passes is still "S_OK".
TEST_F(PictrelView, TheChecksAloneStartNoViewer) {
    testsupport::writeFile(p("a.txt"), "%PDF-1.4\n");
    testsupport::writeFile(p("fake.pdf"), "text");
    testsupport::writeFile(p("empty.pdf"), "");
    // PATH is saved and restored at the end, because setenv changes it for the rest of the
    // process.
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", p("empty-path").c_str(), 1);
    const struct {
        const char* file;
        const char* code;
    } cases[] = {{"missing.pdf", "HE90002E"}, {"empty.pdf", "HE90004E"}, {"a.txt", "HE90005E"},
                 {"fake.pdf", "HE90006E"},    {"a.pdf", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        set({{"FilePath", p(c.file), "string"}});
        auto r = CLITenpuImageControl().doViewCheck();
        // An empty expected code means the check must pass.
        EXPECT_EQ(r->Result(), *c.code ? "E_FAIL" : "S_OK");
        EXPECT_EQ(r->ErrorCode(), c.code);
    }
    ::setenv("PATH", path.c_str(), 1);
}

// Type names are matched with case ("Long" is refused), and "double" is not an accepted type. A
// null key or value is refused, while an empty string value is accepted.
TEST(PictrelParametersFront, RefusedParameters) {
    CLITenpuImageControl control;
    EXPECT_EQ(control.setInputParameter("A", "1", "Long"), "E_FAIL");
    EXPECT_EQ(control.setInputParameter("A", "1", "double"), "E_FAIL");
    EXPECT_EQ(control.setInputParameter(nullptr, "1", "long"), "E_FAIL");
    EXPECT_EQ(control.setInputParameter("A", nullptr, "long"), "E_FAIL");
    EXPECT_EQ(control.setInputParameter("A", "", "string"), "S_OK");
    EXPECT_EQ(control.clearData(), "S_OK");
}

}  // namespace

namespace {

// With the debug switch of Harlune's bundle set, the library writes its own dated log (mode 0600)
// in the state folder: one record per failure, with method, message, file and line.
TEST(PictrelDebugLog, RecordsGoToTheLibrarysLog) {
    // HOME and XDG_STATE_HOME point into a temporary folder, so the log can be found there and
    // nothing else is touched.
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    ::setenv(HARLUNE_BUNDLE_ID ".DebugOutput", "1", 1);
    {
        // The control lives in its own block, so the log is read only after it is destroyed.
        CLITenpuImageControl control;
        ASSERT_EQ(control.initializeInput(), "S_OK");
        ASSERT_EQ(control.setInputParameter("FilePath", home.file("missing.pdf").c_str(), "string"), "S_OK");
        EXPECT_EQ(control.doFileCheck()->ErrorCode(), "HE90002E");
    }
    std::vector<fs::path> logs;
    // Exactly one log file must exist in the library's folder under the state home.
    for (auto& e : fs::directory_iterator(home.path() / "state" / "norvo")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    // The file name ends in eight digits before ".log".
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex("_KVX_PICTREL_\\d{8}\\.log")))
        << logs[0];
    struct stat st {};
    ASSERT_EQ(::stat(logs[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = testsupport::readFile(logs[0]);
    // Each record has a dashed header with a timestamp and the failing method, then the message
    // line, then the file name and line number in brackets, then a blank line.
    EXPECT_TRUE(std::regex_search(log, std::regex("--\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} "
                                                  "CLCTenpuImageFile::Validate--\nファイルが存在しません。\n"
                                                  "\\[File:CLCTenpuImageFile\\.cpp Line:\\d+\\]\n\n")))
        << log;
}

}  // namespace
