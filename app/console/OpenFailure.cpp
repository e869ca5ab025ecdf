/*
 * Explains a failed opening by probing the path again, one question after another: does it exist,
 * is it a character device, does it open, is it locked. Only when these probes find nothing wrong
 * does the component's own code decide the text. TerminalCheck makes a similar probe but keeps its
 * descriptor until destruction.
 */
#include "app/console/OpenFailure.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "classlib/SysUtils.h"

namespace {

std::string Lowered(const char* text) {
    std::string s = text;
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

constexpr int kLookFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

constexpr char kBusy[] = "busy: another program has it open";

}  // namespace

std::string OpenFailureText(const std::string& path, DWORD code, bool& missing) {
    missing = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        missing = errno == ENOENT;
        return "cannot open: " +
               (errno == ENOENT ? std::string("no such device") : Lowered(std::strerror(errno)));
    }
    if (!S_ISCHR(st.st_mode)) return "cannot open: not a serial device";
    const int fd = ::open(path.c_str(), kLookFlags);
    if (fd < 0) {
        if (errno == EBUSY) return kBusy;
        return "cannot open: " + Lowered(std::strerror(errno));
    }
    // A lock held through another open of the device gives EWOULDBLOCK; one gained here is
    // released by the close that follows.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (locked) return kBusy;
    return "cannot open: " + SystemReason(code);
}

std::string SystemReason(DWORD code) {
    const std::string text = SysErrorMessage(code);
    if (!text.empty()) return Lowered(text.c_str());
    return "error " + std::to_string(code);
}

TerminalCheck::TerminalCheck(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    FFd = ::open(path.c_str(), kLookFlags);
    // Stays false when the open failed, so a false NotATerminal() does not prove a terminal.
    if (FFd >= 0) FNotATerminal = !::isatty(FFd);
}

TerminalCheck::~TerminalCheck() {
    if (FFd >= 0) ::close(FFd);
}
