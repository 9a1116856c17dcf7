#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "platform/Settings.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;

std::string plistOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The shape of the shipped settings files: a note before the document type.
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a note -->\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>";
    for (const auto& [k, v] : entries) s += "<key>" + k + "</key><string>" + v + "</string>";
    return s + "</dict></plist>\n";
}

// A bundle, a system folder and a user folder side by side.
struct Layers {
    testsupport::TempDir dir;
    fs::path bundle = dir.path() / "Probe.resources";
    fs::path system = dir.path() / "etc";
    fs::path user = dir.path() / "config";
    Layers() {
        for (const auto& p : {bundle, system, user}) fs::create_directory(p);
    }
    platform::Settings settings() const { return platform::Settings(platform::Bundle(bundle), system, user); }
    void write(const fs::path& folder, const std::string& name, const std::string& text, mode_t mode = 0644) const {
        testsupport::writeFile(folder / name, text);
        ::chmod((folder / name).c_str(), mode);
    }
};

std::map<std::string, std::string> textsOf(const std::optional<Value>& v) {
    std::map<std::string, std::string> out;
    if (!v || !v->isDictionary()) return out;
    for (const auto& [k, value] : v->dictionary()) out[k] = value.isString() ? value.string() : "?";
    return out;
}

// Entries replace the bundle's key by key: the user's over the system's over the bundle's.
TEST(Settings, PropertyListsMergeKeyByKey) {
    struct Case {
        const char* name;
        const char* system;  // nullptr: no file
        const char* user;
        std::map<std::string, std::string> expected;
    };
    const std::string bundle = plistOf({{"0", "b0"}, {"1", "b1"}, {"2", "b2"}});
    const Case cases[] = {
        {"defaults only", nullptr, nullptr, {{"0", "b0"}, {"1", "b1"}, {"2", "b2"}}},
        {"system", "s", nullptr, {{"0", "b0"}, {"1", "s1"}, {"2", "s2"}}},
        {"user", nullptr, "u", {{"0", "b0"}, {"1", "b1"}, {"2", "u2"}}},
        {"both", "s", "u", {{"0", "b0"}, {"1", "s1"}, {"2", "u2"}}},
        {"broken system file", "broken", "u", {{"0", "b0"}, {"1", "b1"}, {"2", "u2"}}},
        {"broken user file", "s", "broken", {{"0", "b0"}, {"1", "s1"}, {"2", "s2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layers l;
        l.write(l.bundle, "url_honban.plist", bundle);
        auto layer = [](const char* which, std::vector<std::pair<std::string, std::string>> entries) {
            if (std::string(which) == "broken") return std::string("<plist><dict><key>1</key>");
            for (auto& e : entries) e.second = which + e.first;
            return plistOf(entries);
        };
        if (c.system) l.write(l.system, "url_honban.plist", layer(c.system, {{"1", ""}, {"2", ""}}));
        if (c.user) l.write(l.user, "url_honban.plist", layer(c.user, {{"2", ""}, {"3", ""}}));
        auto expected = c.expected;
        if (c.user && std::string(c.user) != "broken") expected["3"] = "u3";
        EXPECT_EQ(textsOf(l.settings().propertyList("url_honban")), expected);
    }
}

TEST(Settings, AListOnlyInASettingsFolderAndNamesThatAreNotPlain) {
    Layers l;
    l.write(l.system, "PKCS11Modules.plist", plistOf({{"JPKIPKCS11Sign", "/opt/card/sign.so"}}));
    EXPECT_EQ(textsOf(l.settings().propertyList("PKCS11Modules")),
              (std::map<std::string, std::string>{{"JPKIPKCS11Sign", "/opt/card/sign.so"}}));
    EXPECT_FALSE(l.settings().propertyList("absent"));
    l.write(l.dir.path(), "outside.plist", plistOf({{"k", "v"}}));
    for (const char* name : {"../outside", "", ".."}) EXPECT_FALSE(l.settings().propertyList(name)) << name;
    // Without settings folders the bundle alone answers.
    l.write(l.bundle, "PKCS11Modules.plist", plistOf({{"JPKIPKCS11Sign", "sign.so"}}));
    platform::Settings bare(platform::Bundle(l.bundle), std::nullopt, std::nullopt);
    EXPECT_EQ(textsOf(bare.propertyList("PKCS11Modules")),
              (std::map<std::string, std::string>{{"JPKIPKCS11Sign", "sign.so"}}));
}

TEST(Settings, AFileComesFromTheFirstFolderThatHoldsIt) {
    Layers l;
    const std::string name = "Encrypt_JKY6000033.bin";
    EXPECT_FALSE(l.settings().pathForFile(name));
    l.write(l.bundle, name, "bundle");
    EXPECT_EQ(l.settings().pathForFile(name), l.bundle / name);
    l.write(l.system, name, "system");
    EXPECT_EQ(l.settings().pathForFile(name), l.system / name);
    l.write(l.user, name, "user");
    EXPECT_EQ(l.settings().pathForFile(name), l.user / name);
    // A folder of that name is not the file.
    fs::remove(l.user / name);
    fs::create_directory(l.user / name);
    EXPECT_EQ(l.settings().pathForFile(name), l.system / name);
    EXPECT_FALSE(l.settings().pathForFile("../etc/" + name));
}

// A secret is read only from a file no one else can read; the bundle's default is not a secret.
TEST(Settings, SecretsOnlyFromFilesOthersCannotRead) {
    struct Case {
        const char* name;
        const char* folder;  // "system" or "user"
        mode_t mode;
        bool accepted;
    };
    const Case cases[] = {
        {"owner only", "system", 0600, true},
        {"owner, read only", "user", 0400, true},
        {"world-readable", "system", 0644, false},
        {"world-readable only", "user", 0604, false},
        {"readable by the file's group", "system", 0640, false},
        {"writable by the group but not readable", "user", 0620, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layers l;
        l.write(l.bundle, "CLCSurfaceInfo.plist", plistOf({{"SWDataPassword", "default"}}), 0644);
        const fs::path folder = std::string(c.folder) == "system" ? l.system : l.user;
        l.write(folder, "CLCSurfaceInfo.plist", plistOf({{"SWDataPassword", "operator"}}), c.mode);
        std::string refusal;
        auto v = l.settings().secretPropertyList("CLCSurfaceInfo", &refusal);
        if (c.accepted) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(textsOf(v)["SWDataPassword"], "operator");
        } else {
            EXPECT_FALSE(v);
            EXPECT_NE(refusal.find((folder / "CLCSurfaceInfo.plist").string() + ": not used: others can read it"),
                      std::string::npos)
                << refusal;
            EXPECT_NE(refusal.find("chmod 600"), std::string::npos) << refusal;
            EXPECT_EQ(refusal.find("operator"), std::string::npos) << "the refusal shows the secret";
        }
    }
    // No override: the bundle's default, whatever its mode.
    Layers l;
    l.write(l.bundle, "CLCSurfaceInfo.plist", plistOf({{"SWDataPassword", "default"}}), 0644);
    std::string refusal;
    EXPECT_EQ(textsOf(l.settings().secretPropertyList("CLCSurfaceInfo", &refusal))["SWDataPassword"], "default");
    EXPECT_EQ(refusal, "");
    // A broken secret file is refused too, not passed over.
    l.write(l.user, "CLCSurfaceInfo.plist", "<plist><dict>", 0600);
    EXPECT_FALSE(l.settings().secretPropertyList("CLCSurfaceInfo", &refusal));
    EXPECT_NE(refusal.find("not a property list"), std::string::npos) << refusal;
}

TEST(Settings, SecretsReadableByTheGroupNorvoOrOwnedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    Layers l;
    const fs::path file = l.system / "CLCSurfaceInfo.plist";
    l.write(l.system, "CLCSurfaceInfo.plist", plistOf({{"SWDataPassword", "operator"}}), 0600);
    ASSERT_EQ(::chown(file.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    std::string refusal;
    EXPECT_FALSE(l.settings().secretPropertyList("CLCSurfaceInfo", &refusal));
    EXPECT_NE(refusal.find("belongs to another user"), std::string::npos) << refusal;

    struct group* g = ::getgrnam(platform::Settings::kGroup);
    if (!g) GTEST_SKIP() << "no group " << platform::Settings::kGroup;
    ASSERT_EQ(::chown(file.c_str(), 0, g->gr_gid), 0);
    ::chmod(file.c_str(), 0640);
    auto v = l.settings().secretPropertyList("CLCSurfaceInfo", &refusal);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(textsOf(v)["SWDataPassword"], "operator");
}

// The system folder follows the prefix the bundle is installed under; a bundle anywhere else has
// none.
TEST(Settings, SystemFolderOfAnInstalledBundle) {
    const std::string p = NORVO_PRIVATE_DIR;
    struct Case {
        std::string resources;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/usr/" + p + "/Torvane.resources", fs::path("/etc/norvo")},
        {"/usr/" + p + "/Sigrune.resources/", fs::path("/etc/norvo")},
        {"/tmp/root/usr/" + p + "/Torvane.resources", fs::path("/tmp/root/etc/norvo")},
        {"/usr/local/" + p + "/Torvane.resources", fs::path("/usr/local/etc/norvo")},
        {"/opt/norvo/" + p + "/Torvane.resources", fs::path("/opt/norvo/etc/norvo")},
        {"/home/dev/build/Torvane/Torvane.resources", std::nullopt},
        {"/usr/lib/other/Torvane.resources", std::nullopt},
        {p + "/Torvane.resources", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::Settings::systemFolderFor(c.resources), c.expected) << c.resources;
    }
}

}  // namespace
