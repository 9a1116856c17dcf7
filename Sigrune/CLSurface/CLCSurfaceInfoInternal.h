#pragma once
// Helpers shared by the reader's source files.

#include <string>

#include "CLCSurfaceInfoException.h"

namespace NORVO_LIB_NS {

// The reader's exceptions name one source unit.
inline constexpr const char* kSurfaceSourceFile = "CLCSurfaceInfo.cpp";

namespace surface {
std::string hex2(unsigned value);
std::string swText(const unsigned char sw[2]);
}  // namespace surface

#define SURFACE_FAIL(method, message, code, lastError)                                                         \
    throw ::NORVO_LIB_NS::CLCSurfaceInfoException((method), (message), (code), ::NORVO_LIB_NS::kSurfaceSourceFile, \
                                                  __LINE__, (lastError))

}  // namespace NORVO_LIB_NS
