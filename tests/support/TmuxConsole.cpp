#include "support/TmuxConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "support/WaitLimits.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

std::string Quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

TmuxConsole::TmuxConsole(TmuxServer& tmux, const TempDir& dir, const std::string& name,
                         const std::vector<std::string>& command)
    : tmux_(tmux),
      name_(name),
      fifo_(dir.File(name + ".stderr")),
      pidFile_(dir.File(name + ".pid")),
      statusFile_(dir.File(name + ".status")) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
    // Open for writing too, so that the FIFO never reads as ended: the wait
    // for the program's words is one poll, before it opens it and after.
    messages_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (messages_ < 0) return;
    // The inner shell writes its process id and becomes the program; the
    // outer one records the status and then tells the test it has.
    std::string program;
    for (const std::string& word : command) program += " " + Quoted(word);
    const std::string inner = "echo $$ > " + Quoted(pidFile_) + ".new && mv " + Quoted(pidFile_) +
                              ".new " + Quoted(pidFile_) + " && exec" + program + " 2> " +
                              Quoted(fifo_);
    const std::string outer = "/bin/sh -c " + Quoted(inner) + "; echo $? > " + Quoted(statusFile_) +
                              ".new; mv " + Quoted(statusFile_) + ".new " + Quoted(statusFile_) +
                              "; /usr/bin/tmux -S " + Quoted(tmux_.Socket()) + " wait-for -S " +
                              name_;
    started_ = tmux_.Run({"new-session", "-d", "-s", name_, "-x", "100", "-y", "30", "/bin/sh",
                          "-c", outer, ";", "set-option", "-g", "remain-on-exit", "on"});
}

TmuxConsole::~TmuxConsole() {
    if (messages_ >= 0) ::close(messages_);
    if (pidFd_ >= 0) ::close(pidFd_);
}

void TmuxConsole::ReadMessages() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(messages_, buffer, sizeof buffer)) > 0) {
        err_.append(buffer, static_cast<size_t>(n));
    }
}

bool TmuxConsole::WaitStderr(const std::string& text, int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (err_.find(text) == std::string::npos) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || messages_ < 0) return false;
        pollfd fd{messages_, POLLIN, 0};
        if (::poll(&fd, 1, left) <= 0) continue;
        ReadMessages();
    }
    // The shell wrote the program's id before it became the program.
    return OpenPid();
}

void TmuxConsole::Drain() {
    if (messages_ >= 0) ReadMessages();
}

bool TmuxConsole::Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", name_};
    args.insert(args.end(), keys.begin(), keys.end());
    return tmux_.Run(args);
}

bool TmuxConsole::Literal(const std::string& text) { return Keys({"-l", text}); }

bool TmuxConsole::OpenPid() {
    if (pidFd_ >= 0) return true;
    const std::string text = ReadFileBytes(pidFile_);
    if (!text.empty()) {
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, std::atoi(text.c_str()), 0));
    }
    return pidFd_ >= 0;
}

std::optional<Clock::time_point> TmuxConsole::WaitEnded(int limitMs) {
    if (pidFd_ < 0) return std::nullopt;
    // The program's words are taken meanwhile: a full FIFO would hold it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        pollfd fds[2] = {{pidFd_, POLLIN, 0}, {messages_, POLLIN, 0}};
        const int left = MillisecondsLeft(deadline);
        const int ready = ::poll(fds, messages_ >= 0 ? 2 : 1, left);
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) return Clock::now();
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            ReadMessages();
            continue;
        }
        if (left == 0) return std::nullopt;
    }
}

bool TmuxConsole::Signal(int signal) {
    return pidFd_ >= 0 && ::syscall(SYS_pidfd_send_signal, pidFd_, signal, nullptr, 0) == 0;
}

std::optional<int> TmuxConsole::Status() {
    // tmux keeps a signal that came before the wait.
    if (!tmux_.Run({"wait-for", name_})) return std::nullopt;
    const std::string text = ReadFileBytes(statusFile_);
    if (text.empty()) return std::nullopt;
    return std::atoi(text.c_str());
}

std::string TmuxConsole::Screen() {
    std::string screen;
    tmux_.Run({"capture-pane", "-p", "-t", name_}, &screen);
    return screen;
}

}  // namespace testsupport
