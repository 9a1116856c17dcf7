// Runs the debug log and an entry point step by step, one step per argument, printing one line
// per step that answers something. The debug-log tests run it as a child process.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "CLCDebugDump.h"
#include "CLCSignerException.h"

using namespace sigrune;

namespace {

// An entry point whose work fails the way the argument says.
const char* entryPoint(const std::string& how, int* throwLine) {
    return CLCSignerEntryPoint(__FILE_NAME__, 4242, "CLCSignature::SignToReport", [&]() -> RESULT {
        if (how == "ok") return RESULT_S_OK;
        if (how == "other") throw std::runtime_error("not a signer failure");
        *throwLine = __LINE__ + 1;
        CLC_SIGNER_THROW("CLCSignature::signToXml", "署名に失敗", "E_FAIL", std::atoi(how.c_str()));
    });
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (step == "init") {
            CLCDebugDump::InitDebugDump();
        } else if (step == "unset") {
            ::unsetenv(sigrune::library_config::kDebugOutputVariable);
        } else if (step == "state") {
            std::printf("%s %s\n", CLCDebugDump::IsOutputLog() ? "on" : "off", CLCDebugDump::GetOutputPath().c_str());
        } else if (step == "log") {
            const char* method = next();
            CLCDebugDump::OutputLog("Probe.cpp", 42, method, next());
        } else if (step == "log-null-message") {
            CLCDebugDump::OutputLog("Probe.cpp", 42, next(), nullptr);
        } else if (step == "log-null-file") {
            CLCDebugDump::OutputLog(nullptr, 42, "M", "x");
        } else if (step == "log-null-method") {
            CLCDebugDump::OutputLog("Probe.cpp", 42, nullptr, "x");
        } else if (step == "entry") {
            int line = 0;
            const char* result = entryPoint(next(), &line);
            std::printf("%s %d\n", result, line);
        }
    }
    return 0;
}
