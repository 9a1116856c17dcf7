// test-home-run <program> [arguments...]
// Runs a test that is not a test program of ours (a script) with a home of its own, as a test
// program has (TestHome.cpp, linked in): the folder is made before the program starts and removed
// after it ends. The exit status is the program's (128 + the signal when one ended it); the
// program ends with this process.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: test-home-run <program> [arguments...]\n");
        return 2;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 125;
    }
    if (child == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    // A stop request is passed on; the folder goes once the program has ended.
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction forward {};
        forward.sa_handler = [](int) {};
        ::sigaction(s, &forward, nullptr);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 125;
        ::kill(child, SIGTERM);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
