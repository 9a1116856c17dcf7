// The manifest the install writes (from a template, for the install's prefix) is the one the host
// writes for itself with --install-manifest.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "quellbrook/HostManifest.h"

namespace {

std::string replaced(std::string text, const std::string& name, const std::string& value) {
    const std::string key = "@" + name + "@";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

TEST(HostManifestTemplate, MatchesTheHostsOwnManifest) {
    std::ifstream in(NORVO_SOURCE_DIR "/Quellbrook/host/org.norvo.quellbrook.json.in");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* path : {"/usr/lib/norvo/quellbrook-host", "/opt/a folder/lib/norvo/quellbrook-host"}) {
        SCOPED_TRACE(path);
        std::string installed = replaced(text.str(), "QUELLBROOK_EXTENSION_ID", QUELLBROOK_EXTENSION_ID);
        installed = replaced(installed, "QUELLBROOK_HOST_PATH", path);
        EXPECT_EQ(installed, quellbrook::hostManifestText(path, QUELLBROOK_EXTENSION_ID));
    }
}

}  // namespace
