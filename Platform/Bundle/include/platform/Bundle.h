#pragma once
// Bundle resources: a resource folder beside the program or shared library
// ("<binary folder>/<name>.resources"), never looked up from the working directory.
// The environment variable NORVO_RESOURCES_<NAME> (name upper-cased, other characters as '_')
// points a bundle elsewhere, for tests.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

class Bundle {
public:
    explicit Bundle(std::filesystem::path resourceDir);

    // The bundle of the running program (found from /proc/self/exe).
    static Bundle forProgram(const std::string& name);
    // The bundle of the binary (program or shared library) that holds `address` (found with dladdr).
    static Bundle forBinaryContaining(const void* address, const std::string& name);
    static std::string environmentVariableFor(const std::string& name);

    const std::filesystem::path& resourcePath() const { return dir_; }

    // "<name>.<type>" in the resource folder when it exists as a regular file. Names with a path
    // separator or "..", and empty names, give nullopt.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type) const;

    // A property-list resource.
    std::optional<Value> propertyList(std::string_view name, std::string_view type = "plist",
                                      Error* error = nullptr) const;

    // A text from the strings table "<table>.strings" (a property-list dictionary of key to text).
    // A missing key, table or non-text value yields the key itself.
    std::string localizedString(const std::string& key, const std::string& table = "Localizable") const;

private:
    std::filesystem::path dir_;
    struct Cache {
        std::mutex mutex;
        std::map<std::string, Value::Dictionary> tables;
    };
    std::shared_ptr<Cache> cache_;
};

}  // namespace platform
