#pragma once
// A group container in a temporary folder: XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_STATE_HOME and HOME point into it, and the main bundle is Harlune's.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "stavik/CLAppGroupsOperation.h"
#include "stavik/Configuration.h"

namespace stavik::test {

inline const std::string kGroupId = "org.norvo.webgroup";

class StavikTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char* d : {"run", "data", "home", "config"}) fs::create_directory(tmp_.path() / d);
        ::chmod(tmp_.file("run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", tmp_.file("run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", tmp_.file("data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", tmp_.file("config").c_str(), 1);
        ::setenv("HOME", tmp_.file("home").c_str(), 1);
        ::setenv("XDG_STATE_HOME", tmp_.file("state").c_str(), 1);
        ::setenv(platform::Bundle::environmentVariableFor("Harlune").c_str(),
                 NORVO_SOURCE_DIR "/Stavik/Resources/Harlune", 1);
        ::unsetenv(platform::Bundle::environmentVariableFor("Stavik").c_str());
        setMainBundleName("Harlune");
    }

    std::string container() const { return tmp_.file("run") + "/app/" + kGroupId; }
    std::string uidFolder(const std::string& uid) const { return container() + "/" + uid; }

    std::unique_ptr<CLAppGroupsOperation> open(const std::string& uid) {
        ErrorOut error;
        auto op = CLAppGroupsOperation::create(uid, &error);
        EXPECT_TRUE(op) << uid;
        EXPECT_FALSE(error);
        return op;
    }

    platform::Value::Dictionary storeOf(const std::string& uid) const {
        auto v = platform::plist::readFile(uidFolder(uid) + "/data.plist");
        if (!v || !v->isDictionary()) {
            ADD_FAILURE() << "no store for " << uid;
            return {};
        }
        return v->dictionary();
    }

    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    testsupport::TempDir tmp_;
};

inline void expectSharedFailure(const ErrorOut& error) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "HE00242E");
    EXPECT_EQ(error->code, -1);
    EXPECT_EQ(CLAppGroupsOperation::getErrorCode(*error), "HE00242E");
    EXPECT_EQ(CLAppGroupsOperation::getDetailErrorCode(*error), "00000-0000000-HE00242E");
}

}  // namespace stavik::test
