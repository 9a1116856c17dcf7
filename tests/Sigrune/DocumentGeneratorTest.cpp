// The differential's generator alone: the documents of the seed CI runs reach every production
// docs/developing.md lists, and the generator records none that it does not list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DocumentGenerator.h"

namespace {

// The names in backquotes in the first cell of each table row of docs/developing.md's section
// "Productions the generator reaches".
std::set<std::string> listedProductions() {
    std::ifstream in(std::string(NORVO_SOURCE_DIR) + "/docs/developing.md");
    std::set<std::string> listed;
    bool inSection = false;
    static const std::regex name("`([^`]+)`");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) inSection = line.find("Productions the generator reaches") != std::string::npos;
        if (!inSection || line.rfind("| ", 0) != 0) continue;
        const std::string cell = line.substr(2, line.find(" |", 1) - 2);
        for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) listed.insert((*it)[1]);
    }
    return listed;
}

TEST(DocumentGenerator, CiSeedReachesEveryListedProduction) {
    const std::set<std::string> listed = listedProductions();
    ASSERT_FALSE(listed.empty()) << "docs/developing.md lists no productions";
    const std::vector<std::string> encodings = sigrune_test::signedEncodings();
    ASSERT_FALSE(encodings.empty());
    std::map<std::string, std::size_t> reached;
    for (std::uint64_t number = 0; number < sigrune_test::kCiCount; ++number) {
        const sigrune_test::GeneratedDocument doc = sigrune_test::generateDocument(
            sigrune_test::documentSeed(sigrune_test::kCiSeed, number), encodings, sigrune_test::kLimitPercent);
        for (const std::string& p : doc.productions) ++reached[p];
    }
    std::string missing, unlisted;
    for (const std::string& l : listed) {
        if (!reached.count(l)) missing += " " + l;
    }
    for (const auto& [p, count] : reached) {
        if (!listed.count(p)) unlisted += " " + p;
    }
    EXPECT_EQ(missing, "") << "listed productions that no document of the CI seed reaches";
    EXPECT_EQ(unlisted, "") << "productions the generator records that docs/developing.md does not list";

    // The rarest, to show how near each is to being left out.
    std::vector<std::pair<std::size_t, std::string>> rarest;
    for (const auto& [p, count] : reached) rarest.emplace_back(count, p);
    std::sort(rarest.begin(), rarest.end());
    std::printf("%zu productions listed, %zu reached; the rarest:", listed.size(), reached.size());
    for (std::size_t i = 0; i < rarest.size() && i < 12; ++i) std::printf(" %s %zu", rarest[i].second.c_str(), rarest[i].first);
    std::printf("\n");
}

}  // namespace
