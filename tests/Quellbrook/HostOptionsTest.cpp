// quellbrook-host typed by a user: usage and version, printed at once, standard input unread.
#include <gtest/gtest.h>

#include <string>

#include "Process.h"

namespace {

using namespace std::chrono_literals;

struct Case {
    const char* argument;
    int exitCode;
    const char* out;  // expected at the start of standard output
    const char* err;  // expected at the start of standard error
};

TEST(HostOptions, AnswerWithoutReadingInput) {
    // A framed message on the input that the host would answer if it served it.
    const std::string message = R"({"name":"StartProcess","userInfo":{"uid":"u0"}})";
    std::string input(4, '\0');
    input[0] = static_cast<char>(message.size());
    input += message;
    const Case cases[] = {
        {"--help", 0, "usage: quellbrook-host chrome-extension://<id>/\n", ""},
        {"-h", 0, "usage: quellbrook-host chrome-extension://<id>/\n", ""},
        {"--version", 0, "quellbrook-host " NORVO_VERSION "\n", ""},
        {"--frobnicate", 2, "", "unknown option --frobnicate\nusage: quellbrook-host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        testsupport::RunOptions options;
        options.input = input;
        options.timeout = 20s;
        auto r = testsupport::run({QUELLBROOK_HOST, c.argument}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        if (c.exitCode == 0 && std::string(c.argument) == "--version") {
            EXPECT_EQ(r.out, c.out);
        }
    }
}

}  // namespace
