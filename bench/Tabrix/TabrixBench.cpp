// tabrix_bench [rounds]
// Checks a 6,900-record CP932 file of data-id code 309 and a second report (code 375) to merge,
// then converts both into one document whose size lands just under the 19 MiB cap (the IT section
// carries the padding) and checks it against the schema, as "HSCsvCheck" and "HSCsvConv" do.
// Beside it, on the same data: `iconv -f CP932 -t UTF-8` of the CSV files followed by `xmllint
// --noout --schema` of the document. Each side runs in a child process; the best wall time, the
// time ratio, each side's peak resident memory and its ratio are reported. Then rule checking of
// 690 and 6,900 records: the time per record shows that it grows linearly.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CLICsvConvXtxHs.h"
#include "TempDir.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using tabrix::CLICsvConvXtxHs;

namespace {

constexpr std::size_t kCap = 19922944;
const char kCommon[] = "1234567890123";

struct Measure {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

Measure measure(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Measure m;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0) return m;
    if (pid == 0) {
        int o = ::open("/dev/null", O_WRONLY);
        if (o < 0 || ::dup2(o, 1) < 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

std::string record(const std::string& code, int n) {
    std::map<int, std::string> v = {{1, code}, {2, "東京都千代田区"}, {4, "ノルボ&商会"}, {10, "1"}, {11, "10"},
                                    {12, kCommon}};
    int columns = 36;
    if (code == "309") {
        v.insert({{13, "大阪市"}, {14, "山田 太郎" + std::to_string(n)}, {17, "1"}, {18, "001500000"}, {19, "123456"},
                  {20, "4"}, {21, "31"}, {22, "4"}, {23, "30"}});
    } else {
        columns = 41;
        v.insert({{13, "札幌市"}, {14, "鈴木 一郎" + std::to_string(n)}, {17, "2"}, {18, "300000"}, {19, "30630"},
                  {41, kCommon}});
    }
    std::string text;
    for (int c = 1; c <= columns; ++c) {
        if (c > 1) text += ",";
        if (auto it = v.find(c); it != v.end()) text += it->second;
    }
    return text + "\r\n";
}

void writeCsv(const fs::path& path, const std::string& code, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += record(code, i);
    testsupport::writeFile(path, platform::text::encodeCp932(text).value());
}

// The IT section with `pad` more bytes: elements of 1,000 bytes, the rest as text.
std::string itSection(std::size_t pad) {
    std::string padding;
    for (; pad >= 1000; pad -= 1000) padding += "<P>" + std::string(993, 'a') + "</P>";
    return "<IT VR=\"1.0\" id=\"IT\"><ZEIMUSHO ID=\"ZEIMUSHO\">麹町</ZEIMUSHO><NOZEISHA_NM ID=\"NOZEISHA_NM\">" +
           std::string(pad, 'a') + "</NOZEISHA_NM>" + padding + "</IT>";
}

// Child: check both files and convert; the document to `out`. 0 when both steps succeed.
int childOurs(const char* big, const char* small, const char* itFile, const char* out) {
    CLICsvConvXtxHs front;
    auto a = front.HSCsvCheck(big, 1, "1", "10", 0, "309", kCommon, "0");
    if (a->Result == "E_FAIL") {
        std::fprintf(stderr, "check: %s\n", a->DetailErrorInfo.c_str());
        return 1;
    }
    auto b = front.HSCsvCheck(small, 2, "1", "10", 0, "375", kCommon, "0");
    if (b->Result == "E_FAIL") return 1;
    // The IT section as the page hands it over: read in one piece.
    const std::size_t size = fs::file_size(itFile);
    std::unique_ptr<char[]> it(new char[size + 1]);
    std::FILE* in = std::fopen(itFile, "rb");
    const bool read = in && std::fread(it.get(), 1, size, in) == size;
    if (in) std::fclose(in);
    if (!read) return 3;
    it[size] = '\0';
    auto x = front.HSCsvConvXtx(it.get(), "ノルボ&商会", "<AAA00010>1</AAA00010>", "", "bench", "0");
    if (x->Result != "S_OK") {
        std::fprintf(stderr, "convert: %s\n", x->DetailErrorInfo.c_str());
        return 2;
    }
    if (*out) testsupport::writeFile(out, x->XtxData);
    return 0;
}

double checkSeconds(const fs::path& csv) {
    CLICsvConvXtxHs front;
    auto start = std::chrono::steady_clock::now();
    auto r = front.HSCsvCheck(csv.c_str(), 9, "1", "10", 0, "309", kCommon, "0");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r->Result == "E_FAIL") std::exit(4);
    front.HSCsvClear("309");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("NORVO_RESOURCES_TABRIX", TABRIX_RESOURCES, 0);
    if (argc == 6 && std::string(argv[1]) == "--child") return childOurs(argv[2], argv[3], argv[4], argv[5]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    testsupport::TempDir dir;
    const fs::path big = dir.path() / "big.csv", small = dir.path() / "small.csv", it = dir.path() / "it.xml",
                   xtx = dir.path() / "out.xtx";
    writeCsv(big, "309", 6900);
    writeCsv(small, "375", 50);

    // Calibrate the IT padding so that the document lands just under the cap.
    testsupport::writeFile(it, itSection(1000));
    if (measure({argv[0], "--child", big, small, it, xtx}).status != 0) return 1;
    const std::size_t base = fs::file_size(xtx);
    testsupport::writeFile(it, itSection(1000 + kCap - base - 64));
    if (measure({argv[0], "--child", big, small, it, xtx}).status != 0) return 1;
    std::printf("document: %zu bytes (cap %zu)\n", static_cast<std::size_t>(fs::file_size(xtx)), kCap);

    const std::string schema = std::string(TABRIX_RESOURCES) + "/PHS0051-180.xsd";
    const std::string reference = "iconv -f CP932 -t UTF-8 \"$1\" >/dev/null && iconv -f CP932 -t UTF-8 \"$2\" "
                                  ">/dev/null && xmllint --noout --nonet --schema \"$3\" \"$4\"";
    Measure ours{1e9, 0, 0}, ref{1e9, 0, 0};
    for (int i = 0; i < rounds; ++i) {
        Measure o = measure({argv[0], "--child", big, small, it, ""});
        Measure r = measure({"sh", "-c", reference, "sh", big, small, schema, xtx});
        if (o.status != 0 || r.status != 0) {
            std::fprintf(stderr, "a side failed (%d, %d)\n", o.status, r.status);
            return 1;
        }
        if (o.seconds < ours.seconds) ours.seconds = o.seconds;
        if (r.seconds < ref.seconds) ref.seconds = r.seconds;
        ours.peakKb = std::max(ours.peakKb, o.peakKb);
        ref.peakKb = std::max(ref.peakKb, r.peakKb);
    }
    std::printf("check+convert  ours %.3f s %ld KiB | iconv+xmllint %.3f s %ld KiB | time x%.2f memory x%.2f\n",
                ours.seconds, ours.peakKb, ref.seconds, ref.peakKb, ours.seconds / ref.seconds,
                static_cast<double>(ours.peakKb) / static_cast<double>(ref.peakKb));

    // Rule checking grows linearly: time per record at 690 and 6,900 records.
    const fs::path tenth = dir.path() / "tenth.csv";
    writeCsv(tenth, "309", 690);
    double t690 = 1e9, t6900 = 1e9;
    for (int i = 0; i < rounds; ++i) {
        t690 = std::min(t690, checkSeconds(tenth));
        t6900 = std::min(t6900, checkSeconds(big));
    }
    std::printf("rule checking  690: %.1f us/record | 6900: %.1f us/record | ratio %.2f\n", t690 / 690 * 1e6,
                t6900 / 6900 * 1e6, (t6900 / 6900) / (t690 / 690));
    return 0;
}
