#include <cxxabi.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "Internal.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "stavik/Configuration.h"

namespace stavik {

namespace {

std::mutex& nameMutex() {
    static std::mutex m;
    return m;
}
std::string& configuredName() {
    static std::string name;
    return name;
}

std::optional<std::string> mainInfoString(const char* key) {
    auto info = platform::Bundle::forProgram(mainBundleName()).propertyList("Info");
    if (!info || !info->isDictionary()) return std::nullopt;
    const auto& v = (*info)[key];
    if (!v.isString() || v.string().empty()) return std::nullopt;
    return v.string();
}

std::optional<std::string> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return std::nullopt;
    return std::string(v);
}

bool isValidGroupId(const std::string& id) {
    if (!detail::isBareFileName(id)) return false;
    for (unsigned char c : id) {
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

}  // namespace

platform::Error sharedFailureError() {
    return platform::Error{"HE00242E", -1, {{"detailErrorInfo", platform::Value("00000-0000000-HE00242E")}}};
}

void setMainBundleName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameMutex());
    configuredName() = name;
}

std::string mainBundleName() {
    {
        std::lock_guard<std::mutex> lock(nameMutex());
        if (!configuredName().empty()) return configuredName();
    }
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
}

std::optional<std::string> mainBundleIdentifier() { return mainInfoString("CFBundleIdentifier"); }

std::optional<std::string> appGroupIdentifier() { return mainInfoString("bundleGroupId"); }

bool isValidUid(std::string_view uid) {
    if (uid.empty() || uid.size() > 64) return false;
    for (unsigned char c : uid) {
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

std::optional<std::string> groupContainerPath(const std::string& groupId, bool create, std::string* reason,
                                              bool* absent) {
    if (absent) *absent = false;
    if (!isValidGroupId(groupId)) {
        if (reason) *reason = "invalid group identifier";
        return std::nullopt;
    }
    std::error_code ec;
    if (auto runtime = absoluteEnv("XDG_RUNTIME_DIR"); runtime && std::filesystem::is_directory(*runtime, ec)) {
        std::string app = *runtime + "/app";
        if (!detail::ensurePrivateFolder(app, create, reason, absent)) return std::nullopt;
        std::string container = app + "/" + groupId;
        if (!detail::ensurePrivateFolder(container, create, reason, absent)) return std::nullopt;
        return container;
    }
    auto dataHome = platform::files::userBaseFolder("XDG_DATA_HOME", ".local/share");
    if (!dataHome) {
        if (reason) *reason = "no home folder";
        return std::nullopt;
    }
    const std::string& data = *dataHome;
    if (create && !std::filesystem::exists(data, ec)) {
        std::filesystem::create_directories(data, ec);
        std::filesystem::permissions(data, std::filesystem::perms::owner_all, ec);
    }
    std::string container = data + "/" + groupId;
    if (!detail::ensurePrivateFolder(container, create, reason, absent)) return std::nullopt;
    return container;
}

std::string debugOutputVariable(const std::string& bundleIdentifier) { return bundleIdentifier + ".DebugOutput"; }

namespace detail {

namespace {
const int anchor = 0;
}

platform::Bundle stavikBundle() { return platform::Bundle::forBinaryContaining(&anchor, "Stavik"); }

platform::Value::Dictionary stavikInfo() {
    auto info = stavikBundle().propertyList("Info");
    if (!info || !info->isDictionary()) return {};
    return info->dictionary();
}

std::string exceptionName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace detail

}  // namespace stavik
