#pragma once
// The platform log: lines beginning "<source file>[<line>]", written to stderr, which can be
// redirected to a file created with mode 0600.

#include <string>
#include <string_view>

namespace platform::log {

// Writes one line "<file>[<line>] <text>" (file is reduced to its base name).
void write(const char* file, int line, std::string_view text);
// printf-style variant.
void writef(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Sends stderr (and so every later line) to `path`, appending; the file is created with mode
// 0600 and an existing file is narrowed to 0600. Returns false and leaves stderr alone on failure.
bool redirectToFile(const std::string& path);

}  // namespace platform::log

#define NORVO_LOG(text) ::platform::log::write(__FILE__, __LINE__, (text))
#define NORVO_LOGF(...) ::platform::log::writef(__FILE__, __LINE__, __VA_ARGS__)
