#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harlune/LaunchUrl.h"

namespace harlune {
namespace {

struct UrlCase {
    std::string text;
    bool valid;
    std::string host;
    std::string query;
};

TEST(LaunchUrl, ReadsHostAndQueryAsWritten) {
    const UrlCase cases[] = {
        {"Harlune://StartProcess?uid=u1", true, "StartProcess", "uid=u1"},
        {"Harlune://HSCsvCheck?uid=a", true, "HSCsvCheck", "uid=a"},
        {"harlune://hscsvcheck?uid=a", true, "hscsvcheck", "uid=a"},
        {"HARLUNE://EndProcess", true, "EndProcess", ""},
        {"Harlune://EndProcess?", true, "EndProcess", ""},
        {"Harlune://SignRelease/path?uid=x#frag", true, "SignRelease", "uid=x"},
        {"Harlune://FileDialog#?uid=x", true, "FileDialog", ""},
        {"Harlune://?uid=x", true, "", "uid=x"},
        {"Harlune://A?uid=%41", true, "A", "uid=%41"},
        {"", false, "", ""},
        {"Harlune:", false, "", ""},
        {"Harlune:/StartProcess?uid=a", false, "", ""},
        {"Other://StartProcess?uid=a", false, "", ""},
        {"Harlunex://StartProcess?uid=a", false, "", ""},
        {"://StartProcess?uid=a", false, "", ""},
        {"Harlune://Start Process?uid=a", false, "", ""},
        {"Harlune://StartProcess?uid=a\n", false, "", ""},
        {std::string("Harlune://StartProcess?uid=a\0b", 31), false, "", ""},
        {"Harlune://StartProcess?uid=\xE3\x81\x82", false, "", ""},
        {"Harlune://StartProcess?uid=" + std::string(5000, 'a'), false, "", ""},
    };
    for (const auto& c : cases) {
        auto url = parseLaunchUrl(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->query, c.query) << c.text;
    }
}

TEST(LaunchUrl, UidOnlyFromExactlyOneUidPair) {
    const std::pair<std::string, std::string> cases[] = {
        {"uid=a", "a"}, {"x=a", ""}, {"uid=a=b", ""}, {"", ""}, {"uid", ""},
        {"uid=", ""},   {"UID=a", ""}, {"=a", ""},   {"uid=a&x=b", ""}, {"uid=a&x", "a&x"},
    };
    for (const auto& [query, uid] : cases) EXPECT_EQ(uidOfQuery(query), uid) << query;
}

// The host's parameters follow the uid; the uid part keeps its own rule.
TEST(LaunchUrl, RequestIdFollowsTheUid) {
    struct Case {
        std::string query;
        std::string uid;
        std::optional<std::string> requestId;
        bool valid;
    } cases[] = {
        {"uid=a", "a", std::nullopt, true},
        {"uid=a&requestId=0f3c", "a", "0f3c", true},
        {"uid=a&other=1&requestId=r-1", "a", "r-1", true},
        {"uid=a&requestId=", "a", std::nullopt, false},
        {"uid=a&requestId=r1&requestId=r2", "a", "r2", false},
        {"uid=a&requestId", "a", std::nullopt, false},
        {"uid=a&", "a", std::nullopt, false},
        {"requestId=r1&uid=a", "", std::nullopt, true},
        {"uid=a=b&requestId=r1", "", "r1", true},
        {"", "", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto q = parseLaunchQuery(c.query);
        EXPECT_EQ(q.uid, c.uid) << c.query;
        EXPECT_EQ(q.valid, c.valid) << c.query;
        if (c.valid) {
            EXPECT_EQ(q.requestId, c.requestId) << c.query;
        }
    }
}

// Every prefix of a URL is read without reading past its end.
TEST(LaunchUrl, EveryPrefixIsSafe) {
    const std::string full = "Harlune://TenpuCreateTenpuImageXTX/x?uid=abc-_9&requestId=f0&x#end";
    for (std::size_t n = 0; n <= full.size(); ++n) {
        std::string prefix = full.substr(0, n);
        auto url = parseLaunchUrl(prefix);
        if (url) parseLaunchQuery(url->query);
    }
    SUCCEED();
}

}  // namespace
}  // namespace harlune
