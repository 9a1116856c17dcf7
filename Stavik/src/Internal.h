#pragma once
// Helpers inside Stavik: its own bundle, file operations that never follow links, exception text.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "platform/Bundle.h"
#include "platform/Value.h"
#include "stavik/Configuration.h"

namespace stavik::detail {

// Stavik's own bundle ("Stavik.resources" beside the library) and its Info.plist.
platform::Bundle stavikBundle();
platform::Value::Dictionary stavikInfo();

// "(name:reason)" parts of a caught exception.
std::string exceptionName(const std::exception& e);

inline void fail(ErrorOut* error) {
    if (error) *error = sharedFailureError();
}
inline void reset(ErrorOut* error) {
    if (error) error->reset();
}

// A bare file name: not empty, no '/', not "." or "..", no NUL.
bool isBareFileName(const std::string& name);

// The folder at `path`: made with mode 0700 when missing and `create`; it must be a real folder
// (not a link) owned by this user, and is narrowed to 0700.
bool ensurePrivateFolder(const std::string& path, bool create, std::string* reason, bool* absent = nullptr);

// Removes `path` and everything below it. Links are removed, never followed.
bool removeTree(const std::string& path, std::string* reason);

// Whether something (a link included) is at `path`.
bool existsNoFollow(const std::string& path);

}  // namespace stavik::detail
