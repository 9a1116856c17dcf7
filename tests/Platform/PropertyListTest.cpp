#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "Process.h"
#include "TempDir.h"
#include "platform/PropertyList.h"

using platform::Value;
namespace plist = platform::plist;

namespace {

const std::string kPeer = std::string(NORVO_PEERS_DIR) + "/plist_peer.py";

// The value plist_peer.py writes and checks.
Value sample() {
    return Value(Value::Dictionary{
        {"text", Value("申告 text ①～")},
        {"empty", Value("")},
        {"int", Value(42)},
        {"neg", Value(-7)},
        {"big", Value(std::int64_t{1} << 40)},
        {"real", Value(2.5)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"bytes", Value(platform::Bytes{0x00, 0x01, 0xfe, 0xff})},
        {"date", Value(platform::Date{1775035815.0})},  // 2026-04-01T09:30:15Z
        {"array", Value(Value::Array{Value("a"), Value(1), Value(Value::Array{Value(true)})})},
        {"dict", Value(Value::Dictionary{{"k", Value("v")}, {"nested", Value(Value::Dictionary{})}})},
    });
}

class PropertyListPeer : public ::testing::TestWithParam<const char*> {};

TEST_P(PropertyListPeer, ReadsWhatPlistlibWrites) {
    testsupport::TempDir dir;
    auto path = dir.file("in.plist");
    auto r = testsupport::run({"python3", kPeer, "write", GetParam(), path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    platform::Error error;
    auto v = plist::readFile(path, &error);
    ASSERT_TRUE(v) << error.domain;
    EXPECT_EQ(*v, sample());
}

TEST_P(PropertyListPeer, PlistlibReadsWhatWeWrite) {
    testsupport::TempDir dir;
    auto path = dir.file("out.plist");
    auto format = std::string(GetParam()) == "xml" ? plist::Format::Xml : plist::Format::Binary;
    ASSERT_TRUE(plist::writeFile(path, sample(), format));
    auto r = testsupport::run({"python3", kPeer, "check", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(plist::readFile(path), sample());
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListPeer, ::testing::Values("xml", "binary"));

TEST(PropertyList, XmlTextKeepsItsCarriageReturns) {
    testsupport::TempDir dir;
    auto path = dir.file("cr.plist");
    const Value value(Value::Dictionary{{"k\r", Value("QUJD\r\nREVG\r\n\rx")}});
    ASSERT_TRUE(plist::writeFile(path, value, plist::Format::Xml));
    EXPECT_EQ(plist::readFile(path), value);
    auto r = testsupport::run({"python3", "-c",
                               "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                               "sys.exit(0 if d == {'k\\r': 'QUJD\\r\\nREVG\\r\\n\\rx'} else 1)",
                               path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(PropertyList, TruncatedFilesAreErrors) {
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        auto data = plist::serialize(sample(), format);
        ASSERT_TRUE(data);
        // Every cut that loses part of the list fails; only trailing white space may go.
        std::size_t contentEnd = format == plist::Format::Xml ? data->rfind("</plist>") + 8 : data->size();
        for (std::size_t cut = 0; cut < contentEnd; ++cut) {
            EXPECT_FALSE(plist::parse(std::string_view(*data).substr(0, cut))) << "cut at " << cut;
        }
        std::size_t mid = data->size() / 2;
        platform::Error error;
        EXPECT_FALSE(plist::parse(std::string_view(*data).substr(0, mid), &error));
        EXPECT_EQ(error.domain, "PropertyList");
    }
}

TEST(PropertyList, MalformedFilesAreErrors) {
    const std::string cases[] = {
        "",
        "not a plist",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><key>a</key><integer>1</string></dict></plist>",
        "<plist><data>@@@</data></plist>",
        "bplist00",
        std::string("bplist00\xd1\x01\x02", 11),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        platform::Error error;
        EXPECT_FALSE(plist::parse(c, &error));
        EXPECT_EQ(error.domain, "PropertyList");
    }
    platform::Error error;
    EXPECT_FALSE(plist::readFile("/nonexistent/x.plist", &error));
    EXPECT_EQ(error.domain, "PropertyList");
}

TEST(PropertyList, RandomMutationsNeverCrash) {
    std::mt19937 rng(20261212);
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        auto data = *plist::serialize(sample(), format);
        for (int i = 0; i < 2000; ++i) {
            std::string m = data;
            int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) m[rng() % m.size()] = static_cast<char>(rng() & 0xff);
            (void)plist::parse(m);
        }
    }
}

TEST(PropertyList, WriteRefusesUnstorableValuesAndLeavesTheOldFile) {
    testsupport::TempDir dir;
    auto path = dir.file("store.plist");
    ASSERT_TRUE(plist::writeFile(path, sample()));
    auto before = testsupport::readFile(path);
    platform::Error error;
    EXPECT_FALSE(plist::writeFile(path, Value(Value::Dictionary{{"x", Value()}}), plist::Format::Xml, &error));
    EXPECT_FALSE(plist::writeFile(path, Value(std::string("\xff")), plist::Format::Xml, &error));
    EXPECT_EQ(testsupport::readFile(path), before);
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind
}

}  // namespace
