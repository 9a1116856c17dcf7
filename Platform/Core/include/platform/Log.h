#pragma once
// The platform log: every line begins with the local time in ISO 8601 (with milliseconds and the
// offset from UTC) and "<source file>[<line>]", and goes to stderr, which can be redirected to a
// file of mode 0600 under the state folder. A log file is bounded: when a write would take it past
// the size limit, the file moves to "<name>.1" (replacing an older one) and a new file begins.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::log {

// Files grow to about this size before they move aside.
constexpr std::size_t kDefaultFileLimit = 4u << 20;

// Writes "<time> <file>[<line>] <text>" (file reduced to its base name); a text of several lines
// gives as many log lines, each with the same beginning.
void write(const char* file, int line, std::string_view text);
// printf-style variant.
void writef(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The current local time as "2026-12-13T09:04:05.123+09:00".
std::string timestamp();

// "$XDG_STATE_HOME/norvo" ("~/.local/state/norvo" when XDG_STATE_HOME is unset or relative),
// created with mode 0700 when missing (and its missing parents too). nullopt, with the reason,
// when it cannot be made or is not a folder of this user (a link included).
std::optional<std::string> stateFolder(std::string* reason = nullptr);

// Sends stderr (and so every later line) to `path`, appending; the file is created with mode
// 0600 and an existing file is narrowed to 0600. Returns false and leaves stderr alone on failure.
bool redirectToFile(const std::string& path);

// Appends `data` to the log file `path` under the same rules (mode 0600, no final link, bounded).
bool appendToFile(const std::string& path, std::string_view data);

// The size limit of log files (tests make it small).
void setFileLimit(std::size_t bytes);

}  // namespace platform::log

#define NORVO_LOG(text) ::platform::log::write(__FILE__, __LINE__, (text))
#define NORVO_LOGF(...) ::platform::log::writef(__FILE__, __LINE__, __VA_ARGS__)
