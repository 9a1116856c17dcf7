#pragma once
// The library's own resource bundle: "<library>.resources" beside the library's binary.

#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCLoadResource {
public:
    // The resource folder, "" when it does not exist.
    static std::string getBundlePath();
    // The resource named by the last path component of `name` (base name and extension);
    // "" when the bundle or the resource is missing.
    static std::string getPathName(const std::string& name);
};

}  // namespace NORVO_LIB_NS
