#pragma once
// Definition documents and CSV files for the rule, node and definition tests: a resource folder
// of its own per test (the test's definition document beside the shipped tax-office list).

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "CLCHSCsvFile.h"
#include "TempDir.h"

namespace tabrix_test {

class Resources {
public:
    // `define`: the definition document's text; empty: the shipped one.
    explicit Resources(const std::string& define = {}) {
        namespace fs = std::filesystem;
        const fs::path shipped = fs::path(NORVO_FIXTURES_DIR) / ".." / ".." / "Tabrix" / "Resources";
        fs::copy_file(shipped / "TaxOffices.xml", dir_.path() / "TaxOffices.xml");
        if (define.empty()) {
            fs::copy_file(shipped / "CLHSCsvDefine.xml", dir_.path() / "CLHSCsvDefine.xml");
        } else {
            testsupport::writeFile(dir_.path() / "CLHSCsvDefine.xml", define);
        }
        ::setenv("NORVO_RESOURCES_TABRIX", dir_.path().c_str(), 1);
    }
    ~Resources() { ::unsetenv("NORVO_RESOURCES_TABRIX"); }

    // Reads CSV text (UTF-8 here, written as CP932) into `file` with kind "1" and year "10".
    long load(tabrix::CLCHSCsvFile& file, const std::string& text, const std::string& code,
              const std::string& common = {}) {
        auto bytes = platform_cp932(text);
        testsupport::writeFile(dir_.path() / "in.csv", bytes);
        return file.ReadFile((dir_.path() / "in.csv").c_str(), "1", "10", 0, code.c_str(), common.c_str(), "0");
    }

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    static std::string platform_cp932(const std::string& text);
    testsupport::TempDir dir_;
};

// One record of `columns` columns: the code in column 1, kind "1" in 10, year "10" in 11, the
// given 1-based columns, the rest empty.
inline std::string record(const std::string& code, int columns, const std::map<int, std::string>& values = {}) {
    std::string text;
    for (int c = 1; c <= columns; ++c) {
        if (c > 1) text += ",";
        auto it = values.find(c);
        if (it != values.end()) text += it->second;
        else if (c == 1) text += code;
        else if (c == 10) text += "1";
        else if (c == 11) text += "10";
    }
    return text + "\r\n";
}

}  // namespace tabrix_test

#include "platform/Text.h"

inline std::string tabrix_test::Resources::platform_cp932(const std::string& text) {
    return platform::text::encodeCp932(text).value();
}
