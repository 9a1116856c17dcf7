// peer_leaver MODE: starts the shared filing-server peer (and, for "run", a child through run()),
// prints "PEER <pid>" for each, then ends without stopping them: by returning from main ("return",
// the shared peer left in its static object), std::abort ("abort"), an uncaught exception
// ("throw") or SIGKILL ("kill", "run").
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "FilingServerPeer.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "return";
    auto& server = testpeer::sharedFilingServer();
    if (!server.up) {
        std::fprintf(stderr, "%s\n", server.error.c_str());
        return 2;
    }
    std::printf("PEER %d\n", static_cast<int>(server.peer.pid()));
    if (mode == "run") {
        const std::string file = server.peer.dir().file("run-child.pid");
        std::thread([file] {
            testsupport::run({"sh", "-c", "echo $$ > " + file + ".tmp && mv " + file + ".tmp " + file + " && exec sleep 600"},
                             {});
        }).detach();
        if (!testsupport::waitUntil([&] { return std::filesystem::exists(file); }, std::chrono::seconds(20)))
            return 3;
        std::printf("PEER %d\n", std::stoi(testsupport::readFile(file)));
    }
    std::fflush(stdout);
    if (mode == "abort") std::abort();
    if (mode == "throw") throw std::runtime_error("left without stopping its peers");
    if (mode == "kill" || mode == "run") ::raise(SIGKILL);
    return 0;
}
