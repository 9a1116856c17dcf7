// Torvane started by a launcher where there is no display: one line says so and the launcher gets
// a result instead of a program that aborted.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Process.h"
#include "TempDir.h"
#include "platform/Json.h"

using platform::Value;
using A = Value::Array;

namespace {

TEST(NoDisplay, SaysSoAndWritesTheResult) {
    for (const char* request : {"[[\"AppProcessing\", \"30\"], [\"TransmissionType\", \"1\"]]", "[]"}) {
        SCOPED_TRACE(request);
        testsupport::TempDir home;
        auto r = testsupport::run({"python3", std::string(NORVO_PEERS_DIR) + "/torvane_launcher.py", "--program",
                                   TORVANE_PROGRAM, "--config-home", home.path().string(), "--timeout", "40",
                                   "--no-display", "--request", request});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto v = platform::json::parse(r.out);
        ASSERT_TRUE(v) << r.out;
        EXPECT_EQ((*v)["exit"], Value(1)) << r.err;
        const Value& pairs = (*v)["ReceiveData"];
        ASSERT_TRUE(pairs.isArray()) << r.out;
        ASSERT_GE(pairs.array().size(), 2u) << r.out;
        EXPECT_EQ(pairs.array()[0], Value(A{Value("ResultCode"), Value(-1)}));
        EXPECT_EQ(pairs.array()[1].array().at(0), Value("NoticeErrInfo"));
        EXPECT_NE(pairs.array()[1].array().at(1).stringValue().find("display"), std::string::npos);
        EXPECT_EQ((*v)["suite_keys"], Value(A{Value("ReceiveData")}));  // request keys gone
        EXPECT_FALSE(std::filesystem::exists(home.path() / "group.jp.norvo.torvane.plist.lock"));
        // One line on the error output, and no abort message from the toolkit.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("needs a display"), std::string::npos) << r.err;
    }
}

}  // namespace
