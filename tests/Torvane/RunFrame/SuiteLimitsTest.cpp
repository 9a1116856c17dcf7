// The shared suite at its bounds: every suite Torvane reads, it can answer; one beyond them is
// moved aside and answered as no request. And moving aside where the file system cannot rename
// without replacing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RunFrame.h"
#include "SuiteFiles.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "platform/PropertyList.h"

using platform::Value;
using torvane::UserDefaults;
using A = Value::Array;
using D = Value::Dictionary;
namespace fs = std::filesystem;

namespace {

using namespace suitefiles;

Value pair(const char* k, Value v) { return Value(A{Value(k), std::move(v)}); }

// `count` repetitions of the UTF-8 of `unit`.
std::string repeated(char16_t unit, std::size_t count) {
    std::string one;
    if (unit < 0x80) one = std::string(1, static_cast<char>(unit));
    else one = {static_cast<char>(0xE0 | unit >> 12), static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
                static_cast<char>(0x80 | (unit & 0x3F))};
    std::string out;
    out.reserve(one.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += one;
    return out;
}

// What the suite costs written back beyond its filler.
std::size_t baseSize(Value emptyFiller) { return platform::plist::xmlSize(suiteWith(std::move(emptyFiller))); }

struct Made {
    std::string file;          // the suite file's bytes
    std::optional<Value> filler;  // what a read gives under "Filler", when it can be answered
};

// A filler text of `size` bytes written back: `>` (four bytes each) and `a` to make up the rest.
Made xmlTextWrittenAs(std::size_t size) {
    const std::size_t room = size - baseSize(Value(""));
    const std::string text = std::string(room / 4, '>') + std::string(room % 4, 'a');
    return {xmlSuite("<string>" + text + "</string>"), Value(text)};
}

// A filler of three references to one UTF-16 text of あ (three bytes each in memory and written),
// and a text of `a` to make up the rest: `size` bytes written back.
Made sharedTextWrittenAs(std::size_t size) {
    A filler(3, Value(""));
    filler.push_back(Value(""));
    const std::size_t room = size - baseSize(Value(filler));
    const std::size_t units = room / 9;
    filler.assign(3, Value(repeated(u'あ', units)));
    filler.push_back(Value(std::string(room % 9, 'a')));
    return {binarySuite(u'あ', units, 3, room % 9), Value(std::move(filler))};
}

// A filler array of `true` making `count` values in all.
Made valuesInAll(std::size_t count) {
    const std::size_t n = count - platform::plist::valueCount(suiteWith(Value(A{})));
    std::string element = "<array>";
    for (std::size_t i = 0; i < n; ++i) element += "<true/>";
    return {xmlSuite(element + "</array>"), Value(A(n, Value(true)))};
}

std::vector<fs::path> asideFiles(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("s.plist.unreadable-", 0) == 0) found.push_back(e.path());
    }
    return found;
}

// The largest result: a signed document of 19 MiB as base64 text.
const Value& signedResult() {
    static const Value result(D{{"ResultCode", Value(0)}, {"SignedXml", Value(std::string((19 * kMiB + 2) / 3 * 4, 'Q'))}});
    return result;
}

// Starts and ends a run on the suite `made` as the program does, and checks the answer a
// launcher finds.
void answer(Made made, bool read) {
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "s.plist";
    ASSERT_EQ(made.filler.has_value(), read);
    testsupport::writeFile(path, made.file);
    const std::size_t fileSize = made.file.size();
    made.file = std::string();

    auto suite = UserDefaults::atPath(path);
    D request;
    EXPECT_EQ(torvane::readRequest(suite.objectForKey("SendData"), request), read);
    const Value result =
        read ? signedResult() : Value(D{{"ResultCode", Value(210001)}, {"NoticeErrInfo", Value("no request")}});
    const A pairs = torvane::receiveDataPairs(request, result.dictionary(), std::nullopt);
    ASSERT_TRUE(torvane::writeReceiveData(suite, pairs));

    // A launcher finds the answer in a suite within the file bounds.
    platform::Error error;
    auto written = platform::plist::readFile(path.string(), &error, UserDefaults::kMaxSuiteBytes,
                                             {UserDefaults::kMaxSuiteValues, UserDefaults::kMaxSuiteBytes});
    ASSERT_TRUE(written && written->isDictionary()) << error.detail["message"].stringValue();
    EXPECT_EQ((*written)["ReceiveData"], Value(pairs));
    EXPECT_FALSE(written->dictionary().count("SendData"));
    const auto aside = asideFiles(dir.path());
    if (read) {
        EXPECT_EQ(request.at("AppProcessing"), Value("10"));
        EXPECT_EQ((*written)["Filler"], *made.filler);
        EXPECT_TRUE(aside.empty());
    } else {
        EXPECT_EQ(written->dictionary().size(), 1u);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::file_size(aside[0]), fileSize);
    }
}

