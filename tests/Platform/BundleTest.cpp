/*
 * Checks that platform::Bundle finds the resource folder "<name>.resources" beside the executable
 * and reads strings and property lists from it. The probe runs as a child process so its working
 * directory and environment can be set per test. A variable named by environmentVariableFor
 * redirects the probe to another folder. Resource lookups by name and type are tested in-process
 * on a temporary folder.
 */
#include <gtest/gtest.h>

#include "Process.h"
#include "TempDir.h"
#include "platform/Bundle.h"

namespace {

// A probe run from an unrelated empty working directory still finds its resources in
// "Probe.resources" beside its own executable.
TEST(Bundle, FoundBesideTheProgramFromAForeignWorkingDirectory) {
    testsupport::TempDir elsewhere;
    testsupport::RunOptions o;
    o.workingDirectory = elsewhere.path().string();
    // The variable is removed from the child's environment so that a value inherited from the test
    // run cannot point the probe elsewhere.
    o.unsetEnvironment = {platform::Bundle::environmentVariableFor("Probe")};
    auto r = testsupport::run({BUNDLE_PROBE, "I0035", "E9999", "NotText"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string dir = std::filesystem::path(BUNDLE_PROBE).parent_path().string() + "/Probe.resources";
    // The probe prints its resource folder first, then one line per key. I0035 comes back as its
    // localized text. E9999 and NotText have no entry and come back unchanged.
    EXPECT_EQ(r.out, dir + "\n要求がありません。\nE9999\nNotText\n");
}

TEST(Bundle, EnvironmentPointsTestsElsewhere) {
    testsupport::TempDir res;
    testsupport::writeFile(res.file("Localizable.strings"),
                           "<plist><dict><key>I0035</key><string>other</string></dict></plist>");
    testsupport::RunOptions o;
    // The folder holds only a minimal Localizable.strings plist. The probe is expected to print
    // that folder and the string it maps I0035 to.
    o.environment = {{platform::Bundle::environmentVariableFor("Probe"), res.path().string()}};
    auto r = testsupport::run({BUNDLE_PROBE, "I0035"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, res.path().string() + "\nother\n");
}

TEST(Bundle, ResourcesByNameAndType) {
    testsupport::TempDir res;
    testsupport::writeFile(res.file("url_honban.plist"), "<plist><array><string>https://a</string></array></plist>");
    testsupport::writeFile(res.file("broken.plist"), "<plist><array>");
    platform::Bundle b(res.path());
    auto list = b.propertyList("url_honban");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->array().at(0).string(), "https://a");
    // A plist that does not parse yields no list, just as a missing file does.
    EXPECT_FALSE(b.propertyList("broken"));
    EXPECT_FALSE(b.propertyList("absent"));
    // Names that step out with ".." get no path, whatever type is asked for.
    EXPECT_FALSE(b.pathForResource("../url_honban", "plist"));
    EXPECT_FALSE(b.pathForResource("..", ""));
    // A lookup in a table that does not exist falls back to the key itself, not to the default
    // value.
    EXPECT_EQ(b.localizedString("NoTable", "Missing"), "NoTable");
}

}  // namespace
