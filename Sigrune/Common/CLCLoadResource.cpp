#include "CLCLoadResource.h"

#include <filesystem>
#include <system_error>

#include "platform/Bundle.h"

namespace NORVO_LIB_NS {

namespace {

// Lies in this library's binary, so the bundle found is the library's own.
const char anchor = 0;

platform::Bundle libraryBundle() {
    return platform::Bundle::forBinaryContaining(&anchor, library_config::kBundleName);
}

}  // namespace

std::string CLCLoadResource::getBundlePath() {
    platform::Bundle bundle = libraryBundle();
    std::error_code ec;
    if (!std::filesystem::is_directory(bundle.resourcePath(), ec)) return {};
    return bundle.resourcePath().string();
}

std::string CLCLoadResource::getPathName(const std::string& name) {
    if (getBundlePath().empty()) return {};
    std::size_t slash = name.find_last_of('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string base = last;
    std::string extension;
    std::size_t dot = last.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        base = last.substr(0, dot);
        extension = last.substr(dot + 1);
    }
    auto path = libraryBundle().pathForResource(base, extension);
    return path ? path->string() : std::string();
}

platform::Settings CLCLoadResource::settings() { return platform::Settings::forBundle(libraryBundle()); }

}  // namespace NORVO_LIB_NS
