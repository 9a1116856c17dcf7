#include "platform/Bundle.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/PropertyList.h"

namespace platform {

namespace fs = std::filesystem;

Bundle::Bundle(fs::path resourceDir) : dir_(std::move(resourceDir)), cache_(std::make_shared<Cache>()) {}

std::string Bundle::environmentVariableFor(const std::string& name) {
    std::string var = "NORVO_RESOURCES_";
    for (unsigned char c : name) var += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
    return var;
}

namespace {

std::optional<fs::path> overrideFor(const std::string& name) {
    const char* v = std::getenv(Bundle::environmentVariableFor(name).c_str());
    if (v && *v) return fs::path(v);
    return std::nullopt;
}

}  // namespace

Bundle Bundle::forProgram(const std::string& name) {
    if (auto o = overrideFor(name)) return Bundle(*o);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return Bundle(exe.parent_path() / (name + ".resources"));
}

Bundle Bundle::forBinaryContaining(const void* address, const std::string& name) {
    if (auto o = overrideFor(name)) return Bundle(*o);
    Dl_info info{};
    fs::path binary;
    if (dladdr(address, &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
        std::error_code ec;
        binary = fs::canonical(info.dli_fname, ec);
        if (ec) binary = info.dli_fname;
    } else {
        std::error_code ec;
        binary = fs::read_symlink("/proc/self/exe", ec);
    }
    return Bundle(binary.parent_path() / (name + ".resources"));
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    if (name.empty() || name.find('/') != std::string_view::npos || type.find('/') != std::string_view::npos ||
        name == "." || name == "..") {
        return std::nullopt;
    }
    std::string file(name);
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    fs::path p = dir_ / file;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

std::optional<Value> Bundle::propertyList(std::string_view name, std::string_view type, Error* error) const {
    auto p = pathForResource(name, type);
    if (!p) {
        if (error) *error = Error{"Bundle", 1, {{"message", Value("no resource " + std::string(name))}}};
        return std::nullopt;
    }
    return plist::readFile(p->string(), error);
}

std::string Bundle::localizedString(const std::string& key, const std::string& table) const {
    std::lock_guard<std::mutex> lock(cache_->mutex);
    auto it = cache_->tables.find(table);
    if (it == cache_->tables.end()) {
        Value::Dictionary entries;
        if (auto v = propertyList(table, "strings"); v && v->isDictionary()) entries = v->dictionary();
        it = cache_->tables.emplace(table, std::move(entries)).first;
    }
    auto e = it->second.find(key);
    if (e == it->second.end() || !e->second.isString()) return key;
    return e->second.string();
}

}  // namespace platform
