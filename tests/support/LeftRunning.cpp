// A test process that leaves its children running: starts `sleep 300` and a shell with a
// `sleep 300` of its own, writes "<sleep pid> <shell pid>" to <out> (atomically) and the shell's
// sleep writes its pid to <out>.grandchild; then waits to be killed.
//   left_running <out>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Process.h"
#include "TempDir.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string out = argv[1];
    auto sleeper = testsupport::Child::start({"sleep", "300"});
    auto shell = testsupport::Child::start({"sh", "-c", "sleep 300 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; wait",
                                            out + ".grandchild"});
    if (!sleeper || !shell) return 3;
    testsupport::writeFile(out + ".tmp", std::to_string(sleeper->pid()) + " " + std::to_string(shell->pid()));
    std::filesystem::rename(out + ".tmp", out);
    ::alarm(120);  // bounded, should the test that kills it be gone
    while (true) ::pause();
}
