#pragma once
// A user-defaults suite shared with another program: one property-list dictionary in
// "$XDG_CONFIG_HOME/<suite>.plist" (mode 0600). Every change is a transaction under an exclusive
// flock of "<suite>.plist.lock": re-read, apply, write a temporary file, fsync, rename.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Value.h"

namespace torvane {

class UserDefaults {
public:
    // A suite file larger than this is unreadable. It holds a request and a result, each with at
    // most one signed document of 19 MiB as base64 text.
    static constexpr std::size_t kMaxSuiteBytes = std::size_t{128} << 20;
    // Nor may it hold more values than this (keys included), nor texts and data of more bytes
    // than the file cap: what is read stays within memory, and can be written back. A request
    // and a result hold a few hundred values.
    static constexpr std::size_t kMaxSuiteValues = 250000;

    explicit UserDefaults(const std::string& suiteName);
    // A suite file at an explicit path (its lock file beside it).
    static UserDefaults atPath(std::filesystem::path file);

    // "$XDG_CONFIG_HOME/<suite>.plist"; "$HOME/.config" when XDG_CONFIG_HOME is unset or relative.
    static std::filesystem::path pathForSuite(const std::string& suiteName);

    const std::filesystem::path& path() const { return path_; }

    // Copy of the whole suite; an absent or unreadable file reads as empty.
    platform::Value::Dictionary dictionaryRepresentation() const;
    // Null when absent.
    platform::Value objectForKey(const std::string& key) const;

    // Each is one transaction; false when the suite could not be written, or when the result
    // would exceed what a suite may hold (the file is then left as it was).
    bool setObject(const std::string& key, platform::Value value);
    bool removeObjectForKey(const std::string& key);
    bool update(const std::function<void(platform::Value::Dictionary&)>& change);

    // Every change is on disk when its call returns; kept for the callers that ask for it.
    bool synchronize() const { return true; }

private:
    explicit UserDefaults(std::filesystem::path file, int);
    std::filesystem::path path_;
    std::filesystem::path lockPath_;
};

}  // namespace torvane
