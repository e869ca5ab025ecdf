#include "app/console/SessionLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Past this much the buffer is written at once, due or not.
constexpr size_t kMostBuffered = 256 * 1024;
// The file is never more than this behind the device.
constexpr auto kLongestWait = std::chrono::milliseconds(100);
constexpr char kStalled[] = "its reader took nothing for a second";

std::string Reason(int error) {
    std::string s = std::strerror(error);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// The earlier of two waits, where -1 is none.
int Earlier(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

}  // namespace

std::unique_ptr<SessionLog> SessionLog::Open(const std::string& path, std::string& error) {
    // Not waiting for a reader when the name is a FIFO, nor ever after.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = Reason(errno);
        return nullptr;
    }
    return std::unique_ptr<SessionLog>(new SessionLog(path, fd));
}

SessionLog::~SessionLog() {
    std::string ignored;
    WriteDue(ignored, true);
    ::close(Fd());
}

void SessionLog::Add(std::string_view bytes, Clock::time_point now) {
    if (FFailed || bytes.empty()) return;
    if (FBuffer.empty()) FOldest = now;
    FBuffer.append(bytes);
}

int SessionLog::MsUntilDue(Clock::time_point now) const {
    const int stalled = FPending.MsUntilStalled(now);
    if (FBuffer.empty()) return stalled;
    // Behind bytes that wait for room, the buffer is due at once.
    if (FBuffer.size() >= kMostBuffered || !FPending.Empty()) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(FOldest + kLongestWait - now).count();
    return Earlier(left > 0 ? static_cast<int>(left) : 0, stalled);
}

bool SessionLog::WriteDue(std::string& error, bool force, Clock::time_point now) {
    if (FFailed) return true;
    const bool due = !FBuffer.empty() && (force || MsUntilDue(now) == 0);
    if (!(due ? FPending.Put(FBuffer, now) : FPending.WriteSome(now))) {
        return Fail(Reason(errno), error);
    }
    if (due) FBuffer.clear();
    if (FPending.Stalled(now)) return Fail(kStalled, error);
    return true;
}

bool SessionLog::Finish(std::string& error, int stopFd) {
    if (!WriteDue(error, true)) return false;
    switch (FPending.Drain(stopFd)) {
        case PendingOutput::Drained::All:
            return true;
        case PendingOutput::Drained::Stalled:
            return Fail(kStalled, error);
        case PendingOutput::Drained::Stopped:
            return Fail("the program ended before its reader took the rest", error);
        case PendingOutput::Drained::Failed:
            break;
    }
    return Fail(Reason(errno), error);
}

bool SessionLog::Fail(std::string reason, std::string& error) {
    error = std::move(reason);
    FFailed = true;
    FBuffer.clear();
    FPending.Drop();
    return false;
}
