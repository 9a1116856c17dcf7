// tenpu_bench [rounds] [sizes in MB...]
// Reads files (1, 10 and 100 MB by default) into base64 as the read operation does and runs
// `base64 -w 64` on the same file; decodes that text into a file as the decode operation does
// and runs `base64 -d -i` on it. Each side runs in a child process. Our time is that of the
// library's call, measured in the child: the library runs inside a program that is already
// started, takes the text in memory and answers it in memory, so the child's start, its reading
// of the text to decode and its writing of the encoded text for the comparison are left out;
// the whole child's time is shown beside it ("proc s"). The reference's time is its whole
// process: it starts, reads the file and writes its output to a file. The best times, the time
// ratio, each side's peak resident memory and its ratio are reported, and the outputs compared
// (the encoded texts once CR is removed, the decoded files with cmp). "lib/text" is our peak less
// that of a child that only starts, against the text answered (encode) or given (decode). Then
// attachment documents of 16, 17 and 41 rows of 1 MB each: their time per row shows that the
// time grows linearly.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CLCTenpuImageManager.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using pictrel::CLCTenpuImageManager;

struct Measure {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
    // The time the child measured itself, written to its standard error.
    double ownSeconds = 0;
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs argv (no shell), its standard output to `out` (or nowhere), and measures its wall time
// and peak resident size. fork, not vfork: the child's peak then starts from this process's
// current size, not from its highest.
Measure measure(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                const std::string& err = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Measure m;
    const auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid < 0) return m;
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = since(start);
    m.peakKb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (err != "/dev/null") m.ownSeconds = std::atof(testsupport::readFile(err).c_str());
    return m;
}

bool sh(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    auto r = testsupport::run(argv, options);
    if (r.exitCode != 0) std::fprintf(stderr, "%s: %s%s\n", script.c_str(), r.out.c_str(), r.err.c_str());
    return r.exitCode == 0;
}

void set(CLCTenpuImageManager& m, const char* name, const std::string& value, const char* type = "string") {
    if (!m.SetInputParameter(name, value.c_str(), type)) std::exit(3);
}

// Child: read a file into base64, text to stdout, the call's time to stderr.
int childRead(const char* path) {
    CLCTenpuImageManager m;
    m.SetReadSizeLimit(INT64_MAX - 1);
    set(m, "SourceFilePath", path);
    const auto start = Clock::now();
    if (!m.FileReadOnMemory()) return 1;
    int64_t size = 0;
    unsigned char* text = m.GetBase64Data(&size);
    std::fprintf(stderr, "%f\n", since(start));
    std::fwrite(text, 1, static_cast<std::size_t>(size), stdout);
    std::free(text);
    return 0;
}

// The whole file in a string of its size, as the page's text arrives.
std::string readText(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) std::exit(4);
    std::string text(std::filesystem::file_size(path), '\0');
    if (std::fread(text.data(), 1, text.size(), f) != text.size()) std::exit(4);
    std::fclose(f);
    return text;
}

// Child: decode the base64 text of a file into <folder>/out.pdf, the call's time to stderr. The
// text is handed over, not copied, as the page's argument is.
int childDecode(const char* textPath, const char* folder) {
    CLCTenpuImageManager m;
    if (!m.SetInputParameter("Base64EncodeString", readText(textPath), "string")) return 3;
    set(m, "OutputBaseFolderPath", folder);
    set(m, "OutputFolderPath", "");
    set(m, "OutputFileName", "out.pdf");
    set(m, "NumberOfDigits", "");
    set(m, "NumberOfTrials", "");
    set(m, "OverwriteFileFlag", "TRUE", "boolean");
    const auto start = Clock::now();
    if (!m.Base64Decode()) return 1;
    std::fprintf(stderr, "%f\n", since(start));
    return 0;
}

// Child: an attachment document of `rows` rows of `text`, written to stdout.
int childDocument(int rows, const char* textPath) {
    const std::string text = testsupport::readFile(textPath);
    CLCTenpuImageManager m;
    set(m, "ProcedureNameSpace", "http://xml.norvo.example/XSD/TEA");
    set(m, "ProcedureID", "TEA900");
    set(m, "ProcedureName", "添付書類");
    set(m, "ProcedureVersion", "1.0");
    set(m, "ITData", "<IT><ZEIMUSHO ID=\"ZEIMUSHO\">01101</ZEIMUSHO></IT>");
    set(m, "ReportAuthor", "bench");
    set(m, "SoftName", "bench");
    for (int i = 0; i < rows; ++i) {
        const std::string n = "ReportInfoList[" + std::to_string(i) + "].ReportInfo.";
        set(m, (n + "FileName").c_str(), "f" + std::to_string(i) + ".pdf");
        set(m, (n + "ExhibitName").c_str(), "");
        set(m, (n + "Note").c_str(), "");
        set(m, (n + "PdfData").c_str(), text);
    }
    const auto start = Clock::now();
    if (!m.CreateTenpuImageXTX()) return 1;
    std::fprintf(stderr, "%f\n", since(start));
    const std::string& xml = m.XTXData();
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    return 0;
}

