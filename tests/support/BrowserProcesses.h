#pragma once
// Processes around a headless browser test: Harlune's pids from the host's log, and the orphans
// the browser leaves to this process (its subreaper).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Process.h"

namespace testsupport {

// Whether the process runs (a zombie counts as gone).
inline bool alive(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The pids of the Harlune processes the host started, from its log.
inline std::vector<int> harlunePids(const std::string& log) {
    static const std::regex started(R"(Harlune started \(pid (\d+)\))");
    std::vector<int> pids;
    for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it) {
        pids.push_back(std::stoi((*it)[1]));
    }
    return pids;
}

// The processes whose parent is this one, but for the test support's reaper.
inline std::vector<int> children() {
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                if (std::stoi(line.substr(5)) == ::getpid()) {
                    const int pid = std::stoi(e.path().filename());
                    if (pid != testsupport::reaperPid()) out.push_back(pid);
                }
                break;
            }
        }
    }
    return out;
}

// Starts headless Chromium with one unpacked extension on `startUrl`. Its profile and its own
// temporary files stay in `folder` (removed with the test's temporary folder).
inline std::optional<Child> startChromium(const std::filesystem::path& folder, const std::string& extension,
                                          const std::string& startUrl, RunOptions options) {
    std::filesystem::create_directories(folder / "tmp");
    options.environment["TMPDIR"] = (folder / "tmp").string();
    return Child::start({"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                         "--no-first-run", "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--disable-features=DisableLoadExtensionCommandLineSwitch",
                         "--user-data-dir=" + (folder / "profile").string(), "--load-extension=" + extension,
                         "--disable-extensions-except=" + extension, startUrl},
                        options, (folder / "chromium.out").string(), (folder / "chromium.err").string());
}

// Reaps what the browser left behind (this process being their subreaper); kills what is left
// after a bounded wait.
inline void reapOrphans() {
    using namespace std::chrono_literals;
    auto reaped = [] {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return children().empty();
    };
    if (waitUntil(reaped, 15s)) return;
    for (int pid : children()) ::kill(pid, SIGKILL);
    waitUntil(reaped, 5s);
}

}  // namespace testsupport
