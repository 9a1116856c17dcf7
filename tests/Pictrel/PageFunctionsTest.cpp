// The attachment functions from the page's side: the native-messaging host, Harlune and the
// library, driven over pipes by a browser stand-in.
#include <gtest/gtest.h>

#include "Process.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

class PictrelPageFunctions : public ::testing::TestWithParam<const char*> {};

TEST_P(PictrelPageFunctions, Scenario) {
    testsupport::TempDir tmp;
    testsupport::RunOptions options;
    options.timeout = 300s;
    auto r = testsupport::run({"python3", NORVO_PEERS_DIR "/tenpu_driver.py", QUELLBROOK_HOST, tmp.path().string(),
                               GetParam()},
                              options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Tenpu, PictrelPageFunctions, ::testing::Values("files_and_base64", "attachment_document"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
