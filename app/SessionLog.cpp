/*
 * Collects bytes in memory and appends them to a file in batches. Add notes when the oldest
 * buffered byte came, MsUntilDue turns size and age into a waiting time, and WriteDue writes once
 * that time is up or when forced. After a failed write Add drops whatever comes, so the error is
 * reported once.
 */
#include "app/SessionLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/ConsoleStreams.h"

namespace {

// Past this much the buffer is written at once, due or not.
constexpr size_t kMostBuffered = 256 * 1024;
constexpr auto kLongestWait = std::chrono::seconds(1);

std::string Reason(int error) {
    std::string s = std::strerror(error);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

}  // namespace

std::unique_ptr<SessionLog> SessionLog::Open(const std::string& path, std::string& error) {
    // Not waiting for a reader when the name is a FIFO; blocking again after.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = Reason(errno);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<SessionLog>(new SessionLog(path, fd));
}

SessionLog::~SessionLog() {
    std::string ignored;
    // Forced, because the last bytes may not be due yet; an error here goes unreported.
    WriteDue(ignored, true);
    ::close(FFd);
}

void SessionLog::Add(std::string_view bytes, Clock::time_point now) {
    if (FFailed || bytes.empty()) return;
    if (FBuffer.empty()) FOldest = now;
    FBuffer.append(bytes);
}

int SessionLog::MsUntilDue(Clock::time_point now) const {
    if (FBuffer.empty()) return -1;
    if (FBuffer.size() >= kMostBuffered) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(FOldest + kLongestWait - now).count();
    // An oldest byte 400 ms old leaves 600; a remainder below one millisecond is cut to 0 and
    // counts as due.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool SessionLog::WriteDue(std::string& error, bool force, Clock::time_point now) {
    if (FBuffer.empty() || (!force && MsUntilDue(now) > 0)) return true;
    const bool written = WriteAll(FFd, FBuffer);
    // Emptied after a failure too, so those bytes are not tried again.
    FBuffer.clear();
    if (written) return true;
    error = Reason(errno);
    FFailed = true;
    return false;
}
