// Loads both probe libraries and runs steps "A:<step>[:<argument>]" or "B:...", printing each answer that is not empty.
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" const char* ProbeA_call(const char* step, const char* argument);
extern "C" const char* ProbeB_call(const char* step, const char* argument);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "unset") {
            ::unsetenv(HARLUNE_BUNDLE_ID ".DebugOutput");
            continue;
        }
        if (s.size() < 3 || s[1] != ':') return 2;
        std::string rest = s.substr(2);
        std::size_t colon = rest.find(':');
        std::string step = rest.substr(0, colon);
        std::string argument = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        auto call = s[0] == 'A' ? ProbeA_call : ProbeB_call;
        std::string answer = call(step.c_str(), argument.c_str());
        if (!answer.empty()) std::printf("%s\n", answer.c_str());
    }
    return 0;
}
