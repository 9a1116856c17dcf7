#pragma once
// Property lists: read XML and binary, write XML or binary.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

namespace platform::plist {

enum class Format { Xml, Binary };

// Further bounds on what reading a list may produce; zero leaves one unbounded. `maxValues`
// counts every value, dictionary keys included; `maxBytes` counts the bytes of texts and data as
// held in memory, texts in UTF-8 (an XML list never produces more than its own size).
struct Limits {
    std::size_t maxValues = 0;
    std::size_t maxBytes = 0;
};

// The number of values `maxValues` counts for this value.
std::size_t valueCount(const Value& value);

// Parses XML or binary property-list data. A malformed or truncated list gives nullopt and,
// when `error` is given, an error record (domain "PropertyList").
// A binary list's output is bounded by a budget in bytes made from its size (objects that are
// referenced many times count once per reference); a list that would grow past it is refused.
std::optional<Value> parse(std::string_view data, Error* error = nullptr, const Limits& limits = {});

// As parse(), for a reader that looks only at short values: in an XML list, a text of 64 KiB or
// more that stands as it is written (no character reference, no markup) may come back empty.
// Whether the list is read, and every other value, are the same as with parse().
std::optional<Value> parseShortValues(std::string_view data, Error* error = nullptr, const Limits& limits = {});

// As parse(); the longest text of the value may be made from `data`'s storage (left unspecified).
std::optional<Value> parseConsuming(std::string&& data, Error* error = nullptr, const Limits& limits = {});

// Reads a regular file (a final link is followed; a folder, pipe or device is refused without
// blocking) of at most `maxSize` bytes.
inline constexpr std::size_t kDefaultMaxFileSize = std::size_t{128} << 20;
std::optional<Value> readFile(const std::string& path, Error* error = nullptr,
                              std::size_t maxSize = kDefaultMaxFileSize, const Limits& limits = {});

// Whether the value can be written as an XML property list and read back the same: no null
// value, and texts of valid UTF-8 that XML 1.0 can hold (no NUL, no control character but tab,
// line feed and carriage return, no U+FFFE or U+FFFF).
bool storable(const Value& value, std::string* why = nullptr);

// The size in bytes of serialize(value, Format::Xml) for a value it can write, found without
// writing it: exact, but for a real, counted as its longest form. Every text and data counts at
// every place it stands, its escapes included.
std::size_t xmlSize(const Value& value);

// Serialises a value. Null values, and texts that the format cannot hold, give nullopt.
std::optional<std::string> serialize(const Value& value, Format format = Format::Xml, Error* error = nullptr);

// Writes the file atomically: a temporary file in the same folder, fsync, rename.
// The file is created with `mode` (0600 by default).
bool writeFile(const std::string& path, const Value& value, Format format = Format::Xml,
               Error* error = nullptr, unsigned mode = 0600);

}  // namespace platform::plist
