/*
 * Runs the launcher peer script under python3 with a throwaway config home and parses its standard
 * output as a JSON report. The report must show a zero exit, no "error" key, a fixed "suite_mode",
 * and no "screen-script" file left in the home.
 */
#include "LauncherPeer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"
#include "platform/Json.h"

namespace testpeer {

platform::Value runLauncher(const std::string& program, const std::vector<std::string>& arguments,
                            testsupport::RunOptions options, std::string* printed) {
    testsupport::TempDir home;
    std::vector<std::string> argv = {"python3", std::string(NORVO_PEERS_DIR) + "/torvane_launcher.py",
                                     "--program", program, "--config-home", home.path().string(), "--timeout", "40"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The harness waits 90 s, longer than any launcher --timeout used here, so the launcher's own
    // limit is the one that fires first.
    options.timeout = std::chrono::seconds(90);
    auto r = testsupport::run(argv, options);
    if (printed) *printed = r.out + r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto v = platform::json::parse(r.out);
    EXPECT_TRUE(v) << r.out << r.err;
    if (!v) return platform::Value();
    EXPECT_FALSE((*v).contains("error")) << (*v)["error"].stringValue() << "\n" << r.err;
    EXPECT_EQ((*v)["exit"], platform::Value(0)) << r.err;
    // 0600 is an octal literal in C++, so the report must hold the number 384.
    EXPECT_EQ((*v)["suite_mode"], platform::Value(0600));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "screen-script"));
    return *v;
}

}  // namespace testpeer
