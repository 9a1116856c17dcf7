// Linked into every test program: before anything else runs, the process gets a home folder and
// a runtime folder of its own (mode 0700) under a new temporary folder, so that nothing a test
// or a program it starts writes into the home (Qt's settings, suites, logs, containers) reaches
// the home of the user who runs the tests. XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
// XDG_CACHE_HOME are unset, so that they are their defaults under that home and follow a test
// that moves HOME. The folder goes when the process ends. A process started by a test process
// keeps the environment it is given (NORVO_TEST_HOME names the folder it inherited).

#include "TestHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Plain storage: it must outlive every destructor that runs at exit.
char g_folder[PATH_MAX];
pid_t g_owner = 0;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test home: %s: %s\n", what, std::strerror(errno));
    std::_Exit(125);
}

// Folders a test left without write or search permission are opened up before removal.
void openUp(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::directory_iterator(folder, ec)) openUp(entry.path());
}

void removeFolder() {
    // Only the process that made it: a forked child that exits leaves it to its parent.
    if (!g_folder[0] || ::getpid() != g_owner) return;
    std::error_code ec;
    if (fs::remove_all(g_folder, ec) == static_cast<std::uintmax_t>(-1)) {
        openUp(g_folder);
        fs::remove_all(g_folder, ec);
    }
}

__attribute__((constructor(101))) void giveTestHome() {
    if (const char* inherited = std::getenv(kTestHomeVariable); inherited && *inherited == '/') {
        struct stat st {};
        if (::stat(inherited, &st) == 0 && S_ISDIR(st.st_mode)) return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/norvo-home-XXXXXX";
    if (folder.size() >= sizeof g_folder) fail("TMPDIR too long");
    if (!::mkdtemp(folder.data())) fail("cannot make the folder");
    std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
    g_owner = ::getpid();
    std::atexit(removeFolder);
    const std::string home = folder + "/home", runtime = folder + "/run";
    if (::mkdir(home.c_str(), 0700) != 0 || ::mkdir(runtime.c_str(), 0700) != 0) fail("cannot make its folders");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
    ::setenv(kTestHomeVariable, folder.c_str(), 1);
}

}  // namespace

}  // namespace testsupport
