#pragma once
// Settings of the library that compiles these utility classes. Each library compiles them inside
// its own namespace (NORVO_LIB_NS, set by norvo_add_signer_utilities), so that the copies in one
// process stay apart; only what a library marks NORVO_LIB_EXPORT leaves it.

#ifndef NORVO_LIB_NS
#error "NORVO_LIB_NS is not defined: add these sources with norvo_add_signer_utilities()"
#endif

#define NORVO_LIB_EXPORT __attribute__((visibility("default")))

namespace NORVO_LIB_NS::library_config {
// Name of the library's resource bundle ("<name>.resources" beside the library).
extern const char kBundleName[];
// Date pattern of the debug-log file name, such as "'_KVX_CLCXTXSIGNER_'yyyyMMdd'.log'".
extern const char kDebugLogFilePattern[];
// Environment variable that switches the debug log on: Harlune's bundle identifier + ".DebugOutput".
extern const char kDebugOutputVariable[];
}  // namespace NORVO_LIB_NS::library_config