// A file beginning "%PDF-1.7", then pseudo-random bytes; written in pieces so that this process
// stays small.
void makeFile(const std::string& path, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(4);
    std::mt19937_64 engine(size);
    std::string piece = "%PDF-1.7\n";
    std::size_t written = 0;
    while (written < size) {
        while (piece.size() < (1u << 20)) {
            uint64_t v = engine();
            piece.append(reinterpret_cast<const char*>(&v), 8);
        }
        std::size_t n = std::min(piece.size(), size - written);
        std::fwrite(piece.data(), 1, n, f);
        written += n;
        piece.clear();
    }
    std::fclose(f);
}

// Ours: the call's time ("ours s") and the child's ("proc s"); the reference: its process.
void row(const char* what, int mb, const Measure& a, const Measure& b, long idleKb, std::uintmax_t textBytes) {
    std::printf("%-8s %6d MB %10.3f %10.3f %10.3f %7.2f %10ld kB %10ld kB %7.2f %9.2f\n", what, mb, a.ownSeconds,
                a.seconds, b.seconds, a.ownSeconds / b.seconds, a.peakKb, b.peakKb,
                static_cast<double>(a.peakKb) / static_cast<double>(b.peakKb),
                static_cast<double>(a.peakKb - idleKb) * 1024 / static_cast<double>(textBytes));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--idle") return 0;
    if (argc == 3 && std::string(argv[1]) == "--read") return childRead(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--decode") return childDecode(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--document") return childDocument(std::atoi(argv[2]), argv[3]);

    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds < 1) rounds = 1;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1, 10, 100};

    testsupport::TempDir dir;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const long idleKb = measure({self, "--idle"}).peakKb;
    std::printf("%-8s %9s %10s %10s %10s %7s %13s %13s %7s %9s\n", "", "size", "ours s", "proc s", "base64 s", "ratio",
                "ours peak", "base64 peak", "ratio", "lib/text");
    for (int mb : sizes) {
        const std::string in = dir.file("in.pdf"), ours = dir.file("ours.b64"), theirs = dir.file("theirs.b64");
        const std::string decodedOurs = dir.file("out.pdf"), decodedTheirs = dir.file("theirs.pdf");
        const std::string timing = dir.file("timing");
        makeFile(in, static_cast<std::size_t>(mb) * 1000 * 1000);
        Measure best[4];
        for (int r = 0; r < rounds; ++r) {
            Measure m[4] = {measure({self, "--read", in}, ours, timing), measure({"base64", "-w", "64", in}, theirs),
                            measure({self, "--decode", ours, dir.path().string()}, "/dev/null", timing),
                            measure({"base64", "-d", "-i", ours}, decodedTheirs)};
            for (int k = 0; k < 4; ++k) {
                if (m[k].status != 0) {
                    std::fprintf(stderr, "step %d failed at %d MB (status %d)\n", k, mb, m[k].status);
                    return 1;
                }
                if (r == 0 || m[k].seconds < best[k].seconds) best[k].seconds = m[k].seconds;
                if (r == 0 || m[k].ownSeconds < best[k].ownSeconds) best[k].ownSeconds = m[k].ownSeconds;
                if (m[k].peakKb > best[k].peakKb) best[k].peakKb = m[k].peakKb;
            }
        }
        if (!sh("tr -d '\\r' < \"$1\" | cmp -s - \"$2\"", {ours, theirs}) || !sh("cmp -s \"$1\" \"$2\"", {decodedOurs, in}) ||
            !sh("cmp -s \"$1\" \"$2\"", {decodedTheirs, in})) {
            std::fprintf(stderr, "outputs differ at %d MB\n", mb);
            return 1;
        }
        const std::uintmax_t textBytes = std::filesystem::file_size(ours);
        row("encode", mb, best[0], best[1], idleKb, textBytes);
        row("decode", mb, best[2], best[3], idleKb, textBytes);
    }

    // Attachment documents: the time per row stays flat as rows are added.
    const std::string text = dir.file("row.b64");
    makeFile(dir.file("row.pdf"), 1000 * 1000);
    if (measure({self, "--read", dir.file("row.pdf")}, text).status != 0) return 1;
    std::printf("\n%-8s %6s %10s %12s %13s\n", "document", "rows", "build s", "per row ms", "peak");
    for (int rows : {16, 17, 41}) {
        double bestSeconds = 0;
        long peak = 0;
        for (int r = 0; r < rounds; ++r) {
            const std::string out = dir.file("doc.xtx"), timing = dir.file("timing");
            // The build time is the child's own measure (stderr), without setting the parameters.
            Measure m = measure({self, "--document", std::to_string(rows), text}, out, timing);
            if (m.status != 0) return 1;
            const double seconds = m.ownSeconds;
            if (r == 0 || seconds < bestSeconds) bestSeconds = seconds;
            if (m.peakKb > peak) peak = m.peakKb;
            if (r == 0 && !sh("xmllint --noout --nonet \"$1\"", {out})) return 1;
        }
        std::printf("%-8s %6d %10.3f %12.2f %10ld kB\n", "", rows, bestSeconds, bestSeconds * 1000 / rows, peak);
        std::fflush(stdout);
    }
    return 0;
}
