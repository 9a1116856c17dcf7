// The shared library shows only its front classes: none of its core, its utilities, its XML
// wrappers or the static libraries it holds are exported.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Process.h"

TEST(TabrixLibrary, ExportsOnlyFrontClasses) {
    auto r = testsupport::run({"nm", "-D", "--defined-only", "-C", TABRIX_LIBRARY});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"
        std::string name = line.size() > 19 ? line.substr(19) : line;
        if (name.rfind("_init", 0) == 0 || name.rfind("_fini", 0) == 0) continue;
        EXPECT_EQ(name.rfind("tabrix::CLI", 0), 0u) << name;
    }
    auto all = testsupport::run({"nm", "-C", TABRIX_LIBRARY});
    ASSERT_EQ(all.exitCode, 0);
    // The core is in the library, not left out.
    EXPECT_NE(all.out.find("tabrix::CLCHSCsvFile::ReadFile"), std::string::npos);
    EXPECT_NE(all.out.find("tabrix::CLCXDom::Parse"), std::string::npos);
}
