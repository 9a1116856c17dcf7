#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "TempDir.h"
#include "platform/Log.h"

namespace {

namespace fs = std::filesystem;

const std::regex kTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})");

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// stderr sent to a file for the life of the object, then given back.
class Redirected {
public:
    explicit Redirected(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
        ok_ = platform::log::redirectToFile(path);
    }
    ~Redirected() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    bool ok() const { return ok_; }

private:
    int saved_;
    bool ok_ = false;
};

// A size limit for the life of the object.
struct FileLimit {
    explicit FileLimit(std::size_t bytes) { platform::log::setFileLimit(bytes); }
    ~FileLimit() { platform::log::setFileLimit(platform::log::kDefaultFileLimit); }
};

TEST(Log, EveryLineBeginsWithTheTimeAndTheSource) {
    testsupport::TempDir dir;
    std::string path = dir.file("debug.log");
    testsupport::writeFile(path, "earlier\n");
    ::chmod(path.c_str(), 0644);
    int line = 0;
    {
        Redirected r(path);
        ASSERT_TRUE(r.ok());
        line = __LINE__ + 1;
        NORVO_LOGF("value %d", 7);
        NORVO_LOG("first\nsecond\n");
        NORVO_LOG("");
    }
    EXPECT_EQ(modeOf(path), 0600u);
    auto lines = linesOf(testsupport::readFile(path));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "earlier");
    const std::vector<std::string> texts = {"LogTest.cpp[" + std::to_string(line) + "] value 7",
                                            "LogTest.cpp[" + std::to_string(line + 1) + "] first",
                                            "LogTest.cpp[" + std::to_string(line + 1) + "] second",
                                            "LogTest.cpp[" + std::to_string(line + 2) + "] "};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& got = lines[i + 1];
        std::smatch m;
        ASSERT_TRUE(std::regex_search(got, m, kTime) && m.position(0) == 0) << got;
        EXPECT_EQ(got.substr(m.length(0) + 1), texts[i]);
    }
}

TEST(Log, RedirectRefusesALinkAndKeepsStderr) {
    testsupport::TempDir dir;
    std::string target = dir.file("target");
    testsupport::writeFile(target, "");
    std::string link = dir.file("link.log");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(platform::log::redirectToFile(link));
    EXPECT_FALSE(platform::log::redirectToFile(dir.file("missing-folder/x.log")));
    EXPECT_FALSE(platform::log::appendToFile(link, "x\n"));
    EXPECT_EQ(testsupport::readFile(target), "");
}

// A file that would pass the limit moves to "<name>.1" and a new one begins; neither file passes
// the limit, and no line is lost but those of the file moved aside before.
TEST(Log, FilesAreBounded) {
    constexpr std::size_t kLimit = 2000;
    struct Case {
        const char* name;
        bool redirected;
    };
    for (const Case& c : {Case{"stderr", true}, Case{"library log", false}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::string path = dir.file("bounded.log");
        std::optional<Redirected> r;
        if (c.redirected) {
            r.emplace(path);
            ASSERT_TRUE(r->ok());
        }
        FileLimit limit(kLimit);
        const std::string text(100, 'x');
        int written = 0;
        for (; written < 60; ++written) {
            if (c.redirected) {
                NORVO_LOGF("%03d %s", written, text.c_str());
            } else {
                ASSERT_TRUE(platform::log::appendToFile(path, std::to_string(1000 + written) + " " + text + "\n"));
            }
        }
        ASSERT_TRUE(fs::exists(path + ".1"));
        EXPECT_FALSE(fs::exists(path + ".2"));
        EXPECT_LE(fs::file_size(path), kLimit);
        EXPECT_LE(fs::file_size(path + ".1"), kLimit);
        EXPECT_EQ(modeOf(path), 0600u);
        // The newest lines are in the file, the ones before them in "<name>.1", in order.
        auto lines = linesOf(testsupport::readFile(path + ".1"));
        auto current = linesOf(testsupport::readFile(path));
        lines.insert(lines.end(), current.begin(), current.end());
        ASSERT_FALSE(lines.empty());
        int first = 60 - static_cast<int>(lines.size());
        EXPECT_GT(first, 0);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            char number[8];
            std::snprintf(number, sizeof number, c.redirected ? "%03d " : "%d ",
                          first + static_cast<int>(i) + (c.redirected ? 0 : 1000));
            EXPECT_NE(lines[i].find(number), std::string::npos) << lines[i];
        }
    }
}

TEST(Log, ALongRecordIsCutToAQuarterOfTheLimit) {
    testsupport::TempDir dir;
    std::string path = dir.file("long.log");
    Redirected r(path);
    ASSERT_TRUE(r.ok());
    FileLimit limit(4000);
    // Two-byte characters: the cut falls before a character, never inside one.
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "é";
    NORVO_LOG("a" + text);
    std::string data = testsupport::readFile(path);
    EXPECT_LE(data.size(), 1000u + 80u);
    EXPECT_NE(data.find("] aéé"), std::string::npos);
    EXPECT_EQ(data.back(), '\n');
    EXPECT_EQ(data.find("\xC3\n"), std::string::npos);
}

class StateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    testsupport::TempDir dir;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(StateFolder, MadeWithMode0700UnderXdgStateHomeOrTheHomeFolder) {
    enum class State { Absolute, Unset, Relative };
    struct Case {
        State state;
        const char* expected;
    };
    const Case cases[] = {
        {State::Absolute, "state/deeper/norvo"},
        {State::Unset, "home/.local/state/norvo"},
        {State::Relative, "home/.local/state/norvo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        testsupport::TempDir root;
        ::setenv("HOME", root.file("home").c_str(), 1);
        switch (c.state) {
        case State::Absolute: ::setenv("XDG_STATE_HOME", root.file("state/deeper").c_str(), 1); break;
        case State::Unset: ::unsetenv("XDG_STATE_HOME"); break;
        case State::Relative: ::setenv("XDG_STATE_HOME", "state/deeper", 1); break;
        }
        auto folder = platform::log::stateFolder();
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, root.file(c.expected));
        // The folder and each parent made for it have mode 0700.
        for (fs::path p = *folder; p != root.path(); p = p.parent_path()) EXPECT_EQ(modeOf(p), 0700u) << p;
    }
}

TEST_F(StateFolder, AnExistingFolderIsNarrowedAndALinkRefused) {
    ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    fs::create_directory(dir.path() / "norvo");
    ::chmod((dir.path() / "norvo").c_str(), 0755);
    ASSERT_TRUE(platform::log::stateFolder());
    EXPECT_EQ(modeOf(dir.path() / "norvo"), 0700u);

    testsupport::TempDir other;
    ::setenv("XDG_STATE_HOME", other.path().c_str(), 1);
    fs::create_directory_symlink(dir.path() / "norvo", other.path() / "norvo");
    std::string reason;
    EXPECT_FALSE(platform::log::stateFolder(&reason));
    EXPECT_NE(reason.find("not a folder of this user"), std::string::npos) << reason;
}

}  // namespace
