#pragma once
// Settings an operator or a user may change, over the defaults of a resource bundle.
//
// A property list "<name>.plist" is the bundle's dictionary with its entries replaced, key by key,
// by those of the system folder ("/etc/norvo/<name>.plist" for the package) and then by those of
// the user's folder ("$XDG_CONFIG_HOME/norvo/<name>.plist"); a key found in neither keeps the
// bundle's value. Any other file is taken whole from the first of the user's folder, the system
// folder and the bundle that holds it.
//
// A secret is read only from a file that no one else can read: a file of the system or user's
// folder that is readable by others, or by a group other than "norvo", or that belongs to another
// user (root excepted), is refused with a message saying how to fix it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

class Settings {
public:
    // The group allowed to read secrets beside their owner.
    static constexpr const char* kGroup = "norvo";

    Settings(Bundle bundle, std::optional<std::filesystem::path> systemFolder,
             std::optional<std::filesystem::path> userFolder);

    // The folders of `bundle` as installed: the system folder of its prefix and the user's folder.
    static Settings forBundle(Bundle bundle);
    // The system folder of a resource folder installed in "<prefix>/<private folder>/":
    // "<prefix>/etc/norvo", where a prefix ending in "usr" has its "etc" beside it ("/usr" gives
    // "/etc/norvo"). nullopt for a resource folder anywhere else (a build tree, a test's copy).
    static std::optional<std::filesystem::path> systemFolderFor(const std::filesystem::path& resourceDir);
    // "$XDG_CONFIG_HOME/norvo" ("~/.config/norvo" when XDG_CONFIG_HOME is unset or relative).
    static std::optional<std::filesystem::path> userFolder();

    const Bundle& bundle() const { return bundle_; }

    // The merged property list; nullopt when no layer holds one. `error` tells why the bundle's
    // own file could not be read; a broken override is logged and passed over.
    std::optional<Value> propertyList(std::string_view name, Error* error = nullptr) const;
    // The first "<fileName>" of the user's folder, the system folder and the bundle.
    std::optional<std::filesystem::path> pathForFile(std::string_view fileName) const;
    // As propertyList, for a file holding a secret: nullopt with `refusal` set when an override
    // file may be read by others or cannot be read.
    std::optional<Value> secretPropertyList(std::string_view name, std::string* refusal) const;

private:
    std::optional<Value> merged(std::string_view name, bool secret, Error* error, std::string* refusal) const;

    Bundle bundle_;
    std::optional<std::filesystem::path> system_;
    std::optional<std::filesystem::path> user_;
};

}  // namespace platform