TEST(SuiteLimits, EverySuiteReadCanBeAnsweredAndOneBeyondIsMovedAsideAndAnswered) {
    const std::size_t bytes = UserDefaults::kMaxReadBytes, values = UserDefaults::kMaxReadValues;
    const struct {
        const char* name;
        std::function<Made()> make;
        bool read;
    } cases[] = {
        {"values at the bound", [&] { return valuesInAll(values); }, true},
        {"one value more", [&] { Made m = valuesInAll(values + 1); m.filler.reset(); return m; }, false},
        {"exactly 250,000 values", [&] { Made m = valuesInAll(250000); m.filler.reset(); return m; }, false},
        {"escapes written at the bound", [&] { return xmlTextWrittenAs(bytes); }, true},
        {"escapes one byte beyond", [&] { Made m = xmlTextWrittenAs(bytes + 1); m.filler.reset(); return m; }, false},
        {"33 MiB of > in an XML suite",
         [] { return Made{xmlSuite("<string>" + std::string(33 * kMiB, '>') + "</string>"), std::nullopt}; }, false},
        {"30 MiB of & in a binary suite", [] { return Made{binarySuite(u'&', 30 * kMiB, 1), std::nullopt}; }, false},
        {"a shared UTF-16 text written at the bound", [&] { return sharedTextWrittenAs(bytes); }, true},
        {"a shared UTF-16 text one byte beyond",
         [&] { Made m = sharedTextWrittenAs(bytes + 1); m.filler.reset(); return m; }, false},
        {"32 MiB of UTF-16 referenced three times",
         [] { return Made{binarySuite(u'あ', 16 * kMiB, 3), std::nullopt}; }, false},
        {"a file of the largest size read",
         [] {
             const std::string small = xmlSuite("<true/>");
             return Made{small + std::string(UserDefaults::kMaxSuiteBytes - small.size(), ' '), Value(true)};
         },
         true},
        {"a file one byte larger",
         [] {
             const std::string small = xmlSuite("<true/>");
             return Made{small + std::string(UserDefaults::kMaxSuiteBytes + 1 - small.size(), ' '), std::nullopt};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.make(), c.read);
    }
}

// Where renameat2 cannot keep from replacing (EINVAL on some network file systems), the suite is
// still moved aside, never over another file, and the answer written.
TEST(SuiteLimits, MovingAsideWithoutRenameNoReplace) {
    for (const int missing : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        const struct {
            const char* name;
            std::function<void(const fs::path&)> make;
            bool folder;
        } cases[] = {
            {"a broken list", [](const fs::path& p) { testsupport::writeFile(p, "<plist><dict>broken"); }, false},
            {"a folder", [](const fs::path& p) { fs::create_directory(p); testsupport::writeFile(p / "x", "k"); }, true},
            {"a link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", errno " << missing);
            testsupport::TempDir dir;
            const fs::path path = dir.path() / "s.plist";
            // Every name the move could take first is another file's: it goes to the next free one.
            const std::time_t now = std::time(nullptr);
            for (std::time_t t = now; t < now + 60; ++t) {
                testsupport::writeFile(path.string() + ".unreadable-" + std::to_string(t), "other");
            }
            c.make(path);
            auto suite = UserDefaults::atPath(path);
            int calls = 0;
            suite.setRenameNoReplace([&](const char*, const char*) {
                ++calls;
                errno = missing;
                return -1;
            });
            ASSERT_TRUE(suite.setObject("ReceiveData", Value(A{pair("ResultCode", Value(210001))})));
            EXPECT_GE(calls, 1);
            EXPECT_EQ(suite.objectForKey("ReceiveData"), Value(A{pair("ResultCode", Value(210001))}));
            std::vector<fs::path> moved;
            for (const fs::path& p : asideFiles(dir.path())) {
                if (fs::is_regular_file(fs::symlink_status(p)) && testsupport::readFile(p) == "other") continue;
                moved.push_back(p);
            }
            ASSERT_EQ(moved.size(), 1u);
            const std::string name = moved[0].filename().string();
            EXPECT_EQ(name.substr(name.size() - 2), "-1");
            if (c.folder) EXPECT_EQ(testsupport::readFile(moved[0] / "x"), "k");
            else if (fs::is_symlink(moved[0])) EXPECT_EQ(fs::read_symlink(moved[0]), "/dev/zero");
            else EXPECT_EQ(testsupport::readFile(moved[0]), "<plist><dict>broken");
            EXPECT_EQ(asideFiles(dir.path()).size(), 61u);
        }
    }
}

// Any other failure of the move leaves the suite where it is, and nothing is written.
TEST(SuiteLimits, AMoveThatFailsLeavesTheSuite) {
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "s.plist";
    testsupport::writeFile(path, "<plist><dict>broken");
    auto suite = UserDefaults::atPath(path);
    suite.setRenameNoReplace([](const char*, const char*) {
        errno = EACCES;
        return -1;
    });
    EXPECT_FALSE(suite.setObject("ReceiveData", Value(A{})));
    EXPECT_EQ(testsupport::readFile(path), "<plist><dict>broken");
    EXPECT_TRUE(asideFiles(dir.path()).empty());
}

}  // namespace
