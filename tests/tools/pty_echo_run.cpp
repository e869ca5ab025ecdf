// Runs a command against a pseudo-terminal whose far side echoes every byte
// back: `pty_echo_run CMD ARG...`, where an argument "{}" becomes the path of
// the terminal. Exits with the command's status.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pty_echo_run CMD ARG... ({} is the terminal's path)\n");
        return 64;
    }
    // Blocking, and the line left as the command sets it up.
    std::optional<testsupport::Pty> pty;
    try {
        pty.emplace(testsupport::PtyOptions{.nonBlocking = false, .raw = false});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pty_echo_run: %s\n", e.what());
        return 70;
    }
    const int master = pty->Master();
    const std::string& path = pty->SlavePath();
    std::vector<std::string> args(argv + 1, argv + argc);
    for (auto& a : args) {
        if (a == "{}") a = path;
    }
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execvp(cargs[0], cargs.data());
        _exit(127);
    }
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return 70;
    std::thread echo([&] {
        char buffer[4096];
        for (;;) {
            pollfd p[2] = {{master, POLLIN, 0}, {pipefd[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) {
                // Nobody holds the terminal open yet (or any more): wait for
                // the command rather than spin on the hang-up.
                if (poll(&p[1], 1, 10) > 0) return;
                continue;
            }
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = write(master, buffer + done, n - done);
                    if (w <= 0) break;
                    done += w;
                }
            }
        }
    });
    int status = 0;
    waitpid(child, &status, 0);
    (void)!write(pipefd[1], "x", 1);
    echo.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
