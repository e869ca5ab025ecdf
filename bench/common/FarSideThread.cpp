/*
 * Runs a body on its own thread, asks it to end through an eventfd and reports the CPU time it
 * used.
 */
#include "common/FarSideThread.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "common/Clock.h"

namespace bench {

FarSideThread::FarSideThread() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FarSideThread::~FarSideThread() {
    stop();
    ::close(stopFd_);
}

void FarSideThread::start(std::function<void()> body) {
    thread_ = std::thread([this, body = std::move(body)] {
        ::pthread_setname_np(::pthread_self(), "far-side");
        body();
        // Stored by the thread itself as its last act, because its clock cannot be read from
        // outside once it has ended.
        endCpuNs_ = ThreadCpuNs();
    });
}

void FarSideThread::stop() {
    // Not joinable means never started or already joined, so a repeated call does nothing.
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    thread_.join();
}

int64_t FarSideThread::cpuNs() const {
    // -1 means the body has not finished; the running thread's clock is read instead.
    const int64_t ended = endCpuNs_.load();
    if (ended >= 0) return ended;
    clockid_t clock;
    if (!thread_.joinable() ||
        ::pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0) {
        return 0;
    }
    const int64_t now = ReadClockNs(clock);
    const int64_t ended2 = endCpuNs_.load();  // it may have ended meanwhile
    return ended2 >= 0 ? ended2 : now;
}

}  // namespace bench
