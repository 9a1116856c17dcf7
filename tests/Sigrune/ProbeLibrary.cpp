// A small shared library built twice from the shared utility classes, each time in its own
// namespace, exporting only its entry point PROBE_ENTRY.
#include <string>

#include "CLCDebugDump.h"
#include "CLCMacOSNative.h"

namespace {

std::string answer;

}  // namespace

extern "C" NORVO_LIB_EXPORT const char* PROBE_ENTRY(const char* step, const char* argument) {
    using namespace NORVO_LIB_NS;
    std::string s = step ? step : "";
    answer.clear();
    if (s == "init") {
        CLCDebugDump::InitDebugDump();
    } else if (s == "state") {
        answer = std::string(CLCDebugDump::IsOutputLog() ? "on " : "off ") + CLCDebugDump::GetOutputPath();
    } else if (s == "log") {
        CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, "Probe::log", argument);
    } else if (s == "resource") {
        answer = CLCMacOSNative::getBundlePathName(argument);
    } else if (s == "read-resource") {
        answer = CLCMacOSNative::readFile(CLCMacOSNative::getBundlePathName(argument).c_str());
    }
    return answer.c_str();
}
