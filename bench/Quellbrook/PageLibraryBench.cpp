// page_library_bench clear <rounds>              times HSCsvClear with nothing loaded
// page_library_bench decode <base64 file> <folder> times one base64 decode into <folder>
// Prints one time in milliseconds per line: the library's own share of a page function.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "CLICsvConvXtxHs.h"
#include "CLITenpuImageControl.h"

namespace {

// Returns the time elapsed since `start` in milliseconds, as a fraction, so that short calls still
// show a value.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Each round builds a fresh converter, so its construction is timed along with HSCsvClear; the
// first failing round returns 1, leaving the times already printed on stdout.
int clear(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto r = tabrix::CLICsvConvXtxHs().HSCsvClear("x");
        double ms = since(start);
        if (!r) return 1;
        std::printf("%.3f\n", ms);
    }
    return 0;
}

int decode(const char* textPath, const char* folder) {
    std::ifstream in(textPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The clock starts after the file is read but before the control is built, so the time covers
    // setup, every parameter and the decode.
    auto start = std::chrono::steady_clock::now();
    pictrel::CLITenpuImageControl control;
    // Each pair holds its own std::string, so the whole base64 text is copied here, inside the
    // timed span.
    const std::pair<const char*, std::string> params[] = {
        {"Base64EncodeString", text}, {"OutputBaseFolderPath", folder}, {"OutputFolderPath", "out"},
        {"OutputFileName", "bench.pdf"}, {"NumberOfDigits", ""},         {"NumberOfTrials", ""}};
    // Every step must answer "S_OK"; any other answer returns 1 before the decode runs.
    if (control.initializeInput() != "S_OK") return 1;
    for (const auto& [name, value] : params) {
        if (control.setInputParameter(name, value.c_str(), "string") != "S_OK") return 1;
    }
    if (control.setInputParameter("OverwriteFileFlag", "TRUE", "boolean") != "S_OK") return 1;
    auto r = control.doBase64Decode();
    double ms = since(start);
    if (!r || r->OutputFilePath().empty()) return 1;
    std::printf("%.3f\n", ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "clear" && argc == 3) return clear(std::atoi(argv[2]));
    if (what == "decode" && argc == 4) return decode(argv[2], argv[3]);
    std::fprintf(stderr, "usage: page_library_bench clear <rounds> | decode <base64 file> <folder>\n");
    // Any other argument count or command ends here with 64, apart from the 1 that failed runs
    // return.
    return 64;
}
