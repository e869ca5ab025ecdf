// The far end of a scenario's line.
#include "support/ScenarioFarEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "support/Pty.h"

namespace testsupport {

namespace {

// The most one write hands the line at once, so that a stall or a stop is
// seen between writes.
constexpr uint64_t kWriteChunk = 4096;

}  // namespace

ScenarioFarEnd::ScenarioFarEnd(bool sim, uint32_t sendSeed) : sendSeed_(sendSeed) {
    // Both ends are non-blocking: the thread can empty the pipe until a read fails, and Wake never
    // blocks on a full pipe, which is readable and so wakes the thread anyway.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    activity_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (sim) {
        sim_ = testsupport::SimDevice::Create();
        name_ = sim_->Name();
    } else {
        // The line as the component sets it up: not made raw here.
        pty_ = std::make_unique<testsupport::Pty>();
        master_ = pty_->Master();
        name_ = pty_->SlavePath();
    }
    // Started last, when the pipe, the event and the line that Run uses all exist.
    thread_ = std::thread([this] { Run(); });
}

ScenarioFarEnd::~ScenarioFarEnd() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    if (pty_) pty_->CloseMaster();
    if (sim_) sim_->ClosePeer();
    ::close(wake_[0]);
    ::close(wake_[1]);
    CloseHandle(activity_);
}

// Wakes along two paths: the condition reaches Quiesce and a stalled RunSim, the pipe byte reaches
// the poll in RunPty. An idle RunSim notices neither and sees the change when its 20 ms read ends.
void ScenarioFarEnd::Wake() {
    changed_.notify_all();
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
}

void ScenarioFarEnd::Write(uint64_t count) {
    {
        std::lock_guard guard(lock_);
        if (vanished_) return;
        toWrite_ += count;
    }
    Wake();
}

// The chunk in hand is local to the thread, so it can only be asked to drop it. The thread clears
// drop_ at the top of its loop, which proves that it has seen the request; thread_done_ ends the
// wait when no thread is left to do so.
bool ScenarioFarEnd::Quiesce(unsigned limitMs) {
    {
        std::lock_guard guard(lock_);
        toWrite_ = 0;
        drop_ = true;
    }
    Wake();
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(limitMs),
                             [&] { return thread_done_ || (!writing_ && !drop_); });
}

void ScenarioFarEnd::Stall(bool stalled) {
    {
        std::lock_guard guard(lock_);
        stalled_ = stalled;
    }
    Wake();
}

// The thread uses the line without the lock, so it is joined before the line is closed. From then
// on Write ignores requests, as nobody would serve them, while the counters and the bytes read
// stay available.
void ScenarioFarEnd::Vanish() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
        toWrite_ = 0;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    if (pty_) pty_->CloseMaster();
    master_ = -1;
    if (sim_) sim_->ClosePeer();
    std::lock_guard guard(lock_);
    vanished_ = true;
}

uint64_t ScenarioFarEnd::Written() const {
    std::lock_guard guard(lock_);
    return written_;
}

uint64_t ScenarioFarEnd::Received() const {
    std::lock_guard guard(lock_);
    return received_;
}

std::string ScenarioFarEnd::Got() const {
    std::lock_guard guard(lock_);
    return got_;
}

std::string ScenarioFarEnd::Tail(size_t count) const {
    std::lock_guard guard(lock_);
    // The minimum keeps the start from going below zero: asking for 10 bytes when 4 were read
    // returns all 4.
    return got_.substr(got_.size() - std::min(count, got_.size()));
}

// A zero toWrite_ is not enough, because a chunk is subtracted from it when it is taken up, before
// the line has accepted it.
bool ScenarioFarEnd::Idle() const {
    std::lock_guard guard(lock_);
    return toWrite_ == 0 && !writing_;
}

void ScenarioFarEnd::Take(const char* bytes, size_t count) {
    std::lock_guard guard(lock_);
    received_ += count;
    got_.append(bytes, count);
    SetEvent(activity_);
}

void ScenarioFarEnd::Run() {
    if (sim_) {
        RunSim();
    } else {
        RunPty();
    }
    // Reached from every return of the two loops, so that a Quiesce in progress does not sit out
    // its whole limit.
    std::lock_guard guard(lock_);
    writing_ = false;
    thread_done_ = true;
    changed_.notify_all();
}

