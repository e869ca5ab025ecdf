/*
 * Starts a program with its standard streams redirected and gathers what it writes and how it
 * ends. The constructor sets up the descriptors and spawns; after that, output is read and the
 * child reaped only in Collect, one poll round at a time, which the output and exit waits repeat
 * until their condition or deadline. Those rounds share the two output strings, the descriptors,
 * which become -1 once closed, and the exit status, which is set once the child is reaped. A test
 * that does not wait gathers nothing, so a child that writes a lot can block on a full pipe.
 */
#include "support/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "support/PtyOpen.h"
#include "support/WaitLimits.h"

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second close harmless, and poll skips negative descriptors, so a closed
// stream simply drops out of Collect.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// An early return leaves pid_ at -1, which is how Started tells of the failure.
ChildProcess::ChildProcess(const Setup& setup) {
    int in[2], out[2] = {-1, -1}, err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    int ptyMaster = -1;
    if (setup.stdoutIsTerminal) {
        // Raw, so that what the program writes arrives unchanged.
        const PtyEnds pty = OpenPty({.nonBlocking = false, .raw = true});
        if (pty.master < 0) return;
        ptyMaster = pty.master;
        out[0] = ptyMaster;
        // The child writes to the slave and the test reads the master. O_NOCTTY keeps the slave
        // from becoming the test process's own controlling terminal.
        out[1] = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else if (::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec, while the pipe ends opened above keep it and
    // vanish at exec. Otherwise the child would hold the write end of its own input and see no end
    // of file after CloseInput.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (setup.passFd >= 0) posix_spawn_file_actions_adddup2(&actions, setup.passFd, setup.childFd);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // Going through a map lets a value from the setup replace the inherited one instead of
    // appearing beside it as a duplicate name.
    for (const auto& [name, value] : setup.env) env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    // The pointers lead into the strings, so envStrings must be complete before this loop and stay
    // unchanged until the spawn.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = setup.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    // The child's ends are closed here once it has its copies. If the test kept a write end open,
    // the output pipes would give no end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
    // A pidfd becomes readable when the process ends, so one poll can wait for output and exit
    // together.
    if (pid_ > 0) pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
    CloseFd(in_);
    // Only a child not yet reaped is killed: after reaping, its number may belong to another
    // process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    CloseFd(outFd_);
    CloseFd(errFd_);
    CloseFd(pidFd_);
}

bool ChildProcess::WriteInput(std::string_view data) {
    // A pipe may take only part of the data, so the rest is offered again until none is left.
    while (!data.empty()) {
        const ssize_t n = ::write(in_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void ChildProcess::CloseInput() { CloseFd(in_); }

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

bool ChildProcess::Collect(int ms) {
    // Once the status is known the pidfd is left out; it stays readable, and each poll would
    // return at once.
    pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {status_ ? -1 : pidFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0 && (status_ || pidFd_ < 0)) return false;
    const int n = ::poll(fds, 3, ms);
    // An interrupted poll counts as an empty round: revents are still zero, nothing is read, and
    // the caller checks its deadline again.
    if (n < 0 && errno != EINTR) return false;
    auto drain = [](int& fd, std::string& into) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                into.append(buffer, static_cast<size_t>(got));
                continue;
            }
            // End of a pipe, or EIO on the terminal once the child has gone.
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) CloseFd(fd);
            return;
        }
    };
    // Any event counts, not just POLLIN, since a closed pipe with nothing left to read reports
    // only POLLHUP.
    if (fds[0].revents) drain(outFd_, out_);
    if (fds[1].revents) drain(errFd_, err_);
    if (fds[2].revents && !status_) {
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) {
            // An exit code is kept as it is; death by signal 9 becomes 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return true;
}

bool ChildProcess::WaitOutput(
    const std::function<bool(const std::string& out, const std::string& err)>& done, int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done(out_, err_)) {
        // Each round gets only the time left, so a child that keeps writing small pieces cannot
        // stretch the wait beyond the limit.
        if (MillisecondsLeft(deadline) == 0 || !Collect(MillisecondsLeft(deadline)))
            return done(out_, err_);
    }
    return true;
}

bool ChildProcess::WaitStdoutContains(std::string_view text, int limitMs) {
    return WaitOutput([&](const std::string& out,
                          const std::string&) { return out.find(text) != std::string::npos; },
                      limitMs);
}

bool ChildProcess::WaitAllThreadsAsleep(int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (;;) {
        // Stays false if the task directory cannot be opened, so a vanished process runs into the
        // limit instead of passing as asleep.
        bool allAsleep = false;
        if (DIR* dir = ::opendir(tasks.c_str())) {
            allAsleep = true;
            while (dirent* task = ::readdir(dir)) {
                if (task->d_name[0] == '.') continue;
                std::ifstream stat(tasks + "/" + task->d_name + "/stat");
                std::string line;
                std::getline(stat, line);
                // The state follows the name, which is in parentheses.
                const size_t close = line.rfind(')');
                // Searching from the end copes with a name that holds a ')' itself: in "42 (a) b)
                // S" the state is two past the last one. A thread that ended since the listing
                // gives an empty line and counts as not asleep, which leads to another look.
                if (close == std::string::npos || close + 2 >= line.size() ||
                    line[close + 2] != 'S') {
                    allAsleep = false;
                }
            }
            ::closedir(dir);
        }
        if (allAsleep) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool ChildProcess::WaitStderrContains(std::string_view text, int limitMs) {
    return WaitOutput([&](const std::string&,
                          const std::string& err) { return err.find(text) != std::string::npos; },
                      limitMs);
}

std::optional<int> ChildProcess::WaitExit(int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    // The exit alone is not enough, as output may still be in the pipes; both streams must have
    // ended too.
    while (!status_ || outFd_ >= 0 || errFd_ >= 0) {
        if (MillisecondsLeft(deadline) == 0 || !Collect(MillisecondsLeft(deadline))) break;
        // A terminal for standard output gives no end of file while anyone
        // holds it; once the child is reaped, what is left is read and done.
        if (status_ && outFd_ >= 0) {
            // One round without waiting suffices, because drain reads until nothing is left.
            Collect(0);
            break;
        }
    }
    return status_;
}

}  // namespace testsupport
