// Two libraries built from the same utility sources in one process: separate state, separate
// log files, their own resources, and nothing exported but their entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "Process.h"
#include "TempDir.h"

namespace {

using testsupport::TempDir;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

testsupport::RunResult probe(const TempDir& home, std::vector<std::string> steps) {
    steps.insert(steps.begin(), TWO_LIBRARIES_PROBE);
    testsupport::RunOptions options;
    options.environment["HOME"] = home.path().string();
    options.environment["XDG_STATE_HOME"] = home.path().string();
    options.environment[std::string(HARLUNE_BUNDLE_ID) + ".DebugOutput"] = "1";
    options.unsetEnvironment = {"NORVO_RESOURCES_PROBEA", "NORVO_RESOURCES_PROBEB"};
    options.timeout = std::chrono::milliseconds(30000);
    auto r = testsupport::run(steps, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r;
}

TEST(TwoLibraries, KeepSeparateStateAndLogFiles) {
    TempDir home;
    auto r = probe(home, {"A:init", "A:state", "B:state", "unset", "B:init", "B:state", "A:log:from A", "B:log:from B"});
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    // A was switched on while the variable existed; B looked only after it was gone.
    EXPECT_EQ(out[0].rfind("on " + home.path().string() + "/norvo/_KVX_PROBEA_", 0), 0u) << out[0];
    EXPECT_EQ(out[1], "off ");
    EXPECT_EQ(out[2], "off ");
    std::string fileA = out[0].substr(3);
    EXPECT_NE(testsupport::readFile(fileA).find("Probe::log--\nfrom A\n"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / "norvo"),
                            std::filesystem::directory_iterator()),
              1);

    TempDir home2;
    r = probe(home2, {"A:init", "B:init", "A:state", "B:state", "A:log:from A", "B:log:from B"});
    out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    std::string a = out[0].substr(3), b = out[1].substr(3);
    EXPECT_NE(a.find("/_KVX_PROBEA_"), std::string::npos);
    EXPECT_NE(b.find("/_KVX_PROBEB_"), std::string::npos);
    std::string textA = testsupport::readFile(a), textB = testsupport::readFile(b);
    EXPECT_NE(textA.find("from A"), std::string::npos);
    EXPECT_EQ(textA.find("from B"), std::string::npos);
    EXPECT_NE(textB.find("from B"), std::string::npos);
    EXPECT_EQ(textB.find("from A"), std::string::npos);
}

TEST(TwoLibraries, EachFindsItsOwnResources) {
    TempDir home;
    auto out = lines(probe(home, {"A:read-resource:marker.txt", "B:read-resource:marker.txt", "A:resource:marker.txt"}).out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "resource of A");
    EXPECT_EQ(out[1], "resource of B");
    EXPECT_EQ(out[2], std::string(PROBE_A_DIR) + "/ProbeA.resources/marker.txt");
}

TEST(TwoLibraries, OnlyTheEntryPointsAreExported) {
    for (const auto& [library, entry] : {std::pair{std::string(PROBE_A), "ProbeA_call"}, {std::string(PROBE_B), "ProbeB_call"}}) {
        SCOPED_TRACE(library);
        auto r = testsupport::run({"nm", "-D", "--defined-only", "-C", library});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(entry), std::string::npos);
        for (const char* hidden : {"CLC", "platform::", "probe_a", "probe_b", "library_config"}) {
            EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden << "\n" << r.out;
        }

        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        EXPECT_NE(::dlsym(handle, entry), nullptr);
        EXPECT_EQ(::dlsym(handle, "_ZN7probe_a12CLCDebugDump11IsOutputLogEv"), nullptr);
        EXPECT_EQ(::dlsym(handle, "_ZN7probe_b12CLCDebugDump11IsOutputLogEv"), nullptr);
        EXPECT_EQ(::dlsym(handle, "_ZN8platform4text11isValidUtf8ESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
        ::dlclose(handle);
    }
}

}  // namespace
