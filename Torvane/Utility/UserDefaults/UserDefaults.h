#pragma once
// A user-defaults suite shared with another program: one property-list dictionary in
// "$XDG_CONFIG_HOME/<suite>.plist" (mode 0600). Every change is a transaction under an exclusive
// flock of "<suite>.plist.lock": re-read, apply, write a temporary file, fsync, rename; the lock
// file is removed before the lock is let go. Reading takes no lock. A suite that cannot be read,
// or could not be answered, is moved aside by the next change.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Value.h"

namespace torvane {

class UserDefaults {
public:
    // What Torvane writes stays within these bounds: a file of at most this size (the largest
    // file read, too)...
    static constexpr std::size_t kMaxSuiteBytes = std::size_t{128} << 20;
    // ...holding at most this many values (keys included).
    static constexpr std::size_t kMaxSuiteValues = 250000;
    // A suite is read only when it can be answered: written back as Torvane writes it (escapes
    // included, a text that a binary list shares counted at every place it stands), it takes at
    // most half of each bound, leaving the other half for the result. Reading never holds more
    // than kMaxSuiteBytes of texts and data. A request and a result hold a few hundred values
    // and at most one signed document of 19 MiB as base64 text each.
    static constexpr std::size_t kMaxReadBytes = kMaxSuiteBytes / 2;
    static constexpr std::size_t kMaxReadValues = kMaxSuiteValues / 2;

    // Moves `from` to `to` unless `to` exists (-1 with errno EEXIST then), as renameat2 with
    // RENAME_NOREPLACE does; a seam for tests.
    using RenameNoReplace = std::function<int(const char* from, const char* to)>;

    explicit UserDefaults(const std::string& suiteName);
    // A suite file at an explicit path (its lock file beside it while a change runs).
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

    void setRenameNoReplace(RenameNoReplace rename) { renameNoReplace_ = std::move(rename); }

private:
    explicit UserDefaults(std::filesystem::path file, int);
    std::filesystem::path path_;
    std::filesystem::path lockPath_;
    RenameNoReplace renameNoReplace_;
};

}  // namespace torvane
