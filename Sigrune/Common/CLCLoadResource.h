#pragma once
// The library's own resource bundle: "<library>.resources" beside the library's binary.

#include <string>

#include "CLCLibrary.h"
#include "platform/Settings.h"

namespace NORVO_LIB_NS {

class CLCLoadResource {
public:
    // The resource folder, "" when it does not exist.
    static std::string getBundlePath();
    // The resource named by the last path component of `name` (base name and extension);
    // "" when the bundle or the resource is missing.
    static std::string getPathName(const std::string& name);
    // The settings over the bundle: the system's and the user's settings folders.
    static platform::Settings settings();
};

}  // namespace NORVO_LIB_NS
