/*
 * Runs a program on a new pseudo-terminal and follows it through two descriptors: the master, for
 * keys and output, and a pidfd, for its end. The constructor records the terminal's settings
 * before it spawns the program, so a test can compare them with Settings() later. Output is
 * collected only while WaitShown runs, and the exit status is kept by the first WaitExit that sees
 * the end.
 */
#include "support/OnTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/PtyOpen.h"
#include "support/ThirdParty.h"

extern char** environ;

namespace testsupport {

// Each early return leaves the process id at -1, so Started() is false and the destructor closes
// only what was opened.
OnTerminal::OnTerminal(std::vector<std::string> command, int stdoutFd) {
    PtyEnds pty = OpenPty({.nonBlocking = false, .raw = false});
    if (pty.master < 0) return;
    master_ = pty.master;
    slavePath_ = std::move(pty.slavePath);
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. This
    // descriptor stays open after the program ends, so the master sees no hang-up then.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return;
    settingsBefore_ = Settings();
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave_, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : slave_, 1);
    posix_spawn_file_actions_adddup2(&actions, slave_, 2);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // A pidfd becomes readable when the process ends, which lets WaitExit wait with a time limit.
    pidFd_ = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
}

OnTerminal::~OnTerminal() {
    // A stored status means the process was already reaped, and its id may by then belong to
    // another process, so it is not signalled.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    for (int fd : {master_, slave_, pidFd_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::string OnTerminal::Settings() const {
    ChildProcess stty(Program({"/bin/stty", "-F", slavePath_, "-g"}));
    return stty.WaitExit(TerminalLimitMs()) == 0 ? stty.Out() : "<stty failed: " + stty.Err() + ">";
}

bool OnTerminal::Type(std::string_view keys) {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

void OnTerminal::Signal(int signal) { ::kill(pid_, signal); }

bool OnTerminal::WaitShown(std::string_view text, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Searches everything shown so far, so text that came before this call counts, as does text
    // split over two reads.
    while (shown_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) shown_.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

std::optional<int> OnTerminal::WaitExit(int limitMs) {
    pollfd fd{pidFd_, POLLIN, 0};
    if (!status_ && ::poll(&fd, 1, limitMs) == 1) {
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) {
            // Waiting reaps the process, so this happens once and later calls return the stored
            // value. Death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return status_;
}

}  // namespace testsupport