void ScenarioFarEnd::RunPty() {
    char buffer[8192];
    std::string out;  // the chunk being written
    for (;;) {
        bool stalled = false;
        {
            std::lock_guard guard(lock_);
            if (stop_) return;
            if (drop_) {
                out.clear();  // Quiesce: what has not gone out never will
                drop_ = false;
            }
            stalled = stalled_;
            // A new chunk is made only when the last one is gone or dropped, so written_ is
            // exactly where the stream goes on. A request for 10000 bytes goes out as 4096, 4096
            // and 1808.
            if (out.empty() && toWrite_ > 0 && !stalled) {
                const uint64_t n = std::min(toWrite_, kWriteChunk);
                out = StreamBytes(written_, n, sendSeed_);
                toWrite_ -= n;
            }
            writing_ = !out.empty();
            changed_.notify_all();
        }
        SetEvent(activity_);
        // poll skips a negative descriptor, so a stalled end neither reads nor writes and the
        // component's bytes pile up in the line, while a wake-up still gets through.
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {stalled ? -1 : master_, 0, 0}};
        // Room to write is asked about only with a chunk in hand; otherwise a writable line would
        // end each poll at once and the loop would spin.
        if (!stalled) p[1].events = static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT));
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
        if (p[0].revents & POLLIN) {
            while (::read(wake_[0], buffer, sizeof buffer) > 0) {
            }
        }
        if (stalled) continue;
        if (p[1].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) Take(buffer, static_cast<size_t>(n));
        }
        if (!out.empty() && (p[1].revents & POLLOUT)) {
            const ssize_t n = ::write(master_, out.data(), out.size());
            // The line may take just a part: if 1000 of 4096 bytes go, written_ grows by 1000 and
            // the other 3096 stay for the next round.
            if (n > 0) {
                std::lock_guard guard(lock_);
                written_ += static_cast<uint64_t>(n);
                out.erase(0, static_cast<size_t>(n));
            }
        }
        if ((p[1].revents & (POLLHUP | POLLERR)) && !(p[1].revents & POLLIN)) {
            // Nobody has the slave open (the port is closed): the master
            // reports a hang-up at once, so wait for a wake-up or a moment
            // rather than spin.
            pollfd w{wake_[0], POLLIN, 0};
            ::poll(&w, 1, 5);
        }
    }
}

void ScenarioFarEnd::RunSim() {
    for (;;) {
        std::string out;
        {
            std::unique_lock guard(lock_);
            if (stop_) return;
            drop_ = false;  // a chunk is written whole, so nothing is held back
            if (stalled_) {
                writing_ = false;
                changed_.notify_all();
                changed_.wait_for(guard, std::chrono::milliseconds(1000),
                                  [&] { return stop_ || !stalled_; });
                continue;
            }
            if (toWrite_ > 0) {
                const uint64_t n = std::min(toWrite_, kWriteChunk);
                out = StreamBytes(written_, n, sendSeed_);
                toWrite_ -= n;
            }
            writing_ = !out.empty();
            if (!writing_) changed_.notify_all();
        }
        SetEvent(activity_);
        if (!out.empty()) {
            // Called without the lock, since it can wait for room and the owner must still be able
            // to read the counters. The chunk is counted only once all of it was accepted.
            if (sim_->PeerWrite(std::vector<uint8_t>(out.begin(), out.end()))) {
                std::lock_guard guard(lock_);
                written_ += out.size();
            }
            SetEvent(activity_);
            const auto got = sim_->PeerDrain();
            if (!got.empty()) Take(reinterpret_cast<const char*>(got.data()), got.size());
            continue;
        }
        // Nothing to write: wait for bytes a while, then look again.
        auto got = sim_->PeerRead(1, std::chrono::milliseconds(20));
        // The read returns after a single byte, so the drain picks up whatever else has arrived
        // and both reach Take together and in order.
        const auto more = sim_->PeerDrain();
        got.insert(got.end(), more.begin(), more.end());
        if (!got.empty()) Take(reinterpret_cast<const char*>(got.data()), got.size());
    }
}

}  // namespace testsupport
